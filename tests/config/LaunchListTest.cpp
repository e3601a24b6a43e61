// The whole launch configuration as the launcher computes it: a probe executable
// inside a real application bundle reads its own Info.plist, options files beside
// it and its own command line; the lists it produces are compared as a whole and
// then handed to the machine's JDK, whose Java program reports what it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/PlistValue.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using platform::PlistValue;
using testsupport::dict;
using testsupport::str;
using testsupport::strings;
using testsupport::TempDir;
using testsupport::writeFile;
using Strings = std::vector<std::string>;

// Options and arguments keep the order in which the probe wrote them. The main class and LANG are
// optional because the probe leaves their records out when it has no value, so an absent record
// stays distinct from an empty one.
struct ProbeOutput {
    Strings options;
    Strings args;
    std::optional<std::string> mainClass;
    std::string firstThread, cwd;
    std::optional<std::string> lang;
};

// Cuts the output at each NUL: the first byte of a piece is its tag, the rest its value, so values
// may hold spaces or newlines. For "T1\0" at start 0, end is 2, the value is the one character at
// 1, and the next record starts at 3.
ProbeOutput parse(const std::string& out) {
    ProbeOutput p;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\0', start);
        // A last record without its terminator runs to the end of the output; start then lies past
        // the end and the loop stops.
        if (end == std::string::npos) end = out.size();
        char tag = out[start];
        std::string value = out.substr(start + 1, end - start - 1);
        switch (tag) {
        case 'O': p.options.push_back(value); break;
        case 'A': p.args.push_back(value); break;
        case 'M': p.mainClass = value; break;
        case 'T': p.firstThread = value; break;
        case 'D': p.cwd = value; break;
        case 'L': p.lang = value; break;
        // An unknown tag fails the test but parsing goes on. ADD_FAILURE fits here because the
        // fatal ASSERT macros need a function that returns void.
        default: ADD_FAILURE() << "unknown record " << tag;
        }
        start = end + 1;
    }
    return p;
}

