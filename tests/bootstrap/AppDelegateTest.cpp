// The delegate's download callbacks, Cancel and the command-line part of the
// hide rule, on controls that record what they are told and a clock of the
// test's own. The main bundle is this test's directory, whose strings table
// (written by the build) gives "DownloadProgress" = "%@|%@|%@|%@".
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "mac_installer/AppDelegate.h"
#include "mac_installer/Launcher.h"
#include "platform/Bundle.h"
#include "platform/Exception.h"
#include "platform/MainQueueLoop.h"
#include "platform/ProcessInfo.h"
#include "tests/bootstrap/BootstrapSupport.h"

namespace {

// Drives an AppDelegate directly, without a real window or a remote server, and checks what it
// tells its controls and returns to its caller. The fixture wires recording controls and a
// settable clock into the delegate; a test then calls the download callbacks in the order a
// transfer would, a response before its data, moving the clock between them. Further tests cover
// Cancel and its handshake with a waiting worker, the size limit of a download, the arguments and
// error output of the Java program, and the texts. The last test ends whole processes, so it runs
// each case in a child process.
struct Bar : platform::ProgressIndicator {
    std::vector<double> values;
    int busy = 0;
    void setDoubleValue(double p) override { values.push_back(p); }
    void setIndeterminate() override { ++busy; }
};
struct Field : platform::TextField {
    std::vector<std::string> texts;
    void setStringValue(const std::string& t) override { texts.push_back(t); }
};
struct CancelButton : platform::Button {
    // Empty until the delegate first sets the state, so a button that was never told anything
    // differs from one that was disabled.
    std::optional<bool> enabled;
    void setTitle(const std::string&) override {}
    void setEnabled(bool e) override { enabled = e; }
};
struct FakeWindow : platform::Window {
    bool closed = false;
    void setTitle(const std::string&) override {}
    void close() override { closed = true; }
    // Follows close(), so the delegate sees a closed window as no longer shown.
    bool isShown() const override { return !closed; }
    bool drawsOnTerminal() const override { return false; }
};

class AppDelegateTest : public ::testing::Test {
  protected:
    // The body runs once every member is built, so the addresses of the controls are valid here
    // although they are declared after d.
    AppDelegateTest() {
        d.progressBar = &bar;
        d.progressLabel = &text;
        d.cancelButton = &button;
        d.window = &window;
        // Reads the member at each call, so a test moves time by adding to now and never has to
        // sleep.
        d.currentTime = [this] { return now; };
        // The callbacks are handed a download they do not look at: a real
        // one, cancelled before it could begin.
        platform::UrlRequest request;
        request.url = "file:///nonexistent";
        idle = platform::UrlDownload::create(request, silent);
        if (idle) idle->cancel();
    }
    // Needs idle to be set; the first test asserts that the download could be created.
    platform::UrlDownload& none() { return *idle; }

    struct Silent : platform::UrlDownloadDelegate {
        void downloadDidReceiveResponse(platform::UrlDownload&, int64_t) override {}
        void downloadDidReceiveDataOfLength(platform::UrlDownload&, uint64_t) override {}
        void downloadDidFinish(platform::UrlDownload&) override {}
        void downloadDidFailWithError(platform::UrlDownload&, const platform::DownloadError&) override {}
    } silent;
    // Declared after silent and so destroyed before it, which keeps the download's delegate alive
    // for as long as the download.
    std::unique_ptr<platform::UrlDownload> idle;

