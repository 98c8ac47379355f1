/*
 * Implements the timer's slot table under one mutex, which the arming calls, Poll and the thread
 * loop share. Poll collects expired slots under the lock and calls the callback only after
 * releasing it, so a callback may arm slots again. Run repeats Poll, then sleeps on the clock
 * until the nearest deadline, or until Arm, DisarmAll or Stop set changed_ or the stop request and
 * notify.
 */
#include "cm_timer.h"

#include <vector>

namespace cm {

CmTimer::CmTimer(Clock &clock) : clock_(clock) {}

CmTimer::~CmTimer() {
    // Stopped and joined here, before the members that Run uses are destroyed.
    Stop();
    Join();
}

void CmTimer::Configure(int rows, int last_col, Callback callback) {
    std::lock_guard<std::mutex> g(m_);
    // Clamped: Configure(7, 12, cb) gives 4 rows and last column 9, and a negative row count gives
    // 0 rows, so no slot runs.
    rows_ = rows < 0 ? 0 : (rows > kRows ? kRows : rows);
    last_col_ = last_col < -1 ? -1 : (last_col >= kCols ? kCols - 1 : last_col);
    callback_ = std::move(callback);
}

bool CmTimer::valid(int row, int col) const {
    return row >= 0 && row < kRows && col >= 0 && col < kCols;
}

void CmTimer::Arm(int row, int col, int32_t ms) {
    if (!valid(row, col))
        return;
    const Clock::time_point now = clock_.now();
    {
        std::lock_guard<std::mutex> g(m_);
        slot &s = slots_[static_cast<size_t>(row)][static_cast<size_t>(col)];
        s.armed = ms > 0;
        s.deadline = now + std::chrono::milliseconds(ms > 0 ? ms : 0);
        // Tells Run to scan again before sleeping, since the deadline it would wait for may now be
        // too late.
        changed_ = true;
    }
    cv_.notify_one();
}

int32_t CmTimer::Remaining(int row, int col) const {
    if (!valid(row, col))
        return 0;
    const Clock::time_point now = clock_.now();
    std::lock_guard<std::mutex> g(m_);
    const slot &s = slots_[static_cast<size_t>(row)][static_cast<size_t>(col)];
    if (!s.armed)
        return 0;
    if (s.deadline <= now)
        return 1; // run out, not fired yet
    const auto left = s.deadline - now;
    // Rounds up: 1.2 ms left is 1,200,000 ns, and adding 999,999 ns gives 2,199,999, which divided
    // by 1 ms gives 2; exactly 3 ms left gives 3.
    return static_cast<int32_t>((left + std::chrono::milliseconds(1) - Clock::duration(1)) /
                                std::chrono::milliseconds(1));
}

void CmTimer::DisarmAll() {
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &row : slots_)
            for (slot &s : row)
                s.armed = false;
        changed_ = true;
    }
    cv_.notify_one();
}

Clock::time_point CmTimer::nearest_locked() const {
    Clock::time_point nearest = Clock::never();
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c <= last_col_; ++c) {
            const slot &s = slots_[static_cast<size_t>(r)][static_cast<size_t>(c)];
            if (s.armed && s.deadline < nearest)
                nearest = s.deadline;
        }
    return nearest;
}

Clock::time_point CmTimer::Poll() {
    const Clock::time_point now = clock_.now();
    std::vector<std::pair<int, int>> fired;
    Callback callback;
    {
        std::lock_guard<std::mutex> g(m_);
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c <= last_col_; ++c) {
                slot &s = slots_[static_cast<size_t>(r)][static_cast<size_t>(c)];
                if (s.armed && s.deadline <= now) {
                    s.armed = false;
                    fired.emplace_back(r, c);
                }
            }
        // A copy is called outside the lock, so a Configure during the calls does not change it
        // under them.
        callback = callback_;
    }
    if (callback)
        for (const auto &[r, c] : fired)
            callback(r, c);
    // Scanned again after the callbacks, because they may have armed slots.
    std::lock_guard<std::mutex> g(m_);
    return nearest_locked();
}

void CmTimer::Run() {
    pthread_setname_np(pthread_self(), "cm-timer");
    while (!StopRequested()) {
        const Clock::time_point nearest = Poll();
        passes_.fetch_add(1, std::memory_order_acq_rel);
        std::unique_lock<std::mutex> lock(m_);
        if (StopRequested() || changed_) {
            changed_ = false;
            continue;
        }
        // A slot armed after Poll's scan sets changed_ and is seen at once; anything else
        // waits for the deadline found.
        const Clock::time_point again = std::min(nearest, nearest_locked());
        // A deadline already reached loops straight back to Poll.
        if (again <= clock_.now())
            continue;
        clock_.wait_until(lock, cv_, again);
        // Whatever woke the wait, the next Poll scans every slot, so the flag is spent.
        changed_ = false;
    }
}

void CmTimer::Stop() {
    {
        std::lock_guard<std::mutex> g(m_);
        // Set under the lock because Run checks the request under the same lock before it waits,
        // so it cannot miss both the flag and the notification.
        CPThread::Stop();
    }
    cv_.notify_all();
}

} // namespace cm
