// The user notice's dialog on a private X server: it is shown (on the main
// thread, whichever thread asks), the call waits for it, and Return dismisses
// it. Without a usable display the notice goes to standard error only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/foundation/foundation_support.h"

// Tests the notice from outside, by driving real processes and looking at what they leave behind.
// The two dialog tests start an X server, spawn a program in the background with that display, and
// look its window up with xdotool. They then check that the process is still alive, press Return
// and compare exit status and captured output. The window has to be found first, since a live
// process proves nothing before the dialog is up. The fallback test needs no server and runs the
// launcher to its end through the fixture.
extern char** environ;

namespace {

using foundation::AppFixture;
using namespace std::chrono_literals;

const char* const kXvfb = "/usr/bin/Xvfb";
const char* const kXdotool = "/usr/bin/xdotool";

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the strings of
// store, so store must outlive the result and stay unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& store) {
    std::vector<char*> p;
    for (auto& s : store) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts from this process's environment and lays the options over it. The old entry is erased
// before the new one is added, so a name is not left with two values, and an option without a
// value just removes the variable. Matching includes the equals sign: overriding DISPLAY leaves
// DISPLAY_X alone.
std::vector<std::string> environmentWith(const testsupport::ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : options.env) {
        std::erase_if(env, [&](const std::string& s) { return s.rfind(name + "=", 0) == 0; });
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

// A child running in the background, its output in files; killed if still
// running at scope end.
class Background {
  public:
    // The first argument must be a path, because posix_spawn does not search PATH. The output
    // files have fixed names, so two children need different directories.
    Background(std::vector<std::string> args, const testsupport::ProcessOptions& options, const std::string& outDir)
        : out_(outDir + "/stdout"), err_(outDir + "/stderr") {
        auto env = environmentWith(options);
        auto envp = pointers(env);
        auto argv = pointers(args);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // On failure the pid is set back to -1, which started() and the destructor rely on.
        if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Background() {
        // A child already reaped is left alone, as its pid may belong to another process by now.
        // The test for a positive pid matters too: kill with -1 would signal all processes this
        // user may signal.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // Polls without blocking and reaps the child the first time it is seen to have ended; later
    // calls answer from the flag. Check started() before calling, since waitpid takes -1 to mean
    // any child.
    bool running() {
        if (exited_) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) finish(st);
        return !exited_;
    }
    // The exit status, or nullopt when it has not ended in time.
    std::optional<int> waitFor(std::chrono::milliseconds timeout) {
        // The loop asks running() before it looks at the clock, so a child that ends during the
        // last sleep still counts as ended.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        if (!exited_) return std::nullopt;
        return status_;
    }
    std::string out() const { return testsupport::readFile(out_); }
    std::string err() const { return testsupport::readFile(err_); }

  private:
    void finish(int st) {
        exited_ = true;
        // Death by a signal is reported as shells do it, 128 plus the number: SIGKILL, 9, gives
        // 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::string out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

// A private X server on a display number it picks itself.
class XServer {
  public:
    // Xvfb writes the display number it chose, with a line feed, to the descriptor named by
    // -displayfd once it is ready. The constructor waits for that for up to about 20 seconds; on
    // failure display() stays empty, which the tests check.
    XServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {kXvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24"};
        auto argv = pointers(args);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // The pipe is close-on-exec, but the copy made here is not, so the server inherits the
        // write end as descriptor 3.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        int rc = ::posix_spawn(&pid_, kXvfb, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            // This process has closed its own write end, so a server that dies early gives end of
            // file here and ends the wait at once.
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        // Without the line feed the number could be cut short, so it is dropped. "99" and a line
        // feed give ":99".
        if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~XServer() {
        // SIGTERM lets Xvfb remove its socket and lock file, which SIGKILL would leave in /tmp.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

testsupport::ProcessOptions displayOptions(const std::string& display) {
    auto o = foundation::launcherOptions();
    o.env["DISPLAY"] = display;
    // Keeps GTK from choosing a Wayland session that the developer's desktop may offer.
    o.env["GDK_BACKEND"] = "x11";
    o.env["NO_AT_BRIDGE"] = "1";  // no accessibility bus on a private server
    return o;
}

// Waits for a visible window with exactly this title; its id, or "" on timeout.
std::string findWindow(const std::string& display, const std::string& title) {
    testsupport::ProcessOptions o;
    o.env["DISPLAY"] = display;
    o.timeoutSeconds = 30;
    // The title becomes part of a regular expression, so it must not contain special characters.
    auto r = testsupport::run({kXdotool, "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, o);
    if (r.status != 0) return {};
    return r.out.substr(0, r.out.find('\n'));
}

void pressReturn(const std::string& display, const std::string& window) {
    testsupport::ProcessOptions o;
    o.env["DISPLAY"] = display;
    o.timeoutSeconds = 30;
    // No window manager runs on the private server to give the dialog focus, and the key goes to
    // whichever window has it.
    testsupport::run({kXdotool, "windowfocus", window}, o);
    auto r = testsupport::run({kXdotool, "key", "Return"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
}

// A macro because GTEST_SKIP returns from the enclosing function; inside a helper function the
// test itself would carry on.
#define REQUIRE_X_TOOLS()                                                                   \
    do {                                                                                    \
        if (::access(kXvfb, X_OK) != 0 || ::access(kXdotool, X_OK) != 0)                    \
            GTEST_SKIP() << "needs Xvfb and xdotool (Debian xvfb, xdotool): not installed"; \
        if (!std::filesystem::exists(testsupport::binDir() + "/libvtl-gui.so"))             \
            GTEST_SKIP() << "the window module libvtl-gui.so was not built (no GTK 3)";     \
    } while (0)

TEST(NoticeDialog, InProcessModeShowsTheDialogUntilReturnDismissesIt) {
    REQUIRE_X_TOOLS();
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    AppFixture fx;
    // Declared after the server and the fixture, so it is destroyed before them: a launcher still
    // running is killed while its display and directory exist.
    Background launcher({fx.exe, "__vtl_invoke_other", fx.argumentFile("")}, displayOptions(x.display()),
                        fx.dir.path());
    ASSERT_TRUE(launcher.started());
    std::string window = findWindow(x.display(), "Demo");
    ASSERT_FALSE(window.empty()) << "no dialog appeared: " << launcher.err();
    // The call waits for the user.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(launcher.running()) << "returned before the dialog was dismissed";
    // Standard error has the notice already.
    EXPECT_NE(launcher.err().find(std::string("Demo: ") + foundation::kMinVersionText + "\n"), std::string::npos);
    pressReturn(x.display(), window);
    EXPECT_EQ(launcher.waitFor(20s), std::optional<int>(1)) << launcher.err();
}

TEST(NoticeDialog, WorkerThreadNoticeIsShownThroughTheMainQueue) {
    REQUIRE_X_TOOLS();
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    // The helper finds the window module beside itself.
    testsupport::TempDir dir;
    std::filesystem::copy_file(VTL_NOTICE_HELPER, dir / "helper");
    std::filesystem::copy_file(testsupport::binDir() + "/libvtl-gui.so", dir / "libvtl-gui.so");
    Background helper({dir / "helper", "Worker Notice", "asked from a worker thread"}, displayOptions(x.display()),
                      dir.path());
    ASSERT_TRUE(helper.started());
    std::string window = findWindow(x.display(), "Worker Notice");
    ASSERT_FALSE(window.empty()) << "no dialog appeared: " << helper.err();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(helper.running());
    // The helper prints its line after displayNotice returns, so empty output shows that the
    // worker is still waiting.
    EXPECT_EQ(helper.out(), "");
    pressReturn(x.display(), window);
    EXPECT_EQ(helper.waitFor(20s), std::optional<int>(0)) << helper.err();
    EXPECT_EQ(helper.out(), "notice returned on the worker\n");
    EXPECT_NE(helper.err().find("Worker Notice: asked from a worker thread\n"), std::string::npos);
}

// A display that cannot be opened: standard error only, and no hang.
TEST(NoticeDialog, UnusableDisplayFallsBackToStandardError) {
    AppFixture fx;
    // Counts up to a display number without a socket file: if X4711 exists, 4712 is tried next.
    int number = 4711;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    auto options = displayOptions(":" + std::to_string(number));
    options.timeoutSeconds = 60;
    auto r = fx.launch(fx.argumentFile(""), options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("Demo: ") + foundation::kMinVersionText + "\n"), std::string::npos) << r.err;
}

}  // namespace
