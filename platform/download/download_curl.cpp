// One download with libcurl on a thread of its own. The settings are the safe
// form for fetching code that will be run: verified TLS (libcurl's defaults,
// never switched off), the allowed protocols named, no redirect from https:
// to http:, an HTTP error status is a failure, and an optional SHA-256 digest
// checked before the download counts as finished. The file never grows past
// the destination's free space, nor past the bound the caller gives; a
// transfer slower than 1 KiB/s over the time-out fails. A connection that
// breaks off after the response is tried again after a pause, for the rest of
// the file where the server offers byte ranges.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// hashing overlaps the transfer instead of adding to it. The data waits in a
// ring of fixed size: a slow hash holds the transfer back instead of filling
// memory, and no piece is allocated on the way.
class Digest {
  public:
    Digest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free), ring_(kCapacity) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
        if (ok_) thread_ = std::thread([this] { run(); });
    }
    ~Digest() { finish(); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    bool ok() const { return ok_; }

    void add(const char* data, size_t n) {
        while (n > 0) {
            size_t at, room;
            {
                std::unique_lock lock(mutex_);
                if (filled_ == kCapacity) {
                    producerWaiting_ = true;
                    changed_.wait(lock, [&] { return filled_ < kCapacity; });
                    producerWaiting_ = false;
                }
                at = (start_ + filled_) % kCapacity;
                room = std::min(kCapacity - filled_, kCapacity - at);
            }
            // The free part belongs to this thread until it is published.
            size_t k = std::min(n, room);
            std::memcpy(ring_.data() + at, data, k);
            data += k;
            n -= k;
            std::lock_guard lock(mutex_);
            filled_ += k;
            // Wake-ups cost more than the hash of a piece: only when someone sleeps.
            if (consumerWaiting_) changed_.notify_all();
        }
    }
    // Waits for every byte and returns the digest in lower-case hex.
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
    static constexpr size_t kCapacity = 4u << 20;
    void run() {
        for (;;) {
            size_t at, k;
            {
                std::unique_lock lock(mutex_);
                consumerWaiting_ = true;
                changed_.wait(lock, [&] { return filled_ > 0 || done_; });
                consumerWaiting_ = false;
                if (filled_ == 0) return;
                at = start_;
                k = std::min(filled_, kCapacity - start_);
            }
            EVP_DigestUpdate(ctx_.get(), ring_.data() + at, k);
            std::lock_guard lock(mutex_);
            start_ = (start_ + k) % kCapacity;
            filled_ -= k;
            if (producerWaiting_) changed_.notify_all();
        }
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
    bool ok_ = false;
    std::vector<char> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t start_ = 0, filled_ = 0;  // the bytes waiting: [start_, start_ + filled_) around the ring
    bool done_ = false;
    bool consumerWaiting_ = false;
    bool producerWaiting_ = false;
    std::thread thread_;
    std::string hex_;
};

std::string trimmedValue(const char* data, size_t n, size_t from) {
    std::string v(data + from, n - from);
    size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
}

// What one attempt ended with.
struct Outcome {
    bool ok = false;
    bool transient = false;  // worth a retry: the connection broke, stalled or the server was briefly unwell
    std::string description;
};

struct Transfer {
    std::string url, destination, sha256;
    std::string ifNoneMatch, ifModifiedSince;  // a conditional request's validators
    bool allowPlainHttp = false, deleteOnFailure = false;
    long timeout = 60;
    int64_t maxBytes = 0;  // the caller's bound, 0 for none
    std::string maxBytesReason;
    std::vector<double> pauses;
    vtl_download_events events{};
    std::atomic<bool> cancelled{false};
    std::mutex wakeMutex;
    std::condition_variable wake;  // ends a pause between attempts at once on cancel
    std::thread thread;

    // The rest belongs to the transfer thread.
    int fd = -1;
    int64_t written = 0;  // bytes in the file, all of them covered by the digest
    int64_t limit = -1;   // the free space at the start, or the caller's bound when smaller; -1 when unknown
    bool limitIsBound = false;
    std::string limitDir;
    bool sawHttps = false;
    // A response other than a redirect came in this download: the server is
    // there, and a later broken connection is worth a retry.
    bool responded = false;
    bool rangesAccepted = false;  // the last full response offered byte ranges
    std::string validator;        // its entity tag or date, so that a resumed piece is of the same file
    bool validatorIsTag = false;
    std::string refusal;  // why a callback stopped the transfer
    bool refusalTransient = false;
    std::unique_ptr<Digest> digest;
    CURL* curl = nullptr;

    // Of the attempt and its current response.
    bool resuming = false;
    bool bodyBegun = false;
    bool offersRanges = false;
    long status = 0;
    bool hasLocation = false;
    std::string etag, lastModified;
    int64_t rangeStart = -1;
    int64_t announced = -1;

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        size_t n = size * count;
        if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
            // A new response (the first, or one after a redirect) begins.
            const char* space = static_cast<const char*>(std::memchr(data, ' ', n));
            t->status = space ? std::strtol(space + 1, nullptr, 10) : 0;
            t->hasLocation = false;
            t->offersRanges = false;
            t->etag.clear();
            t->lastModified.clear();
            t->rangeStart = t->announced = -1;
            char* effective = nullptr;
            curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective);
            std::string current = effective ? effective : "";
            if (startsWithNoCase(current, "https:")) {
                t->sawHttps = true;
            } else if (t->sawHttps && startsWithNoCase(current, "http:")) {
                t->refusal = "a redirect from https: to http: was refused";
                return 0;
            }
            return n;
        }
        std::string line(data, n);
        if (line == "\r\n" || line == "\n") {
            // The end of its headers. A redirect or an interim answer says
            // nothing of whether the server that has the file can be reached.
            bool redirect = t->hasLocation && (t->status == 301 || t->status == 302 || t->status == 303 ||
                                               t->status == 307 || t->status == 308);
            if (t->status >= 200 && !redirect) t->responded = true;
        } else if (startsWithNoCase(line, "location:")) {
            t->hasLocation = !trimmedValue(data, n, 9).empty();
        } else if (startsWithNoCase(line, "accept-ranges:")) {
            t->offersRanges = trimmedValue(data, n, 14) == "bytes";
        } else if (startsWithNoCase(line, "etag:")) {
            std::string tag = trimmedValue(data, n, 5);
            if (!startsWithNoCase(tag, "W/")) t->etag = tag;  // a weak tag does not vouch for the bytes
        } else if (startsWithNoCase(line, "last-modified:")) {
            t->lastModified = trimmedValue(data, n, 14);
        } else if (startsWithNoCase(line, "content-length:")) {
            t->announced = std::strtoll(trimmedValue(data, n, 15).c_str(), nullptr, 10);
        } else if (startsWithNoCase(line, "content-range:")) {
            std::string v = trimmedValue(data, n, 14);
            if (startsWithNoCase(v, "bytes ")) t->rangeStart = std::strtoll(v.c_str() + 6, nullptr, 10);
        }
        return n;
    }

    std::string limitText() const {
        if (limitIsBound) return "bound of " + std::to_string(limit) + " bytes (" + maxBytesReason + ")";
        return std::to_string(limit) + " bytes free at " + limitDir;
    }

    // At the first data of a response, or at its end when it has none. A
    // resumed piece goes on where the file ends; anything else is the whole
    // file again, from the start, and a new response for the delegate.
    bool beginBody() {
        bodyBegun = true;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code == 206 && !resuming) {
            refusal = "the server answered a request for the whole file with a part of it (HTTP 206)";
            return false;
        }
        if (resuming && code == 206) {
            // Only a piece of the same file as the data so far goes on it;
            // anything else is a failed attempt, and the next starts again.
            const std::string& pieceValidator = validatorIsTag ? etag : lastModified;
            if (!validator.empty() && pieceValidator != validator) {
                refusal = "the server resumed with another version of the file (" +
                          (pieceValidator.empty() ? std::string("no validator") : pieceValidator) + " instead of " +
                          validator + ")";
            } else if (rangeStart != written) {
                refusal = "the server resumed at byte " + std::to_string(rangeStart) + " instead of " +
                          std::to_string(written);
            } else {
                return true;
            }
            refusalTransient = true;
            rangesAccepted = false;
            return false;
        }
        if (written > 0) {
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
                refusal = "cannot write " + destination + ": " + std::strerror(errno);
                return false;
            }
            written = 0;
            if (digest) digest = std::make_unique<Digest>();
        }
        rangesAccepted = offersRanges;
        validatorIsTag = !etag.empty();
        validator = validatorIsTag ? etag : lastModified;
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        events.response(events.context, length < 0 ? -1 : static_cast<int64_t>(length));
        return true;
    }

    static size_t onData(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        size_t n = size * count;
        if (t->cancelled.load()) return 0;
        if (!t->bodyBegun && !t->beginBody()) return 0;
        if (t->limit >= 0 && t->written + static_cast<int64_t>(n) > t->limit) {
            t->refusal = "the download grew past the " + t->limitText();
            return 0;
        }
        if (!platform::writeAll(t->fd, std::string_view(data, n))) {
            t->refusal = std::string("cannot write ") + t->destination + ": " + std::strerror(errno);
            return 0;
        }
        if (t->digest) t->digest->add(data, n);
        t->written += static_cast<int64_t>(n);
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

    // One request: the whole file, or the rest of it when resuming.
    Outcome attempt(const char* errorBuffer) {
        bodyBegun = false;
        refusal.clear();
        refusalTransient = false;
        curl_slist* headers = nullptr;
        // The request reloads, ignoring cached data on the way.
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
        // Asks whether a copy kept from before is still current (304).
        if (!ifNoneMatch.empty()) headers = curl_slist_append(headers, ("If-None-Match: " + ifNoneMatch).c_str());
        if (!ifModifiedSince.empty())
            headers = curl_slist_append(headers, ("If-Modified-Since: " + ifModifiedSince).c_str());
        std::string range;
        if (resuming) {
            range = std::to_string(written) + "-";
            // A file that changed meanwhile comes whole instead of a piece of the new one.
            if (!validator.empty()) headers = curl_slist_append(headers, ("If-Range: " + validator).c_str());
        }
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_RANGE, resuming ? range.c_str() : nullptr);
        // An announced length that cannot fit is refused before any of it is written.
        if (limit >= 0)
            curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(resuming ? std::max<int64_t>(limit - written, 0) : limit));

        CURLcode rc = curl_easy_perform(curl);
        Outcome o;
        if (rc == CURLE_OK) {
            if (!bodyBegun && !beginBody()) return {false, refusalTransient, refusal};
            o.ok = true;
            return o;
        }
        if (!refusal.empty()) return {false, refusalTransient, refusal};
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        switch (rc) {
        case CURLE_HTTP_RETURNED_ERROR:
            o.description = "the server answered with HTTP status " + std::to_string(code);
            o.transient = code == 502 || code == 503 || code == 504;
            return o;
        case CURLE_FILESIZE_EXCEEDED:
            o.description = "the download announces " +
                            (announced >= 0 ? std::to_string(announced) + " bytes" : std::string("a length")) +
                            ", more than the " + limitText();
            return o;
        case CURLE_OPERATION_TIMEDOUT: {
            // Once connected, the time-out is the low-speed limit's.
            curl_off_t connected = 0;
            if (curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected > 0)
                o.description = "the transfer was slower than 1 KiB/s over " + std::to_string(timeout) + " s";
            o.transient = responded;
            if (!o.description.empty()) return o;
            break;
        }
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_COULDNT_CONNECT:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            // Before any response this is a server that is not there; after one, a lost connection.
            o.transient = responded;
            break;
        default: break;
        }
        o.description = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        return o;
    }

    // Sleeps before a retry; false when cancelled meanwhile.
    bool pause(double seconds) {
        std::unique_lock lock(wakeMutex);
        return !wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return cancelled.load(); });
    }

    // A 304 to a conditional request: nothing came, and the caller's kept
    // copy stands. True when the response was one; the transfer has ended.
    bool endedNotModified() {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code != 304) return false;
        ::unlink(destination.c_str());
        if (ifNoneMatch.empty() && ifModifiedSince.empty()) {
            fail("the server answered 304 to a request that was not conditional");
        } else {
            events.validated(events.context, 1, etag.c_str(), lastModified.c_str());
            events.finished(events.context);
        }
        return true;
    }

    void run() {
        fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail("cannot create " + destination + ": " + std::strerror(errno));
            return;
        }
        // The emptied destination counts as free: that is the room the file has.
        std::string::size_type slash = destination.rfind('/');
        limitDir = slash == std::string::npos ? "." : slash == 0 ? "/" : destination.substr(0, slash);
        struct statvfs fs {};
        if (::fstatvfs(fd, &fs) == 0)
            limit = static_cast<int64_t>(
                std::min<unsigned long long>(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize, INT64_MAX));
        if (maxBytes > 0 && (limit < 0 || maxBytes < limit)) {
            limit = maxBytes;
            limitIsBound = true;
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
        // A slow download that still moves is not cut off; one that stalls or
        // trickles is.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
        curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // stored exactly as it arrives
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

        for (size_t retries = 0;; ++retries) {
            errorBuffer[0] = '\0';
            Outcome o = attempt(errorBuffer);
            if (cancelled.load()) {
                fail("cancelled");
                return;
            }
            if (o.ok) break;
            if (!o.transient || retries >= pauses.size()) {
                if (retries > 0) o.description += " (after " + std::to_string(retries) + " retries)";
                fail(o.description);
                return;
            }
            // The rest is asked for only where the server said it can answer
            // with it; otherwise the file starts again.
            resuming = rangesAccepted && written > 0;
            events.retrying(events.context, static_cast<int>(retries + 1), static_cast<int>(pauses.size()),
                            pauses[retries], resuming ? 1 : 0, o.description.c_str());
            if (!pause(pauses[retries])) {
                fail("cancelled");
                return;
            }
        }
        if (::close(fd) != 0) {
            fd = -1;
            fail(std::string("cannot write ") + destination + ": " + std::strerror(errno));
            return;
        }
        fd = -1;
        if (endedNotModified()) return;
        if (digest) {
            std::string hex = digest->finish();
            if (hex != sha256) {
                if (!deleteOnFailure) ::unlink(destination.c_str());  // never leave unverified data behind
                fail("the SHA-256 digest of the download is " + hex + ", not the expected " + sha256);
                return;
            }
        }
        events.validated(events.context, 0, etag.c_str(), lastModified.c_str());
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
    if (request->ifNoneMatch) t->ifNoneMatch = request->ifNoneMatch;
    if (request->ifModifiedSince) t->ifModifiedSince = request->ifModifiedSince;
    t->allowPlainHttp = request->allowPlainHttp != 0;
    t->deleteOnFailure = request->deleteFileOnFailure != 0;
    t->timeout = request->timeoutSeconds > 0 ? request->timeoutSeconds : 60;
    if (request->maxBytes > 0) {
        t->maxBytes = request->maxBytes;
        t->maxBytesReason = request->maxBytesReason ? request->maxBytesReason : "set by the caller";
    }
    t->events = *events;
    if (request->retryPauses && request->retryCount > 0)
        t->pauses.assign(request->retryPauses, request->retryPauses + request->retryCount);
    try {
        Transfer* raw = t.get();
        t->thread = std::thread([raw] { raw->run(); });
    } catch (const std::exception& e) {
        copyError(error, errorSize, std::string("cannot start the download thread: ") + e.what());
        return nullptr;
    }
    return t.release();
}

void cancel(void* transfer) {
    auto* t = static_cast<Transfer*>(transfer);
    {
        std::lock_guard lock(t->wakeMutex);
        t->cancelled.store(true);
    }
    t->wake.notify_all();
}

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
