// The progress window in a real X server: found by its caption, captured as
// a screenshot (kept in build/tests/bootstrap/artifacts), Cancel clicked
// during a download, the hide rule, and the close five seconds after the
// Java program's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/bootstrap/BootstrapSupport.h"

using namespace bootstrap_test;
using platform::PlistValue;
namespace fs = std::filesystem;

namespace {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = XServer::missingTool())
            GTEST_SKIP() << "needs an X server for the window: " << *missing
                         << " is not installed (Debian xvfb, xdotool, imagemagick)";
        x.emplace();
        env["DISPLAY"] = x->display();
    }

    // Polls until the window with this caption is visible (or not) on the display.
    bool waitForWindow(const std::string& caption, bool visible, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!x->windowsNamed(caption).empty() == visible) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Runs exe to its end; an alert (a window titled with the application's
    // name) is answered with Return. Whether one was shown is in *alerted.
    testsupport::ProcessResult runAnsweringAlerts(const std::vector<std::string>& argv, bool* alerted) {
        Child::Options co;
        co.env = env;
        Child child(argv, co);
        *alerted = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (child.running() && std::chrono::steady_clock::now() < deadline) {
            auto alerts = x->windowsNamed("ProbeApp");
            if (!alerts.empty()) {
                *alerted = true;
                x->tool({"xdotool", "windowfocus", alerts.front()});
                x->tool({"xdotool", "key", "Return"});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        testsupport::ProcessResult r;
        r.status = child.wait(std::chrono::seconds(60));
        r.out = child.out();
        r.err = child.err();
        return r;
    }

    testsupport::TempDir dir;
    std::map<std::string, std::optional<std::string>> env = bootstrapEnv(dir.path());
    std::optional<XServer> x;
};

// The alert's second value as the test catalogue shows it ("ALERT-JAVASTART <status>|<tail>|END").
std::optional<std::string> startAlertTail(const std::string& err) {
    size_t at = err.rfind("ALERT-JAVASTART ");
    if (at == std::string::npos) return std::nullopt;
    size_t bar = err.find('|', at);
    size_t end = err.find("|END", bar);
    if (bar == std::string::npos || end == std::string::npos) return std::nullopt;
    return err.substr(bar + 1, end - bar - 1);
}

TEST_F(WindowTest, DownloadWindowShowsItsControlsAndCancelEndsTheRunQuietly) {
    testsupport::TempDir root;
    fs::copy_file(jreArchive(), root / "jre.tar.gz");  // sent slowly: minutes
    LoopbackServer server(root.path());
    AppOptions o;
    o.javaVM["SearchSequence"] = testsupport::strings({});
    o.topLevel["vtl.jreLocation"] = PlistValue::string(server.url("/slow/jre.tar.gz"));
    o.topLevel["vtl.jreSha256"] = PlistValue::string(sha256OfFile(jreArchive()));
    std::string exe = makeApp(dir.path(), o);
    Child::Options co;
    co.env = env;
    Child child({exe}, co);

    ASSERT_TRUE(waitForWindow("Probe Installer", true, std::chrono::seconds(30))) << child.err();
    std::string id = x->windowsNamed("Probe Installer").front();
    // Let the progress text appear (refreshed every half second once data flows).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    std::string artifacts = std::string(VTL_TEST_BINARY_DIR) + "/bootstrap/artifacts";
    fs::create_directories(artifacts);
    std::string shot = artifacts + "/progress-window.png";
    x->tool({"import", "-window", id, shot});
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_GT(fs::file_size(shot), 1000u);
    // The icon's orange bar (255,140,0) is on the screen.
    auto colours = x->tool({"convert", shot, "-unique-colors", "txt:-"});
    bool orange = false;
    for (auto& line : colours) orange |= line.find("#FF8C00") != std::string::npos;
    EXPECT_TRUE(orange) << "the icon from app.icns is shown";

    // Cancel sits at the bottom right, inside the window's 16-pixel border.
    std::map<std::string, int> geometry;
    for (auto& line : x->tool({"xdotool", "getwindowgeometry", "--shell", id})) {
        auto eq = line.find('=');
        if (eq != std::string::npos) geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    ASSERT_GT(geometry["WIDTH"], 100);
    int clickX = geometry["WIDTH"] - 16 - 25, clickY = geometry["HEIGHT"] - 16 - 12;
    x->tool({"xdotool", "mousemove", "--window", id, std::to_string(clickX), std::to_string(clickY), "click", "1"});

    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 1) << child.err();
    EXPECT_EQ(child.err().find("ALERT-"), std::string::npos) << child.err();
    EXPECT_NE(child.err().find("Cancelled"), std::string::npos) << child.err();
    EXPECT_EQ(leftovers(dir / "tmp"), std::vector<std::string>{});
}

TEST_F(WindowTest, HideRuleDecidesWhetherTheWindowIsShown) {
    struct Case {
        std::vector<std::string> args;
        bool initialProgressFalse;
        bool shown;
    };
    const std::vector<Case> cases = {
        {{}, false, true},           {{"-splash"}, true, false},       {{"-q"}, false, false},
        {{"-c"}, false, false},      {{"-q", "-splash"}, false, true}, {{"-splash", "-q"}, false, true},
        {{"-Q", "-C"}, false, true}, {{"-splash"}, false, true},
    };
    // All at once, each with a caption of its own; the probe runs long
    // enough for the window to be looked for. The bundles are made before any
    // child starts: making them takes long enough on a loaded machine for the
    // first window to have closed before the last child starts.
    std::vector<std::vector<std::string>> commands;
    for (size_t i = 0; i < cases.size(); ++i) {
        AppOptions o;
        o.name = "Hide" + std::to_string(i);
        o.caption = "Hide rule " + std::to_string(i);
        o.javaVM["SearchSequence"] = testsupport::strings({runtimeEntry(dir / ("rt" + std::to_string(i) + ".bundle"))});
        o.javaVM["ArgumentArray"] = testsupport::strings({"--sleep=8000", "--no-stdin"});
        if (cases[i].initialProgressFalse) o.topLevel["vtl.initialProgress"] = PlistValue::boolean(false);
        std::string exe = makeApp(dir / ("app" + std::to_string(i)), o);
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), cases[i].args.begin(), cases[i].args.end());
        commands.push_back(std::move(argv));
    }
    std::vector<std::unique_ptr<Child>> children;
    for (const auto& argv : commands) {
        Child::Options co;
        co.env = env;
        children.push_back(std::make_unique<Child>(argv, co));
    }
    // Each window is looked for from the start until its probe has run for
    // five seconds (a shown window stays up for five after the start): a
    // shown window must be seen at some moment, a hidden one never. Under load
    // the first window may close before the last program starts, so no single
    // moment is asked to show them all, and a window may be mapped only after
    // its program has started (seen under ThreadSanitizer), so the look goes
    // on past the start. One look at the display serves all eight, so that a
    // loaded machine still looks often.
    std::vector<bool> seen(cases.size(), false);
    std::vector<std::optional<std::chrono::steady_clock::time_point>> started(cases.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto settle = std::chrono::milliseconds(5000);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const std::vector<std::string> shown = x->titlesMatching("^Hide rule [0-9]+$");
        bool done = true;
        for (size_t i = 0; i < cases.size(); ++i) {
            if (started[i] && now - *started[i] > settle) continue;
            done = false;
            if (std::find(shown.begin(), shown.end(), "Hide rule " + std::to_string(i)) != shown.end()) seen[i] = true;
            if (!started[i] && children[i]->out().find("probe started") != std::string::npos) started[i] = now;
        }
        if (done) break;
        ASSERT_LT(now, deadline) << "not every probe started";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(seen[i], cases[i].shown);
    }
    for (auto& c : children) EXPECT_EQ(c->wait(), 0) << c->err();
}

