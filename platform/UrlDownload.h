// The URL download: one file fetched from a URL into a destination, its
// progress and end reported to a delegate on the main thread through the main
// queue. The transfer itself runs in the download module (libcurl), on a
// thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class UrlDownload;

struct DownloadError {
    std::string localizedDescription;  // why: the transfer's error text, the HTTP status, a digest mismatch
    std::optional<std::string> failingURLString;
};

// A transfer that broke off and is tried again after a pause.
struct DownloadRetry {
    int attempt = 0;   // 1 for the first retry
    int attempts = 0;  // retries allowed in all
    double pauseSeconds = 0;
    bool resumes = false;  // asks for the rest only; else the file starts again, with a new response
    std::string reason;
};

class UrlDownloadDelegate {
  public:
    virtual ~UrlDownloadDelegate() = default;
    virtual void downloadDidReceiveResponse(UrlDownload& download, int64_t expectedContentLength) = 0;
    virtual void downloadDidReceiveDataOfLength(UrlDownload& download, uint64_t length) = 0;
    virtual void downloadDidFinish(UrlDownload& download) = 0;
    virtual void downloadDidFailWithError(UrlDownload& download, const DownloadError& error) = 0;
    // Before the pause ahead of a retry. A retry that starts again from the
    // beginning brings a new response; one that resumes brings only the
    // rest of the data.
    virtual void downloadWillRetry(UrlDownload&, const DownloadRetry&) {}
};

// The most bytes a download may bring, and where that bound comes from (for
// the failure's description).
struct DownloadBound {
    int64_t bytes = 0;
    std::string reason;
};

struct UrlRequest {
    std::string url;
    // The connect time-out, and the time over which a transfer slower than
    // 1 KiB/s fails.
    double timeoutInterval = 60.0;
    // The SHA-256 digest (64 hex digits) the data must have; a mismatch is a
    // failure and the file is removed.
    std::optional<std::string> sha256;
    // Plain http: is refused unless set; a redirect never leaves https: for http:.
    bool allowPlainHttp = false;
    // The pauses before the retries of a transfer that broke off after its
    // response (connection lost, stalled, HTTP 502, 503 or 504); one retry
    // for each.
    std::vector<double> retryPauses = {1.0, 2.0, 4.0};
    // A body that announces more, or grows past it, fails; the destination's
    // free space bounds it either way.
    std::optional<DownloadBound> maximumLength;
    // A conditional request for a copy kept from an earlier download: the
    // server answers 304 (no data, nothing written) when it is still current.
    std::optional<std::string> ifNoneMatch;      // the copy's entity tag
    std::optional<std::string> ifModifiedSince;  // the copy's Last-Modified date
};

// What the final response said of the file, known once the download has finished.
struct DownloadValidators {
    bool notModified = false;  // 304 to a conditional request: no file was written
    std::string etag;          // its strong entity tag, if any
    std::string lastModified;  // its Last-Modified date, if any
};

class UrlDownload {
  public:
    // Null when no download can be made (the module is missing, or the text is
    // no URL), with the reason in *error. The transfer begins on the main
    // queue's next turn, so the destination is set before any data arrives.
    static std::unique_ptr<UrlDownload> create(const UrlRequest& request, UrlDownloadDelegate& delegate,
                                               std::string* error = nullptr);
    ~UrlDownload();  // waits for the transfer thread to end
    UrlDownload(const UrlDownload&) = delete;
    UrlDownload& operator=(const UrlDownload&) = delete;

    void setDeletesFileUponFailure(bool deletes);
    void setDestination(const std::string& path, bool allowOverwrite);
    // Stops the download; no callback arrives for it afterwards. Main thread.
    void cancel();

    const UrlRequest& request() const;
    // Main thread, from downloadDidFinish on.
    const DownloadValidators& validators() const;

    struct State;

  private:
    explicit UrlDownload(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace platform
