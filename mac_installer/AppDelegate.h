// The bootstrap application's one delegate: the progress window, the worker,
// the runtime download and the runtime archive installation. Implemented in
//   AppDelegate.cpp          launch callbacks, window set-up, cancel
//   AppDelegate_worker.cpp   the worker and the Java child process
//   AppDelegate_download.cpp the download callbacks
//   AppDelegate_archive.cpp  temporary directory and archive installation
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Application.h"
#include "platform/ConditionLock.h"
#include "platform/Controls.h"
#include "platform/FileManager.h"
#include "platform/UrlDownload.h"

// The window's controls (not owned; the window owns them) are the delegate's
// members window, iconView, label, progressBar, progressLabel and cancelButton.
class AppDelegate : public platform::ApplicationDelegate,
                    public platform::UrlDownloadDelegate,
                    public platform::WindowControls {
  public:
    AppDelegate();
    ~AppDelegate() override;

    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void cancel();
    [[noreturn]] void worker();

    // --- operations the worker queues on the main queue
    void startDownload(const std::optional<std::string>& appName, const std::string& location,
                       const std::string& archive);
    void showPreparing(const std::optional<std::string>& appName);
    void showBusy();
    void closeWindow();

    // --- download callbacks (main thread)
    void downloadDidReceiveResponse(platform::UrlDownload& download, int64_t expectedContentLength) override;
    void downloadDidReceiveDataOfLength(platform::UrlDownload& download, uint64_t length) override;
    void downloadDidFinish(platform::UrlDownload& download) override;
    void downloadDidFailWithError(platform::UrlDownload& download, const platform::DownloadError& error) override;
    // An error line for each retry, with its reason; the counters go on
    // (a resumed transfer) or start again with the next response.
    void downloadWillRetry(platform::UrlDownload& download, const platform::DownloadRetry& retry) override;
    // The end of a failed download: error line, temporary directory removed,
    // alert, status 1.
    [[noreturn]] void failDownload(const platform::DownloadError& error);

    // A number as the pattern "##0.0" writes it: at least one integer digit,
    // one decimal, no grouping, halfway cases to the even digit.
    static std::string formatDecimal(double value);
    // Microseconds since the epoch (gettimeofday); replaceable for tests.
    std::function<int64_t()> currentTime;

    // --- runtime archive installation
    static std::optional<std::string> createTemporaryDirectory(platform::FileManager& fileManager);
    static std::string getJreLocation(const std::string& bundle, platform::FileManager& fileManager);
    // Returns the installed runtime: jre.bundle, or the plain runtime home that
    // is the one top directory of a vendor's archive inside it.
    std::optional<std::string> handleTar(const std::string& archive, platform::FileManager& fileManager);

    // --- state shared by the main thread and the worker
    std::atomic<bool> cancelled{false};
    std::optional<std::string> tempDir;
    std::unique_ptr<platform::ConditionLock> downloadConditionLock;
    std::atomic<int64_t> expectedLength{-1};
    std::atomic<int64_t> bytesReceived{0};
    int64_t downloadStartTime = 0;
    int64_t lastProgressUpdate = 0;
    std::unique_ptr<platform::UrlDownload> downloader;  // main thread
};