TEST_F(WindowTest, WindowClosesFiveSecondsAfterTheJavaProgramStartsWhichRunsOn) {
    AppOptions o;
    o.javaVM["SearchSequence"] = testsupport::strings({runtimeEntry(dir / "rt.bundle")});
    o.javaVM["ArgumentArray"] = testsupport::strings({"--sleep=9000", "--no-stdin", "--exit=4"});
    std::string exe = makeApp(dir.path(), o);
    Child::Options co;
    co.env = env;
    Child child({exe}, co);
    ASSERT_TRUE(waitForWindow("Probe Installer", true, std::chrono::seconds(30))) << child.err();
    ASSERT_TRUE(child.waitFor(
        [](const std::string& out, const std::string&) { return out.find("probe started") != std::string::npos; },
        std::chrono::seconds(30)));
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitForWindow("Probe Installer", false, std::chrono::seconds(10)));
    auto closedAfter = std::chrono::steady_clock::now() - started;
    EXPECT_LT(closedAfter, std::chrono::seconds(6));
    EXPECT_GT(closedAfter, std::chrono::seconds(3));
    EXPECT_TRUE(child.running()) << "closing the window does not end the application";
    EXPECT_EQ(child.wait(), 4) << child.err();
}

}  // namespace

namespace {

TEST_F(WindowTest, AFailedStartIsShownInADialogAfterTheRunsDirectoryIsGone) {
    AppOptions o;
    o.withArchive = true;
    o.withStrings = false;  // the built-in English text
    o.javaVM["MainClass"] = PlistValue::string("NoSuchMain");
    std::string exe = makeApp(dir.path(), o);
    Child::Options co;
    co.env = env;
    Child child({exe}, co);
    // The alert is titled with the application's name.
    ASSERT_TRUE(waitForWindow("ProbeApp", true, std::chrono::seconds(60))) << child.err();
    std::string id = x->windowsNamed("ProbeApp").front();
    EXPECT_TRUE(child.running()) << "the alert waits for the user";
    EXPECT_EQ(leftovers(dir / "tmp"), std::vector<std::string>{}) << "removed before the alert is shown";
    EXPECT_TRUE(x->windowsNamed("Installer").empty()) << "the progress window has closed";

    std::string artifacts = std::string(VTL_TEST_BINARY_DIR) + "/bootstrap/artifacts";
    fs::create_directories(artifacts);
    std::string shot = artifacts + "/java-start-error.png";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // drawn
    x->tool({"import", "-window", id, shot});
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_GT(fs::file_size(shot), 1000u);
    EXPECT_NE(child.err().find("ProbeApp: The program could not be started: it ended with status 1."),
              std::string::npos)
        << child.err();
    EXPECT_NE(child.err().find("NoSuchMain"), std::string::npos) << child.err();

    x->tool({"xdotool", "windowfocus", id});
    x->tool({"xdotool", "key", "Return"});
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 1) << child.err();
}

