// The argument-file mode's reading, splitting and vector building, and the
// choice of run mode.
#include <gtest/gtest.h>

#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "mac_installer/launcher_main.h"
#include "tests/foundation/FoundationSupport.h"

namespace {

using testsupport::TempDir;

struct LoadCase {
    const char* name;
    std::string text;
    std::optional<std::string> bundlePath;  // nullopt: nothing may be touched
    std::vector<std::string> vector;
};

// The launch state is never freed; vectors the tests replace stay reachable
// here (a container that is never destroyed, so still there at the leak check).
std::vector<char**>& keptVectors = *new std::vector<char**>;

void forgetVector() {
    if (::argv) keptVectors.push_back(::argv);
    ::argc = 0;
    ::argv = nullptr;
}

std::vector<std::string> currentVector() {
    std::vector<std::string> v;
    for (int32_t i = 0; i < ::argc; ++i) v.emplace_back(::argv[i]);
    return v;
}

TEST(ArgumentFile, SplitsAtLineFeedsOnlyAndBuildsTheVector) {
    const std::vector<LoadCase> cases = {
        {"three lines", "rt\n-Xmx1g\nMain\n", "rt", {"prog", "-Xmx1g", "Main", ""}},
        {"CRLF stays in the entries", "rt\r\n-Xmx1g\r\nMain\r\n", "rt\r", {"prog", "-Xmx1g\r", "Main\r", ""}},
        {"one line, one LF", "rt\n", "rt", {"prog", ""}},
        {"empty pieces count", "rt\n\n\nx", "rt", {"prog", "", "", "x"}},
        {"only a LF", "\n", "", {"prog", ""}},
        {"verbatim, no quoting", "rt\n\"a b\"\n$HOME\n@x\n", "rt", {"prog", "\"a b\"", "$HOME", "@x", ""}},
        {"multi-byte UTF-8",
         "rt\n\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\n",
         "rt",
         {"prog", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", ""}},
        {"no LF", "rt", std::nullopt, {}},
        {"empty", "", std::nullopt, {}},
        {"invalid byte", "rt\n\xFF\n", std::nullopt, {}},
        {"truncated sequence", "rt\nx\xE2\x82", std::nullopt, {}},
        {"overlong form", "rt\n\xC0\xAF\n", std::nullopt, {}},
        {"surrogate", "rt\n\xED\xA0\x80\n", std::nullopt, {}},
        {"above U+10FFFF", "rt\n\xF4\x90\x80\x80\n", std::nullopt, {}},
        {"NUL inside an entry", std::string("rt\na\0b\n", 7), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir / "args";
        testsupport::writeFile(file, c.text);
        forgetVector();
        Launcher launcher;
        Launcher& same = launcher.load("prog", file.c_str());
        EXPECT_EQ(&same, &launcher);
        EXPECT_FALSE(testsupport::exists(file)) << "the argument file must be gone";
        EXPECT_EQ(launcher.javaBundlePath, c.bundlePath);
        EXPECT_EQ(launcher.javaBundle, nullptr);  // no such directory in the cwd
        if (!c.bundlePath) {
            EXPECT_EQ(::argc, 0);
            EXPECT_EQ(::argv, nullptr);
            continue;
        }
        EXPECT_EQ(currentVector(), c.vector);
        EXPECT_EQ(::argv[::argc], nullptr);
    }
}

TEST(ArgumentFile, ExistingDirectoryGivesABundleHandle) {
    TempDir dir;
    testsupport::makeRuntimeBundle(dir / "rt.jdk");
    std::string file = dir / "args";
    testsupport::writeFile(file, foundation::lines({dir / "rt.jdk", "Main"}));
    Launcher launcher;
    launcher.load("/path/of/program", file.c_str());
    ASSERT_NE(launcher.javaBundle, nullptr);
    EXPECT_EQ(launcher.javaBundle->bundlePath(), dir / "rt.jdk");
    EXPECT_EQ(currentVector(), (std::vector<std::string>{"/path/of/program", "Main", ""}));
}

TEST(ArgumentFile, MissingFileLeavesEverythingUntouched) {
    TempDir dir;
    forgetVector();
    Launcher launcher;
    launcher.load("prog", (dir / "nothing-here").c_str());
    EXPECT_EQ(launcher.javaBundle, nullptr);
    EXPECT_FALSE(launcher.javaBundlePath);
    EXPECT_EQ(::argc, 0);
}

// A directory named as the argument file reads as empty; it is not deleted
// with its contents.
TEST(ArgumentFile, DirectoryInPlaceOfTheFileIsNotRemoved) {
    TempDir dir;
    testsupport::writeFile(dir / "args/keep", "x");
    Launcher launcher;
    launcher.load("prog", (dir / "args").c_str());
    EXPECT_EQ(launcher.javaBundle, nullptr);
    EXPECT_TRUE(testsupport::exists(dir / "args/keep"));
}

// The switch is read once, on first use; later changes of the environment do not count.
TEST(DiagnosticLog, DecidedOnceOnFirstUse) {
    if (logStatus.load() != 0) GTEST_SKIP() << "already decided earlier in this process";
    ::setenv("VANTORELL_LOG", "no", 1);
    _DLog("first");
    EXPECT_EQ(logStatus.load(), 2);
    ::setenv("VANTORELL_LOG", "yes", 1);
    _DLog("second");
    EXPECT_EQ(logStatus.load(), 2);
    ::unsetenv("VANTORELL_LOG");
}

TEST(RunMode, OnlyTheExactMarkerWithAFileSelectsTheInProcessLauncher) {
    struct Case {
        std::vector<std::string> args;
        bool inProcess;
    };
    const std::vector<Case> cases = {
        {{"prog", "__vtl_invoke_other", "file"}, true},
        {{"prog", "__vtl_invoke_other", "file", "more"}, true},
        {{"prog", "__vtl_invoke_other"}, false},
        {{"prog", "__vtl_invoke_other_x", "file"}, false},
        {{"prog", "__VTL_INVOKE_OTHER", "file"}, false},
        {{"prog", "__vtl_invoke_othe", "file"}, false},
        {{"prog", "-psn_0_1", "__vtl_invoke_other"}, false},
        {{"prog"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> store = c.args;
        std::vector<char*> v;
        for (auto& s : store) v.push_back(s.data());
        v.push_back(nullptr);
        EXPECT_EQ(isInProcessLaunch(static_cast<int>(store.size()), v.data()), c.inProcess)
            << testing::PrintToString(c.args);
    }
}

}  // namespace
