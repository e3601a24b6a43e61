// One download with libcurl on a thread of its own. The settings are the safe
// form for fetching code that will be run: verified TLS (libcurl's defaults,
// never switched off), the allowed protocols named, no redirect from https:
// to http:, an HTTP error status is a failure, and an optional SHA-256 digest
// checked before the download counts as finished.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/WriteAll.h"
#include "platform/download/download_api.h"

namespace {

void copyError(char* error, size_t size, const std::string& text) {
    if (!error || !size) return;
    std::snprintf(error, size, "%s", text.c_str());
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// The SHA-256 digest of the data, computed on a thread of its own so that
// hashing overlaps the transfer instead of adding to it.
class Digest {
  public:
    Digest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
        if (ok_) thread_ = std::thread([this] { run(); });
    }
    ~Digest() { finish(); }
    bool ok() const { return ok_; }

    void add(const char* data, size_t n) {
        std::unique_lock lock(mutex_);
        // Bounded: a slow hash holds the transfer back instead of filling memory.
        if (queued_ >= kLimit) {
            producerWaiting_ = true;
            changed_.wait(lock, [&] { return queued_ < kLimit; });
            producerWaiting_ = false;
        }
        pieces_.emplace_back(data, n);
        queued_ += n;
        // Wake-ups cost more than the hash of a piece: only when someone sleeps.
        if (consumerWaiting_) changed_.notify_all();
    }
    // Waits for every piece and returns the digest in lower-case hex.
    std::string finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (!ok_) return {};
        if (hex_.empty()) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            EVP_DigestFinal_ex(ctx_.get(), md, &len);
            char two[3];
            for (unsigned i = 0; i < len; ++i) {
                std::snprintf(two, sizeof two, "%02x", md[i]);
                hex_ += two;
            }
        }
        return hex_;
    }

  private:
    static constexpr size_t kLimit = 32u << 20;
    void run() {
        for (;;) {
            std::string piece;
            {
                std::unique_lock lock(mutex_);
                consumerWaiting_ = true;
                changed_.wait(lock, [&] { return !pieces_.empty() || done_; });
                consumerWaiting_ = false;
                if (pieces_.empty()) return;
                piece = std::move(pieces_.front());
                pieces_.pop_front();
                queued_ -= piece.size();
                if (producerWaiting_) changed_.notify_all();
            }
            EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size());
        }
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
    bool ok_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    size_t queued_ = 0;
    bool done_ = false;
    bool consumerWaiting_ = false;
    bool producerWaiting_ = false;
    std::thread thread_;
    std::string hex_;
};

struct Transfer {
    std::string url, destination, sha256;
    bool allowPlainHttp = false, deleteOnFailure = false;
    long timeout = 60;
    vtl_download_events events{};
    std::atomic<bool> cancelled{false};
    std::thread thread;

    int fd = -1;
    bool responseSent = false;
    bool sawHttps = false;
    std::string refusal;  // why a callback stopped the transfer
    std::unique_ptr<Digest> digest;
    CURL* curl = nullptr;

