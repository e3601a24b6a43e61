// The helpers every test area leans on: a fault here shows up as a wrong
// outcome somewhere else, so the child core is checked on its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

using testsupport::ProcessOptions;
using testsupport::run;

TEST(Run, FeedsLargeInputWhileCollectingOutputAndSurvivesAChildThatDoesNotRead) {
    std::string input(4 << 20, 'x');
    for (size_t i = 0; i < input.size(); i += 997) input[i] = '\n';
    ProcessOptions o;
    o.stdinData = input;
    // cat writes back while it reads: a blocking feed would deadlock on the full pipes.
    auto echoed = run({"/bin/cat"}, o);
    EXPECT_EQ(echoed.status, 0) << echoed.err;
    EXPECT_EQ(echoed.out, input);
    // A child that ends without reading must not end this process with SIGPIPE.
    auto ignored = run({"/bin/true"}, o);
    EXPECT_EQ(ignored.status, 0);
    EXPECT_FALSE(ignored.signaled);
}

TEST(Run, EnvironmentChangesAndAnEmptyStart) {
    ::setenv("VTL_SUPPORT_KEPT", "kept", 1);
    ::setenv("VTL_SUPPORT_GONE", "gone", 1);
    ProcessOptions o;
    o.env = {{"VTL_SUPPORT_GONE", std::nullopt}, {"VTL_SUPPORT_NEW", "new"}};
    auto changed = run({"/usr/bin/env"}, o);
    EXPECT_NE(changed.out.find("VTL_SUPPORT_KEPT=kept\n"), std::string::npos);
    EXPECT_NE(changed.out.find("VTL_SUPPORT_NEW=new\n"), std::string::npos);
    EXPECT_EQ(changed.out.find("VTL_SUPPORT_GONE"), std::string::npos);
    o.clearEnv = true;
    EXPECT_EQ(run({"/usr/bin/env"}, o).out, "VTL_SUPPORT_NEW=new\n");
    ::unsetenv("VTL_SUPPORT_KEPT");
    ::unsetenv("VTL_SUPPORT_GONE");
}

// A launcher or tool child never sees the user's real places or the settings
// of the shell that runs the tests; a test's overrides still win.
TEST(ChildEnvironment, PrivatePlacesNothingInheritedThatSteersARunOverridesWin) {
    testsupport::EnvGuard real;
    real.set("HOME", "/nonexistent/real-home");
    real.set("XDG_CACHE_HOME", "/nonexistent/real-cache");
    real.set("DISPLAY", ":99");
    real.set("JAVA_TOOL_OPTIONS", "-Dfrom.the.shell=1");
    real.set("VANTORELL_RUNTIME_CACHE", "off");
    testsupport::TempDir dir;
    ProcessOptions o;
    o.env =
        testsupport::childEnvironment(dir.path(), {{"VANTORELL_LOG", "yes"}, {"LANG", "C"}, {"TMPDIR", std::nullopt}});
    auto r = run({"/usr/bin/env"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> seen;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(seen["HOME"], dir / "home");
    EXPECT_EQ(seen["XDG_CACHE_HOME"], dir / "cache");
    EXPECT_EQ(seen["XDG_CONFIG_HOME"], dir / "config");
    EXPECT_EQ(seen["XDG_DATA_HOME"], dir / "data");
    EXPECT_TRUE(testsupport::exists(dir / "home"));
    for (const char* gone : {"DISPLAY", "JAVA_TOOL_OPTIONS", "VANTORELL_RUNTIME_CACHE", "TMPDIR"})
        EXPECT_EQ(seen.count(gone), 0u) << gone;
    EXPECT_EQ(seen["VANTORELL_LOG"], "yes");
    EXPECT_EQ(seen["LANG"], "C");
}

TEST(Run, StatusOfExitSignalTimeOutAndStartFailure) {
    EXPECT_EQ(run({"/bin/sh", "-c", "exit 3"}).status, 3);
    auto signaled = run({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(signaled.signaled);
    EXPECT_EQ(signaled.status, 128 + 15);
    // The whole group goes at the time-out, so a grandchild holding the pipes does not keep us waiting.
    ProcessOptions o;
    o.timeoutSeconds = 1;
    auto late = run({"/bin/sh", "-c", "sleep 60 & sleep 60"}, o);
    EXPECT_TRUE(late.signaled);
    EXPECT_NE(late.err.find("killed after timeout"), std::string::npos);
    auto missing = run({"/nonexistent/program"});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.err.rfind("spawn failed: ", 0), 0u) << missing.err;
}

TEST(Child, CollectsWhileRunningAndReportsTheEnd) {
    ProcessOptions o;
    o.stdinData = "input\n";
    testsupport::Child child({"/bin/sh", "-c", "echo started; read line; echo \"got $line\" >&2; exit 4"}, o);
    EXPECT_TRUE(child.waitFor([](const std::string& out, const std::string&) { return out == "started\n"; },
                              std::chrono::seconds(20)));
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 4);
    EXPECT_EQ(child.err(), "got input\n");
}

TEST(EnvGuard, RestoresSetAndUnsetVariables) {
    ::setenv("VTL_GUARD_SET", "before", 1);
    ::unsetenv("VTL_GUARD_UNSET");
    ::setenv("VTL_GUARD_NAMED", "named", 1);
    {
        testsupport::EnvGuard guard({"VTL_GUARD_NAMED"});
        guard.set("VTL_GUARD_SET", std::nullopt);
        guard.set("VTL_GUARD_UNSET", "during");
        guard.set("VTL_GUARD_UNSET", "again");  // the first value seen is the one restored
        ::setenv("VTL_GUARD_NAMED", "changed", 1);
        EXPECT_EQ(std::getenv("VTL_GUARD_SET"), nullptr);
        EXPECT_STREQ(std::getenv("VTL_GUARD_UNSET"), "again");
    }
    EXPECT_STREQ(std::getenv("VTL_GUARD_SET"), "before");
    EXPECT_EQ(std::getenv("VTL_GUARD_UNSET"), nullptr);
    EXPECT_STREQ(std::getenv("VTL_GUARD_NAMED"), "named");
    ::unsetenv("VTL_GUARD_SET");
    ::unsetenv("VTL_GUARD_NAMED");
}

TEST(StderrCapture, TakesBufferedAndDirectWritesThenLetsGo) {
    testsupport::StderrCapture capture;
    std::fputs("buffered ", stderr);
    EXPECT_EQ(::write(STDERR_FILENO, "direct\n", 7), 7);
    EXPECT_EQ(capture.text(), "buffered direct\n");
    std::fputs("after\n", stderr);  // capturing has ended
    EXPECT_EQ(capture.text(), "buffered direct\n");
}

TEST(CountOf, CountsWithoutOverlap) {
    const struct {
        const char* text;
        const char* part;
        size_t expected;
    } cases[] = {
        {"aaaa", "aa", 2}, {"aaa", "aa", 1}, {"] a\n] a\n", "] a\n", 2}, {"abc", "", 0}, {"", "a", 0}, {"abc", "d", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testsupport::countOf(c.text, c.part), c.expected) << c.text << " / " << c.part;
}
