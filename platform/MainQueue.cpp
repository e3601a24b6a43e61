/*
 * Hands work from any thread to the main thread through one shared queue guarded by a mutex.
 * Adding an operation wakes threads blocked in waitForMainQueueOperation and calls the waker, if
 * set; the operations run when drainMainQueue is called.
 */
#include "platform/MainQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/MainQueueLoop.h"
#include "platform/NoDestructor.h"

namespace platform {

namespace {
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> operations;
    std::function<void()> waker;
};
Queue& queue() {
    static NoDestructor<Queue> q;
    return *q;
}
// Set while statics are initialised, before main begins, and so on the main thread.
const std::thread::id mainThreadId = std::this_thread::get_id();
}  // namespace

void addMainQueueOperation(std::function<void()> operation) {
    auto& q = queue();
    std::function<void()> waker;
    {
        std::lock_guard lock(q.mutex);
        q.operations.push_back(std::move(operation));
        // Copied under the lock but called after its release, so a waker may use the queue itself.
        waker = q.waker;
    }
    q.changed.notify_all();
    if (waker) waker();
}

bool isMainThread() { return std::this_thread::get_id() == mainThreadId; }

void setMainQueueWaker(std::function<void()> waker) {
    std::lock_guard lock(queue().mutex);
    queue().waker = std::move(waker);
}

size_t drainMainQueue() {
    auto& q = queue();
    size_t ran = 0;
    for (;;) {
        std::function<void()> op;
        {
            std::lock_guard lock(q.mutex);
            if (q.operations.empty()) return ran;
            op = std::move(q.operations.front());
            q.operations.pop_front();
        }
        // Runs unlocked, so an operation may queue others; this same drain then runs those too.
        op();
        ++ran;
    }
}

bool waitForMainQueueOperation(int timeoutMilliseconds) {
    auto& q = queue();
    std::unique_lock lock(q.mutex);
    if (timeoutMilliseconds < 0) {
        q.changed.wait(lock, [&] { return !q.operations.empty(); });
        return true;
    }
    return q.changed.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                              [&] { return !q.operations.empty(); });
}

}  // namespace platform
