#include <gtest/gtest.h>

#include <cstdlib>

#include "mac_installer/Launcher.h"
#include "platform/FileManager.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

TEST(ReplaceVariables, LauncherTokensThenEnvironment) {
    Launcher launcher;
    const std::string b = platform::Bundle::mainBundle().bundlePath();
    ::setenv("VTL_TEST_VAR", "value", 1);
    ::unsetenv("VTL_TEST_UNSET");
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"$APP_PACKAGE/lib", b + "/lib"},
        {"${launcher:sys.launcherDirectory}|${launcher:sys.pathlistSeparator}", b + "|:"},
        {"${launcher:sys.tempDir}x", platform::temporaryDirectory() + "x"},
        {"-Da=${VTL_TEST_VAR}-${VTL_TEST_VAR}", "-Da=value-value"},
        {"${VTL_TEST_UNSET} ${launcher:sys.userHome} ${launcher:sys.jvmHome}",
         "${VTL_TEST_UNSET} ${launcher:sys.userHome} ${launcher:sys.jvmHome}"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher.replaceVariables(c.in), c.out) << c.in;
    EXPECT_EQ(launcher.replaceVariables(std::nullopt), std::nullopt);
    EXPECT_EQ(platform::temporaryDirectory().back(), '/');
}

TEST(ReplaceVariables, JvmHomePrefersTheJreDirectory) {
    TempDir dir;
    Launcher launcher;
    launcher.javaBundlePath = dir / "R.bundle";
    makeDirs(dir / "R.bundle/Contents/Home");
    EXPECT_EQ(launcher.replaceVariables("${launcher:sys.jvmHome}/lib"), dir / "R.bundle/Contents/Home/lib");
    makeDirs(dir / "R.bundle/Contents/Home/jre");
    EXPECT_EQ(launcher.replaceVariables("${launcher:sys.jvmHome}/lib"), dir / "R.bundle/Contents/Home/jre/lib");
}

TEST(ReplaceVariables, InsertedValuesMeetTheLaterSteps) {
    Launcher launcher;
    ::setenv("VTL_TEST_SEP", "${launcher:sys.pathlistSeparator}", 1);
    ::setenv("VTL_TEST_INNER", "in", 1);
    // An environment value is not expanded again by the launcher tokens, which ran before it.
    EXPECT_EQ(launcher.replaceVariables("${VTL_TEST_SEP}"), "${launcher:sys.pathlistSeparator}");
    ::setenv("VTL_TEST_OUTER", "<${VTL_TEST_INNER}>", 1);
    auto out = launcher.replaceVariables("${VTL_TEST_OUTER}");
    // Whether the nested token is expanded depends on the environment's order; both are lawful.
    EXPECT_TRUE(out == "<in>" || out == "<${VTL_TEST_INNER}>") << *out;
}

TEST(ResolveArtifactPath, EntryForms) {
    TempDir dir;
    writeFile(dir / "lib/a.jar", "");
    writeFile(dir / "lib/b.ZIP", "");
    writeFile(dir / "lib/c.txt", "");
    writeFile(dir / "lib/d.zip", "");
    makeDirs(dir / "empty");
    ::setenv("VTL_CP", "x:y", 1);
    ::unsetenv("VTL_CP_UNSET");
    Launcher launcher;
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"a::b", "a::b"},
        {":x", ":x"},
        {"", ""},
        {"$VTL_CP", "x:y"},
        {"$VTL_CP_UNSET:z", "z"},
        {"$VTL_CP_UNSET", std::nullopt},
        {dir / "empty/*", std::nullopt},
        {dir / "missing/*:k", "k"},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher.resolveArtifactPath(c.in), c.out) << c.in;
    auto jars = launcher.resolveArtifactPath(dir / "lib/*");
    ASSERT_TRUE(jars);
    // Listing order is the file system's: compare as a set.
    std::set<std::string> got;
    for (size_t s = 0, e; s <= jars->size(); s = e + 1) {
        e = jars->find(':', s);
        if (e == std::string::npos) e = jars->size();
        got.insert(jars->substr(s, e - s));
    }
    EXPECT_EQ(got, (std::set<std::string>{dir / "lib/a.jar", dir / "lib/d.zip"}));
    EXPECT_EQ(launcher.resolveArtifactPath(std::nullopt), std::nullopt);
}
