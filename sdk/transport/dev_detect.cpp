// Device detection: the detector thread that polls the driver for its list of modems, the
// set-up and teardown of a device record, and the per-modem detach watch.
#include "detect.h"

#include "driver.h"
#include "io.h"
#include "pdn_manager.h"
#include "sdk_log.h"
#include "transport_settings.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace mk {

namespace {

// detach_fd while no watch connection exists, and once the teardown has cancelled the watch.
constexpr int kNoWatch = -1;
constexpr int kWatchCancelled = -2;

// How often a detach wait that the driver closed unanswered is armed again while the modem
// still answers at D/NAME, before the watch ends without a removal.
constexpr int kRearmLimit = 5;
constexpr int kRearmPauseMs = 20;

// The control connection of the poll in progress (detector thread only).
int g_control_fd = -1;

// Orders shutting a watch connection down (teardown) against closing it (its own thread),
// so that a descriptor number is never shut down after it has been reused.
std::mutex g_watch_fd_mutex;

// Detach threads that removed their own record cannot be joined by that teardown (it runs
// on them). They park their own handle here when they end; the detector thread joins them.
// Never destroyed: these threads may still run while the process exits.
struct reaper {
    std::mutex m;
    std::condition_variable cv;
    int self_removals = 0;             // detach threads between starting and ending a removal
    std::vector<std::thread> finished; // their handles, once they are about to return
};
reaper &reaped() {
    static reaper *const r = new reaper();
    return *r;
}
thread_local std::thread *t_own_handle = nullptr; // set by the teardown running on its thread

void join_finished(bool wait_for_running_removals) {
    reaper &r = reaped();
    std::vector<std::thread> done;
    {
        std::unique_lock<std::mutex> g(r.m);
        if (wait_for_running_removals)
            r.cv.wait(g, [&r] { return r.self_removals == 0; });
        done.swap(r.finished);
    }
    for (std::thread &t : done)
        t.join();
}

// A removal that this thread may carry out itself: not once detection is stopping, because
// then LAPI_DeInitialize removes every record and joins this thread.
bool begin_self_removal() {
    reaper &r = reaped();
    std::lock_guard<std::mutex> g(r.m);
    if (detector_stop().requested())
        return false;
    ++r.self_removals;
    return true;
}

void end_self_removal() {
    reaper &r = reaped();
    std::lock_guard<std::mutex> g(r.m);
    if (t_own_handle) {
        r.finished.push_back(std::move(*t_own_handle));
        delete t_own_handle;
        t_own_handle = nullptr;
    }
    --r.self_removals;
    r.cv.notify_all();
}

bool watch_cancelled(const dev_record *dev) {
    return dev->detach_fd.load() == kWatchCancelled;
}

// Opens the watch connection and publishes it for the teardown. -1 when cancelled or when
// the modem cannot be reached (errno tells which).
int open_watch(dev_record *dev) {
    const int fd = drv::connect_to(dev->symlink);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> g(g_watch_fd_mutex);
    int expected = kNoWatch;
    if (!dev->detach_fd.compare_exchange_strong(expected, fd)) {
        close(fd);
        errno = ECANCELED;
        return -1;
    }
    return fd;
}

void close_watch(dev_record *dev, int fd) {
    std::lock_guard<std::mutex> g(g_watch_fd_mutex);
    int expected = fd;
    dev->detach_fd.compare_exchange_strong(expected, kNoWatch);
    close(fd);
}

// The driver closed the modem's I/O connection: the modem this record stands for is gone
// for good, even if a driver serves a modem of the same name again.
bool io_connection_closed(dev_record *dev) {
    if (dev->io_closed.load())
        return true;
    const int fd = std::atomic_ref<int>(dev->io_fd).load(); // stays open while this watch runs
    if (fd < 0)
        return false;
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
}

enum class watch_end { removed, ended, retry };

// One detach wait on a connection of its own.
watch_end wait_once(dev_record *dev) {
    const int fd = open_watch(dev);
    if (fd < 0) {
        if (errno == ECANCELED)
            return watch_end::ended;
        SDK_LOGN("dev_detach_thread", LAPI_LOG_ERROR, " Failed to create detach IO\n");
        // The driver keeps D/NAME exactly while the modem is present: a name that no longer
        // accepts connections is a modem that has gone (or a driver that ended).
        return errno == ENOENT || errno == ECONNREFUSED ? watch_end::removed : watch_end::ended;
    }
    uint8_t answer[drv::kDetachAnswerSize];
    size_t got = 0;
    const drv::ioctl_status s = drv::ioctl_on(fd, drv::kIoctlDetachWait, answer, sizeof answer,
                                              &got, nullptr, -1, nullptr, "dev_detach_thread");
    close_watch(dev, fd);
    if (s == drv::ioctl_status::ok && got != drv::kDetachAnswerSize) {
        SDK_LOGN("dev_detach_thread", LAPI_LOG_ERROR,
                 " driver record refused (detach answer of %zu bytes)\n", got);
        return watch_end::ended;
    }
    if (s == drv::ioctl_status::ok)
        return watch_end::removed;
    if (watch_cancelled(dev) || s == drv::ioctl_status::failed || s == drv::ioctl_status::rejected)
        return watch_end::ended;
    // Closed without an answer, and not by us: the driver ended, or is ending.
    return io_connection_closed(dev) ? watch_end::removed : watch_end::retry;
}

// Blocks in the driver's detach wait. True when the modem went away: the driver reported
// it removed, or the driver ended (its connections closed unanswered and the modem no
// longer answers at D/NAME).
bool wait_for_removal(dev_record *dev) {
    SDK_LOGN("dev_detach_thread", LAPI_LOG_ERROR, " \\\\.\\%s\n", dev->symlink);
    for (int attempt = 0;; ++attempt) {
        const watch_end e = wait_once(dev);
        if (e != watch_end::retry)
            return e == watch_end::removed;
        if (attempt == kRearmLimit) {
            SDK_LOGN("dev_detach_thread", LAPI_LOG_ERROR,
                     " detach wait of %s keeps closing unanswered; watch ended\n", dev->symlink);
            return false;
        }
        SDK_LOGN("dev_detach_thread", LAPI_LOG_INFO,
                 " detach wait of %s closed unanswered; looking for the modem again\n",
                 dev->symlink);
        if (!dev->teardown.pause(kRearmPauseMs * (attempt + 1)))
            return false;
    }
}

// Ends the watch of a record being torn down: a blocked wait returns as "ended without
// removal", a watch not yet connected will not connect, and a pause ends at once.
void cancel_watch(dev_record *dev) {
    {
        std::lock_guard<std::mutex> g(g_watch_fd_mutex);
        const int fd = dev->detach_fd.exchange(kWatchCancelled);
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
    }
    dev->teardown.request();
}

void announce_removal(dev_record *dev) {
    lapi_context *api = dev->api;
    const int idx = dev->dev_idx;
    // Whatever waits on the modem fails now, not after the callbacks.
    dev_mark_gone(dev);
    dev_remove_index(api, idx);
    dev_notify_to_cm(api, idx, LAPI_CB_DEVICE_REMOVED);
    auto stopping = [dev] { return detector_stop().requested() || watch_cancelled(dev); };
    // A teardown under way (LAPI_DeInitialize) ends the pause and sends no second callback.
    if (!dev->teardown.pause(transport_config().removal_gap_ms.load()) || stopping())
        return;
    dev_notify_to_cm(api, idx, LAPI_CB_DEVICE_REMOVED);
    if (begin_self_removal()) {
        device_remove(api, idx);
        end_self_removal();
    }
}

// Sets the record up and returns when its threads run. `announced` is made ready by the
// detector once the insertion callback has been sent.
void dev_init(dev_record *dev, std::shared_future<void> announced) {
    if (!pdn_slots_create(dev))
        SDK_LOG(LAPI_LOG_ERROR, " Memory allocation failed\n");
    dev_start_detach(dev, std::move(announced));
    io_start_recv_thread(dev);
}

// Adds one newly listed modem. False when the poll must stop (memory or indices exhausted).
bool dev_add(lapi_context *api, const std::string &name) {
    dev_record *dev = new (std::nothrow) dev_record{};
    if (!dev)
        return false;
    dev->api = api;
    dev->io_fd = -1;
    dev->detach_fd.store(kNoWatch);
    const int idx = dev_create_index(api);
    if (idx == 0) {
        delete dev;
        return false;
    }
    dev->dev_idx = idx;
    std::memcpy(dev->symlink, name.c_str(), name.size() + 1);

    // The record is listed once it is set up, so that no application thread sees it half
    // made. Only this thread adds records, so nobody lists the same modem meanwhile.
    std::promise<void> announced;
    dev_init(dev, announced.get_future().share());
    device_add(api, dev);
    // After the promise is kept the detach thread may remove and free the record. A
    // record set up while detection is being stopped is dropped by that stop unannounced.
    if (!detector_stop().requested())
        dev_notify_to_cm(api, idx, LAPI_CB_DEVICE_INSERTED);
    announced.set_value();
    return true;
}

} // namespace

