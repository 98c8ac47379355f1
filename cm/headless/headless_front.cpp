/*
 * Implements the engine's Front by printing one line per event and by running a single-threaded
 * loop. Sent messages are printed and handled at once on the caller's thread. Posted messages and
 * timer changes are stored under m_, and the loop is woken through an eventfd. Each pass of Loop
 * drains the posted messages, fires due timers, then polls the signalfd, the eventfd and the input
 * until the nearest timer is due. Print has its own mutex, which keeps lines from different
 * threads whole.
 */
#include "headless_front.h"

#include "engine_types.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cm {

namespace {

// An unknown id prints "?" beside its number. wParam and lParam are widened to long long so one
// format fits any intptr_t.
std::string message_text(int id, intptr_t w, intptr_t l) {
    const char *name = WindowMessageName(id);
    char line[160];
    std::snprintf(line, sizeof line, "message %s (%d) wParam=%lld lParam=%lld",
                  name != nullptr ? name : "?", id, static_cast<long long>(w),
                  static_cast<long long>(l));
    return line;
}

// A state without a name prints its number, e.g. "state 42".
std::string state_text(int state) {
    const char *name = StateStatusName(state);
    return name != nullptr ? name : "state " + std::to_string(state);
}

} // namespace

// event_fd_ is -1 when eventfd fails, and the destructor then closes nothing.
HeadlessFront::HeadlessFront(std::FILE *out)
    : out_(out), event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HeadlessFront::~HeadlessFront() {
    if (event_fd_ >= 0)
        close(event_fd_);
}

