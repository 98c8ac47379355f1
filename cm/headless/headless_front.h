// The headless front: what the main window would show, as one readable line per event on an
// output stream (state changes, notifications, window messages, the main window's timers).
// Its loop runs on the program's main thread and ends on SIGINT or SIGTERM.
#pragma once

#include "front.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace cm {

class HeadlessFront final : public Front {
  public:
    explicit HeadlessFront(std::FILE *out = stdout);
    ~HeadlessFront() override;
    HeadlessFront(const HeadlessFront &) = delete;
    HeadlessFront &operator=(const HeadlessFront &) = delete;

    void send(int message, intptr_t w, intptr_t l) override;
    void post(int message, intptr_t w, intptr_t l) override;
    void set_timer(int id, int ms) override;
    void kill_timer(int id) override;
    void state_changed(int from, int to) override;
    void notified(int type, int device, const void *data, int len) override;

    // Prints one line (a line feed is added).
    void Print(const std::string &line);
    // Runs posted messages and timers until a signal arrives on `signal_fd` (a signalfd);
    // returns the signal number.
    int Loop(int signal_fd);

    // Called on the loop's thread when a timer fires (after its line).
    std::function<void(int id)> on_timer;

  private:
    using steady = std::chrono::steady_clock;
    struct timer {
        std::chrono::milliseconds period;
        steady::time_point next;
    };
    struct posted_message {
        int id;
        intptr_t w, l;
    };
    void wake();
    int run_due_timers();

    std::FILE *out_;
    std::mutex print_m_;
    std::mutex m_;
    std::deque<posted_message> posted_;
    std::map<int, timer> timers_;
    int event_fd_ = -1;
};

} // namespace cm
