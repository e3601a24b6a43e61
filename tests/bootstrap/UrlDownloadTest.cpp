// The URL download against a real loopback server: what reaches the delegate,
// on the main thread, for the server's behaviours; the safe-download rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "mac_installer/AppDelegate.h"
#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"
#include "platform/UrlDownload.h"
#include "tests/bootstrap/BootstrapSupport.h"

using namespace bootstrap_test;
using platform::UrlDownload;

namespace {

// Keeps what the download tells its delegate, for a test to compare once the main queue has been
// run. The fields have no lock: the callbacks are expected on the main thread, inside runUntil,
// and check() notes one that is not. A test with several downloads assigns a new Recorder between
// them, or the counts and the order string of one would run into the next.
struct Recorder : platform::UrlDownloadDelegate {
    std::vector<int64_t> responses;
    // The first sums the bytes over all attempts, the second starts again at each response. After
    // a retry from the start the first is larger than the file, while the second still ends at the
    // file's size.
    uint64_t bytes = 0, bytesSinceResponse = 0;
    int dataCalls = 0;
    bool finished = false;
    std::optional<platform::DownloadError> failure;
    std::vector<platform::DownloadRetry> retries;
    // One letter per event, a run of data as one: Response, Data, retry, Finish, X for failure.
    std::string order;
    bool offMainThread = false;

    void check() { offMainThread |= !platform::isMainThread(); }
    void downloadDidReceiveResponse(UrlDownload&, int64_t length) override {
        check();
        responses.push_back(length);
        bytesSinceResponse = 0;
        order += 'R';
    }
    void downloadDidReceiveDataOfLength(UrlDownload&, uint64_t length) override {
        check();
        bytes += length;
        bytesSinceResponse += length;
        ++dataCalls;
        // How a transfer is cut into calls varies from run to run, so neighbouring data calls
        // share a letter: a response and three data calls give "RD". A retry between two data
        // calls breaks the run, which gives "RDrD".
        if (order.empty() || order.back() != 'D') order += 'D';
    }
    void downloadDidFinish(UrlDownload&) override {
        check();
        finished = true;
        order += 'F';
    }
    void downloadDidFailWithError(UrlDownload&, const platform::DownloadError& e) override {
        check();
        failure = e;
        order += 'X';
    }
    void downloadWillRetry(UrlDownload&, const platform::DownloadRetry& retry) override {
        check();
        retries.push_back(retry);
        order += 'r';
    }
    // A cancelled download sets neither field, so waiting for this after cancel() would use up the
    // whole time limit.
    bool ended() const { return finished || failure; }
};

std::string randomBytes(size_t n) {
    // The fixed seed gives the same bytes in every run, and a shorter result is a prefix of a
    // longer one. The low eight bits of each number drawn become one byte.
    std::mt19937_64 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Runs the main queue until the download has ended or the time is up. A busy
// main thread lets events pile up between its turns, as a slow window does.
void runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60),
              std::chrono::microseconds busy = {}) {
    // Running out of time is not reported: the caller has to check its condition again afterwards.
    // A condition that is never true makes this run the queue for the full limit, which is how
    // tests show that nothing more arrives.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        platform::waitForMainQueueOperation(100);
        if (busy.count()) std::this_thread::sleep_for(busy);
        platform::drainMainQueue();
    }
}

// The bootstrap delegate's counting behind a check that each response comes
// before the data it carries.
struct Ordered : platform::UrlDownloadDelegate {
    // Held by reference, so the AppDelegate must outlive this object. Responses, data and retries
    // are passed on to it; the finish and the failure stop here and only set the fields the test
    // waits for.
    AppDelegate& app;
    bool responded = false, dataBeforeResponse = false, finished = false;
    std::optional<platform::DownloadError> failure;
    explicit Ordered(AppDelegate& a) : app(a) {}
    void downloadDidReceiveResponse(UrlDownload& d, int64_t length) override {
        responded = true;
        app.downloadDidReceiveResponse(d, length);
    }
    void downloadDidReceiveDataOfLength(UrlDownload& d, uint64_t length) override {
        // Once set, the flag stays set, so one early piece of data is enough to fail the test.
        // responded is not cleared by a retry, as a resumed transfer goes on without a second
        // response.
        dataBeforeResponse |= !responded;
        app.downloadDidReceiveDataOfLength(d, length);
    }
    void downloadDidFinish(UrlDownload&) override { finished = true; }
    void downloadDidFailWithError(UrlDownload&, const platform::DownloadError& e) override { failure = e; }
    void downloadWillRetry(UrlDownload& d, const platform::DownloadRetry& retry) override {
        app.downloadWillRetry(d, retry);
    }
};

