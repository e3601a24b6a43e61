// A single file whose payload is large shows the progress window while it
// unpacks (its module comes out of the payload first), and Cancel or a
// signal then ends the run like Cancel, leaving nothing behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/bundle_tool/BundleToolSupport.h"
#include "tests/support/XServer.h"

using testsupport::entriesBelow;

namespace {

namespace fs = std::filesystem;

class PackWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = testsupport::XServer::missingTool())
            GTEST_SKIP() << "needs an X server for the window: " << *missing << " is not installed";
        const std::string jar = work / "p.jar";
        ASSERT_EQ(testsupport::run({testsupport::jdkHome() + "/bin/jar", "--create", "--file", jar, "-C",
                                    testsupport::javaClassesDir(), "PrintSingleFile.class"})
                      .status,
                  0);
        const std::string app = work / "Big.app";
        auto r = bundletest::vtlBundle({"create", "--name", "Big", "--main-class", "PrintSingleFile", "--jar", jar,
                                        "--search", "R:" + testsupport::jdkHome(), "--out", app});
        ASSERT_EQ(r.status, 0) << r.err;
        {
            // Where a runtime archive would lie, and as long to write out.
            std::ofstream big(app + "/Contents/Resources/big");
            big.seekp((256 << 20) - 1);
            big.put('\0');
        }
        fs::create_directories(work / "downloads");
        r = bundletest::vtlBundle({"pack", app, "--out", work / "downloads/Big.run"});
        ASSERT_EQ(r.status, 0) << r.err;
        fs::remove_all(app);
        fs::create_directories(work / "tmp");
        fs::create_directories(work / "cache");
        x.emplace();
    }

    // Every write of file data slowed down, so that the unpacking lasts
    // seconds: long enough to find the window and press Cancel in it.
    testsupport::ProcessOptions options() const {
        testsupport::ProcessOptions o;
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        o.env = testsupport::childEnvironment(
            work.path(), {{"TMPDIR", work / "tmp"},
                          {"XDG_CACHE_HOME", work / "cache"},
                          {"DISPLAY", x->display()},
                          {"VANTORELL_LOG", "yes"},
                          {"LD_PRELOAD", VTL_SLOW_WRITE_PATH},
                          {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"},
                          {"VTL_TEST_WRITE_DELAY_US", "1000"}});
        o.stdinData = "";
        o.timeoutSeconds = 120;
        return o;
    }

    bool waitForWindow(const std::string& caption, bool visible, testsupport::Child& child) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && child.running()) {
            if (!x->windowsNamed(caption).empty() == visible) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return !x->windowsNamed(caption).empty() == visible;
    }

    void clickCancel(const std::string& id) const {
        // Cancel sits at the bottom right, inside the window's 16-pixel border.
        std::map<std::string, int> geometry;
        for (auto& line : x->tool({"xdotool", "getwindowgeometry", "--shell", id})) {
            auto eq = line.find('=');
            if (eq != std::string::npos) geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
        ASSERT_GT(geometry["WIDTH"], 100);
        x->tool({"xdotool", "mousemove", "--window", id, std::to_string(geometry["WIDTH"] - 16 - 25),
                 std::to_string(geometry["HEIGHT"] - 16 - 12), "click", "1"});
    }

    testsupport::TempDir work;
    std::optional<testsupport::XServer> x;
};

TEST_F(PackWindowTest, TheWindowShowsWhileALargePayloadUnpacksAndCancelEndsTheRun) {
    enum class Stop { cancelButton, sigterm, ctrlC };
    struct Case {
        std::vector<std::string> args;
        bool window;  // -q turns the window off, as it does for the launcher
        Stop stop;
        int status;
    };
    const std::vector<Case> cases = {
        {{}, true, Stop::cancelButton, 1},
        {{}, true, Stop::sigterm, 128 + SIGTERM},
        {{}, true, Stop::ctrlC, 1},
        {{"-q"}, false, Stop::sigterm, 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stop) + 10 * c.window);
        std::vector<std::string> argv = {work / "downloads/Big.run"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::Child child(argv, options());
        if (c.window) {
            ASSERT_TRUE(waitForWindow("Big", true, child)) << child.err();
        } else {
            // Past the window module and a second into the large file: no window.
            ASSERT_TRUE(child.waitFor(
                [](const std::string&, const std::string& err) {
                    return err.find("extracting Big.app/Contents/Resources/big") != std::string::npos;
                },
                std::chrono::seconds(60)))
                << child.err();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            EXPECT_TRUE(x->windowsNamed("Big").empty());
        }
        // Still unpacking: the program inside has not started.
        EXPECT_EQ(child.err().find("starting "), std::string::npos) << child.err();
        if (c.stop == Stop::cancelButton) clickCancel(x->windowsNamed("Big").front());
        else if (c.stop == Stop::sigterm) child.signal(SIGTERM);
        else child.signalGroup(SIGINT);
        EXPECT_EQ(child.wait(std::chrono::seconds(60)), c.status) << child.err();
        EXPECT_EQ(child.out().find("arg"), std::string::npos) << child.out();
        EXPECT_EQ(entriesBelow(work / "tmp"), std::vector<std::string>());
        // No entry, no staging directory (records and locks may stay).
        for (const std::string& e : entriesBelow(work / "cache/vantorell/bundles"))
            EXPECT_TRUE(e.starts_with(".records") || e.starts_with(".locks")) << e;
        EXPECT_EQ(entriesBelow(work / "downloads"), std::vector<std::string>{"Big.run"});
    }
}

// Left to finish, the window closes before the program inside runs, and the
// run ends with that program's status.
TEST_F(PackWindowTest, TheWindowClosesOnceUnpackedAndTheProgramRuns) {
    testsupport::Child child({work / "downloads/Big.run", "one"}, options());
    ASSERT_TRUE(waitForWindow("Big", true, child)) << child.err();
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.err();
    EXPECT_NE(child.out().find("arg[0]=one"), std::string::npos) << child.out();
    EXPECT_TRUE(x->windowsNamed("Big").empty());
    EXPECT_EQ(entriesBelow(work / "tmp"), std::vector<std::string>());
}

}  // namespace