// A failed start is told only to someone who would miss it: with the window
// up. Kept closed (-q, -c, vtl.initialProgress false) the child's status
// passes through at once, with no alert; the status is the child's always.
TEST_F(WindowTest, AFailedStartIsShownOnlyWhileTheWindowIsUp) {
    struct Case {
        std::vector<std::string> args;
        bool initialProgressFalse;
        bool alert;
    };
    const std::vector<Case> cases = {
        {{}, false, true},
        {{"-q"}, false, false},
        {{"-c"}, false, false},
        {{}, true, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        AppOptions o;
        o.javaVM["SearchSequence"] = testsupport::strings({runtimeEntry(dir / "rt.bundle")});
        o.javaVM["ArgumentArray"] = testsupport::strings({"--no-stdin", "--exit=3", "--stderr-lines=1"});
        if (c.initialProgressFalse) o.topLevel["vtl.initialProgress"] = PlistValue::boolean(false);
        std::vector<std::string> argv = {makeApp(dir / ("app" + std::to_string(i)), o)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        bool alerted = false;
        auto r = runAnsweringAlerts(argv, &alerted);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(alerted, c.alert) << r.err;
        EXPECT_EQ(r.err.find("ALERT-JAVASTART 3|stderr line 1 of 1|END") != std::string::npos, c.alert) << r.err;
        EXPECT_NE(r.err.find("stderr line 1 of 1\n"), std::string::npos) << r.err;
    }
}

TEST_F(WindowTest, AFailedStartIsShownWithTheEndOfWhatTheChildWroteToStandardError) {
    // A main class that does not exist: the JVM's own explanation.
    AppOptions wrong;
    wrong.javaVM["MainClass"] = PlistValue::string("NoSuchMain");
    wrong.javaVM["SearchSequence"] = testsupport::strings({runtimeEntry(dir / "rt.bundle")});
    bool alerted = false;
    auto r = runAnsweringAlerts({makeApp(dir / "wrong", wrong)}, &alerted);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(alerted);
    EXPECT_NE(r.err.find("ALERT-JAVASTART 1|"), std::string::npos) << r.err;
    EXPECT_NE(startAlertTail(r.err).value_or("").find("NoSuchMain"), std::string::npos) << r.err;

    AppOptions o;
    o.javaVM["SearchSequence"] = testsupport::strings({runtimeEntry(dir / "rt.bundle")});
    const std::string exe = makeApp(dir / "app", o);
    // 5000 lines (about 120 KB): every one reaches our standard error in
    // order, the alert shows the last 20.
    r = runAnsweringAlerts({exe, "--no-stdin", "--stderr-lines=5000", "--exit=3"}, &alerted);
    EXPECT_EQ(r.status, 3);
    size_t from = 0;
    for (int i = 1; i <= 5000; ++i) {
        std::string line = "stderr line " + std::to_string(i) + " of 5000\n";
        size_t at = r.err.find(line, from);
        ASSERT_NE(at, std::string::npos) << line;
        from = at + line.size();
    }
    std::string expected;
    for (int i = 4981; i <= 5000; ++i) expected += "stderr line " + std::to_string(i) + " of 5000\n";
    expected.pop_back();
    EXPECT_EQ(startAlertTail(r.err), expected);

    // A megabyte of two-byte characters without a line feed: 4 KiB at most,
    // cut between characters.
    r = runAnsweringAlerts({exe, "--no-stdin", "--stderr-bytes=1048576", "--exit=2"}, &alerted);
    EXPECT_EQ(r.status, 2);
    std::string tail = startAlertTail(r.err).value_or("");
    EXPECT_GT(tail.size(), 4000u);
    EXPECT_LE(tail.size(), 4096u);
    std::string e = "\xc3\xa9";
    std::string whole;
    while (whole.size() < tail.size()) whole += e;
    EXPECT_EQ(tail, whole);
}

// The no-suitable-Java alert lists the refused candidates under its text, in a
// scrolled area that a long list does not stretch. The screenshot is kept in
// build/tests/bootstrap/artifacts/rejection-report.png.
TEST_F(WindowTest, RejectionReportUnderTheAlertScrollsWhenLong) {
    std::vector<std::string> sequence;
    testsupport::writeFile(dir / "jdk-11/release", "IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"11.0.2\"\n");
    testsupport::writeFile(dir / "jdk-11/bin/java", "#!/bin/sh\nexit 9\n", 0755);
    fs::create_symlink(testsupport::jdkHome() + "/lib", dir / "jdk-11/lib");
    sequence.push_back("R" + (dir / "jdk-11"));
    for (int i = 0; i < 20; ++i) sequence.push_back("R" + (dir / ("opt/jdk-" + std::to_string(30 + i))));
    AppOptions o;
    o.javaVM["SearchSequence"] = testsupport::strings(sequence);
    o.topLevel["vtl.minVersion"] = PlistValue::string("17");
    Child::Options co;
    co.env = env;
    Child child({makeApp(dir.path(), o)}, co);

    ASSERT_TRUE(waitForWindow("ProbeApp", true, std::chrono::seconds(30))) << child.err();
    std::string id = x->windowsNamed("ProbeApp").front();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string artifacts = std::string(VTL_TEST_BINARY_DIR) + "/bootstrap/artifacts";
    fs::create_directories(artifacts);
    std::string shot = artifacts + "/rejection-report.png";
    x->tool({"import", "-window", id, shot});
    EXPECT_TRUE(fs::exists(shot));
    std::map<std::string, int> geometry;
    for (auto& line : x->tool({"xdotool", "getwindowgeometry", "--shell", id})) {
        auto eq = line.find('=');
        if (eq != std::string::npos) geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    // Room for the list, but 21 lines do not stretch the dialog to their height.
    EXPECT_GT(geometry["WIDTH"], 480);
    EXPECT_GT(geometry["HEIGHT"], 200);
    EXPECT_LT(geometry["HEIGHT"], 21 * 17 + 150);
    x->tool({"xdotool", "windowfocus", id});
    x->tool({"xdotool", "key", "Return"});
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 1) << child.err();
    EXPECT_NE(child.err().find("  " + (dir / "jdk-11") + ": below-minimum (11.0.2 is below the minimum 17)\n"),
              std::string::npos)
        << child.err();
}

}  // namespace