struct Bar : platform::ProgressIndicator {
    // Every value is kept in order, so that a test can look at the last one and also check that
    // the bar never moved backwards.
    std::vector<double> values;
    int busy = 0;
    void setDoubleValue(double p) override { values.push_back(p); }
    void setIndeterminate() override { ++busy; }
};

class UrlDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("CURL_CA_BUNDLE");
        ::unsetenv("SSL_CERT_FILE");
        // 3 MiB and 17 bytes are 3145745 bytes. That number is also written out in the messages
        // expected by the tests of the length bound and of the free space, so a change of size has
        // to be made there too.
        body = randomBytes(3 * 1024 * 1024 + 17);
        testsupport::writeFile(root / "jre.tar.gz", body);
        dest = tmp / "out.tar.gz";
    }

    // Returns null when the request is refused at once, with the reason in createError. Otherwise
    // the caller owns the download and must keep it while running the main queue. Deleting upon
    // failure is switched on here, and the tests that look for a missing file after a failure
    // count on it.
    std::unique_ptr<UrlDownload> start(const platform::UrlRequest& request) {
        std::string error;
        auto d = UrlDownload::create(request, recorder, &error);
        if (d) {
            d->setDeletesFileUponFailure(true);
            d->setDestination(dest, true);
        }
        createError = error;
        return d;
    }
    // A failed ASSERT leaves this helper but not the test that called it, so tests check finished
    // or failure themselves afterwards. The download is destroyed on return; a test that needs the
    // object later, to cancel it or to read its validators, calls start instead.
    void fetch(const platform::UrlRequest& request) {
        auto d = start(request);
        ASSERT_TRUE(d) << createError;
        runUntil([&] { return recorder.ended(); });
        ASSERT_TRUE(recorder.ended());
        EXPECT_FALSE(recorder.offMainThread);
    }
    // Retries after pauses short enough for a test.
    static platform::UrlRequest quick(platform::UrlRequest r) {
        // The length of the list is also the number of retries: three pauses allow three, which is
        // where "(after 3 retries)" and "retry 1 of 3" in the expected texts come from.
        r.retryPauses = {0.05, 0.1, 0.2};
        return r;
    }
    platform::UrlRequest plain(const std::string& path) {
        platform::UrlRequest r;
        r.url = server.url(path);
        // The digest is taken from body at the moment of the call. A test that replaces body must
        // do so before it calls this, and one that fetches something else must reset or replace
        // the digest.
        r.sha256 = sha256Hex(body);
        r.allowPlainHttp = true;
        return r;
    }

    // Members are built in the order of declaration and destroyed in reverse. The server takes its
    // directory from root, so root has to stand before it. Served files lie in root and downloaded
    // ones in tmp, so the two never share a path.
    testsupport::TempDir root, tmp;
    std::string body, dest, createError;
    Recorder recorder;
    LoopbackServer server{root.path()};
};

TEST_F(UrlDownloadTest, ServerBehavioursThatDeliverTheWholeFile) {
    struct Case {
        std::string path;
        // The length the delegate should be told: -1 where the answer carries none, as with a
        // chunked body.
        int64_t announced;
    };
    const int64_t size = static_cast<int64_t>(3 * 1024 * 1024 + 17);
    // Ten redirects are followed here, while the test of failures expects eleven to be refused;
    // together the two fix the limit at ten.
    for (const Case& c :
         {Case{"/file/jre.tar.gz", size}, Case{"/nolength/jre.tar.gz", -1}, Case{"/chunked/jre.tar.gz", -1},
          Case{"/redirect/3/file/jre.tar.gz", size}, Case{"/redirect/10/file/jre.tar.gz", size}}) {
        SCOPED_TRACE(c.path);
        recorder = Recorder{};
        std::filesystem::remove(dest);
        fetch(plain(c.path));
        ASSERT_TRUE(recorder.finished) << (recorder.failure ? recorder.failure->localizedDescription : "");
        // The list has exactly one element, so the redirects on the way must not be reported as
        // responses of their own: after three hops there is still one entry, the size of the file.
        EXPECT_EQ(recorder.responses, std::vector<int64_t>{c.announced});
        EXPECT_EQ(recorder.bytes, body.size());
        EXPECT_EQ(testsupport::readFile(dest), body);
    }
}

