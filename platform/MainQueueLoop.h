// The event loop's side of the main queue: whoever runs the main thread's
// loop drains the queue; a waker lets a toolkit loop know that work arrived.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Runs every queued operation, in order, on the calling (main) thread.
size_t drainMainQueue();
// Blocks until an operation is queued (or the timeout passes; -1 waits forever).
bool waitForMainQueueOperation(int timeoutMilliseconds);
// Called (from any thread) after each addMainQueueOperation.
void setMainQueueWaker(std::function<void()> waker);

}  // namespace platform
