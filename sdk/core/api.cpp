// API lifecycle: open, initialise, de-initialise, close, and the process-wide state.
#include "context.h"
#include "named_lock.h"
#include "sdk_log.h"

#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>

namespace mk {

std::atomic<int> g_detach_busy{0};

void cb_list_init(lapi_context *api);

namespace {

constexpr const char *kInstanceMutex = platform::kSdkInstanceLock;

// Held from the first successful open until the process ends.
int g_instance_lock_fd = -1;

// The one detector thread and the handle it serves. Start and stop are serialised so that
// a second LAPI_Initialize cannot start a second thread. The thread object lives on the
// heap: a process that ends without LAPI_DeInitialize destroys no running thread object.
std::mutex g_detector_control;
std::thread *g_detector_thread = nullptr;
lapi_context *g_detector_api = nullptr;

thread_local bool t_sdk_thread = false;

void log_mutex_init(const char *name) {
    SDK_LOGN("LAPI_LTEAPIOpen", LAPI_LOG_INFO, " mutex init for %s\n", name);
}

void stop_detector(lapi_context *api) {
    std::lock_guard<std::mutex> g(g_detector_control);
    if (!g_detector_thread || g_detector_api != api)
        return;
    detector_stop().request();
    g_detector_thread->join();
    delete g_detector_thread;
    g_detector_thread = nullptr;
    g_detector_api = nullptr;
}

// Shutting the API down from a callback would wait for the very thread that runs it.
bool refused_on_sdk_thread(const char *name) {
    if (!on_sdk_thread())
        return false;
    SDK_LOGN(name, LAPI_LOG_ERROR,
             " refused: called from a callback on an SDK thread; call it from an application "
             "thread\n");
    return true;
}

} // namespace

void mark_sdk_thread(const char *name) {
    t_sdk_thread = true;
    pthread_setname_np(pthread_self(), name);
}

bool on_sdk_thread() {
    return t_sdk_thread;
}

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
    std::string why;
    switch (platform::named_lock_acquire(kInstanceMutex, &fd, &why)) {
    case platform::lock_result::acquired:
        break;
    case platform::lock_result::already_held:
        SDK_LOG(LAPI_LOG_ERROR, " Already opened\n");
        return LAPI_FAIL;
    case platform::lock_result::error:
        SDK_LOG(LAPI_LOG_ERROR, " %s\n", why.c_str());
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
    if (g_detector_thread) {
        SDK_LOG(LAPI_LOG_INFO, " detector thread already running\n");
        return LAPI_OK;
    }
    detector_stop().clear();
    try {
        g_detector_thread = new std::thread(dev_detector_thread, handle);
    } catch (const std::exception &) {
        SDK_LOG(LAPI_LOG_ERROR, " Failed to create detector thread\n");
        return LAPI_FAIL;
    }
    g_detector_api = handle;
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_DeInitialize(LAPI_HANDLE handle) {
    if (!handle || refused_on_sdk_thread(__func__))
        return LAPI_FAIL;
    stop_detector(handle);
    device_remove_all(handle);
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_LTEAPIClose(LAPI_HANDLE handle) {
    if (!handle)
        return LAPI_OK;
    if (refused_on_sdk_thread(__func__))
        return LAPI_FAIL;
    // An application that closes without de-initialising would leave threads working on a
    // freed handle: stop them first.
    stop_detector(handle);
    device_remove_all(handle);
    rsp_cb_remove_all(handle);
    delete handle;
    return LAPI_OK;
}

} // extern "C"