TEST_F(UrlDownloadTest, BusyMainThreadSeesEachResponseBeforeItsDataAndEveryByteOnce) {
    struct Case {
        std::string path;
        bool announced;
    };
    for (const Case& c : {Case{"/file/jre.tar.gz", true}, Case{"/redirect/2/file/jre.tar.gz", true},
                          Case{"/chunked/jre.tar.gz", false}}) {
        // The longer the main thread sleeps, the more events wait for one drain of the queue. With
        // 0 the sleep is left out, so the same checks also cover a main thread that keeps up.
        for (int busyMicroseconds : {0, 1000, 20000}) {
            SCOPED_TRACE(c.path + " busy " + std::to_string(busyMicroseconds) + " us");
            AppDelegate app;
            Bar bar;
            app.progressBar = &bar;
            Ordered ordered(app);
            std::string error;
            auto d = UrlDownload::create(plain(c.path), ordered, &error);
            ASSERT_TRUE(d) << error;
            d->setDestination(dest, true);
            runUntil([&] { return ordered.finished || ordered.failure; }, std::chrono::seconds(60),
                     std::chrono::microseconds(busyMicroseconds));
            ASSERT_TRUE(ordered.finished) << (ordered.failure ? ordered.failure->localizedDescription : "");
            EXPECT_FALSE(ordered.dataBeforeResponse);
            // Equality catches both a piece lost and a piece counted twice while events were
            // piling up.
            EXPECT_EQ(app.bytesReceived, static_cast<int64_t>(body.size()));
            if (c.announced) {
                EXPECT_EQ(app.expectedLength, static_cast<int64_t>(body.size()));
                EXPECT_EQ(bar.busy, 0) << "a known length never turns the bar busy";
                ASSERT_FALSE(bar.values.empty());
                EXPECT_DOUBLE_EQ(bar.values.back(), 100.0);
            } else {
                // Without a length there is no percentage to compute, so the bar may be set busy
                // but must not be given a value.
                EXPECT_GT(bar.busy, 0);
                EXPECT_TRUE(bar.values.empty());
            }
        }
    }
}

TEST_F(UrlDownloadTest, SlowButMovingDownloadIsNotCutOff) {
    // Sixteen pieces 0.2 s apart take about 3 s, three times the time-out set below. The download
    // can finish only if the time-out measures the time without progress and not the whole
    // transfer. The file is replaced before plain() is called, so that the digest is that of the
    // new contents.
    body = randomBytes(1024 * 1024);  // 16 pieces, 0.2 s apart
    testsupport::writeFile(root / "jre.tar.gz", body);
    auto request = plain("/slow/jre.tar.gz");
    request.timeoutInterval = 1;  // shorter than the whole download, longer than any gap
    fetch(request);
    ASSERT_TRUE(recorder.finished) << recorder.failure->localizedDescription;
    EXPECT_EQ(testsupport::readFile(dest), body);
    // Shows that the data was reported while it came in, and not in one lump at the end.
    EXPECT_GT(recorder.dataCalls, 4);
}

TEST_F(UrlDownloadTest, StalledDownloadEndsAfterTheTimeWithoutProgress) {
    LoopbackServer staller(root.path(), std::nullopt, 30.0);
    auto request = plain("/stall/jre.tar.gz");
    // plain() has filled in the address of the fixture's server, so it is replaced by that of the
    // stalling one.
    request.url = staller.url("/stall/jre.tar.gz");
    request.timeoutInterval = 2;
    request.retryPauses = {0.05};
    auto begun = std::chrono::steady_clock::now();
    fetch(request);
    ASSERT_TRUE(recorder.failure);
    auto took = std::chrono::steady_clock::now() - begun;
    // Two attempts of 2 s and a pause of 0.05 s make about 4 s. The wide margin is for a loaded
    // machine, yet it stays below the 30.0 given to the server.
    EXPECT_LT(took, std::chrono::seconds(20)) << "two attempts of about 2 s each";
    EXPECT_EQ(recorder.retries.size(), 1u) << "a stall after the response is worth a retry";
    std::cerr << "stalled download ended after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms: " << recorder.failure->localizedDescription << "\n";
    EXPECT_FALSE(testsupport::exists(dest)) << "a failed download leaves no file";
}

