#include "debug_output.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace mk::platform {

namespace {

std::atomic<int> g_fd{-2}; // -2 not read yet, -1 silent
std::mutex g_reload_mutex;

int open_target() {
    const char *v = std::getenv("VELMORA_DEBUG_OUTPUT");
    if (!v || !*v)
        return -1;
    // Close-on-exec, so that programs the SDK starts (netsh) do not inherit the copy.
    if (std::strcmp(v, "stderr") == 0 || std::strcmp(v, "1") == 0)
        return fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    // Owner and group only, like the log files: the lines carry identities.
    if (v[0] == '/')
        return open(v, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    return -1;
}

int current_fd() {
    int fd = g_fd.load(std::memory_order_acquire);
    if (fd != -2)
        return fd;
    std::lock_guard<std::mutex> g(g_reload_mutex);
    fd = g_fd.load(std::memory_order_relaxed);
    if (fd == -2) {
        fd = open_target();
        g_fd.store(fd, std::memory_order_release);
    }
    return fd;
}

} // namespace

bool debug_output_enabled() {
    return current_fd() >= 0;
}

void debug_output(const char *text, int length) {
    int fd = current_fd();
    if (fd < 0 || length <= 0)
        return;
    ssize_t ignored = write(fd, text, static_cast<size_t>(length));
    (void)ignored;
}

void debug_output_reload() {
    std::lock_guard<std::mutex> g(g_reload_mutex);
    int old = g_fd.exchange(open_target(), std::memory_order_acq_rel);
    // The old descriptor is kept open: another thread may be writing to it right now.
    (void)old;
}

} // namespace mk::platform