void dev_notify_to_cm(lapi_context *api, int dev_idx, int id) {
    const char *missing = id == LAPI_CB_DEVICE_INSERTED
                              ? "%s[%-25s] there is no device insert callback\n"
                              : "%s[%-25s] there is no device remove callback\n";
    cb_found cb{};
    if (cb_lookup_for_delivery(api, id, __func__, missing, &cb))
        cb_call_plain(cb, dev_idx);
}

void dev_detach_thread(dev_record *dev, std::shared_future<void> announced) {
    mark_sdk_thread("mk-detach");
    const bool removed = wait_for_removal(dev);
    // The record must be announced before it can be reported gone.
    announced.wait();
    if (removed && !watch_cancelled(dev) && !detector_stop().requested())
        announce_removal(dev); // may free dev
    g_detach_busy.fetch_sub(1);
}

void dev_start_detach(dev_record *dev, std::shared_future<void> announced) {
    g_detach_busy.fetch_add(1); // counted from now, so that no poll slips in before it runs
    try {
        dev->detach_thread = std::thread(dev_detach_thread, dev, std::move(announced));
    } catch (const std::system_error &) {
        g_detach_busy.fetch_sub(1);
        SDK_LOG(LAPI_LOG_ERROR, " Failed to create detach thread\n");
    }
}