TEST_F(UrlDownloadTest, FailuresNameTheReasonAndTheUrlAndLeaveNoFile) {
    struct Case {
        std::string url;
        std::string inDescription;
        size_t retries;  // only a transfer that broke off after its response, or a busy gateway, is tried again
    };
    int closedPort = [] {
        // A port that was just free: nobody listens there.
        testsupport::TempDir d;
        // The server is destroyed when the lambda returns, before its directory, and only the
        // number of the port is kept.
        LoopbackServer s(d.path());
        return s.port();
    }();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const Case& c :
         {Case{server.url("/status/404"), "HTTP status 404", 0}, Case{server.url("/status/500"), "HTTP status 500", 0},
          Case{server.url("/status/403"), "HTTP status 403", 0},
          Case{server.url("/gateway/503/9/jre.tar.gz"), "HTTP status 503 (after 3 retries)", 3},
          Case{server.url("/drop/jre.tar.gz"), "(after 3 retries)", 3},
          Case{server.url("/redirect/11/file/jre.tar.gz"), "redirect", 0},
          Case{"http://127.0.0.1:" + std::to_string(closedPort) + "/file/jre.tar.gz", "", 0},
          Case{"gopher://127.0.0.1/x", "", 0}, Case{"file:///nonexistent/vtl/jre.tar.gz", "", 0}}) {
        SCOPED_TRACE(c.url);
        recorder = Recorder{};
        // A file is put in place first, so that its absence at the end says something: without it
        // the check would also pass for a download that never touched the path.
        testsupport::writeFile(dest, "old contents");
        platform::UrlRequest r;
        r.url = c.url;
        r.allowPlainHttp = true;
        // Three retries are on offer for each case, so a count of 0 means that the download chose
        // not to use them. The request carries no digest, so none of these failures can come from
        // a mismatch.
        fetch(quick(r));
        ASSERT_TRUE(recorder.failure);
        EXPECT_FALSE(recorder.finished);
        EXPECT_NE(recorder.failure->localizedDescription.find(c.inDescription), std::string::npos)
            << recorder.failure->localizedDescription;
        EXPECT_EQ(recorder.retries.size(), c.retries);
        for (const auto& retry : recorder.retries) EXPECT_FALSE(retry.reason.empty());
        ASSERT_TRUE(recorder.failure->failingURLString);
        EXPECT_FALSE(recorder.failure->failingURLString->empty());
        EXPECT_FALSE(testsupport::exists(dest));
    }
}

// Servers that would keep a download going for ever, or whose answers are
// not the file: each fails with its reason, is tried again only when the
// server was there and the transfer broke off, and leaves no file.
TEST_F(UrlDownloadTest, EndlessTricklingAndMisleadingAnswersFailWithTheirReason) {
    int closedPort = [] {
        testsupport::TempDir d;
        LoopbackServer s(d.path());
        return s.port();
    }();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string closed = "http%3A//127.0.0.1%3A" + std::to_string(closedPort) + "/file/jre.tar.gz";
    // 1 << 20 is 1048576, the number in the expected messages. The file of 3145745 bytes is about
    // three times as long, so it breaks the bound whether its length is announced or found out on
    // the way.
    const int64_t bound = 1 << 20;
    struct Case {
        std::string path;
        std::optional<int64_t> bound;
        std::string inDescription;
        size_t retries;
        // The most bytes the delegate may have been told of. It is 0 where the answer must be
        // refused before its data, and the bound itself where the excess shows only while reading.
        // The trickling server sends a few bytes in two attempts, so 64 leaves ample room.
        uint64_t mostDelivered;
    };
    for (const Case& c : {
             Case{"/endless", bound, "grew past the bound of 1048576 bytes (test bound)", 0, bound},
             Case{"/nolength/jre.tar.gz", bound, "grew past the bound of 1048576 bytes", 0, bound},
             Case{"/file/jre.tar.gz", bound, "announces 3145745 bytes, more than the bound of 1048576 bytes", 0, 0},
             // 2 bytes a second, against a limit of 1 KiB/s over the test's time-out of 1 s.
             Case{"/trickle/jre.tar.gz", std::nullopt, "slower than 1 KiB/s over 1 s (after 1 retries)", 1, 64},
             // A redirect is no sign that the server it names is there.
             Case{"/to/" + closed, std::nullopt, "127.0.0.1", 0, 0},
             Case{"/redirect/2/to/" + closed, std::nullopt, "127.0.0.1", 0, 0},
             Case{"/partial/jre.tar.gz", std::nullopt, "HTTP 206", 0, 0},
         }) {
        SCOPED_TRACE(c.path);
        recorder = Recorder{};
        testsupport::writeFile(dest, "old contents");
        platform::UrlRequest r = plain(c.path);
        r.sha256.reset();  // the checks themselves must catch it, not the digest
        r.timeoutInterval = 1;
        r.retryPauses = {0.05};
        // The second value is the name of the bound, which comes back in brackets in the failure's
        // message.
        if (c.bound) r.maximumLength = platform::DownloadBound{*c.bound, "test bound"};
        auto begun = std::chrono::steady_clock::now();
        fetch(r);
        ASSERT_TRUE(recorder.failure) << "a file of " << recorder.bytes << " bytes was taken";
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
        EXPECT_NE(recorder.failure->localizedDescription.find(c.inDescription), std::string::npos)
            << recorder.failure->localizedDescription;
        EXPECT_EQ(recorder.retries.size(), c.retries) << recorder.failure->localizedDescription;
        EXPECT_LE(recorder.bytes, c.mostDelivered);
        EXPECT_FALSE(testsupport::exists(dest));
    }
}

