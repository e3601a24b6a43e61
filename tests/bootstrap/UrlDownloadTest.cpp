// The URL download against a real loopback server: what reaches the delegate,
// on the main thread, for the server's behaviours; the safe-download rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"
#include "platform/UrlDownload.h"
#include "tests/bootstrap/BootstrapSupport.h"

using namespace bootstrap_test;
using platform::UrlDownload;

namespace {

struct Recorder : platform::UrlDownloadDelegate {
    std::vector<int64_t> responses;
    uint64_t bytes = 0;
    int dataCalls = 0;
    bool finished = false;
    std::optional<platform::DownloadError> failure;
    bool offMainThread = false;
    std::function<void()> onData;

    void check() { offMainThread |= !platform::isMainThread(); }
    void downloadDidReceiveResponse(UrlDownload&, int64_t length) override {
        check();
        responses.push_back(length);
    }
    void downloadDidReceiveDataOfLength(UrlDownload&, uint64_t length) override {
        check();
        bytes += length;
        ++dataCalls;
        if (onData) onData();
    }
    void downloadDidFinish(UrlDownload&) override {
        check();
        finished = true;
    }
    void downloadDidFailWithError(UrlDownload&, const platform::DownloadError& e) override {
        check();
        failure = e;
    }
    bool ended() const { return finished || failure; }
};

std::string randomBytes(size_t n) {
    std::mt19937_64 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Runs the main queue until the download has ended or the time is up.
void runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        platform::waitForMainQueueOperation(100);
        platform::drainMainQueue();
    }
}

class UrlDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("CURL_CA_BUNDLE");
        ::unsetenv("SSL_CERT_FILE");
        body = randomBytes(3 * 1024 * 1024 + 17);
        testsupport::writeFile(root / "jre.tar.gz", body);
        dest = tmp / "out.tar.gz";
    }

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
    void fetch(const platform::UrlRequest& request) {
        auto d = start(request);
        ASSERT_TRUE(d) << createError;
        runUntil([&] { return recorder.ended(); });
        ASSERT_TRUE(recorder.ended());
        EXPECT_FALSE(recorder.offMainThread);
    }
    platform::UrlRequest plain(const std::string& path) {
        platform::UrlRequest r;
        r.url = server.url(path);
        r.sha256 = sha256Hex(body);
        r.allowPlainHttp = true;
        return r;
    }

    testsupport::TempDir root, tmp;
    std::string body, dest, createError;
    Recorder recorder;
    LoopbackServer server{root.path()};
};

TEST_F(UrlDownloadTest, ServerBehavioursThatDeliverTheWholeFile) {
    struct Case {
        std::string path;
        int64_t announced;
    };
    const int64_t size = static_cast<int64_t>(3 * 1024 * 1024 + 17);
    for (const Case& c :
         {Case{"/file/jre.tar.gz", size}, Case{"/nolength/jre.tar.gz", -1}, Case{"/chunked/jre.tar.gz", -1},
          Case{"/redirect/3/file/jre.tar.gz", size}, Case{"/redirect/10/file/jre.tar.gz", size}}) {
        SCOPED_TRACE(c.path);
        recorder = Recorder{};
        std::filesystem::remove(dest);
        fetch(plain(c.path));
        ASSERT_TRUE(recorder.finished) << (recorder.failure ? recorder.failure->localizedDescription : "");
        EXPECT_EQ(recorder.responses, std::vector<int64_t>{c.announced});
        EXPECT_EQ(recorder.bytes, body.size());
        EXPECT_EQ(testsupport::readFile(dest), body);
    }
}

TEST_F(UrlDownloadTest, SlowButMovingDownloadIsNotCutOff) {
    body = randomBytes(1024 * 1024);  // 16 pieces, 0.2 s apart
    testsupport::writeFile(root / "jre.tar.gz", body);
    auto request = plain("/slow/jre.tar.gz");
    request.timeoutInterval = 1;  // shorter than the whole download, longer than any gap
    fetch(request);
    ASSERT_TRUE(recorder.finished) << recorder.failure->localizedDescription;
    EXPECT_EQ(testsupport::readFile(dest), body);
    EXPECT_GT(recorder.dataCalls, 4);
}

