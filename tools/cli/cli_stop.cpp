/*
 * Relays Ctrl-C from a signal handler to the event queue through one eventfd that lasts for the
 * whole process. The signal handler and the destructor each add to its counter. The relay's thread
 * blocks reading that counter and queues kStopEvent unless the wake came from the destructor.
 */
#include "cli_stop.h"

#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cli {

namespace {

std::atomic<int> g_stop_fd{-1};       // written by the signal handler
std::atomic<bool> g_relay_end{false}; // the relay is being destroyed

void post(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

} // namespace

stop_relay::stop_relay(event_queue &queue) {
    // The descriptor is created once, and every later relay reuses it.
    if (g_stop_fd.load() < 0)
        g_stop_fd = eventfd(0, EFD_CLOEXEC);
    g_relay_end = false;
    thread_ = std::thread(&stop_relay::run, this, std::ref(queue));
}

stop_relay::~stop_relay() {
    g_relay_end = true;
    if (const int fd = g_stop_fd.load(); fd >= 0)
        post(fd);
    thread_.join();
}

void stop_relay::notify_from_signal() {
    if (const int fd = g_stop_fd.load(); fd >= 0)
        post(fd);
}

void stop_relay::run(event_queue &queue) {
    const int fd = g_stop_fd.load();
    uint64_t count = 0;
    // g_relay_end is set before the destructor posts, which is how this thread tells that wake
    // apart from a signal's.
    if (fd < 0 || read(fd, &count, sizeof count) < 0 || !g_relay_end)
        queue.push(event{kStopEvent, 0, {}});
}

} // namespace cli
