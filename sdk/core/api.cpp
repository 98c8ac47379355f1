// API lifecycle: open, initialise, de-initialise, close, and the process-wide state.
#include "context.h"
#include "named_lock.h"
#include "sdk_log.h"

#include <mutex>
#include <new>
#include <thread>

namespace mk {

std::atomic<int> g_detector_stop{0};
std::atomic<int> g_detach_busy{0};

void cb_list_init(lapi_context *api);

namespace {

constexpr const char *kInstanceMutex = "Global\\Korvex_LTE_SDK_MUTEX";

// Held from the first successful open until the process ends.
int g_instance_lock_fd = -1;

// The one detector thread and the handle it serves. Start and stop are serialised so that
// a second LAPI_Initialize cannot start a second thread.
std::mutex g_detector_control;
std::thread g_detector_thread;
lapi_context *g_detector_api = nullptr;

void log_mutex_init(const char *name) {
    SDK_LOGN("LAPI_LTEAPIOpen", LAPI_LOG_INFO, " mutex init for %s\n", name);
}

void stop_detector(lapi_context *api) {
    std::lock_guard<std::mutex> g(g_detector_control);
    if (!g_detector_thread.joinable() || g_detector_api != api)
        return;
    g_detector_stop.store(1);
    g_detector_thread.join();
    g_detector_api = nullptr;
}

} // namespace

void instance_lock_release_for_tests() {
    platform::named_lock_release(g_instance_lock_fd);
    g_instance_lock_fd = -1;
}

} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_LTEAPIOpen(LAPI_HANDLE *handle) {
    if (!handle)
        return LAPI_FAIL;
    int fd = -1;
    if (platform::named_lock_acquire(kInstanceMutex, &fd) != platform::lock_result::acquired) {
        SDK_LOG(LAPI_LOG_ERROR, " Already opened\n");
        return LAPI_FAIL;
    }
    g_instance_lock_fd = fd;

    lapi_context *api = new (std::nothrow) lapi_context();
    if (!api)
        return LAPI_FAIL;
    cb_list_init(api);
    api->dev_first = api->dev_last = nullptr;
    log_mutex_init("sync_api_mutex");
    log_mutex_init("cb_list_mutex");
    log_mutex_init("dev_list_mutex");
    log_mutex_init("set_ip_mutex");
    *handle = api;
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_Initialize(LAPI_HANDLE handle) {
    if (!handle)
        return LAPI_FAIL;
    log_set_defaults();
    std::lock_guard<std::mutex> g(g_detector_control);
    if (g_detector_thread.joinable()) {
        SDK_LOG(LAPI_LOG_INFO, " detector thread already running\n");
        return LAPI_OK;
    }
    g_detector_stop.store(0);
    g_detector_api = handle;
    g_detector_thread = std::thread(dev_detector_thread, handle);
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_DeInitialize(LAPI_HANDLE handle) {
    if (!handle)
        return LAPI_FAIL;
    stop_detector(handle);
    device_remove_all(handle);
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_LTEAPIClose(LAPI_HANDLE handle) {
    if (!handle)
        return LAPI_OK;
    // An application that closes without de-initialising would leave threads working on a
    // freed handle: stop them first.
    stop_detector(handle);
    device_remove_all(handle);
    rsp_cb_remove_all(handle);
    delete handle;
    return LAPI_OK;
}

} // extern "C"
