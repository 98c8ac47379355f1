/*
 * Watches logind over sd-bus on its own thread and holds a delay inhibitor while it watches. Start
 * opens the system bus, adds the two signal matches, asks for the lock asynchronously and starts
 * Run. Run dispatches bus messages and polls the bus descriptor together with an eventfd that Stop
 * writes to. The Callbacks turn signals and the Inhibit reply into OnSleep, OnShutdown and OnLock,
 * which run the handlers and release or retake the lock. Stop joins the thread before it releases
 * the lock and closes the bus.
 */
#include "power_events.h"

#include "cm_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

namespace cm {

namespace {

constexpr const char *kLogin = "org.freedesktop.login1";
constexpr const char *kLoginPath = "/org/freedesktop/login1";
constexpr const char *kManager = "org.freedesktop.login1.Manager";

sd_bus *bus_of(void *p) {
    return static_cast<sd_bus *>(p);
}

// Monotonic microseconds, the same clock that sd_bus_get_timeout's deadline uses in Run.
uint64_t now_usec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

} // namespace

struct PowerEvents::Callbacks {
    // A signal whose boolean cannot be read is ignored; returning 0 lets sd-bus carry on.
    static int sleep(sd_bus_message *m, void *self, sd_bus_error *) {
        int starting = 0;
        if (sd_bus_message_read(m, "b", &starting) >= 0)
            static_cast<PowerEvents *>(self)->OnSleep(starting != 0);
        return 0;
    }
    static int shutdown(sd_bus_message *m, void *self, sd_bus_error *) {
        int starting = 0;
        if (sd_bus_message_read(m, "b", &starting) >= 0)
            static_cast<PowerEvents *>(self)->OnShutdown(starting != 0);
        return 0;
    }
    static int lock(sd_bus_message *m, void *self, sd_bus_error *) {
        // An error reply or an unreadable one reaches OnLock as -1, so lock_pending_ is cleared in
        // every case.
        int fd = -1;
        auto *events = static_cast<PowerEvents *>(self);
        if (sd_bus_message_is_method_error(m, nullptr)) {
            const sd_bus_error *e = sd_bus_message_get_error(m);
            Log(LOG_INFO, "power events: no delay lock from logind (%s)\n",
                e != nullptr && e->message != nullptr ? e->message : "error");
        } else if (sd_bus_message_read(m, "h", &fd) >= 0) {
            // The message owns its descriptor; the lock lives as long as our copy.
            fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        } else {
            fd = -1;
        }
        events->OnLock(fd);
        return 0;
    }
};

PowerEvents::PowerEvents(Handlers handlers) : handlers_(std::move(handlers)) {}

PowerEvents::~PowerEvents() {
    Stop();
}

// why must point to a string, since both failure paths write to it. No thread is started on
// failure, and a bus that was opened is closed.
bool PowerEvents::Start(std::string *why) {
    sd_bus *bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        *why = std::string("cannot connect to the system bus: ") + std::strerror(-r);
        return false;
    }
    // No slot asked for: the matches belong to the bus and end with it.
    r = sd_bus_match_signal(bus, nullptr, kLogin, kLoginPath, kManager, "PrepareForSleep",
                            Callbacks::sleep, this);
    // The shutdown match is added only when the sleep match succeeded.
    if (r >= 0)
        r = sd_bus_match_signal(bus, nullptr, kLogin, kLoginPath, kManager, "PrepareForShutdown",
                                Callbacks::shutdown, this);
    if (r < 0) {
        *why = std::string("cannot watch logind's signals: ") + std::strerror(-r);
        sd_bus_flush_close_unref(bus);
        return false;
    }
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bus_ = bus;
    stop_ = false;
    // Called before the thread exists, which TakeDelayLock's rule allows; the reply arrives later
    // through Run.
    TakeDelayLock();
    thread_ = std::thread([this] { Run(); });
    return true;
}

void PowerEvents::Stop() {
    // Without a running thread Stop returns at once, so a second call, or the destructor's call
    // after an explicit Stop, does nothing.
    if (!thread_.joinable())
        return;
    stop_ = true;
    const uint64_t one = 1;
    // The eventfd write wakes Run's poll so it sees stop_.
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;
    thread_.join();
    // Releasing after the join means no callback can store a new lock descriptor afterwards.
    ReleaseDelayLock();
    sd_bus_flush_close_unref(bus_of(bus_));
    bus_ = nullptr;
    close(wake_fd_);
    wake_fd_ = -1;
}

// Only on the watcher's thread (or before it starts): sd-bus objects have one user.
void PowerEvents::TakeDelayLock() {
    // At most one Inhibit request is outstanding, and none is sent while a lock is held.
    if (lock_pending_ || lock_fd_ >= 0)
        return;
    const int r = sd_bus_call_method_async(
        bus_of(bus_), nullptr, kLogin, kLoginPath, kManager, "Inhibit", Callbacks::lock, this,
        "ssss", "sleep:shutdown", "VelmoraCM", "Stopping the modem's reports", "delay");
    // When the call cannot be queued, nothing is pending and no lock is held until the next resume
    // tries again.
    lock_pending_ = r >= 0;
}

void PowerEvents::ReleaseDelayLock() {
    // exchange hands the descriptor to one caller only, so it is closed once.
    const int fd = lock_fd_.exchange(-1);
    if (fd >= 0)
        close(fd);
}

void PowerEvents::OnLock(int fd) {
    lock_pending_ = false;
    // A lock that arrives after stop_ is set is closed at once, not kept.
    if (fd >= 0 && !stop_)
        lock_fd_ = fd;
    else if (fd >= 0)
        close(fd);
}

void PowerEvents::OnSleep(bool starting) {
    if (starting) {
        Log(LOG_INFO, "power events: the system is going to sleep\n");
        if (handlers_.suspend)
            handlers_.suspend();
        // The release comes only after the suspend handler has returned, so logind waits for it.
        ReleaseDelayLock(); // done: the system may sleep now
    } else {
        Log(LOG_INFO, "power events: the system woke up\n");
        // Taken again before the resume handler runs, so the next sleep is delayed too.
        TakeDelayLock();
        if (handlers_.resume)
            handlers_.resume();
    }
}

void PowerEvents::OnShutdown(bool starting) {
    if (!starting)
        return; // a shutdown that was called off
    Log(LOG_INFO, "power events: the system is shutting down\n");
    if (handlers_.shutdown)
        handlers_.shutdown();
    ReleaseDelayLock();
}

void PowerEvents::Run() {
    pthread_setname_np(pthread_self(), "cm-power");
    sd_bus *bus = bus_of(bus_);
    while (!stop_) {
        int r;
        // Messages are processed until sd_bus_process returns 0, checking stop_ between them,
        // before each poll.
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
            if (stop_)
                return;
        }
        // A bus error ends the thread for good; Stop still joins it.
        if (r < 0) {
            Log(LOG_ERROR, "power events: the system bus failed (%s); no longer watching\n",
                std::strerror(-r));
            return;
        }
        pollfd p[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                       {wake_fd_, POLLIN, 0}};
        uint64_t until = UINT64_MAX;
        int timeout = -1;
        // UINT64_MAX means no deadline, so poll waits. Otherwise the microseconds left are rounded
        // up to milliseconds, e.g. 1500 µs gives 2 ms, and a passed deadline gives 0.
        if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
            const uint64_t now = now_usec();
            timeout = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
        }
        // A poll error other than EINTR ends the thread.
        if (poll(p, 2, timeout) < 0 && errno != EINTR)
            return;
    }
}

} // namespace cm
