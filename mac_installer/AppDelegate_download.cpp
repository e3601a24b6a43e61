#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "mac_installer/AppDelegate.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/Bundle.h"
#include "platform/Format.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

// A declared size in bytes, when it is a positive number.
std::optional<int64_t> declaredSize(const platform::PlistValue& info, const std::string& key) {
    // An absent key, an unreadable number, zero or a negative one gives nullopt, and downloadBound
    // moves on to its next source.
    const platform::PlistValue* value = info.get(key);
    std::optional<int64_t> bytes = value ? value->integerReading() : std::nullopt;
    return bytes && *bytes > 0 ? bytes : std::nullopt;
}

}  // namespace

// The archive's own size wins over the unpacked one. The latter is capped before 1 MiB is added,
// so the sum cannot overflow: INT64_MAX drops to INT64_MAX - 1048576 and ends at INT64_MAX.
platform::DownloadBound AppDelegate::downloadBound(const platform::PlistValue& info) {
    if (std::optional<int64_t> archive = declaredSize(info, "vtl.jreArchiveSize"))
        return {*archive, "the archive size that vtl.jreArchiveSize declares"};
    // Gzip never makes a runtime's files much larger than they are.
    if (std::optional<int64_t> unpacked = declaredSize(info, "vtl.jreUncompressedSize"))
        return {std::min(*unpacked, INT64_MAX - kMiB) + kMiB, "vtl.jreUncompressedSize plus 1 MiB"};
    // Without either, the largest unpacked size the 32-bit key can declare.
    return {int64_t{INT32_MAX} + kMiB, "the largest runtime archive without a declared size"};
}

std::string AppDelegate::formatDecimal(double value) {
    // printf rounds the exact binary value, halfway cases to even, which is
    // the formatter's default rounding.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string s = text;
    if (s == "-0.0") s = "0.0";
    return s;
}

void AppDelegate::downloadDidReceiveResponse(platform::UrlDownload&, int64_t expectedContentLength) {
    bytesReceived = 0;
    expectedLength = expectedContentLength;
    int64_t now = currentTime();
    downloadStartTime = now;
    lastProgressUpdate = now;
}

void AppDelegate::downloadDidReceiveDataOfLength(platform::UrlDownload&, uint64_t length) {
    bytesReceived += static_cast<int64_t>(length);
    int64_t expected = expectedLength;
    if (expected <= 0) {
        if (progressBar) progressBar->setIndeterminate();
        return;
    }
    int64_t received = bytesReceived;
    double percent = static_cast<double>(received) / static_cast<double>(expected) * 100.0;
    if (progressBar) progressBar->setDoubleValue(percent);
    int64_t now = currentTime();
    if (now <= lastProgressUpdate + 500000) return;
    lastProgressUpdate = now;
    std::string text = platform::format(
        Launcher::localizedText(application(), "DownloadProgress"),
        formatDecimal(static_cast<double>(received) / 1048576.0),
        formatDecimal(static_cast<double>(expected) / 1048576.0), static_cast<int64_t>(std::trunc(percent)),
        static_cast<int64_t>(std::trunc(static_cast<double>(received) / 1024.0 * 1000000.0 /
                                        static_cast<double>(now - downloadStartTime))));
    if (progressLabel) progressLabel->setStringValue(text);
}

void AppDelegate::downloadDidFinish(platform::UrlDownload& download) {
    // Taken before the reset below, which may destroy download.
    downloadValidators = download.validators();
    // The transfer thread has ended: its last act was to report the finish.
    downloader.reset();
    if (progressLabel) progressLabel->setStringValue("");
    _DLog("downloadDidFinish");
    downloadConditionLock->unlockWithCondition(1);
}

void AppDelegate::downloadWillRetry(platform::UrlDownload&, const platform::DownloadRetry& retry) {
    logAlways("Download interrupted: %@; retry %d of %d in %g s, %@", retry.reason, retry.attempt, retry.attempts,
              retry.pauseSeconds, retry.resumes ? "for the rest" : "from the start");
}

void AppDelegate::downloadDidFailWithError(platform::UrlDownload&, const platform::DownloadError& error) {
    if (ifNoneMatch || ifModifiedSince) {
        // Asked whether the kept runtime is current: without an answer it serves.
        downloader.reset();
        logAlways("Download failed! Error - %@ %@; the runtime kept from an earlier download is used",
                  error.localizedDescription, error.failingURLString);
        downloadFellBack = true;
        downloadConditionLock->unlockWithCondition(1);
        return;
    }
    endDownload(failDownload(error));
}

RunEnd AppDelegate::failDownload(const platform::DownloadError& error) {
    platform::DownloadError failure = error;
    downloader.reset();
    logAlways("Download failed! Error - %@ %@", failure.localizedDescription, failure.failingURLString);
    return RunEnd{1, alertOf("DownloadJreError", {}, {}, failure.localizedDescription)};
}

void AppDelegate::endDownload(const std::optional<RunEnd>& end) {
    if (end) endRun(*end);
}