    AppDelegate d;
    Bar bar;
    Field text;
    CancelButton button;
    FakeWindow window;
    // Microseconds: the tests add 1'000'000 for a second. The start value is arbitrary, as elapsed
    // time is what counts.
    int64_t now = 1'000'000'000'000;
};

TEST_F(AppDelegateTest, HalfOfTwoMebibytesAfterFourSeconds) {
    ASSERT_TRUE(idle);
    d.downloadDidReceiveResponse(none(), 2 * 1048576);
    now += 4'000'000;
    d.downloadDidReceiveDataOfLength(none(), 1048576);
    ASSERT_EQ(bar.values, std::vector<double>{50.0});
    // Received and expected size in MiB, percent, and speed in KiB per second: 1024 KiB in 4
    // seconds give 256.
    ASSERT_EQ(text.texts, std::vector<std::string>{"1.0|2.0|50|256"});
}

TEST_F(AppDelegateTest, TextRefreshesOnlyAfterMoreThanHalfASecond) {
    d.downloadDidReceiveResponse(none(), 100 * 1048576);
    // Exactly the limit, counted from the response. The bar still moves for this piece, but the
    // text has to wait until the next one, a microsecond later.
    now += 500'000;
    d.downloadDidReceiveDataOfLength(none(), 1000);
    EXPECT_TRUE(text.texts.empty()) << "exactly half a second is not enough";
    now += 1;
    d.downloadDidReceiveDataOfLength(none(), 1000);
    EXPECT_EQ(text.texts.size(), 1u);
    EXPECT_EQ(bar.values.size(), 2u) << "the bar moves on every piece";

    // Pieces every 100 ms for three seconds: at most two texts a second.
    text.texts.clear();
    // The last text was set just before this loop. Five pieces later exactly 500 ms have passed,
    // which is not yet more than half a second, so the sixth piece brings the next text: 30 pieces
    // give 5 texts, within the range below.
    for (int i = 0; i < 30; ++i) {
        now += 100'000;
        d.downloadDidReceiveDataOfLength(none(), 1000);
    }
    EXPECT_GE(text.texts.size(), 4u);
    EXPECT_LE(text.texts.size(), 6u);
}

TEST_F(AppDelegateTest, WithoutALengthTheBarIsBusyAndNoTextIsShown) {
    for (int64_t length : {int64_t(-1), int64_t(0)}) {
        // Assigns into the same objects, so the pointers held by the delegate stay valid while the
        // records start empty.
        bar = Bar{};
        text = Field{};
        d.downloadDidReceiveResponse(none(), length);
        for (int i = 0; i < 3; ++i) {
            // A full second per piece is well past the half-second limit, so a missing text is due
            // to the unknown length and not to the refresh rule.
            now += 1'000'000;
            d.downloadDidReceiveDataOfLength(none(), 4096);
        }
        EXPECT_EQ(bar.busy, 3);
        EXPECT_TRUE(bar.values.empty());
        EXPECT_TRUE(text.texts.empty());
    }
}

TEST_F(AppDelegateTest, ASecondResponseStartsTheCountersAgain) {
    d.downloadDidReceiveResponse(none(), 1048576);
    now += 1'000'000;
    d.downloadDidReceiveDataOfLength(none(), 524288);
    now += 1'000'000;
    d.downloadDidReceiveResponse(none(), 4 * 1048576);
    EXPECT_EQ(d.bytesReceived, 0);
    EXPECT_EQ(d.expectedLength, 4 * 1048576);
    EXPECT_EQ(d.downloadStartTime, now);
    now += 2'000'000;
    d.downloadDidReceiveDataOfLength(none(), 1048576);
    // 1 of 4 MiB. Had the 524288 bytes of the first response been kept, this would be 37.5.
    EXPECT_EQ(bar.values.back(), 25.0);
    // 1024 KiB over the 2 seconds since the second response give 512; counted from the first
    // response, 4 seconds ago, it would be 256.
    EXPECT_EQ(text.texts.back(), "1.0|4.0|25|512");
}

TEST_F(AppDelegateTest, NumberPatternKeepsOneDecimalWithoutGrouping) {
    struct Case {
        double value;
        const char* text;
    };
    // 0.25 and 0.75 are exact in binary, so they show that ties go to the even digit: 0.2 and 0.8.
    // The last value lies just below 1 and rounds up to 1.0.
    for (const Case& c : {Case{0, "0.0"}, Case{0.04, "0.0"}, Case{0.25, "0.2"}, Case{0.75, "0.8"}, Case{2.5, "2.5"},
                          Case{1234.56, "1234.6"}, Case{1048575.0 / 1048576, "1.0"}}) {
        EXPECT_EQ(AppDelegate::formatDecimal(c.value), c.text) << c.value;
    }
}

TEST_F(AppDelegateTest, CancelWithoutADownloadOnlySetsTheFlagAndDisablesTheButton) {
    d.downloadConditionLock = std::make_unique<platform::ConditionLock>(0);
    d.cancel();
    EXPECT_TRUE(d.cancelled);
    EXPECT_EQ(button.enabled, false);
    // Condition 1 is what wakes a waiting worker. With no download under way nobody waits, so the
    // condition must stay 0.
    EXPECT_EQ(d.downloadConditionLock->condition(), 0);
}

TEST_F(AppDelegateTest, CancelDuringADownloadStopsItAndWakesTheWorker) {
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "jre.tar.gz", std::string(1 << 20, 'x'));
    d.downloadConditionLock = std::make_unique<platform::ConditionLock>(0);
    // This thread now owns the lock, and cancel() below is called on the same thread, which has to
    // release it with condition 1.
    d.downloadConditionLock->lockWhenCondition(0);  // as the download's start holds it
    platform::UrlRequest request;
    request.url = "file://" + tmp / "jre.tar.gz";
    d.downloader = platform::UrlDownload::create(request, d);
    ASSERT_TRUE(d.downloader);
    d.downloader->setDestination(tmp / "copy.tar.gz", true);

