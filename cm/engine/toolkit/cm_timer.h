// CmTimer: one thread running a small table of millisecond count-downs. A slot is armed with
// a positive number of milliseconds and disarmed with 0; when an armed slot runs out the
// timer zeroes it and calls the callback (row, column) on the timer thread. Arming a running
// slot again starts it over from the new value.
//
// Deadlines are read on a monotonic clock, and the thread sleeps until the nearest one (or
// until a slot changes): nothing runs while no slot is armed, and a slot fires as soon as its
// deadline has passed.
#pragma once

#include "clock.h"
#include "cp_thread.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace cm {

class CmTimer : public CPBASE::CPThread {
  public:
    static constexpr int kRows = 4;
    static constexpr int kCols = 10;
    using Callback = std::function<void(int row, int col)>;

    explicit CmTimer(Clock &clock = steady());
    ~CmTimer() override;

    // Set before Start: the rows in use and the highest column in use (inclusive); slots
    // outside them are never run. `enabled` is kept for the owner and not consulted.
    void Configure(int rows, int last_col, Callback callback);
    int rows() const { return rows_; }
    int last_col() const { return last_col_; }
    std::atomic<bool> enabled{false};

    // Arms the slot with `ms` milliseconds; 0 or less disarms it.
    void Arm(int row, int col, int32_t ms);
    // Milliseconds left (rounded up), 0 when the slot is not armed.
    int32_t Remaining(int row, int col) const;
    // Disarms every slot.
    void DisarmAll();

    // One pass at the clock's current time: fires the slots whose deadline has passed, in
    // row and column order. Returns the nearest deadline left (Clock::never() when none).
    Clock::time_point Poll();

    void Run() override;
    void Stop() override;

    // Passes the thread has made (tests wait for a pass instead of sleeping).
    uint64_t Passes() const { return passes_.load(std::memory_order_acquire); }

  private:
    struct slot {
        bool armed = false;
        Clock::time_point deadline{};
    };
    bool valid(int row, int col) const;
    Clock::time_point nearest_locked() const;

    Clock &clock_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::array<std::array<slot, kCols>, kRows> slots_{};
    bool changed_ = false;
    int rows_ = 0;
    int last_col_ = -1;
    Callback callback_;
    std::atomic<uint64_t> passes_{0};
};

} // namespace cm