TEST_F(UrlDownloadTest, BrokenTransfersAreRetriedForTheRestOrFromTheStart) {
    struct Case {
        std::string path;
        // A resumed transfer has no second R, as in "RDrDF", while one that starts again has, as
        // in "RDrRDF". In "RDrrRDF" the first retry asks for the rest, the answer is refused
        // without being reported as a response, and the second retry fetches the whole file. In
        // "rRDF" the gateway's error comes first: it leads to a retry, not to a response.
        std::string order;  // Response, Data, retry, Finish
        bool resumes;
    };
    for (const Case& c : {
             Case{"/resume/1/jre.tar.gz", "RDrDF", true},
             Case{"/resume/3/jre.tar.gz", "RDrDrDrDF", true},
             Case{"/flaky/1/jre.tar.gz", "RDrRDF", false},
             // Ranges offered but a Range answered whole: the file starts again.
             Case{"/ignorerange/2/jre.tar.gz", "RDrRDrRDF", true},
             // The piece is of another version of the file: refused, and the file starts again.
             Case{"/newtag/1/jre.tar.gz", "RDrrRDF", true},
             Case{"/gateway/502/1/jre.tar.gz", "rRDF", false},
             Case{"/gateway/504/3/jre.tar.gz", "rrrRDF", false},
         }) {
        SCOPED_TRACE(c.path);
        recorder = Recorder{};
        fetch(quick(plain(c.path)));  // the digest covers the whole file
        ASSERT_TRUE(recorder.finished) << recorder.failure->localizedDescription;
        EXPECT_EQ(recorder.order, c.order);
        ASSERT_FALSE(recorder.retries.empty());
        // This is what the first retry set out to do, not how it ended. With /ignorerange and
        // /newtag it asks for the rest, hence true, although the file is then sent from the start.
        EXPECT_EQ(recorder.retries.front().resumes, c.resumes);
        EXPECT_EQ(recorder.retries.front().attempt, 1);
        EXPECT_EQ(recorder.retries.front().attempts, 3);
        // The plain sum of bytes would not do here: when a file starts again, the bytes of the
        // broken attempt are in that sum as well.
        EXPECT_EQ(recorder.bytesSinceResponse, body.size()) << "each byte counted once after its response";
        EXPECT_EQ(testsupport::readFile(dest), body);
    }
}

TEST_F(UrlDownloadTest, EachRetryIsAnErrorLineAndAResumedBarGoesOnFromWhereItWas) {
    struct Case {
        std::string path;
        std::string line;
        bool resumes;
    };
    for (const Case& c : {Case{"/resume/1/jre.tar.gz", "retry 1 of 3 in 0.05 s, for the rest", true},
                          Case{"/flaky/1/jre.tar.gz", "retry 1 of 3 in 0.05 s, from the start", false}}) {
        SCOPED_TRACE(c.path);
        AppDelegate app;
        Bar bar;
        app.progressBar = &bar;
        Ordered ordered(app);
        // Created before the download, so that the line the AppDelegate writes for a retry is
        // caught. The first pause of quick() is the 0.05 s in the expected text.
        testsupport::StderrCapture log;
        auto d = UrlDownload::create(quick(plain(c.path)), ordered);
        ASSERT_TRUE(d);
        d->setDestination(dest, true);
        runUntil([&] { return ordered.finished || ordered.failure; });
        std::string lines = log.text();
        ASSERT_TRUE(ordered.finished) << (ordered.failure ? ordered.failure->localizedDescription : "");
        EXPECT_NE(lines.find("downloadWillRetry [Line "), std::string::npos) << lines;
        EXPECT_NE(lines.find("Download interrupted: "), std::string::npos) << lines;
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        // Holds for the transfer that starts again too, so the bytes of its broken attempt must
        // not remain in the count.
        EXPECT_EQ(app.bytesReceived, static_cast<int64_t>(body.size()));
        ASSERT_FALSE(bar.values.empty());
        EXPECT_DOUBLE_EQ(bar.values.back(), 100.0);
        // Checked for a resumed transfer alone: one that starts again may rightly set the bar
        // back. Equal neighbours count as sorted, so the bar may stand still.
        if (c.resumes) {
            EXPECT_TRUE(std::is_sorted(bar.values.begin(), bar.values.end())) << "the bar never goes back";
        }
    }
}