    void sendResponse() {
        if (responseSent) return;
        responseSent = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        events.response(events.context, length < 0 ? -1 : static_cast<int64_t>(length));
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        size_t n = size * count;
        if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
            // A new response (the first, or one after a redirect) begins.
            t->responseSent = false;
            char* effective = nullptr;
            curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective);
            std::string current = effective ? effective : "";
            if (startsWithNoCase(current, "https:")) {
                t->sawHttps = true;
            } else if (t->sawHttps && startsWithNoCase(current, "http:")) {
                t->refusal = "a redirect from https: to http: was refused";
                return 0;
            }
        }
        return n;
    }

    static size_t onData(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        size_t n = size * count;
        if (t->cancelled.load()) return 0;
        t->sendResponse();
        if (!platform::writeAll(t->fd, std::string_view(data, n))) {
            t->refusal = std::string("cannot write ") + t->destination + ": " + std::strerror(errno);
            return 0;
        }
        if (t->digest) t->digest->add(data, n);
        t->events.data(t->events.context, n);
        return n;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->cancelled.load() ? 1 : 0;
    }

    void fail(const std::string& description) {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (deleteOnFailure) ::unlink(destination.c_str());
        if (cancelled.load()) return;
        char* effective = nullptr;
        if (curl) curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        events.failed(events.context, description.c_str(), effective ? effective : url.c_str());
    }

    void run() {
        fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail("cannot create " + destination + ": " + std::strerror(errno));
            return;
        }
        if (!sha256.empty()) {
            digest = std::make_unique<Digest>();
            if (!digest->ok()) {
                fail("SHA-256 is not available");
                return;
            }
        }
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
        curl = handle.get();
        if (!curl) {
            fail("the download could not be set up");
            return;
        }
        char errorBuffer[CURL_ERROR_SIZE] = "";
        curl_slist* headers = nullptr;
        // The request reloads, ignoring cached data on the way.
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);

        bool startsHttp = startsWithNoCase(url, "http:");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, allowPlainHttp ? "https,http,file" : "https,file");
        // The default would let a redirect go from https: to http:.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, startsHttp && allowPlainHttp ? "https,http" : "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error page is no archive
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
        // A slow download that still moves is not cut off; one that stalls is.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
        curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // stored exactly as it arrives
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::onData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        // As the curl command line does: a CA file named in the environment
        // replaces the system's store.
        const char* caFile = std::getenv("CURL_CA_BUNDLE");
        if (!caFile || !*caFile) caFile = std::getenv("SSL_CERT_FILE");
        if (caFile && *caFile) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        }

        CURLcode rc = curl_easy_perform(curl);
        if (cancelled.load()) {
            fail("cancelled");
            return;
        }
        if (rc != CURLE_OK) {
            std::string description =
                !refusal.empty() ? refusal : (errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
            fail(description);
            return;
        }
        sendResponse();
        if (::close(fd) != 0) {
            fd = -1;
            fail(std::string("cannot write ") + destination + ": " + std::strerror(errno));
            return;
        }
        fd = -1;
        if (digest) {
            std::string hex = digest->finish();
            if (hex != sha256) {
                if (!deleteOnFailure) ::unlink(destination.c_str());  // never leave unverified data behind
                fail("the SHA-256 digest of the download is " + hex + ", not the expected " + sha256);
                return;
            }
        }
        events.finished(events.context);
    }
};

std::once_flag globalInit;

int checkUrl(const char* text, char* error, size_t errorSize) {
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURLU* u = curl_url();
    if (!u) {
        copyError(error, errorSize, "out of memory");
        return 0;
    }
    // Unknown schemes parse here and fail as downloads; only a text that is
    // no URL at all is refused.
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME);
    curl_url_cleanup(u);
    if (rc != CURLUE_OK) {
        copyError(error, errorSize, std::string("not a URL: ") + curl_url_strerror(rc));
        return 0;
    }
    return 1;
}

void* start(const vtl_download_request* request, const vtl_download_events* events, char* error, size_t errorSize) {
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto t = std::make_unique<Transfer>();
    t->url = request->url;
    t->destination = request->destination;
    if (request->sha256) t->sha256 = request->sha256;
    t->allowPlainHttp = request->allowPlainHttp != 0;
    t->deleteOnFailure = request->deleteFileOnFailure != 0;
    t->timeout = request->timeoutSeconds > 0 ? request->timeoutSeconds : 60;
    t->events = *events;
    try {
        Transfer* raw = t.get();
        t->thread = std::thread([raw] { raw->run(); });
    } catch (const std::exception& e) {
        copyError(error, errorSize, std::string("cannot start the download thread: ") + e.what());
        return nullptr;
    }
    return t.release();
}

void cancel(void* transfer) { static_cast<Transfer*>(transfer)->cancelled.store(true); }

void release(void* transfer) {
    std::unique_ptr<Transfer> t(static_cast<Transfer*>(transfer));
    if (t->thread.joinable()) t->thread.join();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const vtl_download_api* vtl_download_operations() {
    static const vtl_download_api api{
        .version = vtl_download_interface_version,
        .checkUrl = checkUrl,
        .start = start,
        .cancel = cancel,
        .release = release,
    };
    return &api;
}