// One lock covers the text, the line feed and the flush, so each line from the engine, sender or
// loop thread appears whole and at once.
void HeadlessFront::Print(const std::string &line) {
    std::lock_guard<std::mutex> g(print_m_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

// Adds 1 to the eventfd counter so the poll in Loop returns. The descriptor is non-blocking, and
// the write's result is ignored.
void HeadlessFront::wake() {
    const uint64_t one = 1;
    (void)!write(event_fd_, &one, sizeof one);
}

// Runs synchronously on the caller's thread, unlike post.
void HeadlessFront::send(int message, intptr_t w, intptr_t l) {
    Print(message_text(message, w, l));
    if (on_message)
        on_message(message, w, l);
}

// Only queues the message; its line and on_message follow on the loop's thread, in posting order.
void HeadlessFront::post(int message, intptr_t w, intptr_t l) {
    {
        std::lock_guard<std::mutex> g(m_);
        posted_.push_back({message, w, l});
    }
    wake();
}

void HeadlessFront::set_timer(int id, int ms) {
    {
        std::lock_guard<std::mutex> g(m_);
        // A period of zero or less becomes 1 ms. Setting an existing id replaces that timer and
        // restarts its count.
        const auto period = std::chrono::milliseconds(ms > 0 ? ms : 1);
        timers_[id] = {period, steady::now() + period};
    }
    // The printed ms is the value asked for, not the clamped one.
    Print("timer " + std::to_string(id) + " set (" + std::to_string(ms) + " ms)");
    // Waking lets Loop recompute its poll timeout to include the new timer.
    wake();
}

void HeadlessFront::kill_timer(int id) {
    size_t erased;
    {
        std::lock_guard<std::mutex> g(m_);
        erased = timers_.erase(id);
    }
    // Killing an id that has no timer prints nothing.
    if (erased != 0)
        Print("timer " + std::to_string(id) + " killed");
}

void HeadlessFront::state_changed(int from, int to) {
    Print("state " + state_text(from) + " -> " + state_text(to));
    if (on_state)
        on_state(from, to);
}

// The record layout is chosen by type. A null or too-short record falls to the generic line,
// except for type 2, which then reports no PIN.
void HeadlessFront::notified(int type, int device, const void *data, int len) {
    const auto *b = static_cast<const uint8_t *>(data);
    char line[160];
    if (type == 0 && data != nullptr && len >= 4) {
        int32_t state;
        std::memcpy(&state, data, sizeof state);
        std::snprintf(line, sizeof line, "notify state %s (device %d)", state_text(state).c_str(),
                      device);
    } else if (type == 2) {
        if (data != nullptr && len >= 3)
            std::snprintf(line, sizeof line,
                          "notify PIN status: state %d, PIN retries %d, PUK retries %d", b[0], b[1],
                          b[2]);
        else
            std::snprintf(line, sizeof line, "notify PIN status: no PIN");
    } else if (type == 3 && data != nullptr && len >= 5) {
        std::snprintf(line, sizeof line,
                      "notify PIN operation: result %d, PIN type %d, command %d, PIN retries %d, "
                      "PUK retries %d",
                      b[0], b[1], b[2], b[3], b[4]);
    } else if (type == 9 && data != nullptr && len >= 4) {
        // When len is under 8 only four bytes are copied, so report[1] stays -1 and the plain
        // progress line is printed. With 8 bytes holding {40, 2}, the line reads "image 2, 40".
        int32_t report[2] = {0, -1}; // the value, then the image type (255: the whole download)
        std::memcpy(report, data, len >= 8 ? 8 : 4);
        if (report[1] == 255)
            std::snprintf(line, sizeof line, "notify download finished (device %d)", device);
        else if (report[1] >= 0)
            std::snprintf(line, sizeof line, "notify download progress: image %d, %d (device %d)",
                          report[1], report[0], device);
        else
            std::snprintf(line, sizeof line, "notify download progress %d (device %d)", report[0],
                          device);
    } else {
        std::snprintf(line, sizeof line, "notify type %d (device %d, %d bytes)", type, device, len);
    }
    Print(line);
}

// A due timer is re-armed from now, not from its old deadline, so a late pass fires it once. If
// any timer fired, the result is 0, so Loop polls without waiting and comes back. Otherwise it is
// the milliseconds to the nearest deadline, rounded up (0.3 ms left gives 1), or -1 with no
// timers, which makes poll wait until an event.
int HeadlessFront::run_due_timers() {
    std::vector<int> due;
    int wait_ms = -1;
    {
        std::lock_guard<std::mutex> g(m_);
        const steady::time_point now = steady::now();
        for (auto &[id, t] : timers_) {
            if (t.next <= now) {
                due.push_back(id);
                t.next = now + t.period;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.next - now).count();
            if (wait_ms < 0 || left < wait_ms)
                wait_ms = static_cast<int>(left);
        }
    }
    // Handlers run after m_ is released, so on_timer may call set_timer or kill_timer without
    // deadlocking.
    for (const int id : due) {
        Print("timer " + std::to_string(id) + " fired");
        if (on_timer)
            on_timer(id);
    }
    return due.empty() ? wait_ms : 0;
}

// EINTR and EAGAIN keep the descriptor. End of input, or any other read error, sets fd to -1 so
// Loop stops polling it.
bool HeadlessFront::read_input(int &fd) {
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0) {
        fd = -1; // the input ended; the program goes on until a signal
        return true;
    }
    input_.append(buf, static_cast<size_t>(n));
    // Each complete line is handed on without its \n and any trailing \r; a partial line waits in
    // input_ for the next read.
    for (size_t end; (end = input_.find('\n')) != std::string::npos;) {
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (on_input && !on_input(line))
            return false;
    }
    // Once more than 4096 bytes have gathered without a line feed, they are discarded.
    if (input_.size() > 4096)
        input_.clear(); // not a command line
    return true;
}

int HeadlessFront::Loop(int signal_fd, int input_fd) {
    for (;;) {
        // Swapping under m_ lets other threads keep posting while this batch is handled.
        std::deque<posted_message> batch;
        {
            std::lock_guard<std::mutex> g(m_);
            batch.swap(posted_);
        }
        for (const posted_message &m : batch) {
            Print(message_text(m.id, m.w, m.l) + " (posted)");
            if (on_message)
                on_message(m.id, m.w, m.l);
        }
        const int wait_ms = run_due_timers();
        // With input_fd at -1, only the first two entries are passed to poll.
        pollfd fds[3] = {{signal_fd, POLLIN, 0}, {event_fd_, POLLIN, 0}, {input_fd, POLLIN, 0}};
        // A poll failure other than EINTR ends the loop with 0, the same result as a quit request.
        if (poll(fds, input_fd >= 0 ? 3 : 2, wait_ms) < 0 && errno != EINTR)
            return 0;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // A short read of the signalfd leaves the loop running.
            if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                return static_cast<int>(info.ssi_signo);
        }
        if (fds[1].revents & POLLIN) {
            // Reading resets the eventfd counter so the next poll can block again.
            uint64_t n;
            (void)!read(event_fd_, &n, sizeof n);
        }
        // POLLHUP and POLLERR also lead to read_input, which then meets the end and sets input_fd
        // to -1.
        if (input_fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !read_input(input_fd))
            return 0;
    }
}

} // namespace cm
