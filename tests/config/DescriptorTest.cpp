// The launch descriptor reader, step by step, against bundles in a temporary
// directory (the bundle, its Info.plist and the command line handed in).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "mac_installer/Launcher_descriptor.h"
#include "platform/FileManager.h"
#include "platform/PlistValue.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::PlistValue;
using testsupport::dict;
using testsupport::str;
using testsupport::strings;
using testsupport::TempDir;
using testsupport::writeFile;
using Strings = std::vector<std::string>;
using OptString = std::optional<std::string>;

// Everything one read leaves behind, in one value that can be compared. The lists, the main class
// and the flag are what the reader writes through its parameters; cwd and lang are process state
// looked up afterwards; log is what was written to stderr meanwhile.
struct Result {
    Strings options;
    OptString mainClass;
    Strings args;
    bool firstThread = false;
    std::string cwd;
    OptString lang;
    std::string log;
};

// Reading a descriptor changes the test process itself: its working directory and possibly LANG.
// Each test therefore gets a fresh fixture with its own bundle directory, and state it changes
// must be covered by the guard member below.
class DescriptorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configtest::enableDiagnostics();
        // The bundle has a parent directory of its own because options files are also looked for
        // beside it: Apps/App.app goes with Apps/App.vmoptions.
        bundle = dir / "Apps/App.app";
        // The bundle must really exist, since the reader enters it when no working directory is
        // given. No Info.plist is written; the tests hand the property list in as a value.
        testsupport::makeDirs(bundle + "/Contents");
        // No user defaults unless a test writes them.
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("VTL_CFG_VAR", "value", 1);
        ::unsetenv("LANG");
    }

    // Performs one complete read and collects its outputs and side effects. The default command
    // line holds the program path alone, which is not counted as an argument. A second call in the
    // same test starts from the working directory and LANG that the first one left.
    Result run(const PlistValue& info, const Strings& arguments = {"/x/App"}) {
        Result r;
        r.firstThread = !r.firstThread;  // must be overwritten
        platform::FileManager fileManager;
        LaunchDescriptorSource source{bundle, info, arguments};
        // Capturing starts once the inputs are built, so the text belongs to the read alone.
        testsupport::StderrCapture log;
        readJavaParameters(launcher, source, fileManager, r.options, r.mainClass, r.args, &r.firstThread);
        r.log = log.text();
        // The directory and LANG are not handed back as parameters, so they are taken from the
        // process after the call. getenv gives null for an unset LANG, which leaves lang at
        // nullopt; a LANG that is set but empty becomes "", and the locale test depends on that
        // difference.
        r.cwd = fileManager.currentDirectoryPath();
        if (const char* lang = std::getenv("LANG")) r.lang = lang;
        return r;
    }
    // Wraps the settings that belong under the JavaVM key. Keys such as vtl.allowPassthrough and
    // CFBundleName stand beside JavaVM at the top level, so tests that need them build the outer
    // dictionary themselves.
    static PlistValue withJavaVM(PlistValue javaVM) { return dict({{"JavaVM", std::move(javaVM)}}); }
    // The option the reader adds by itself, even for an empty descriptor. It follows the options
    // from the descriptor and the options files and precedes those passed through from the command
    // line, so expected lists place it accordingly.
    std::string own() const { return "-Dvtl.ownBundlePath=" + bundle; }

    // Declared first, so it is constructed before SetUp touches the environment and destroyed
    // after the temporary directory. A test that sets another variable has to add its name here.
    configtest::ProcessStateGuard state{{"LANG", "HOME", "XDG_CONFIG_HOME", "VTL_CFG_VAR"}};
    TempDir dir;
    std::string bundle;
    // The version tests fill in javaVersion and javaMajorVersion before calling run. The values
    // stay for later runs in the same test.
    Launcher launcher;
};

TEST_F(DescriptorTest, EmptyDescriptor) {
    Result r = run(PlistValue::dictionary({}));
    EXPECT_EQ(r.options, Strings{own()});
    EXPECT_EQ(r.mainClass, std::nullopt);
    EXPECT_TRUE(r.args.empty());
    EXPECT_FALSE(r.firstThread);
    EXPECT_EQ(r.cwd, bundle);
    EXPECT_EQ(r.lang, std::nullopt);
}