// A jar made by the JDK's own tool, holding one marker file.
void makeJar(const std::string& jar, const std::string& marker, const TempDir& scratch) {
    writeFile(scratch / marker, marker);
    testsupport::makeDirs(fs::path(jar).parent_path());
    // With -C the tool takes the marker from the scratch directory under its bare name, so it lies
    // at the root of the jar. Only that name is given, so markers left there by earlier calls stay
    // out.
    auto r = testsupport::run({testsupport::jdkHome() + "/bin/jar", "cf", jar, "-C", scratch.path(), marker});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Used both in the descriptor and in the expected options, so the two can't drift apart. A
// property that RealJvmSeesTheLists compares should be listed here too; the pieces join into one
// string, so each comma at a line end counts.
const char* kKeys =
    "vtl.test.array,vtl.test.app,vtl.test.arrinc,vtl.test.version,vtl.test.beside,vtl.test.quoted,"
    "vtl.test.included,vtl.test.after,vtl.test.named,vtl.test.unset,vtl.test.passthrough,java.class.path,"
    "jdk.module.path,vtl.ownBundlePath";

class LaunchListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testsupport::jdkHome().empty());
        apps = dir / "Apps";
        bundle = apps + "/Tool.app";
        classes = testsupport::javaClassesDir();
        testsupport::makeDirs(bundle + "/Contents/MacOS");
        testsupport::makeDirs(bundle + "/mods");
        // The probe has to lie in Contents/MacOS, since it looks for its descriptor from its own
        // location. copy_file carries over the permissions too, so the copy can be run.
        fs::copy_file(CONFIG_PROBE_PATH, bundle + "/Contents/MacOS/Tool");

        TempDir scratch;
        makeJar(bundle + "/work/lib/a.jar", "marker-a.txt", scratch);
        makeJar(bundle + "/work/lib/b.jar", "marker-b.txt", scratch);
        makeJar(bundle + "/work/last/c.jar", "marker-c.txt", scratch);
        writeFile(bundle + "/work/lib/notes.txt", "not a jar");
        // The order of a directory listing is unspecified, so the expected order is recorded here
        // instead of assuming a.jar before b.jar. The names are relative to the working directory,
        // as in the class path.
        for (auto& e : fs::directory_iterator(bundle + "/work/lib")) {
            std::string name = e.path().filename();
            if (name.ends_with(".jar") || name.ends_with(".zip")) libListing.push_back("lib/" + name);
        }

        // Several entries are there to be passed over: the number 42, the unset variable in both
        // path lists, and three version pairs. For 17.0.15, "1.8" is reported as an error, "9-11"
        // doesn't match, "*17.*" wins, and "17-17" would match too but comes later.
        PlistValue javaVM = dict({
            {"WorkingDirectory", str("$APP_PACKAGE/work")},
            {"ClassPath", str("$VTL_TEST_CLASSES:lib/*:$VTL_TEST_UNSET_ENTRY")},
            {"VMOptionArray",
             PlistValue::array({str("-Xms16m"), str(std::string("-Dvtl.test.keys=") + kKeys),
                                str("-Dvtl.test.resources=marker-a.txt,marker-b.txt,marker-c.txt"),
                                str("-include-options \"array inc.vmoptions\""), PlistValue::integer(42),
                                str("-Dvtl.test.array=${VTL_TEST_VAR}"), str("-Dvtl.test.app=$APP_PACKAGE")})},
            {"VersionSpecificVMOptions", PlistValue::array({str("1.8"), strings({"-Dvtl.test.version=error"}),
                                                            str("9-11"), strings({"-Dvtl.test.version=nine"}),
                                                            str("*17.*"), strings({"-Dvtl.test.version=wild"}),
                                                            str("17-17"), strings({"-Dvtl.test.version=range"})})},
            {"OptionsFile", str("~/named.vmoptions")},
            {"SplashFile", str("$APP_PACKAGE/Contents/Resources/splash.png")},
            {"ModulePath", str("$APP_PACKAGE/mods:$VTL_TEST_UNSET_ENTRY")},
            {"ArgumentArray", strings({"lead", "${VTL_TEST_VAR} two", "$APP_PACKAGE"})},
            {"MainClass", str("PrintLaunch")},
            {"StartOnMainThread", PlistValue::boolean(true)},
        });
        // The passthrough setting is written as a string, not a boolean; with it in place, the -J
        // arguments of the command line are expected among the options.
        ASSERT_TRUE(dict({{"CFBundleName", str("Tool")},
                          {"CFBundleIconFile", str("tool.icns")},
                          {"CFBundleExecutable", str("Tool")},
                          {"vtl.allowPassthrough", str("true")},
                          {"JavaVM", javaVM}})
                        .writeXmlFile(bundle + "/Contents/Info.plist"));

        // The name has a space, so the include in VMOptionArray must quote it. A relative include
        // from that list starts in the directory that holds the bundle.
        writeFile(apps + "/array inc.vmoptions", "-Dvtl.test.arrinc=1\n");
        // Covers the line rules: trailing spaces and quotes stay in the value, comment and empty
        // lines vanish, and the include is relative to this file. The option after the include
        // shows that included options land in place.
        writeFile(apps + "/Tool.vmoptions",
                  "-Dvtl.test.beside=one  \n#-Dvtl.test.comment=1\n\n-Dvtl.test.quoted=\"a b\"\n"
                  "-classpath/p ${VTL_TEST_VAR}-first.jar\n-include-options conf/inc.vmoptions\n"
                  "-Dvtl.test.after=include\n");
        writeFile(apps + "/conf/inc.vmoptions", "-Dvtl.test.included=yes\r\n-classpath/a last/*\r\n");
        // A set variable is replaced, while a reference to an unset one stays in the option as
        // written.
        writeFile(dir / "home/named.vmoptions",
                  "-Dvtl.test.named=${VTL_TEST_VAR}\n-Dvtl.test.unset=${VTL_TEST_UNSET}\n");
        testsupport::makeDirs(dir / "config");
        // With LANG removed from the probe's environment, this locale is the source of the
        // expected de_DE.UTF-8.
        dict({{"AppleLocale", str("de_DE")}}).writeXmlFile(dir / "config/.GlobalPreferences.plist");
    }

    testsupport::ProcessResult runProbe() {
        testsupport::ProcessOptions o;
        // A nullopt entry removes the variable, so values from the tester's own environment can't
        // leak in. VANTORELL_LOG turns on the stderr lines that WholeOptionOrderAndArguments
        // searches.
        o.env = testsupport::childEnvironment(dir.path(), {{"VTL_TEST_VAR", "value"},
                                                           {"VTL_TEST_CLASSES", classes},
                                                           {"VTL_TEST_UNSET", std::nullopt},
                                                           {"VTL_TEST_UNSET_ENTRY", std::nullopt},
                                                           {"HOME", dir / "home"},
                                                           {"XDG_CONFIG_HOME", dir / "config"},
                                                           {"LANG", std::nullopt},
                                                           {"VANTORELL_LOG", "yes"},
                                                           {"PROBE_JAVA_VERSION", "17.0.15"},
                                                           {"PROBE_JAVA_MAJOR", "17"}});
        // Differs from the descriptor's WorkingDirectory, so the reported directory shows that the
        // reader changed it.
        o.cwd = dir.path();
        // Only the leading -psn_ argument is to be dropped; the later one is an ordinary argument.
        // The -J arguments stand apart from each other to show that they are picked out wherever
        // they occur.
        return testsupport::run({bundle + "/Contents/MacOS/Tool", "-psn_0_42", "-J-Dvtl.test.passthrough=yes",
                                 "input file.txt", "-psn_late", "${VTL_TEST_VAR}", "-J-Xss2m"},
                                o);
    }

    // The /p line of the options file comes first, then the descriptor's ClassPath with its
    // wildcard expanded, then the /a line: value-first.jar, the classes directory, the lib jars,
    // last/c.jar.
    std::string classPath() const {
        std::string cp = "value-first.jar:" + classes;
        for (const auto& jar : libListing) cp += ":" + jar;
        return cp + ":last/c.jar";
    }

    TempDir dir;
    std::string apps, bundle, classes;
    Strings libListing;  // lib/*.jar in the order the directory lists them
};

