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
    // Runs posted messages, timers and the lines read from `input_fd` (-1: none; its end
    // only stops the reading) until a signal arrives on `signal_fd` (a signalfd), or until
    // on_input answers false; returns the signal number, or 0 for the input's request.
    int Loop(int signal_fd, int input_fd = -1);

    // Called on the loop's thread when a timer fires (after its line).
    std::function<void(int id)> on_timer;
    // Called after the line of a state change (on the engine's thread).
    std::function<void(int from, int to)> on_state;
    // Called after the line of a window message: a sent one on the sender's thread, a
    // posted one on the loop's thread.
    std::function<void(int id, intptr_t w, intptr_t l)> on_message;
    // Called on the loop's thread with each line read (without its line feed); false ends
    // the loop.
    std::function<bool(const std::string &line)> on_input;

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
    // Reads what `fd` has; false when on_input asked to end. Sets fd to -1 at its end.
    bool read_input(int &fd);

    std::FILE *out_;
    std::mutex print_m_;
    std::mutex m_;
    std::deque<posted_message> posted_;
    std::map<int, timer> timers_;
    int event_fd_ = -1;
    std::string input_;
};

} // namespace cm