// Calls the reader directly, because run always hands in empty lists and a place for the flag. The
// old contents must be replaced, not appended to, and a null flag pointer must be accepted.
TEST_F(DescriptorTest, ListsAreNewEachTime) {
    Strings options{"-Dstale"}, args{"stale"};
    OptString mainClass = "Stale";
    platform::FileManager fileManager;
    PlistValue info = PlistValue::dictionary({});
    Strings arguments{"/x/App"};
    LaunchDescriptorSource source{bundle, info, arguments};
    readJavaParameters(launcher, source, fileManager, options, mainClass, args, nullptr);  // no place for the flag
    EXPECT_EQ(options, Strings{own()});
    EXPECT_TRUE(args.empty());
    EXPECT_EQ(mainClass, std::nullopt);
}

// AppleLocale becomes LANG with ".UTF-8" added, so fr_CA gives fr_CA.UTF-8, but only when LANG is
// unset. An empty LANG counts as set and stays empty.
TEST_F(DescriptorTest, LocaleFromGlobalPreferences) {
    struct Case {
        const char* name;
        std::optional<PlistValue> locale;  // nullopt: no preferences file
        OptString langBefore;
        OptString langAfter;
    };
    const std::vector<Case> cases = {
        {"no preferences file", std::nullopt, std::nullopt, std::nullopt},
        {"locale, LANG unset", str("fr_CA"), std::nullopt, "fr_CA.UTF-8"},
        {"locale, LANG already set", str("fr_CA"), "C", "C"},
        {"locale, LANG set but empty", str("fr_CA"), "", ""},
        {"locale not a string", PlistValue::integer(7), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the preferences of the case before. remove_all does not fail when the directory
        // is absent, as in the first round.
        std::filesystem::remove_all(dir / "config");
        if (c.locale) {
            testsupport::makeDirs(dir / "config");
            ASSERT_TRUE(dict({{"AppleLocale", *c.locale}}).writeXmlFile(dir / "config/.GlobalPreferences.plist"));
        }
        // A run may itself set LANG, so its starting value is established anew for each case.
        // Otherwise the last case, which expects no LANG, would find the empty one of the case
        // before it.
        if (c.langBefore) ::setenv("LANG", c.langBefore->c_str(), 1);
        else ::unsetenv("LANG");
        EXPECT_EQ(run(PlistValue::dictionary({})).lang, c.langAfter);
    }
    // Without XDG_CONFIG_HOME the domain lies in $HOME/.config.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("LANG");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    // The file left in dir/config by the last case holds the number 7 and would give no LANG at
    // all, so de_DE can come only from this one.
    testsupport::makeDirs(dir / "home/.config");
    dict({{"AppleLocale", str("de_DE")}}).writeXmlFile(dir / "home/.config/.GlobalPreferences.plist");
    EXPECT_EQ(run(PlistValue::dictionary({})).lang, OptString("de_DE.UTF-8"));
}

TEST_F(DescriptorTest, WorkingDirectory) {
    testsupport::makeDirs(bundle + "/work");
    // $APP_PACKAGE stands for the bundle path, so this gives the work directory inside the bundle.
    EXPECT_EQ(run(withJavaVM(dict({{"WorkingDirectory", str("$APP_PACKAGE/work")}}))).cwd, bundle + "/work");
    EXPECT_EQ(run(withJavaVM(dict({{"WorkingDirectory", str(dir.path())}}))).cwd, dir.path());
    // A value that is not a string counts as no setting, and the bundle itself becomes the working
    // directory.
    EXPECT_EQ(run(withJavaVM(dict({{"WorkingDirectory", PlistValue::integer(1)}}))).cwd, bundle);

    // A directory that cannot be entered is ignored; the rest is still read.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // The earlier runs left the process inside the bundle, so the chdir above moves it to a place
    // that can be told apart. The setting here is a proper string whose directory is missing: the
    // process stays where it was and does not fall back to the bundle.
    Result r = run(withJavaVM(dict({{"WorkingDirectory", str("$APP_PACKAGE/none")}, {"MainClass", str("M")}})));
    EXPECT_EQ(r.cwd, dir.path());
    EXPECT_EQ(r.mainClass, OptString("M"));
    EXPECT_EQ(r.options, Strings{own()});
}

TEST_F(DescriptorTest, RelativePathsFollowTheWorkingDirectory) {
    writeFile(bundle + "/work/rel.vmoptions", "-Drel\n-classpath/a lib/*\n");
    writeFile(bundle + "/work/lib/one.jar", "");
    writeFile(bundle + "/lib/elsewhere.jar", "");
    Result r =
        run(withJavaVM(dict({{"WorkingDirectory", str("$APP_PACKAGE/work")}, {"OptionsFile", str("rel.vmoptions")}})));
    // The wildcard keeps the directory as it was written, so the entry is the relative
    // lib/one.jar. It is valid only as long as the working directory stays the same.
    EXPECT_EQ(r.options, (Strings{"-Drel", "-Djava.class.path=lib/one.jar", own()}));
}

TEST_F(DescriptorTest, ClassPath) {
    writeFile(bundle + "/lib/a.jar", "");
    writeFile(bundle + "/lib/b.zip", "");
    writeFile(bundle + "/lib/c.txt", "");
    // The ending is compared with case, so d.JAR is left out of the wildcard just like c.txt.
    writeFile(bundle + "/lib/d.JAR", "");
    // Runs a descriptor with just this class path and returns the text after the 18 characters of
    // "-Djava.class.path=". nullopt means that the option is missing altogether, which is not the
    // same as an option with an empty value.
    auto classPathOption = [&](PlistValue classPath) -> OptString {
        Result r = run(withJavaVM(dict({{"ClassPath", std::move(classPath)}})));
        for (const auto& o : r.options)
            if (o.rfind("-Djava.class.path=", 0) == 0) return o.substr(18);
        return std::nullopt;
    };
    // Only $APP_PACKAGE is replaced in the descriptor's class path.
    EXPECT_EQ(classPathOption(str("$APP_PACKAGE/x.jar:lib/${VTL_CFG_VAR}.jar")),
              OptString(bundle + "/x.jar:lib/${VTL_CFG_VAR}.jar"));
    // Whole-entry variables: set, unset.
    EXPECT_EQ(classPathOption(str("$VTL_CFG_VAR:$VTL_CFG_UNSET_X:z.jar")), OptString("value:z.jar"));
    // An entry whose variable is unset is dropped. Here it was the only one, so nothing is left
    // and no option is made.
    EXPECT_EQ(classPathOption(str("$VTL_CFG_UNSET_X")), std::nullopt);
    // Wildcards: listing order, jar and zip only; a directory that cannot be listed adds nothing.
    std::string wild = *classPathOption(str("$APP_PACKAGE/lib/*:$APP_PACKAGE/nothing/*:$APP_PACKAGE/Contents/*"));
    std::string a = bundle + "/lib/a.jar", b = bundle + "/lib/b.zip";
    // The order in which a directory lists its files is not fixed, so both orders are accepted.
    // The whole text is compared, which also shows that the missing directory and the one without
    // jars leave no stray colon.
    EXPECT_TRUE(wild == a + ":" + b || wild == b + ":" + a) << wild;
    // An empty class path gives no option; a present one of empty entries does.
    EXPECT_EQ(classPathOption(str("")), std::nullopt);
    // The empty entry in the middle keeps its place, unlike an unset variable, whose entry goes
    // together with its separator.
    EXPECT_EQ(classPathOption(str("a::b")), OptString("a::b"));
    EXPECT_EQ(classPathOption(PlistValue::array({})), std::nullopt);
}

TEST_F(DescriptorTest, SplashAndModulePath) {
    writeFile(bundle + "/mods/m.jar", "");
    writeFile(bundle + "/mods/n.txt", "");
    Result r = run(withJavaVM(dict({{"SplashFile", str("$APP_PACKAGE/Contents/Resources/splash.png")},
                                    {"ModulePath", str("${VTL_CFG_VAR}/x:mods/*:$VTL_CFG_VAR")}})));
    EXPECT_EQ(r.options, (Strings{"-splash:" + bundle + "/Contents/Resources/splash.png", "-p",
                                  "value/x:mods/m.jar:value", own()}));
    // A module path that resolves to nothing gives no option.
    r = run(withJavaVM(dict({{"ModulePath", str("$VTL_CFG_UNSET_X")}, {"SplashFile", PlistValue::integer(3)}})));
    // "-p" must vanish together with its value; left alone it would take the next option as the
    // module path.
    EXPECT_EQ(r.options, Strings{own()});
}

// The bundle's name and icon are read by nobody here: they must not turn into options such as
// -Xdock:name, which belong to macOS.
TEST_F(DescriptorTest, NoDockOptions) {
    Result r = run(dict({{"CFBundleName", str("Tool")}, {"CFBundleIconFile", str("app.icns")}}));
    EXPECT_EQ(r.options, Strings{own()});
}

// One pattern tried against one Java version. matches and errorLine are separate because a range
// that merely does not fit is silent, while a malformed one is reported. A version of nullopt with
// major -1 stands for a Java whose version is not known.
struct PatternCase {
    std::string pattern;
    OptString version;
    int major;
    bool matches;
    bool errorLine;
};

// A leading '*' marks a wildcard pattern: the rest is matched against the whole version text.
// Without it, the pattern is a range of two numbers compared with the major version, both ends
// included.
TEST_F(DescriptorTest, VersionPatterns) {
    // "*1.8*" leaves "1.8*" after the marker, which fits 1.8.0_151 but not 11.8. "9-11" takes 9
    // and 11 but not 12. Text that is no number reads as 0, so "a-b" is 0-0 and fits only major 0.
    // A range needs exactly one dash, hence the error for "17" and "1-2-3". An oversized bound
    // still acts as a large number: "0-99999999999" takes 17. With no known version nothing
    // matches, and no error is reported.
    const std::vector<PatternCase> cases = {
        {"9-11", "10.0.2", 10, true, false},
        {"9-11", "9", 9, true, false},
        {"9-11", "11.0.1", 11, true, false},
        {"9-11", "12", 12, false, false},
        {"9-11", "1.8.0_151", 8, false, false},
        {"8-8", "1.8.0_151", 8, true, false},
        {" +9-\t11xyz", "10", 10, true, false},  // leading blanks, sign, trailing junk
        {"1.8", "1.8.0_151", 8, false, true},
        {"17", "17", 17, false, true},
        {"", "17", 17, false, true},
        {"-", "0", 0, true, false},  // reads as 0-0
        {"-", "17", 17, false, false},
        {"--", "0", 0, false, true},
        {"9-", "9", 9, false, false},  // 9-0: nothing fits
        {"a-b", "0", 0, true, false},  // 0-0
        {"a-b", "8", 8, false, false},
        {"1-2-3", "2", 2, false, true},
        {"99999999999-99999999999", "17", 17, false, false},
        {"0-99999999999", "17", 17, true, false},
        {"9-11", std::nullopt, -1, false, false},
        {"a-b", std::nullopt, -1, false, false},
        {"*1.8*", "1.8.0_151", 8, true, false},
        {"*1.8*", "1.8", 8, true, false},
        {"*1.8*", "11.8", 11, false, false},
        {"*1.?.0*", "1.8.0_151", 8, true, false},
        {"*1.?.0*", "1.10.0", 10, false, false},
        {"*17", "17", 17, true, false},
        {"*17", "17.0.1", 17, false, false},  // the whole text must match
        {"**1*7**", "17", 17, true, false},
        {"*??", "17", 17, true, false},
        {"*???", "17", 17, false, false},
        {"*?", "\xC3\xBC", 0, true, false},  // one character of two bytes
        {"*", "17.0.1", 17, false, false},   // only the marker: matches the empty text only
        {"*", "", 0, true, false},
        {"**", "17.0.1", 17, true, false},
        {"*17-ea", "17-EA", 17, false, false},  // case-sensitive
        {"*17-ea", "17-ea", 17, true, false},
        {"*1.8*", std::nullopt, -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pattern \"" + c.pattern + "\" version " + c.version.value_or("(null)") + " major " +
                     std::to_string(c.major));
        launcher.javaVersion = c.version;
        launcher.javaMajorVersion = c.major;
        Result r = run(withJavaVM(
            dict({{"VersionSpecificVMOptions", PlistValue::array({str(c.pattern), strings({"-Dmatched"})})}})));
        // A chosen pair comes before own(), so it is first in the list. Without a match, own()
        // itself is first, which means front() has an element either way.
        EXPECT_EQ(r.options.front() == "-Dmatched", c.matches);
        // The newline belongs to the search text: it makes the pattern end there, so a longer one
        // beginning the same way would not count.
        EXPECT_EQ(r.log.find("ERROR in version specific options " + c.pattern + "\n") != std::string::npos, c.errorLine)
            << r.log;
        EXPECT_EQ(r.log.find("using version specific options") != std::string::npos, c.matches) << r.log;
    }
}

TEST_F(DescriptorTest, FirstMatchingPairWins) {
    launcher.javaVersion = "1.8.0_151";
    launcher.javaMajorVersion = 8;
    // Both "8-8" and "*1.8*" fit this version, and the earlier one is taken. The malformed "1.8"
    // in front is reported but does not end the search.
    Result r = run(
        withJavaVM(dict({{"VersionSpecificVMOptions",
                          PlistValue::array({str("1.8"), strings({"-Derror"}), str("9-11"), strings({"-Dnine"}),
                                             str("8-8"), strings({"-Deight"}), str("*1.8*"), strings({"-Dwild"})})}})));
    EXPECT_EQ(r.options, (Strings{"-Deight", own()}));
    EXPECT_NE(r.log.find("ERROR in version specific options 1.8"), std::string::npos);
    EXPECT_NE(r.log.find("readJavaParameters [Line "), std::string::npos);
    // For a range, three numbers follow the options in the log line. For a wildcard, checked
    // further down, the line ends after the options.
    EXPECT_NE(r.log.find("using version specific options 1.8.0_151 8-8 (-Deight) 8 8 8\n"), std::string::npos) << r.log;

    r = run(withJavaVM(dict(
        {{"VersionSpecificVMOptions",
          PlistValue::array({str("9-11"), strings({"-Dnine"}), str("*1.8.0_*"), strings({"-Dwild", "-Dmore"})})}})));
    // A pair contributes its complete option list, in order, and not just the first element.
    EXPECT_EQ(r.options, (Strings{"-Dwild", "-Dmore", own()}));
    EXPECT_NE(r.log.find("using version specific options 1.8.0_151 *1.8.0_* (-Dwild, -Dmore)\n"), std::string::npos)
        << r.log;
}

TEST_F(DescriptorTest, MalformedVersionSpecificOptions) {
    launcher.javaVersion = "17.0.15";
    launcher.javaMajorVersion = 17;
    // Odd count: the trailing pattern has no options and is ignored.
    Result r = run(withJavaVM(
        dict({{"VersionSpecificVMOptions", PlistValue::array({str("9-11"), strings({"-Dnine"}), str("**")})}})));
    EXPECT_EQ(r.options, Strings{own()});
    // A pattern that is no string, options that are no array: passed over, the search goes on.
    r = run(withJavaVM(
        dict({{"VersionSpecificVMOptions",
               PlistValue::array({PlistValue::integer(17), strings({"-Dnumber"}), str("17-17"), str("-Dnot-a-list"),
                                  str("**"), PlistValue::array({PlistValue::integer(1), str("-Dgood")})})}})));
    // "17-17" fits the version, but its options are a string, so that pair does not end the
    // search. In the pair that is taken, only the number is dropped and "-Dgood" survives.
    EXPECT_EQ(r.options, (Strings{"-Dgood", own()}));
    EXPECT_NE(r.log.find("version pattern 17 is not a string; pair passed over"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("are not an array; pair passed over"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("option 1 is not a string; passed over"), std::string::npos) << r.log;
    // Not an array at all.
    r = run(withJavaVM(dict({{"VersionSpecificVMOptions", str("17-17")}})));
    // The text would be a fitting range for Java 17, yet a bare string is not treated as a
    // pattern.
    EXPECT_EQ(r.options, Strings{own()});
    EXPECT_NE(r.log.find("VersionSpecificVMOptions 17-17 is not an array; passed over"), std::string::npos);
}

TEST_F(DescriptorTest, JavaVMThatIsNoDictionary) {
    // The name comes from the bundle, with .app exchanged for .vmoptions.
    writeFile(dir / "Apps/App.vmoptions", "-Dbeside\n");
    // The passthrough switch stands outside JavaVM, so it must still work when JavaVM itself is
    // unusable.
    Result r = run(dict({{"JavaVM", strings({"MainClass", "X"})}, {"vtl.allowPassthrough", PlistValue::boolean(true)}}),
                   {"/x/App", "-J-Dpass", "arg"});
    // Shows the order of the sources that remain: the file beside the bundle, the reader's own
    // option, then the command line with "-J" taken off.
    EXPECT_EQ(r.options, (Strings{"-Dbeside", own(), "-Dpass"}));
    EXPECT_EQ(r.args, Strings{"arg"});
    EXPECT_EQ(r.mainClass, std::nullopt);
    EXPECT_EQ(r.cwd, bundle);
    EXPECT_NE(r.log.find("JavaVM (MainClass, X) is not a dictionary; passed over"), std::string::npos) << r.log;
}

TEST_F(DescriptorTest, MistypedDescriptorEntriesArePassedOver) {
    Result r =
        run(withJavaVM(dict({{"VMOptionArray", PlistValue::array({str("-Da"), PlistValue::boolean(true), str("-Db")})},
                             {"ArgumentArray", PlistValue::array({PlistValue::integer(5), str("x")})},
                             {"OptionsFile", PlistValue::integer(9)},
                             {"ClassPath", PlistValue::integer(9)},
                             {"MainClass", PlistValue::array({})},
                             {"StartOnMainThread", str("nope")}})));
    // A bad element costs only itself: the options on both sides of the boolean are kept in order.
    EXPECT_EQ(r.options, (Strings{"-Da", "-Db", own()}));
    EXPECT_EQ(r.args, Strings{"x"});
    EXPECT_EQ(r.mainClass, std::nullopt);
    EXPECT_FALSE(r.firstThread);
    // The messages name the value, not its position: 5 is the first element of ArgumentArray, and
    // the boolean true is written as 1.
    for (auto line : {"option 1 is not a string; passed over", "argument 5 is not a string; passed over",
                      "OptionsFile is not a string; passed over", "ClassPath is not a string; passed over",
                      "MainClass is not a string; passed over"})
        EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
    // A single string in place of a list is not taken as a list of one; it gives neither an option
    // nor an argument.
    r = run(withJavaVM(dict({{"VMOptionArray", str("-Dx")}, {"ArgumentArray", str("y")}})));
    EXPECT_EQ(r.options, Strings{own()});
    EXPECT_TRUE(r.args.empty());
}

// Follows the class path through two files. It starts as base.jar; "-classpath/a" in the file
// beside the bundle appends, giving base.jar:beside.jar; "-classpath/p" in the named file then
// prepends, giving named.jar:base.jar:beside.jar. The order of the two files thus shows in the
// options and not in the class path.
TEST_F(DescriptorTest, OptionsFilesBesideTheBundleThenNamed) {
    writeFile(dir / "Apps/App.vmoptions", "-Dbeside\n-classpath/a beside.jar\n");
    writeFile(dir / "named.vmoptions", "-Dnamed\n-classpath/p named.jar\n");
    Result r = run(withJavaVM(dict({{"OptionsFile", str(dir / "named.vmoptions")},
                                    {"ClassPath", str("base.jar")},
                                    {"VMOptionArray", strings({"-Darray", "-classpath/a array.jar"})}})));
    // Inside VMOptionArray a "-classpath/a" line has no special meaning: it stays an ordinary
    // option and array.jar does not reach the class path.
    EXPECT_EQ(r.options, (Strings{"-Darray", "-classpath/a array.jar", "-Dbeside", "-Dnamed",
                                  "-Djava.class.path=named.jar:base.jar:beside.jar", own()}));
}

// Sorts the command line into options and arguments. With passthrough on, "-J" is cut off and the
// rest becomes an option, so a bare "-J" gives an empty one; a lower-case "-j" stays an argument.
// "-psn_" is dropped only directly after the program path.
TEST_F(DescriptorTest, ArgumentsAndCommandLine) {
    struct Case {
        const char* name;
        PlistValue passthrough;  // None: key absent
        Strings commandLine;
        Strings extraOptions;
        Strings args;
    };
    const std::vector<Case> cases = {
        {"passthrough on",
         PlistValue::boolean(true),
         {"/x/App", "-psn_0_12345", "-J-Xmx2g", "input.txt"},
         {"-Xmx2g"},
         {"input.txt"}},
        {"passthrough off",
         PlistValue::boolean(false),
         {"/x/App", "-psn_0_12345", "-J-Xmx2g", "input.txt"},
         {},
         {"-J-Xmx2g", "input.txt"}},
        {"passthrough absent", PlistValue(), {"/x/App", "-J-Xmx2g"}, {}, {"-J-Xmx2g"}},
        {"passthrough as text", str("Yes"), {"/x/App", "-J-Da=1", "-J", "-j-Db"}, {"-Da=1", ""}, {"-j-Db"}},
        {"passthrough as false text", str("no"), {"/x/App", "-J-Da=1"}, {}, {"-J-Da=1"}},
        {"passthrough as number", PlistValue::integer(2), {"/x/App", "-J-Da=1"}, {"-Da=1"}, {}},
        {"-psn_ later is an argument", PlistValue(), {"/x/App", "first", "-psn_0_1"}, {}, {"first", "-psn_0_1"}},
        {"no variables on the command line",
         PlistValue(),
         {"/x/App", "${VTL_CFG_VAR}", "$APP_PACKAGE"},
         {},
         {"${VTL_CFG_VAR}", "$APP_PACKAGE"}},
        {"program only", PlistValue(), {"/x/App"}, {}, {}},
        {"no arguments at all", PlistValue(), {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The descriptor's own arguments come first in each case. Variables are replaced in them,
        // unlike on the command line, and "-J-Dno" stays an argument even when passthrough is on.
        PlistValue::Dictionary info{{"JavaVM", dict({{"ArgumentArray", strings({"lead ${VTL_CFG_VAR}", "-J-Dno"})}})}};
        if (!c.passthrough.isNone()) info["vtl.allowPassthrough"] = c.passthrough;
        Result r = run(PlistValue::dictionary(info), c.commandLine);
        Strings options{own()};
        options.insert(options.end(), c.extraOptions.begin(), c.extraOptions.end());
        Strings args{"lead value", "-J-Dno"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(r.options, options);
        EXPECT_EQ(r.args, args);
        // Index 0 is the program path, so checking starts at 1. An empty command line gives no
        // rounds.
        for (size_t i = 1; i < c.commandLine.size(); ++i) {
            bool dropped = i == 1 && c.commandLine[i].rfind("-psn_", 0) == 0;
            // The blank and newline after the argument make the match exact, so a bare "-J" is not
            // found within "-J-Da=1".
            EXPECT_EQ(r.log.find("] cl arg: " + c.commandLine[i] + " \n") != std::string::npos, !dropped)
                << c.commandLine[i] << "\n"
                << r.log;
        }
    }
}

TEST_F(DescriptorTest, MainClassAndStartOnMainThread) {
    // The flag accepts a boolean, a number or text. run sets it to true beforehand, so the two
    // false cases, including the one without the key, show that the reader writes it even then.
    for (auto [value, expected] : std::vector<std::pair<PlistValue, bool>>{{PlistValue::boolean(true), true},
                                                                           {str("YES"), true},
                                                                           {PlistValue::integer(0), false},
                                                                           {PlistValue(), false}}) {
        PlistValue::Dictionary javaVM{{"MainClass", str("com.example.Main")}};
        if (!value.isNone()) javaVM["StartOnMainThread"] = value;
        Result r = run(withJavaVM(PlistValue::dictionary(javaVM)));
        EXPECT_EQ(r.mainClass, OptString("com.example.Main"));
        EXPECT_EQ(r.firstThread, expected) << value.description();
    }
}

}  // namespace
