// The bootstrap application's one delegate: the progress window, the worker,
// the runtime download and the runtime archive installation. Implemented in
//   AppDelegate.cpp          launch callbacks, window set-up, cancel
//   AppDelegate_worker.cpp   the worker and the Java child process
//   AppDelegate_download.cpp the download callbacks
//   AppDelegate_archive.cpp  temporary directory and archive installation
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ConditionLock.h"
#include "platform/Controls.h"
#include "platform/FileManager.h"

class AppDelegate {
public:
    AppDelegate();
    virtual ~AppDelegate();

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void cancel();
    [[noreturn]] void worker();

    // --- runtime archive installation
    static std::optional<std::string> createTemporaryDirectory(platform::FileManager& fileManager);
    static std::string getJreLocation(const std::string& bundle, platform::FileManager& fileManager);
    std::optional<std::string> handleTar(const std::string& archive, platform::FileManager& fileManager);

    // --- controls (not owned; the window owns them)
    platform::ImageView* iconView = nullptr;
    platform::Window* window = nullptr;
    platform::ProgressIndicator* progressBar = nullptr;
    platform::Button* cancelButton = nullptr;
    platform::TextField* label = nullptr;
    platform::TextField* progressLabel = nullptr;

    // --- state shared by the main thread and the worker
    std::atomic<bool> cancelled{false};
    std::optional<std::string> tempDir;
    std::unique_ptr<platform::ConditionLock> downloadConditionLock;
    std::atomic<int64_t> expectedLength{-1};
    std::atomic<int64_t> bytesReceived{0};
    int64_t downloadStartTime = 0;
    int64_t lastProgressUpdate = 0;
};
