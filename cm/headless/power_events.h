// The system's sleep and shutdown as the headless front hears them: logind's PrepareForSleep
// and PrepareForShutdown signals on the system bus (DBUS_SYSTEM_BUS_ADDRESS names another
// bus). While it watches, it holds a logind "delay" inhibitor lock, so the system waits for
// the suspend actions (at most logind's InhibitDelayMaxSec) before it sleeps; the lock is
// released once they have run and taken again after the resume.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace cm {

class PowerEvents {
  public:
    struct Handlers {
        std::function<void()> suspend;  // the system is about to sleep
        std::function<void()> resume;   // it woke up again
        std::function<void()> shutdown; // the system is about to power off or reboot
    };

    explicit PowerEvents(Handlers handlers);
    ~PowerEvents();
    PowerEvents(const PowerEvents &) = delete;
    PowerEvents &operator=(const PowerEvents &) = delete;

    // Connects to the system bus and starts watching; false, with the reason, when there is
    // no bus to watch. The handlers run on the watcher's own thread.
    bool Start(std::string *why);
    // Ends the watching (and releases the lock); returns after the thread has ended.
    void Stop();
    bool HoldsDelayLock() const { return lock_fd_.load() >= 0; }

  private:
    struct Callbacks; // sd-bus's callbacks, which call the three below
    void Run();
    void TakeDelayLock();
    void ReleaseDelayLock();
    void OnSleep(bool starting);
    void OnShutdown(bool starting);
    void OnLock(int fd);

    Handlers handlers_;
    void *bus_ = nullptr; // sd_bus
    bool lock_pending_ = false;
    int wake_fd_ = -1;
    std::atomic<int> lock_fd_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace cm