TEST_F(UrlDownloadTest, RetriesPauseOneTwoAndFourSecondsAndCancelEndsAPause) {
    // Without quick(), so that the pauses are the request's own defaults, which are what is tested
    // here.
    auto d = start(plain("/resume/9/jre.tar.gz"));
    ASSERT_TRUE(d);
    auto begun = std::chrono::steady_clock::now();
    // A retry is announced before its pause. Stopping at the second announcement therefore means
    // that the first pause is over and the second, of 2 s, has just begun when cancel() is called.
    runUntil([&] { return recorder.retries.size() == 2 || recorder.ended(); });
    ASSERT_EQ(recorder.retries.size(), 2u);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1)) << "the first pause is a second";
    EXPECT_EQ(recorder.retries[0].pauseSeconds, 1.0);
    EXPECT_EQ(recorder.retries[1].pauseSeconds, 2.0);
    EXPECT_TRUE(recorder.retries[1].resumes);
    d->cancel();
    auto cancelled = std::chrono::steady_clock::now();
    d.reset();
    // The limit lies below the 2 s pause, so a destructor that waited for the pause to end would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(1500))
        << "cancel does not wait out the pause";
    runUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_FALSE(recorder.ended());
}

// An announced length above the free space is refused before anything is
// written; a body that grows past it is stopped. The free space is that of a
// small file system of the test's own, in a mount namespace of its own: the
// test runs itself there.
TEST_F(UrlDownloadTest, DownloadNeverOutgrowsTheFreeSpace) {
    // The test has two roles. Without the variable it starts its own program again in a new mount
    // namespace and judges the result; with it, it is that inner run and does the downloads on the
    // small disk.
    const char* small = std::getenv("VTL_TEST_SMALL_DISK");
    if (!small) {
        testsupport::TempDir disk;
        testsupport::ProcessOptions options;
        options.env["VTL_TEST_SMALL_DISK"] = disk.path();
        // The shell gets this program's path as $0 and the directory as $1, mounts the small file
        // system there and then replaces itself with the test program. Status 77 says that the
        // mount failed, which skips the test instead of failing it. The filter holds this test's
        // name as text, so renaming the test means changing it there too.
        testsupport::ProcessResult inner =
            testsupport::run({"unshare", "-m", "--propagation", "private", "sh", "-c",
                              "mount -t tmpfs -o size=2m vtltest \"$1\" || exit 77; exec \"$0\" "
                              "--gtest_filter=UrlDownloadTest.DownloadNeverOutgrowsTheFreeSpace",
                              std::filesystem::read_symlink("/proc/self/exe").string(), disk.path()},
                             options);
        if (inner.status == 77 || inner.err.find("unshare failed") != std::string::npos)
            GTEST_SKIP() << "no private mount of a small file system here: " << inner.err;
        EXPECT_EQ(inner.status, 0) << inner.out << inner.err;
        // A status of 0 is not enough: a filter that matches no test also ends with 0. This text
        // shows that the inner test did run.
        EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out;
        return;
    }
    dest = std::string(small) + "/out.tar.gz";
    struct Case {
        std::string path;
        std::string inDescription;
        uint64_t mostDelivered;
    };
    // 2097152 bytes, the size given to the mount. The file of 3145745 bytes cannot fit, whether
    // its length is announced or not.
    const uint64_t free = 2u << 20;
    for (const Case& c :
         {Case{"/file/jre.tar.gz", "announces 3145745 bytes, more than the", 0},
          Case{"/huge/jre.tar.gz", "announces 4611686018427387904 bytes", 0}, Case{"/endless", "grew past the", free},
          Case{"/nolength/jre.tar.gz", "grew past the", free}}) {
        SCOPED_TRACE(c.path);
        recorder = Recorder{};
        auto r = quick(plain(c.path));
        r.sha256.reset();
        fetch(r);
        ASSERT_TRUE(recorder.failure);
        EXPECT_NE(recorder.failure->localizedDescription.find(c.inDescription), std::string::npos)
            << recorder.failure->localizedDescription;
        EXPECT_NE(recorder.failure->localizedDescription.find("bytes free at " + std::string(small)), std::string::npos)
            << recorder.failure->localizedDescription;
        // Three retries were on offer, but a disk that is too small is no reason to try again.
        EXPECT_TRUE(recorder.retries.empty());
        EXPECT_LE(recorder.bytes, c.mostDelivered);
        EXPECT_FALSE(testsupport::exists(dest));
    }
}

