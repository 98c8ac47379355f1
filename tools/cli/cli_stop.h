// Ctrl-C for a command that waits without a time-out. A signal handler may only write to a
// descriptor, so a thread of the relay waits on that descriptor and hands the stop request
// to the event queue as an event of its own: the waiting command wakes once, at once.
#pragma once

#include "cli_events.h"

#include <thread>

namespace cli {

class stop_relay {
  public:
    static constexpr int kStopEvent = -1; // the id of the event the relay queues

    explicit stop_relay(event_queue &queue);
    ~stop_relay();
    stop_relay(const stop_relay &) = delete;
    stop_relay &operator=(const stop_relay &) = delete;

    // From the signal handler: async-signal-safe.
    static void notify_from_signal();

  private:
    void run(event_queue &queue);
    std::thread thread_;
};

} // namespace cli
