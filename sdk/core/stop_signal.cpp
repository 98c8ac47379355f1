/*
 * Implements the stop request with three parts: a flag for direct checks, a condition variable for
 * timed pauses, and an eventfd that poll watches beside a socket. The eventfd is made only when a
 * read first needs it. request sets the flag and wakes both kinds of waiter, and clear drops the
 * flag and drains the eventfd. detector_stop hands out one process-wide instance.
 */
#include "stop_signal.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mk {

namespace {

using clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int left_ms(clock::time_point deadline) {
    // Rounded up, so 0.4 ms left counts as 1 and the wait does not end before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

stop_signal::~stop_signal() {
    if (efd_ >= 0)
        close(efd_);
}

int stop_signal::descriptor_locked() {
    if (efd_ < 0) {
        efd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A stop already requested before the descriptor existed is written into it, so the first
        // poll sees it.
        if (efd_ >= 0 && requested()) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(efd_, &one, sizeof one);
        }
    }
    return efd_;
}

void stop_signal::request() {
    flag_.store(1, std::memory_order_release);
    {
        std::lock_guard<std::mutex> g(m_);
        if (efd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(efd_, &one, sizeof one);
        }
    }
    cv_.notify_all();
}

void stop_signal::clear() {
    std::lock_guard<std::mutex> g(m_);
    // Drains the counter. The descriptor is non-blocking, so a read with nothing pending returns
    // at once.
    flag_.store(0, std::memory_order_release);
    if (efd_ >= 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(efd_, &count, sizeof count);
    }
}

bool stop_signal::pause(int ms) {
    std::unique_lock<std::mutex> g(m_);
    auto stop = [this] { return requested(); };
    if (ms < 0) {
        cv_.wait(g, stop);
        return false;
    }
    return !cv_.wait_for(g, std::chrono::milliseconds(ms), stop);
}

stop_signal::wait_result stop_signal::wait_readable(int fd, int ms) {
    int efd;
    {
        std::lock_guard<std::mutex> g(m_);
        efd = descriptor_locked();
    }
    const auto deadline = clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        if (requested())
            return stopped;
        // Without a descriptor of its own the wait falls back to short slices.
        constexpr int kFallbackSliceMs = 10;
        int timeout = ms < 0 ? -1 : left_ms(deadline);
        // Without an eventfd a stop can only be noticed between polls, at most about 10 ms late.
        if (efd < 0 && (timeout < 0 || timeout > kFallbackSliceMs))
            timeout = kFallbackSliceMs;
        pollfd p[2] = {{fd, POLLIN, 0}, {efd, POLLIN, 0}};
        const int r = poll(p, efd >= 0 ? 2 : 1, timeout);
        if (r < 0 && errno != EINTR)
            return failed;
        if (r > 0 && p[0].revents != 0)
            return readable;
        if (r > 0 && efd >= 0 && p[1].revents != 0)
            return stopped;
        // Reports a time-out only on a quiet poll after the deadline; a poll cut short by a signal
        // loops again.
        if (ms >= 0 && left_ms(deadline) == 0 && r == 0)
            return timed_out;
    }
}

stop_signal &detector_stop() {
    static stop_signal *const signal = new stop_signal();
    return *signal;
}

} // namespace mk
