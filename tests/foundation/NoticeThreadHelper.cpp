// Runs the main queue on the main thread while a worker thread asks for a
// notice; prints when the worker's call returns, and exits 0 after that.
#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"
#include "platform/Notice.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        platform::displayNotice(argv[1], argv[2]);
        std::printf("notice returned on the worker\n");
        std::fflush(stdout);
        done = true;
        platform::addMainQueueOperation([] {});  // wakes the loop
    });
    while (!done) {
        platform::waitForMainQueueOperation(200);
        platform::drainMainQueue();
    }
    worker.join();
    return 0;
}
