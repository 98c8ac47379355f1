// The monotonic clock the engine's timers and pauses read. The program uses the steady
// clock; tests use ManualClock and advance it instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace cm {

class Clock {
  public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;
    static constexpr time_point never() { return time_point::max(); }

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Waits on `cv` (with `lock` held on entry and exit) until it is notified or the clock
    // reaches `deadline` (never(): no deadline). Spurious returns are allowed: callers check
    // their condition and the clock again.
    virtual void wait_until(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                            time_point deadline) = 0;
    // A pause of the calling thread.
    virtual void sleep_for(std::chrono::milliseconds ms) = 0;
};

// The steady clock of the system.
Clock &steady();

class SteadyClock final : public Clock {
  public:
    time_point now() const override;
    void wait_until(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                    time_point deadline) override;
    void sleep_for(std::chrono::milliseconds ms) override;
};

// A clock that moves only when told. sleep_for advances it (and records the pause); waiters
// are woken on every advance and otherwise look again every few real milliseconds.
class ManualClock final : public Clock {
  public:
    time_point now() const override;
    void wait_until(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                    time_point deadline) override;
    void sleep_for(std::chrono::milliseconds ms) override;

    void advance(std::chrono::milliseconds ms);
    std::chrono::milliseconds elapsed() const; // since construction
    std::vector<int> pauses() const;           // every sleep_for, in milliseconds
    void clear_pauses();

  private:
    mutable std::mutex m_;
    duration now_{0};
    std::set<std::condition_variable *> waiters_;
    std::vector<int> pauses_;
};

} // namespace cm
