/*
 * Lets threads take turns: a waiter proceeds once the lock is free and carries its number.
 */
#include "platform/ConditionLock.h"

namespace platform {

void ConditionLock::lockWhenCondition(int c) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !held_ && condition_ == c; });
    held_ = true;
}

void ConditionLock::unlockWithCondition(int c) {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        condition_ = c;
    }
    // Waiters may want different conditions, so waking just one could leave the right one asleep.
    changed_.notify_all();
}

int ConditionLock::condition() const {
    std::lock_guard lock(mutex_);
    return condition_;
}

}  // namespace platform
