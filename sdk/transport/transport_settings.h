// Timings of detection and packet I/O. The defaults are the product's; tests and benches
// shorten them to run fast. Internal to the library: nothing here is exported.
#pragma once

#include <atomic>

namespace mk {

struct transport_settings {
    std::atomic<int> poll_sleep_ms{1000};   // each of the two sleeps of a detection poll
    std::atomic<int> removal_gap_ms{500};   // between the two removal callbacks
    std::atomic<int> adapter_attempts{100}; // adapter lookups before a modem goes without I/O
    std::atomic<int> adapter_retry_ms{200}; // between two adapter lookups
    std::atomic<int> sync_wait_ms{5000};    // synchronous exchange time limit
    std::atomic<int> ioctl_wait_ms{5000};   // answer to a list or statistics request
    std::atomic<int> read_retry_ms{50};     // after a read that delivered nothing

    void restore_defaults() {
        poll_sleep_ms = 1000;
        removal_gap_ms = 500;
        adapter_attempts = 100;
        adapter_retry_ms = 200;
        sync_wait_ms = 5000;
        ioctl_wait_ms = 5000;
        read_retry_ms = 50;
    }
};

transport_settings &transport_config();

} // namespace mk