TEST_F(LaunchListTest, WholeOptionOrderAndArguments) {
    auto r = runProbe();
    ASSERT_EQ(r.status, 0) << r.err;
    ProbeOutput p = parse(r.out);
    // The order is part of what is tested. The -classpath lines leave no option of their own; they
    // only shape the single java.class.path entry.
    const Strings expectedOptions = {
        // VMOptionArray, with its include in place and the number passed over
        "-Xms16m",
        std::string("-Dvtl.test.keys=") + kKeys,
        "-Dvtl.test.resources=marker-a.txt,marker-b.txt,marker-c.txt",
        "-Dvtl.test.arrinc=1",
        "-Dvtl.test.array=value",
        "-Dvtl.test.app=" + bundle,
        // the first version-specific pair that matches
        "-Dvtl.test.version=wild",
        // the file beside the bundle, with its include, then OptionsFile
        "-Dvtl.test.beside=one  ",
        "-Dvtl.test.quoted=\"a b\"",
        "-Dvtl.test.included=yes",
        "-Dvtl.test.after=include",
        "-Dvtl.test.named=value",
        "-Dvtl.test.unset=${VTL_TEST_UNSET}",
        // splash, class path, module path (no dock options on this platform)
        "-splash:" + bundle + "/Contents/Resources/splash.png",
        "-Djava.class.path=" + classPath(),
        "-p",
        bundle + "/mods",
        "-Dvtl.ownBundlePath=" + bundle,
        // passed through from the command line
        "-Dvtl.test.passthrough=yes",
        "-Xss2m",
    };
    EXPECT_EQ(p.options, expectedOptions);
    // Descriptor arguments come first, with variables replaced; those of the command line follow
    // as typed, so ${VTL_TEST_VAR} survives there.
    EXPECT_EQ(p.args, (Strings{"lead", "value two", bundle, "input file.txt", "-psn_late", "${VTL_TEST_VAR}"}));
    EXPECT_EQ(p.mainClass, std::optional<std::string>("PrintLaunch"));
    EXPECT_EQ(p.firstThread, "1");
    EXPECT_EQ(p.cwd, bundle + "/work");
    EXPECT_EQ(p.lang, std::optional<std::string>("de_DE.UTF-8"));
    // The lines that tell what happened.
    EXPECT_NE(r.err.find("ERROR in version specific options 1.8\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("using version specific options 17.0.15 *17.* (-Dvtl.test.version=wild)\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("option file " + apps + "/Tool.vmoptions\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("option file " + (dir / "home/named.vmoptions") + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cl arg: -psn_0_42"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cl arg: -psn_late \n"), std::string::npos) << r.err;
}

TEST_F(LaunchListTest, RealJvmSeesTheLists) {
    auto probe = runProbe();
    ASSERT_EQ(probe.status, 0) << probe.err;
    ProbeOutput p = parse(probe.out);
    ASSERT_TRUE(p.mainClass);

    // Everything after the main class goes to the program, so the options must precede it. No
    // shell takes part, hence quotes and ${...} arrive unchanged.
    Strings command{testsupport::jdkHome() + "/bin/java"};
    command.insert(command.end(), p.options.begin(), p.options.end());
    command.push_back(*p.mainClass);
    command.insert(command.end(), p.args.begin(), p.args.end());
    testsupport::ProcessOptions o;
    // The jar entries are relative, so java finds them only from the directory that the probe
    // reported.
    o.cwd = p.cwd;
    // The removed Java variables could add options or a class path of their own and hide a fault
    // in the lists.
    o.env = {{"LANG", p.lang},
             {"DISPLAY", std::nullopt},
             {"JAVA_TOOL_OPTIONS", std::nullopt},
             {"JDK_JAVA_OPTIONS", std::nullopt},
             {"CLASSPATH", std::nullopt}};
    auto java = testsupport::run(command, o);
    ASSERT_EQ(java.status, 0) << java.err << java.out;

    std::map<std::string, std::string> seen;
    Strings argsSeen;
    std::istringstream lines(java.out);
    for (std::string line; std::getline(lines, line);) {
        // Each line reads key=[value]. For "user.dir=[/x]", eq is 8 and the size 13, so the value
        // starts at 10 and has 13 - 8 - 3 = 2 characters.
        auto eq = line.find("=[");
        ASSERT_NE(eq, std::string::npos) << line;
        ASSERT_EQ(line.back(), ']') << line;
        std::string key = line.substr(0, eq), value = line.substr(eq + 2, line.size() - eq - 3);
        // Arguments also go into a list, because the map sorts by key and would lose their order.
        if (key.starts_with("arg[")) argsSeen.push_back(value);
        seen[key] = value;
    }
    EXPECT_EQ(argsSeen, (Strings{"lead", "value two", bundle, "input file.txt", "-psn_late", "${VTL_TEST_VAR}"}));
    const std::map<std::string, std::string> properties = {
        {"vtl.test.array", "value"},
        {"vtl.test.app", bundle},
        {"vtl.test.arrinc", "1"},
        {"vtl.test.version", "wild"},
        {"vtl.test.beside", "one  "},
        {"vtl.test.quoted", "\"a b\""},
        {"vtl.test.included", "yes"},
        {"vtl.test.after", "include"},
        {"vtl.test.named", "value"},
        {"vtl.test.unset", "${VTL_TEST_UNSET}"},
        {"vtl.test.passthrough", "yes"},
        {"java.class.path", classPath()},
        {"jdk.module.path", bundle + "/mods"},
        {"vtl.ownBundlePath", bundle},
    };
    // A property that java did not report reads as an empty string from the map; no expected value
    // is empty, so it fails the comparison.
    for (const auto& [key, value] : properties) EXPECT_EQ(seen["property " + key], value) << key;
    // The jars of the wildcard directories, relative to the working directory.
    EXPECT_EQ(seen["resource marker-a.txt"], "jar:file:" + bundle + "/work/lib/a.jar!/marker-a.txt");
    EXPECT_EQ(seen["resource marker-b.txt"], "jar:file:" + bundle + "/work/lib/b.jar!/marker-b.txt");
    // This jar is reached only through the wildcard in conf/inc.vmoptions, so finding its marker
    // proves that the included class-path line took effect.
    EXPECT_EQ(seen["resource marker-c.txt"], "jar:file:" + bundle + "/work/last/c.jar!/marker-c.txt");
    EXPECT_EQ(seen["user.dir"], bundle + "/work");
    EXPECT_EQ(seen["LANG"], "de_DE.UTF-8");
}

}  // namespace