TEST_F(UrlDownloadTest, StalledDownloadEndsAfterTheTimeWithoutProgress) {
    LoopbackServer staller(root.path(), std::nullopt, 30.0);
    auto request = plain("/stall/jre.tar.gz");
    request.url = staller.url("/stall/jre.tar.gz");
    request.timeoutInterval = 2;
    auto begun = std::chrono::steady_clock::now();
    fetch(request);
    ASSERT_TRUE(recorder.failure);
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_LT(took, std::chrono::seconds(20));
    std::cerr << "stalled download ended after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms: " << recorder.failure->localizedDescription << "\n";
    EXPECT_FALSE(testsupport::exists(dest)) << "a failed download leaves no file";
}

TEST_F(UrlDownloadTest, FailuresNameTheReasonAndTheUrlAndLeaveNoFile) {
    struct Case {
        std::string url;
        std::string inDescription;
    };
    int closedPort = [] {
        // A port that was just free: nobody listens there.
        testsupport::TempDir d;
        LoopbackServer s(d.path());
        return s.port();
    }();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const Case& c :
         {Case{server.url("/status/404"), "404"}, Case{server.url("/status/500"), "500"},
          Case{server.url("/drop/jre.tar.gz"), ""}, Case{server.url("/redirect/11/file/jre.tar.gz"), "redirect"},
          Case{"http://127.0.0.1:" + std::to_string(closedPort) + "/file/jre.tar.gz", ""},
          Case{"gopher://127.0.0.1/x", ""}, Case{"file:///nonexistent/vtl/jre.tar.gz", ""}}) {
        SCOPED_TRACE(c.url);
        recorder = Recorder{};
        testsupport::writeFile(dest, "old contents");
        platform::UrlRequest r;
        r.url = c.url;
        r.allowPlainHttp = true;
        fetch(r);
        ASSERT_TRUE(recorder.failure);
        EXPECT_FALSE(recorder.finished);
        EXPECT_NE(recorder.failure->localizedDescription.find(c.inDescription), std::string::npos)
            << recorder.failure->localizedDescription;
        ASSERT_TRUE(recorder.failure->failingURLString);
        EXPECT_FALSE(recorder.failure->failingURLString->empty());
        EXPECT_FALSE(testsupport::exists(dest));
    }
}

TEST_F(UrlDownloadTest, TextThatIsNoUrlMakesNoDownload) {
    for (const char* text : {"not a url", "", "http://[::1"}) {
        SCOPED_TRACE(text);
        platform::UrlRequest r;
        r.url = text;
        EXPECT_FALSE(start(r));
        EXPECT_FALSE(createError.empty());
    }
}

TEST_F(UrlDownloadTest, EmptyBodyAndFileUrlFinish) {
    auto empty = plain("/empty");
    empty.sha256.reset();
    fetch(empty);
    ASSERT_TRUE(recorder.finished);
    EXPECT_EQ(recorder.responses, std::vector<int64_t>{0});
    EXPECT_EQ(recorder.bytes, 0u);
    EXPECT_EQ(std::filesystem::file_size(dest), 0u);

    recorder = Recorder{};
    platform::UrlRequest r;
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
    EXPECT_FALSE(testsupport::exists(dest)) << "data that fails its digest is removed";

    recorder = Recorder{};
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
    EXPECT_FALSE(testsupport::exists(dest));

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
    runUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(recorder.bytes, seen);
    EXPECT_EQ(recorder.dataCalls, calls);
    EXPECT_FALSE(recorder.ended());
    auto begun = std::chrono::steady_clock::now();
    d.reset();  // the transfer thread notices soon
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
}

}  // namespace