TEST_F(UrlDownloadTest, TextThatIsNoUrlMakesNoDownload) {
    for (const char* text : {"not a url", "", "http://[::1"}) {
        SCOPED_TRACE(text);
        platform::UrlRequest r;
        r.url = text;
        // These texts are refused when the download is created, so there is no object and no
        // callback, and the reason is in createError. An address with an unsupported scheme such
        // as gopher: does make a download, which then fails through the delegate.
        EXPECT_FALSE(start(r));
        EXPECT_FALSE(createError.empty());
    }
}

TEST_F(UrlDownloadTest, EmptyBodyAndFileUrlFinish) {
    auto empty = plain("/empty");
    // plain() has set the digest of the usual file, which an empty body cannot match.
    empty.sha256.reset();
    fetch(empty);
    ASSERT_TRUE(recorder.finished);
    // A known length of nothing is reported as 0, distinct from the -1 of an unknown length. The
    // file must still be created, though no data ever arrives for it.
    EXPECT_EQ(recorder.responses, std::vector<int64_t>{0});
    EXPECT_EQ(recorder.bytes, 0u);
    EXPECT_EQ(std::filesystem::file_size(dest), 0u);

    recorder = Recorder{};
    platform::UrlRequest r;
    // The slash operator binds before the plus, so the path is built first and the scheme put in
    // front of it.
    r.url = "file://" + root / "jre.tar.gz";
    fetch(r);
    ASSERT_TRUE(recorder.finished) << recorder.failure->localizedDescription;
    EXPECT_EQ(testsupport::readFile(dest), body);
}

TEST_F(UrlDownloadTest, PlainHttpOnlyWhenAllowedAndTheDigestDecides) {
    platform::UrlRequest r;
    r.url = server.url("/file/jre.tar.gz");
    r.allowPlainHttp = false;
    fetch(r);
    ASSERT_TRUE(recorder.failure);
    EXPECT_FALSE(testsupport::exists(dest));

    recorder = Recorder{};
    auto wrong = plain("/file/jre.tar.gz");
    wrong.sha256 = std::string(64, '0');
    fetch(wrong);
    ASSERT_TRUE(recorder.failure);
    EXPECT_NE(recorder.failure->localizedDescription.find("SHA-256"), std::string::npos);
    EXPECT_TRUE(recorder.retries.empty()) << "a digest mismatch is not retried";
    EXPECT_FALSE(testsupport::exists(dest)) << "data that fails its digest is removed";

    recorder = Recorder{};
    // The same request with the right digest succeeds, which shows that the two failures above
    // came from the one setting changed in each and not from the server.
    fetch(plain("/file/jre.tar.gz"));
    EXPECT_TRUE(recorder.finished);
}