    // Plain variables are enough: the worker writes them and this thread reads them after the
    // join.
    bool woke = false, transferGone = false;
    std::thread worker([&] {
        // Blocks until cancel() has released the lock with condition 1; if it never did, the join
        // below would hang.
        d.downloadConditionLock->lockWhenCondition(1);
        // The worker removes the temporary directory from here on.
        transferGone = !d.downloader;
        d.downloadConditionLock->unlockWithCondition(0);
        woke = true;
    });
    d.cancel();
    worker.join();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(d.cancelled);
    // Nothing of the cancelled download reaches the delegate any more.
    for (int i = 0; i < 10; ++i) {
        platform::waitForMainQueueOperation(50);
        platform::drainMainQueue();
    }
    EXPECT_EQ(d.bytesReceived, 0);
    EXPECT_TRUE(bar.values.empty());
    EXPECT_TRUE(transferGone) << "the transfer thread has ended before the worker wakes";
}

TEST_F(AppDelegateTest, TheDownloadIsBoundByTheDeclaredArchiveSizeElseTheUnpackedSize) {
    using platform::PlistValue;
    struct Case {
        PlistValue::Dictionary keys;
        int64_t bytes;
        const char* from;
    };
    const int64_t mib = 1 << 20;
    // The declared archive size wins over the unpacked size, and a number written as a string is
    // accepted, even beyond 32 bits. The unpacked size gets 1 MiB on top: 274724864 + 1048576 =
    // 275773440. With neither usable, the limit is 2147483647 + 1048576.
    for (const Case& c : {
             Case{{{"vtl.jreArchiveSize", PlistValue::integer(5000)},
                   {"vtl.jreUncompressedSize", PlistValue::integer(9)}},
                  5000,
                  "vtl.jreArchiveSize"},
             Case{{{"vtl.jreArchiveSize", PlistValue::string("5000000000")}}, 5000000000, "vtl.jreArchiveSize"},
             Case{{{"vtl.jreUncompressedSize", PlistValue::integer(274724864)}},
                  274724864 + mib,
                  "vtl.jreUncompressedSize plus 1 MiB"},
             // Sizes that are no sizes count as absent.
             Case{{{"vtl.jreArchiveSize", PlistValue::integer(0)}, {"vtl.jreUncompressedSize", PlistValue::integer(7)}},
                  7 + mib,
                  "vtl.jreUncompressedSize"},
             Case{{{"vtl.jreArchiveSize", PlistValue::string("big")}}, int64_t{INT32_MAX} + mib, "without"},
             Case{{{"vtl.jreUncompressedSize", PlistValue::integer(-5)}}, int64_t{INT32_MAX} + mib, "without"},
             Case{{}, int64_t{INT32_MAX} + mib, "without a declared size"},
         }) {
        platform::DownloadBound bound = AppDelegate::downloadBound(PlistValue::dictionary(c.keys));
        EXPECT_EQ(bound.bytes, c.bytes) << bound.reason;
        // Looks for a part of the reason, so the cases may name just its key words.
        EXPECT_NE(bound.reason.find(c.from), std::string::npos) << bound.reason;
    }
}

TEST_F(AppDelegateTest, QuietArgumentsHideTheWindowUnlessSplashIsGiven) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    // Either -q or -c hides the window at any position, and -splash overrides them on either side.
    // The match is exact: -Q, -C and -quiet do nothing.
    for (const Case& c : {Case{{}, false}, Case{{"-q"}, true}, Case{{"x", "-c"}, true}, Case{{"-q", "-splash"}, false},
                          Case{{"-splash", "-c"}, false}, Case{{"-Q"}, false}, Case{{"-C", "-quiet"}, false}}) {
        std::vector<std::string> store = {"/path/to/program"};
        store.insert(store.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of store, which must not change from here on. The
        // list ends with a null pointer like the argv of main.
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        platform::setProcessArguments(static_cast<int>(store.size()), argv.data());
        // The window is shared by the cases, so it is opened again before each one.
        window.closed = false;
        d.applicationWillFinishLaunching();
        EXPECT_EQ(window.closed, c.hidden) << ::testing::PrintToString(c.args);
    }
}

