/*
 * Implements the two clocks. The steady clock is one function-local instance that passes waits and
 * sleeps to the standard library. ManualClock keeps its own time as a duration from the clock's
 * epoch, starting at zero, and only advance changes it. Its waiters register their condition
 * variable so that advance can notify them, and its mutex guards the time, the waiter set and the
 * recorded pauses.
 */
#include "clock.h"

#include <thread>

namespace cm {

Clock &steady() {
    static SteadyClock c;
    return c;
}

Clock::time_point SteadyClock::now() const {
    return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
}

void SteadyClock::wait_until(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                             time_point deadline) {
    // never() has no deadline, so only a notification ends this wait.
    if (deadline == never())
        cv.wait(lock);
    else
        cv.wait_until(lock, deadline);
}

void SteadyClock::sleep_for(std::chrono::milliseconds ms) {
    std::this_thread::sleep_for(ms);
}

Clock::time_point ManualClock::now() const {
    std::lock_guard<std::mutex> g(m_);
    return time_point(now_);
}

void ManualClock::wait_until(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                             time_point deadline) {
    {
        std::lock_guard<std::mutex> g(m_);
        // A deadline already reached returns at once; otherwise registering under the clock's
        // mutex lets a later advance notify this variable.
        if (time_point(now_) >= deadline)
            return;
        waiters_.insert(&cv);
    }
    // A notification from advance() may come between the caller's check and this wait; the
    // short real-time bound picks it up then.
    cv.wait_for(lock, std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> g(m_);
    waiters_.erase(&cv);
}

void ManualClock::sleep_for(std::chrono::milliseconds ms) {
    {
        std::lock_guard<std::mutex> g(m_);
        pauses_.push_back(static_cast<int>(ms.count()));
    }
    // A sleeping thread moves the clock itself, so threads waiting on deadlines see the time pass
    // and wake.
    advance(ms);
}

void ManualClock::advance(std::chrono::milliseconds ms) {
    std::lock_guard<std::mutex> g(m_);
    now_ += ms;
    for (std::condition_variable *cv : waiters_)
        cv->notify_all();
}

std::chrono::milliseconds ManualClock::elapsed() const {
    std::lock_guard<std::mutex> g(m_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_);
}

std::vector<int> ManualClock::pauses() const {
    std::lock_guard<std::mutex> g(m_);
    return pauses_;
}

void ManualClock::clear_pauses() {
    std::lock_guard<std::mutex> g(m_);
    pauses_.clear();
}

} // namespace cm