TEST_F(UrlDownloadTest, HttpsIsVerifiedAgainstTheNamedCaAndNeverLeavesForHttp) {
    testsupport::TempDir caDir;
    TestCa ca = makeTestCa(caDir.path());
    LoopbackServer secure(root.path(), LoopbackServer::Tls{ca.serverCert, ca.serverKey});
    platform::UrlRequest r;
    r.url = secure.url("/file/jre.tar.gz");

    // The system's store does not know the test CA.
    fetch(r);
    ASSERT_TRUE(recorder.failure) << "an unknown certificate authority must fail";
    EXPECT_TRUE(recorder.retries.empty()) << "nor is it retried";
    EXPECT_FALSE(testsupport::exists(dest));

    // Either variable alone must be enough, so each is removed again before the next is tried. If
    // an assertion ends the test early the variable stays set, which is why SetUp clears both.
    for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        SCOPED_TRACE(variable);
        ::setenv(variable, ca.caCert.c_str(), 1);
        recorder = Recorder{};
        fetch(r);
        ASSERT_TRUE(recorder.finished) << recorder.failure->localizedDescription;
        EXPECT_EQ(testsupport::readFile(dest), body);
        ::unsetenv(variable);
    }

    // A redirect from https: to http: is refused even with a digest at hand.
    ::setenv("CURL_CA_BUNDLE", ca.caCert.c_str(), 1);
    std::string target = server.url("/file/jre.tar.gz");
    std::string quoted;
    for (char c : target) quoted += (c == ':' ? std::string("%3A") : std::string(1, c));
    recorder = Recorder{};
    // Everything but the change of scheme is in order: the CA is known, plain http is allowed, the
    // digest is right and the target does serve the file. The refusal can then come only from the
    // step down from https.
    auto down = r;
    down.url = secure.url("/to/" + quoted);
    down.sha256 = sha256Hex(body);
    down.allowPlainHttp = true;
    fetch(down);
    ASSERT_TRUE(recorder.failure);
    EXPECT_FALSE(testsupport::exists(dest));
}

TEST_F(UrlDownloadTest, CancelStopsEveryFurtherCallback) {
    auto d = start(plain("/slow/jre.tar.gz"));
    ASSERT_TRUE(d);
    runUntil([&] { return recorder.bytes > 0; });
    ASSERT_GT(recorder.bytes, 0u);
    d->cancel();
    uint64_t seen = recorder.bytes;
    int calls = recorder.dataCalls;
    // With pieces 0.2 s apart, about ten more would have arrived in these two seconds had the
    // transfer gone on reporting.
    runUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(recorder.bytes, seen);
    EXPECT_EQ(recorder.dataCalls, calls);
    EXPECT_FALSE(recorder.ended());
    auto begun = std::chrono::steady_clock::now();
    d.reset();  // the transfer thread notices soon
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
}

}  // namespace

TEST_F(UrlDownloadTest, AConditionalRequestIsAnsweredWithNotModifiedOrTheFileAndItsValidators) {
    // Does not use fetch, because the validators are read from the download object after its end.
    // The checks are EXPECTs since an ASSERT cannot be used in a function that returns a value.
    // The old file is removed first, so a file found later was written by this request.
    auto download = [&](const platform::UrlRequest& request) {
        recorder = Recorder{};
        std::filesystem::remove(dest);
        auto d = start(request);
        EXPECT_TRUE(d) << createError;
        runUntil([&] { return recorder.ended(); });
        EXPECT_TRUE(recorder.finished) << (recorder.failure ? recorder.failure->localizedDescription : "");
        return d ? d->validators() : platform::DownloadValidators{};
    };
    const platform::DownloadValidators fresh = download(plain("/validated/jre.tar.gz"));
    EXPECT_FALSE(fresh.notModified);
    EXPECT_FALSE(fresh.etag.empty());
    EXPECT_FALSE(fresh.lastModified.empty());
    EXPECT_EQ(testsupport::readFile(dest), body);

    struct Case {
        std::string name;
        // An empty optional leaves that condition out of the request. The third case sends a tag
        // that does not match with a date that does, and expects the file: the tag outranks the
        // date. The quotes are part of a tag's value.
        std::optional<std::string> etag, date;
        bool notModified;
    };
    for (const Case& c :
         {Case{"same tag", fresh.etag, std::nullopt, true}, Case{"same date", std::nullopt, fresh.lastModified, true},
          Case{"another tag", std::string("\"other\""), fresh.lastModified, false}}) {
        SCOPED_TRACE(c.name);
        platform::UrlRequest request = plain("/validated/jre.tar.gz");
        request.ifNoneMatch = c.etag;
        request.ifModifiedSince = c.date;
        const platform::DownloadValidators answer = download(request);
        // An answer of "not modified" ends as finished, not as a failure, even though the request
        // carries the digest of the whole file and no data came to be compared with it.
        EXPECT_EQ(answer.notModified, c.notModified);
        if (c.notModified) {
            EXPECT_FALSE(std::filesystem::exists(dest)) << "nothing is written for a 304";
            EXPECT_EQ(recorder.bytes, 0u);
        } else {
            EXPECT_EQ(testsupport::readFile(dest), body);
            EXPECT_EQ(answer.etag, fresh.etag);
        }
    }
}