TEST_F(AppDelegateTest, ChildArgumentsComeInTheirOrder) {
    using List = std::vector<std::string>;
    using Opt = std::optional<std::string>;
    struct Case {
        const char* name;
        Opt bundle, tar;
        List expected;
    };
    const List options = {"-Xmx1g", "-Dx=1"}, args = {"a", "b c"};
    // The two properties stand after the configured options and before the main class, since java
    // hands whatever follows the class to the program. An archive path without a bundle adds
    // neither property.
    const std::vector<Case> cases = {
        {"found runtime",
         "/rt.bundle",
         std::nullopt,
         {"-Xmx1g", "-Dx=1", "-Dvtl.jreBundle=/rt.bundle", "Main", "a", "b c"}},
        {"unpacked archive",
         "/t/jre.bundle",
         "/t/jre.tar.gz",
         {"-Xmx1g", "-Dx=1", "-Dvtl.jreBundle=/t/jre.bundle", "-Dvtl.tarFile=/t/jre.tar.gz", "Main", "a", "b c"}},
        {"archive without bundle", std::nullopt, "/t/jre.tar.gz", {"-Xmx1g", "-Dx=1", "Main", "a", "b c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppDelegate::childArguments(options, c.bundle, c.tar, "Main", args), c.expected) << c.name;
    // Without a main class there is no command to build, so the call throws instead of returning a
    // list.
    EXPECT_THROW(AppDelegate::childArguments(options, "/rt.bundle", std::nullopt, std::nullopt, args),
                 platform::Exception);
}

TEST_F(AppDelegateTest, StandardErrorTailKeepsTheLastLinesWithinItsBytes) {
    std::string many;
    for (int i = 1; i <= 30; ++i) many += "line " + std::to_string(i) + "\n";
    std::string last20;
    for (int i = 11; i <= 30; ++i) last20 += "line " + std::to_string(i) + (i < 30 ? "\n" : "");
    std::string accents;
    for (int i = 0; i < 3000; ++i) accents += "\xc3\xa9";  // 6000 bytes, no line feed
    struct Case {
        const char* name;
        std::string written, tail;
    };
    // In the fourth case the cut falls at byte 6000 - 4096 = 1904, an even offset and so between
    // two-byte characters. In the last one 4098 + 1 bytes are cut at byte 3, inside the second
    // character; the tail then starts at byte 4 and is 4095 bytes long.
    const std::vector<Case> cases = {
        {"nothing", "", ""},
        {"one line, line ends dropped", "Error: no main class\r\n\n", "Error: no main class"},
        {"the last 20 of 30 lines", many, last20},
        {"4096 bytes at most, between characters", accents, accents.substr(accents.size() - 4096)},
        {"a cut inside a character moves to the next one", accents.substr(0, 4098) + "z",
         accents.substr(4, 4094) + "z"},
    };
    // Compares inside EXPECT_TRUE so that a failure prints the case's name and not kilobytes of
    // text.
    for (const Case& c : cases) EXPECT_TRUE(AppDelegate::standardErrorTail(c.written) == c.tail) << c.name;
}

TEST_F(AppDelegateTest, EveryKeyReadsWithoutTheApplicationsTables) {
    platform::Bundle& bundle = platform::Bundle::mainBundle();
    // The application's table wins where it has the key.
    EXPECT_EQ(Launcher::localizedText(bundle, "DownloadProgress"), "%@|%@|%@|%@");
    // An unknown key comes back as its own name, which is why the built-in texts below must differ
    // from their keys.
    EXPECT_EQ(Launcher::localizedText(bundle, "NoSuchKey"), "NoSuchKey");
    for (const char* key : {"WizardCaption", "PrepareInstaller", "ButtonCancel", "DownloadingJre", "DownloadProgress",
                            "AppleJavaMinVersionError", "DownloadJreError", "NonWritablePackDir", "lumox.InternalError",
                            "JavaStartError"}) {
        std::optional<std::string> text = Launcher::builtInText(key);
        ASSERT_TRUE(text) << key;
        EXPECT_NE(*text, key);
        // The test's own strings table has this key and would win over the built-in text in the
        // comparison below.
        if (std::string(key) == "DownloadProgress") continue;  // never shown without its values
        EXPECT_EQ(Launcher::localizedText(bundle, key), *text) << key;
        // Shown without its values, a text shows no placeholder.
        EXPECT_EQ(Launcher::builtInText(key, false)->find('%'), std::string::npos) << key;
    }
}

TEST_F(AppDelegateTest, NoChildStartsAfterAnAcceptedCancelAndNoCancelAfterTheStart) {
    platform::Task task;
    task.setLaunchPath("/bin/true");
    d.cancel();
    ASSERT_TRUE(d.cancelled);
    EXPECT_THROW(d.launchChild(task), platform::Exception);
    // Still -1: the cancel was noticed before a process was created.
    EXPECT_EQ(task.processIdentifier(), -1);

    // Needs a second delegate, because d stays cancelled. The task can be used again as it was
    // never started.
    AppDelegate committed;
    committed.endCancelling();
    committed.cancel();
    EXPECT_FALSE(committed.cancelled) << "Cancel is over once the Java program is being started";
    committed.launchChild(task);
    EXPECT_GT(task.processIdentifier(), 0);
    committed.childEnded();
}

// A download that cannot start, or fails, is the end of the run with the
// download alert and its reason; the temporary directory goes at that end.
TEST_F(AppDelegateTest, ADownloadThatCannotStartOrFailsIsTheEndOfTheRun) {
    testsupport::TempDir tmp;
    d.downloadConditionLock = std::make_unique<platform::ConditionLock>(0);
    // The address is refused for its scheme, with no digest declared, before a connection is
    // tried; the exact reason compared below shows that.
    const std::optional<RunEnd> plain =
        d.startDownload(std::string("Tool"), "http://127.0.0.1:9/jre.tar.gz", tmp / "jre.tar.gz");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(*plain == RunEnd(1, alertOf("DownloadJreError", {}, {},
                                            "a plain http: location is only used when vtl.jreSha256 gives the "
                                            "archive's digest")));
    EXPECT_FALSE(d.downloader);

    const RunEnd failed = d.failDownload(platform::DownloadError{"host not found", "https://example.invalid/a"});
    EXPECT_TRUE(failed == RunEnd(1, alertOf("DownloadJreError", {}, {}, "host not found")));
    // A failed download leaves nothing worth keeping, unlike a failed expansion, whose directory
    // is kept for inspection in the last test.
    EXPECT_EQ(failed.directory, RunEnd::TemporaryDirectory::remove);
    EXPECT_FALSE(d.downloader);
}

// The one end of a run, from the worker's thread as the bootstrap ends it:
// the temporary directory removed or kept, the alert's text shown, the status,
// and no exit handlers (they would destroy what the main thread still uses).
TEST(EndRun, RemovesOrKeepsTheDirectoryShowsTheAlertAndEndsWithTheStatus) {
    struct Case {
        const char* name;
        RunEnd end;
        bool kept;
        const char* shown;  // on standard error, with no display
    };
    const Case cases[] = {
        {"child's status", RunEnd(3), false, ""},
        {"cancelled by a signal", RunEnd(130), false, ""},
        {"expansion failed",
         RunEnd(1, alertOf("lumox.InternalError", std::string("could not run unpack200")),
                RunEnd::TemporaryDirectory::keepForInspection),
         true, "An internal error occurred: could not run unpack200"},
        {"download failed", RunEnd(1, alertOf("DownloadJreError", {}, {}, "host not found")), false,
         "The Java runtime could not be downloaded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp;
        const std::string run = tmp / "run";
        testsupport::writeFile(run + "/jre.tar.gz", "archive");
        // Runs in the child process that EXPECT_EXIT creates, so the changed environment and the
        // exit handler do not reach the other tests.
        const auto end = [&] {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            // Makes a wrong way out visible: if endRun left through exit(), this handler would
            // turn the status into 99 and the check would fail.
            std::atexit([] { ::_exit(99); });
            AppDelegate delegate;
            delegate.tempDir = run;
            std::thread worker([&] { delegate.endRun(c.end); });
            // Not expected to return, since endRun ends the whole process from the worker's
            // thread.
            worker.join();
        };
        // The text is a pattern searched for in the child's standard error; the empty one matches
        // whatever was written, so those cases check the status alone.
        EXPECT_EXIT(end(), ::testing::ExitedWithCode(c.end.status), c.shown);
        // The child worked on the real file system, so its removal of the directory can be seen
        // here after it has ended.
        EXPECT_EQ(testsupport::exists(run + "/jre.tar.gz"), c.kept);
    }
}

}  // namespace
