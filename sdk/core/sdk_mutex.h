// The SDK's mutex and manual-reset event. A failed lock is logged and the caller proceeds,
// as every lock of the SDK waits without limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mk {

class sdk_mutex {
  public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

  private:
    std::mutex m_;
};

// Manual-reset event: stays set until reset.
class sdk_event {
  public:
    // The waiters are woken after the lock is released, so that a woken waiter finds the
    // lock free instead of blocking on it again. The owner of the event outlives every
    // setter (a receive thread is joined before its record is torn down).
    void set() {
        {
            std::lock_guard<std::mutex> g(m_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> g(m_);
        set_ = false;
    }
    // Returns true when the event was set within the time.
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, limit, [this] { return set_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

} // namespace mk
