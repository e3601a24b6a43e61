// Child processes: status of exit and signal, start failure, the standard
// input pipe, inherited descriptors and signal mask, and reaping.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "platform/Exception.h"
#include "platform/Task.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::TempDir;

// terminationStatus() must give the bare number in both kinds of ending: "exit 42" gives 42 and
// "signal 9" gives 9, not 128 + 9 as ProcessResult in tests/support/Process.h counts it.
TEST(Task, ReportsExitCodeOrSignalNumber) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {{{"exit", "0"}, 0},
                          {{"exit", "1"}, 1},
                          {{"exit", "42"}, 42},
                          {{"signal", "9"}, SIGKILL},
                          {{"signal", "15"}, SIGTERM}};
    for (const auto& c : cases) {
        platform::Task t;
        t.setLaunchPath(VTL_TASK_HELPER);
        t.setArguments(c.args);
        t.launch();
        t.waitUntilExit();
        EXPECT_FALSE(t.isRunning());
        EXPECT_EQ(t.terminationStatus(), c.status) << c.args[0] << " " << c.args[1];
    }
}

// Whoever started us may have left SIGCHLD ignored (the disposition survives
// exec); the kernel would then reap the children itself and lose their statuses.
TEST(Task, StatusesSurviveASigchldIgnoredByTheParent) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The disposition belongs to the whole process, so the previous one is kept in old and put
    // back after the loop.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    // A lost status might still read as 0, so the run with 3 is the one that tells a real status
    // from a default.
    for (const char* code : {"0", "3"}) {
        platform::Task t;
        t.setLaunchPath(VTL_TASK_HELPER);
        t.setArguments({"exit", code});
        t.launch();
        t.waitUntilExit();
        EXPECT_EQ(t.terminationStatus(), std::atoi(code)) << "exit " << code;
    }
    ::sigaction(SIGCHLD, &old, nullptr);
}

// The failure must surface in the parent, as an exception out of launch(), and not as a child that
// starts and then ends with some status.
TEST(Task, ProgramThatCannotStartThrowsWithTheSystemsReason) {
    TempDir dir;
    // Mode 0644 has no execute bit at all, so the system refuses to run the file even for root.
    testsupport::writeFile(dir / "not-executable", "#!/bin/sh\n", 0644);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {{dir / "missing", "No such file or directory"},
                          {dir / "not-executable", "Permission denied"}};
    for (const auto& c : cases) {
        platform::Task t;
        t.setLaunchPath(c.path);
        try {
            t.launch();
            // Reached only when launch() returns. ADD_FAILURE records the failure without leaving
            // the test, so the next case still runs.
            ADD_FAILURE() << "launched " << c.path;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "NSInvalidArgumentException");
            // The reason must contain the system's text and the path; the wording around them is
            // left free.
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
            EXPECT_NE(e.reason().find(c.path), std::string::npos) << e.reason();
        }
        EXPECT_FALSE(t.isRunning());
    }
}

TEST(Task, StandardInputPipeDeliversDataAndEnd) {
    TempDir dir;
    platform::Task t;
    t.setLaunchPath(VTL_TASK_HELPER);
    t.setArguments({"cat", dir / "out"});
    t.setStandardInputPipe();
    t.launch();
    ASSERT_TRUE(t.standardInputWriter());
    // The writer must be close-on-exec: a copy of it held by another child would keep the pipe
    // open, and the reader would never see the end of its input.
    EXPECT_NE(::fcntl(t.standardInputWriter().get(), F_GETFD) & FD_CLOEXEC, 0);
    // The 200003 bytes are more than the 65536 a Linux pipe holds by default, so the writes can
    // finish only while the child reads. The marker at the tail shows that the last bytes arrive
    // too.
    std::string data(200000, 'x');
    data += "end";
    size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data, so each round starts at the first byte not yet
        // sent.
        ssize_t n = ::write(t.standardInputWriter().get(), data.data() + done, data.size() - done);
        ASSERT_GT(n, 0);
        done += size_t(n);
    }
    EXPECT_TRUE(t.isRunning());  // still waiting for the end of its input
    // This must come before waitUntilExit(): the child waits for the end of its input, and with
    // the writer still open both sides would wait for each other.
    t.standardInputWriter().reset();
    t.waitUntilExit();
    EXPECT_EQ(t.terminationStatus(), 0);
    EXPECT_EQ(testsupport::readFile(dir / "out"), data);
}

TEST(Task, ChildInheritsOnlyTheStandardStreams) {
    TempDir dir;
    // A descriptor of ours without close-on-exec must not reach the child either.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    platform::Task t;
    t.setLaunchPath(VTL_TASK_HELPER);
    t.setArguments({"fds", dir / "fds"});
    t.setStandardInputPipe();
    t.launch();
    t.standardInputWriter().reset();
    t.waitUntilExit();
    ::close(leaky);
    EXPECT_EQ(t.terminationStatus(), 0);
    // The helper leaves out its directory listing and its output file, so just the standard
    // streams remain. The exact comparison relies on /proc listing descriptors in ascending order.
    EXPECT_EQ(testsupport::readFile(dir / "fds"), "0\n1\n2\n");
}

// A signal mask survives fork and exec, so unless it is cleared on the way the child starts with
// SIGTERM blocked and the helper writes "blocked".
TEST(Task, BlockedSignalsAreClearedForTheChild) {
    TempDir dir;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    platform::Task t;
    t.setLaunchPath(VTL_TASK_HELPER);
    t.setArguments({"sigmask", dir / "mask"});
    t.launch();
    t.waitUntilExit();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(testsupport::readFile(dir / "mask"), "clear");
}

TEST(Task, DestructorReapsTheChild) {
    pid_t pid;
    {
        platform::Task t;
        t.setLaunchPath(VTL_TASK_HELPER);
        t.setArguments({"cat", "/dev/null"});
        t.setStandardInputPipe();  // the child runs until its input ends
        t.launch();
        // Taken while the task exists, because the end of this block destroys it.
        pid = t.processIdentifier();
        EXPECT_TRUE(t.isRunning());
    }
    // Already waited for: no zombie is left to collect.
    int status;
    // With WNOHANG a child still running would give 0 and a zombie its pid; -1 with ECHILD means
    // that no such child is left.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The kernel hands out a child's status once. If a poll is what collects it, the value must be
// kept, and the later waitUntilExit() must return instead of waiting for a child that is gone.
TEST(Task, StatusSurvivesIsRunningPolls) {
    platform::Task t;
    t.setLaunchPath(VTL_TASK_HELPER);
    t.setArguments({"exit", "7"});
    t.launch();
    // Bounds the polling, so that a task that never reports its end fails the expectation below.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (t.isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(t.isRunning());
    t.waitUntilExit();
    EXPECT_EQ(t.terminationStatus(), 7);
}

}  // namespace
