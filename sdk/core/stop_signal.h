// A stop request that waiting threads see at once. A pause waits on it with the pause as its
// time-out, so that an idle thread wakes once per pause and a stop ends the pause at once;
// a blocking read polls its descriptor beside the socket instead of waking in slices.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace mk {

class stop_signal {
  public:
    stop_signal() = default;
    ~stop_signal();
    stop_signal(const stop_signal &) = delete;
    stop_signal &operator=(const stop_signal &) = delete;

    // Sets the request and wakes every waiter; it stays set until clear().
    void request();
    void clear();
    bool requested() const { return flag_.load(std::memory_order_acquire) != 0; }

    // Waits up to `ms` (no limit when ms < 0). True when the whole pause passed, false when
    // a stop was requested (before or during the pause).
    bool pause(int ms);

    enum wait_result { readable = 1, timed_out = 0, stopped = -2, failed = -1 };
    // Waits until `fd` is readable (or closed), a stop is requested or `ms` passes (no limit
    // when ms < 0), in one poll on the socket and this signal's descriptor.
    wait_result wait_readable(int fd, int ms);

  private:
    int descriptor_locked(); // the eventfd, made on first use; -1 when none can be made

    std::atomic<int> flag_{0};
    std::mutex m_;
    std::condition_variable cv_;
    int efd_ = -1;
};

// The detector's stop request. Process-wide and never destroyed, so that a thread still
// waiting on it when the process exits finds it intact.
stop_signal &detector_stop();

} // namespace mk
