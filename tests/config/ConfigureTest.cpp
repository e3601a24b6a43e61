// configure() as a function of its inputs: nothing of the process changes,
// relative names start from the working directory it computes, the variables
// come from the inputs, and what it passes over is said in its diagnostics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "mac_installer/Launcher_descriptor.h"
#include "platform/Exception.h"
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
using Severity = ConfigDiagnostic::Severity;

class ConfigureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bundle = dir / "Apps/App.app";
        testsupport::makeDirs(bundle + "/Contents");
        testsupport::makeDirs(dir / "start");
    }
    LaunchInputs inputs(PlistValue javaVM, Strings arguments = {"/x/App"}) const {
        LaunchInputs in;
        in.bundlePath = bundle;
        in.infoDictionary = dict({{"JavaVM", std::move(javaVM)}});
        in.arguments = std::move(arguments);
        in.environment = {{"VAR", "value"}};
        in.homeDirectory = dir / "home";
        in.temporaryDirectory = "/tmp/";
        in.currentDirectory = dir / "start";
        return in;
    }
    std::string own() const { return "-Dvtl.ownBundlePath=" + bundle; }
    static bool has(const LaunchConfig& c, Severity severity, const std::string& key, const std::string& part) {
        return std::any_of(c.diagnostics.begin(), c.diagnostics.end(), [&](const ConfigDiagnostic& d) {
            return d.severity == severity && d.key == key && d.reason.find(part) != std::string::npos;
        });
    }

    configtest::ProcessStateGuard state{{"LANG"}};
    TempDir dir;
    std::string bundle;
};

TEST_F(ConfigureTest, ChangesNothingOfTheProcess) {
    writeFile(bundle + "/work/rel.vmoptions", "-Dlang=${LANG}\n-classpath/a lib/*\n");
    writeFile(bundle + "/work/lib/one.jar", "");
    ::setenv("LANG", "C", 1);
    const std::string before = platform::FileManager().currentDirectoryPath();
    LaunchInputs in = inputs(dict({{"WorkingDirectory", str("$APP_PACKAGE/work")},
                                   {"OptionsFile", str("rel.vmoptions")},
                                   {"MainClass", str("M")}}));
    in.locale = "fr_CA";  // the inputs' environment has no LANG
    LaunchConfig c = configure(in);
    EXPECT_EQ(c.workingDirectory, bundle + "/work");
    EXPECT_EQ(c.lang, std::optional<std::string>("fr_CA.UTF-8"));
    // The variables see LANG as the Java program will.
    EXPECT_EQ(c.options, (Strings{"-Dlang=fr_CA.UTF-8", "-Djava.class.path=lib/one.jar", own()}));
    EXPECT_EQ(c.classPath, std::optional<std::string>("lib/one.jar"));
    EXPECT_EQ(platform::FileManager().currentDirectoryPath(), before);
    EXPECT_STREQ(std::getenv("LANG"), "C");

    // The caller applies both; a LANG already set stays.
    platform::FileManager fileManager;
    applyLaunchState(c, fileManager);
    EXPECT_EQ(platform::FileManager().currentDirectoryPath(), bundle + "/work");
    EXPECT_STREQ(std::getenv("LANG"), "C");
    in.environment.emplace_back("LANG", "de_DE");
    EXPECT_EQ(configure(in).lang, std::nullopt);
}

TEST_F(ConfigureTest, WorkingDirectoryDotKeepsTheStartingDirectory) {
    writeFile(dir / "start/here.vmoptions", "-Dhere\n");
    writeFile(dir / "start/lib/a.jar", "");
    LaunchConfig c = configure(inputs(dict({{"WorkingDirectory", str(".")},
                                            {"OptionsFile", str("here.vmoptions")},
                                            {"ClassPath", str("lib/*")},
                                            {"MainClass", str("M")}})));
    EXPECT_EQ(c.workingDirectory, dir / "start");
    EXPECT_EQ(c.options, (Strings{"-Dhere", "-Djava.class.path=lib/a.jar", own()}));
    EXPECT_TRUE(c.diagnostics.empty());

    // A relative directory starts there too; a missing one keeps the starting directory.
    testsupport::makeDirs(dir / "start/sub");
    EXPECT_EQ(configure(inputs(dict({{"WorkingDirectory", str("sub")}}))).workingDirectory, dir / "start/sub");
    LaunchConfig missing = configure(inputs(dict({{"WorkingDirectory", str("$APP_PACKAGE/none")}})));
    EXPECT_EQ(missing.workingDirectory, dir / "start");
    EXPECT_TRUE(has(missing, Severity::warning, "JavaVM.WorkingDirectory", "is no directory"));
}

// The bundle handed in is the one every variable names, whatever bundle this process is.
TEST_F(ConfigureTest, VariablesComeFromTheInputs) {
    LaunchInputs in = inputs(dict({{"VMOptionArray", strings({"-Da=$APP_PACKAGE", "-Db=${VAR}", "-Dc=${HOME}"})},
                                   {"ModulePath", str("${launcher:sys.launcherDirectory}/mods")},
                                   {"ArgumentArray", strings({"$APP_PACKAGE", "${VAR}"})},
                                   {"MainClass", str("M")}}));
    LaunchConfig c = configure(in);
    EXPECT_EQ(c.options, (Strings{"-Da=" + bundle, "-Db=value", "-Dc=${HOME}", "-p", bundle + "/mods", own()}));
    EXPECT_EQ(c.arguments, (Strings{bundle, "value"}));
}

