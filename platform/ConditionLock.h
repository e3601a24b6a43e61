// A lock that carries an integer condition.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

class ConditionLock {
  public:
    explicit ConditionLock(int condition = 0) : condition_(condition) {}
    // Waits until the lock is free and its condition is c, then takes it.
    void lockWhenCondition(int c);
    // Sets the condition to c and releases the lock.
    void unlockWithCondition(int c);
    int condition() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int condition_;
};

}  // namespace platform