int dev_add_by_get_symbolic_link_list(lapi_context *api) {
    transport_settings &cfg = transport_config();
    stop_signal &stop = detector_stop();
    if (!stop.pause(cfg.poll_sleep_ms.load()))
        return 0;
    if (g_detach_busy.load() != 0) {
        stop.pause(cfg.poll_sleep_ms.load());
        return 0;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[drv::kListOutputMax]);
    if (!buffer)
        return 0;
    size_t length = 0;
    const drv::ioctl_status s =
        drv::ioctl_on(g_control_fd, drv::kIoctlSymlinkList, buffer.get(), drv::kListOutputMax,
                      &length, nullptr, cfg.ioctl_wait_ms.load(), &stop, __func__);
    if (s != drv::ioctl_status::ok || length == 0)
        return 0;
    drv::symlink_list list;
    const char *why = length > drv::kListOutputMax
                          ? "modem list longer than 30720 bytes"
                          : drv::parse_symlink_list(buffer.get(), length, &list);
    if (why) {
        SDK_LOG(LAPI_LOG_ERROR, " driver record refused (%s)\n", why);
        return 0;
    }
    if (list.count < 1 || list.count > static_cast<uint32_t>(drv::kListMaxCount))
        return static_cast<int>(list.count > 0x7FFFFFFF ? 0x7FFFFFFF : list.count);
    if (list.bad_entries)
        SDK_LOG(LAPI_LOG_ERROR, " %d modem list entries without a valid name skipped\n",
                list.bad_entries);
    for (const std::string &name : list.names) {
        if (stop.requested())
            break;
        if (dev_by_symlink(api, name.c_str()))
            continue;
        if (!dev_add(api, name))
            break;
    }
    return static_cast<int>(list.count);
}

void dev_detector_thread(lapi_context *api) {
    mark_sdk_thread("mk-detector");
    transport_settings &cfg = transport_config();
    stop_signal &stop = detector_stop();
    while (!stop.requested()) {
        join_finished(false);
        if (g_detach_busy.load() == 0) {
            if (g_control_fd < 0)
                g_control_fd = drv::connect_to(drv::kControlName);
            if (g_control_fd >= 0) {
                const int count = dev_add_by_get_symbolic_link_list(api);
                if (count == 0 && !stop.requested())
                    SDK_LOG(LAPI_LOG_DEBUG, " Invalid dev_cnt\n");
                close(g_control_fd);
                g_control_fd = -1;
            }
        }
        stop.pause(cfg.poll_sleep_ms.load());
    }
    join_finished(true);
}

void dev_deinit(dev_record *dev) {
    if (!dev)
        return;
    cancel_watch(dev);
    if (dev->detach_thread.joinable()) {
        if (dev->detach_thread.get_id() == std::this_thread::get_id())
            t_own_handle = new std::thread(std::move(dev->detach_thread)); // parked at the end
        else
            dev->detach_thread.join();
    }
    io_stop_recv_thread(dev);
    pdn_slots_destroy(dev);
    delete dev;
    join_finished(false);
}

} // namespace mk
