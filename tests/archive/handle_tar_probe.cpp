// Runs AppDelegate::handleTar as the bootstrap does: on a worker thread, with
// the main thread running the queued progress operations on a progress bar.
// Meant to be copied into an application bundle, whose Info.plist it reads.
//
//   handle_tar_probe ARCHIVE [--temp DIR] [--cancel-after N] [--no-bar]
//
// Prints "bar V" for every value the bar received, then "result PATH" or
// "result none", or "exception NAME [REASON]", and "tempDir PATH".
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "mac_installer/AppDelegate.h"
#include "platform/Exception.h"
#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"
#include "platform/ProcessInfo.h"

namespace {

struct RecordingBar : platform::ProgressIndicator {
    std::vector<double> values;
    void setDoubleValue(double percent) override { values.push_back(percent); }
    void setIndeterminate() override {}
};

}  // namespace

int main(int argc, char** argv) {
    platform::setProcessArguments(argc, argv);
    if (argc < 2) return 2;
    // Shows whether the process ended through exit(), which would destroy the
    // main thread's shared objects while its loop still runs.
    std::atexit([] { (void)!::write(STDERR_FILENO, "exit handlers ran\n", 18); });
    const std::string archive = argv[1];
    size_t cancelAfter = 0;
    bool bar = true;
    AppDelegate delegate;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--temp") && i + 1 < argc) delegate.tempDir = argv[++i];
        else if (!std::strcmp(argv[i], "--cancel-after") && i + 1 < argc)
            cancelAfter = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--no-bar")) bar = false;
    }
    RecordingBar progress;
    if (bar) delegate.progressBar = &progress;

    std::atomic<bool> done{false};
    std::string outcome;
    std::thread worker([&] {
        platform::FileManager fileManager;
        try {
            auto result = delegate.handleTar(archive, fileManager);
            outcome = "result " + result.value_or("none");
        } catch (const platform::Exception& e) {
            outcome = "exception " + e.name() + (e.reason().empty() ? "" : " " + e.reason());
        }
        done = true;
        platform::addMainQueueOperation([] {});  // wakes the loop below
    });
    // The main thread's loop: runs the queued operations; Cancel once the bar moved N times.
    while (!done) {
        platform::waitForMainQueueOperation(100);
        platform::drainMainQueue();
        if (cancelAfter && progress.values.size() >= cancelAfter) delegate.cancelled = true;  // what Cancel does
    }
    worker.join();
    platform::drainMainQueue();
    for (double v : progress.values) std::printf("bar %.9g\n", v);
    std::printf("%s\ntempDir %s\n", outcome.c_str(), delegate.tempDir.value_or("none").c_str());
    return 0;
}
