#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mac_installer/Launcher.h"
#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"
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

// The environment's entries in their order, each with the value a lookup of
// its name gives: the first value of that name, also for a repeated name and
// for an entry without a value of its own; names without any value left out.
TEST(EnvironmentEntries, EachEntryWithTheValueALookupGives) {
    char a1[] = "A=1", b[] = "B", a2[] = "A=2", empty[] = "=x", c[] = "C", b3[] = "B=3", d[] = "D=", ab[] = "AB=4";
    char* crafted[] = {a1, b, a2, empty, c, b3, d, ab, nullptr};
    char** saved = environ;
    environ = crafted;
    const auto entries = platform::environmentEntries();
    std::vector<std::pair<std::string, std::optional<std::string>>> lookedUp;
    for (const char* name : {"A", "B", "C", "D", "AB"})
        lookedUp.emplace_back(name, platform::environmentVariable(name));
    environ = saved;
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(entries, (Entries{{"A", "1"}, {"B", "3"}, {"A", "1"}, {"B", "3"}, {"D", ""}, {"AB", "4"}}));
    // The same values as one lookup per name.
    for (const auto& [name, value] : lookedUp) {
        bool listed = false;
        for (const auto& e : entries)
            if (e.first == name) {
                listed = true;
                EXPECT_EQ(std::optional<std::string>(e.second), value) << name;
            }
        EXPECT_EQ(listed, value.has_value()) << name;
    }
}