// A "~" inside the bundle's path is a letter: the beside file is found.
TEST_F(ConfigureTest, TildeOnlyAtTheStartNamesTheHome) {
    bundle = dir / "t~10/App.app";
    testsupport::makeDirs(bundle + "/Contents");
    writeFile(dir / "t~10/App.vmoptions", "-Dbeside\n");
    writeFile(dir / "home/user.vmoptions", "-Duser\n");
    writeFile(dir / "t~10/~/named.vmoptions", "-Dnamed\n");
    LaunchConfig c = configure(inputs(dict({{"VMOptionArray", strings({"-include-options ~/user.vmoptions"})},
                                            {"OptionsFile", str(dir / "t~10/~/named.vmoptions")},
                                            {"MainClass", str("M")}})));
    EXPECT_EQ(c.options, (Strings{"-Duser", "-Dbeside", "-Dnamed", own()}));
}

TEST_F(ConfigureTest, DiagnosticsSayWhatIsPassedOver) {
    writeFile(dir / "Apps/inc.vmoptions", "-Dinc\n-include-options gone.vmoptions\n");
    LaunchConfig c = configure(inputs(dict({
        {"VMOptionArray", strings({"-include-options inc.vmoptions", "-include-options missing.vmoptions"})},
        {"VersionSpecificVMOptions", PlistValue::array({str("1.8"), strings({"-Dold"})})},
        {"OptionsFile", str("$APP_PACKAGE/none.vmoptions")},
    })));
    EXPECT_EQ(c.options, (Strings{"-Dinc", own()}));
    EXPECT_TRUE(has(c, Severity::error, "JavaVM.MainClass", "no main class"));
    EXPECT_TRUE(has(c, Severity::warning, "JavaVM.VersionSpecificVMOptions", "\"1.8\""));
    // Under what names the file: the list or key, or the file that includes it.
    EXPECT_TRUE(has(c, Severity::warning, dir / "Apps/inc.vmoptions", dir / "Apps/gone.vmoptions"));
    EXPECT_TRUE(has(c, Severity::warning, "JavaVM.VMOptionArray", dir / "Apps/missing.vmoptions"));
    EXPECT_TRUE(has(c, Severity::warning, "JavaVM.OptionsFile", bundle + "/none.vmoptions does not exist"));
    // No file beside the bundle is the usual case, not a finding.
    EXPECT_EQ(c.diagnostics.size(), 5u);
}

// One-character options past what any command line carries (a 15 MiB file of
// them once took 838 MB): the files give the first 262,144, their class-path
// lines still count, and it is said.
TEST_F(ConfigureTest, OptionsFromFilesAreBoundedInNumber) {
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "x\n";
    writeFile(dir / "Apps/App.vmoptions", "-classpath/a first.jar\n" + text + "-classpath/a last.jar\n");
    logStatus.store(2);
    testsupport::StderrCapture log;
    LaunchConfig c = configure(inputs(dict({{"MainClass", str("M")}, {"ClassPath", str("app.jar")}})));
    ASSERT_EQ(c.options.size(), kMaxOptionsFromFiles + 2);
    EXPECT_EQ(c.options[0], "x");
    EXPECT_EQ(c.options[kMaxOptionsFromFiles - 1], "x");
    EXPECT_EQ(c.options[kMaxOptionsFromFiles], "-Djava.class.path=app.jar:first.jar:last.jar");
    EXPECT_TRUE(has(c, Severity::warning, "options files", "more than 262144 options"));
    EXPECT_EQ(testsupport::countOf(log.text(), "more than 262144 options"), 1u);
}

}  // namespace

namespace {

TEST(LongClassPath, Java9AndLaterReadItFromAFileJava8IsRefusedNamingTheLimit) {
    TempDir dir;
    const std::string entry = "/lib/with space/quote\"back\\slash\ttab.jar";
    std::string classPath;
    while (classPath.size() < 131072) classPath += entry + ":";
    const Strings before = {"-Xmx1g", "-Djava.class.path=" + classPath, "-Dvtl.ownBundlePath=/B.app"};
    int asked = 0;
    auto directory = [&] {
        ++asked;
        return dir.path();
    };

    Strings options = before;
    try {
        passLongClassPath(options, 8, directory);
        ADD_FAILURE() << "a Java 8 child cannot take it";
    } catch (const platform::Exception& e) {
        EXPECT_NE(e.description().find("at most 131071 bytes in one argument"), std::string::npos) << e.description();
        EXPECT_NE(e.description().find("Java 8"), std::string::npos) << e.description();
    }
    EXPECT_EQ(options, before);
    EXPECT_TRUE(classPathLimitReason(classPath.size()).has_value());
    EXPECT_FALSE(classPathLimitReason(1000).has_value());

    auto file = passLongClassPath(options, 17, directory);
    ASSERT_TRUE(file);
    EXPECT_EQ(options, (Strings{"-Xmx1g", "@" + *file, "-Dvtl.ownBundlePath=/B.app"}));
    // One quoted argument, its backslashes, quotes and tabs escaped as java reads them.
    std::string expected = "\"-Djava.class.path=";
    for (char c : classPath) {
        if (c == '\\') expected += "\\\\";
        else if (c == '"') expected += "\\\"";
        else if (c == '\t') expected += "\\t";
        else expected += c;
    }
    EXPECT_EQ(testsupport::readFile(*file), expected + "\"\n");

    // Short enough: nothing moves, no directory is asked for.
    Strings fits = {"-Djava.class.path=a.jar:b.jar"};
    EXPECT_FALSE(passLongClassPath(fits, 8, directory));
    EXPECT_EQ(fits, Strings{"-Djava.class.path=a.jar:b.jar"});
    EXPECT_EQ(asked, 1);
}

}  // namespace
