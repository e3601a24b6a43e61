// The main thread's operation queue: operations run later on the main thread,
// in the order queued; the caller never waits for them.
#pragma once

#include <functional>

namespace platform {

void addMainQueueOperation(std::function<void()> operation);
bool isMainThread();

}  // namespace platform
