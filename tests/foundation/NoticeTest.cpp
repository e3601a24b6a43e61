// The user notice's dialog on a private X server: it is shown (on the main
// thread, whichever thread asks), the call waits for it, and Return dismisses
// it. Without a usable display the notice goes to standard error only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/foundation/FoundationSupport.h"
#include "tests/support/XServer.h"

namespace {

using foundation::AppFixture;
using namespace std::chrono_literals;

const char* const kXvfb = "/usr/bin/Xvfb";
const char* const kXdotool = "/usr/bin/xdotool";

using testsupport::Child;
using testsupport::XServer;

testsupport::ProcessOptions displayOptions(const std::string& display) {
    auto o = foundation::launcherOptions();
    o.env["DISPLAY"] = display;
    o.env["GDK_BACKEND"] = "x11";
    o.env["NO_AT_BRIDGE"] = "1";  // no accessibility bus on a private server
    return o;
}

// Waits for a visible window with exactly this title; its id, or "" on timeout.
std::string findWindow(const std::string& display, const std::string& title) {
    testsupport::ProcessOptions o;
    o.env["DISPLAY"] = display;
    o.timeoutSeconds = 30;
    auto r = testsupport::run({kXdotool, "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, o);
    if (r.status != 0) return {};
    return r.out.substr(0, r.out.find('\n'));
}

void pressReturn(const std::string& display, const std::string& window) {
    testsupport::ProcessOptions o;
    o.env["DISPLAY"] = display;
    o.timeoutSeconds = 30;
    testsupport::run({kXdotool, "windowfocus", window}, o);
    auto r = testsupport::run({kXdotool, "key", "Return"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
}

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
    AppFixture fx;
    Child launcher({fx.exe, "__vtl_invoke_other", fx.argumentFile("")}, displayOptions(x.display()));
    std::string window = findWindow(x.display(), "Demo");
    ASSERT_FALSE(window.empty()) << "no dialog appeared: " << launcher.err();
    // The call waits for the user.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(launcher.running()) << "returned before the dialog was dismissed";
    // Standard error has the notice already.
    EXPECT_NE(launcher.err().find(std::string("Demo: ") + foundation::kNoMinVersionText + "\n"), std::string::npos);
    pressReturn(x.display(), window);
    EXPECT_EQ(launcher.wait(20s), 1) << launcher.err();
}

TEST(NoticeDialog, WorkerThreadNoticeIsShownThroughTheMainQueue) {
    REQUIRE_X_TOOLS();
    XServer x;
    // The helper finds the window module beside itself.
    testsupport::TempDir dir;
    std::filesystem::copy_file(VTL_NOTICE_HELPER, dir / "helper");
    std::filesystem::copy_file(testsupport::binDir() + "/libvtl-gui.so", dir / "libvtl-gui.so");
    Child helper({dir / "helper", "Worker Notice", "asked from a worker thread"}, displayOptions(x.display()));
    std::string window = findWindow(x.display(), "Worker Notice");
    ASSERT_FALSE(window.empty()) << "no dialog appeared: " << helper.err();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(helper.running());
    EXPECT_EQ(helper.out(), "");
    pressReturn(x.display(), window);
    EXPECT_EQ(helper.wait(20s), 0) << helper.err();
    EXPECT_EQ(helper.out(), "notice returned on the worker\n");
    EXPECT_NE(helper.err().find("Worker Notice: asked from a worker thread\n"), std::string::npos);
}

// A display that cannot be opened: standard error only, and no hang.
TEST(NoticeDialog, UnusableDisplayFallsBackToStandardError) {
    AppFixture fx;
    int number = 4711;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    auto options = displayOptions(":" + std::to_string(number));
    options.timeoutSeconds = 60;
    auto r = fx.launch(fx.argumentFile(""), options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("Demo: ") + foundation::kNoMinVersionText + "\n"), std::string::npos) << r.err;
}

}  // namespace
