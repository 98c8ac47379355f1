// The callback list and the device list of an API handle, and the device index table.
#include "context.h"
#include "sdk_log.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace mk {

namespace {

// Slot n stands for device index n + 1. Guarded by the handle's dev_list_mutex.
bool g_index_used[LAPI_MAX_DEVICES];

// The callback list is circular around the handle's sentinel: the first record is the sentinel's
// next, and an empty list has the sentinel pointing at itself.
cb_record *cb_first(lapi_context *api) {
    return api->cb_sentinel.next;
}
cb_record *cb_end(lapi_context *api) {
    return &api->cb_sentinel;
}

// Only for a record now in the list, whose two neighbours then exist because the sentinel stands
// in at either end. The record keeps its own links, and the caller holds cb_list_mutex.
void unlink_cb(cb_record *r) {
    r->prev->next = r->next;
    r->next->prev = r->prev;
}

// Walks from the oldest record and returns the first with the id, so when an id was registered
// twice the earlier registration wins.
cb_record *find_cb_locked(lapi_context *api, int id) {
    if (cb_first(api) == cb_end(api)) {
        SDK_LOG(LAPI_LOG_DEBUG, " callback list empty\n");
        return nullptr;
    }
    for (cb_record *r = cb_first(api); r != cb_end(api); r = r->next)
        if (r->id == id)
            return r;
    SDK_LOG(LAPI_LOG_DEBUG, " Callback ID=%d not found\n", id);
    return nullptr;
}

// The device list is null-ended at both sides, so a record at an end updates dev_first or dev_last
// instead of a neighbour. Its links are cleared afterwards.
void unlink_dev_locked(lapi_context *api, dev_record *d) {
    (d->prev ? d->prev->next : api->dev_first) = d->next;
    (d->next ? d->next->prev : api->dev_last) = d->prev;
    d->prev = d->next = nullptr;
}

dev_record *find_dev_locked(lapi_context *api, int dev_idx) {
    if (!api->dev_first) {
        SDK_LOG(LAPI_LOG_DEBUG, " device list empty\n");
        return nullptr;
    }
    for (dev_record *d = api->dev_first; d; d = d->next)
        if (d->dev_idx == dev_idx)
            return d;
    SDK_LOG(LAPI_LOG_INFO, " Device %d not found\n", dev_idx);
    return nullptr;
}

// Where a removal waits for the last reference to its record to end. Never destroyed: a
// thread may still wait here while the process exits.
struct release_wait {
    std::mutex m;
    std::condition_variable cv;
};
release_wait &releases() {
    static release_wait *const w = new release_wait();
    return *w;
}

// A removed record is torn down only once no application thread uses it. A pending
// synchronous exchange is woken so that it fails at once instead of waiting out its time.
void retire(dev_record *d) {
    // Marked before the wait, so that a synchronous exchange holding a reference is woken and can
    // release it instead of running out its time.
    dev_mark_gone(d);
    {
        release_wait &w = releases();
        std::unique_lock<std::mutex> g(w.m);
        // Sleeps until the count reaches zero. The predicate is rechecked under w.m, and
        // dev_ref_released takes the same lock before notifying, so a release between the check
        // and the sleep is not lost.
        w.cv.wait(g, [d] { return d->refs.load(std::memory_order_acquire) == 0; });
    }
    dev_deinit(d);
}

} // namespace

void dev_ref_released() {
    release_wait &w = releases();
    // Taking the lock orders this wake-up after a removal's check of the count.
    { std::lock_guard<std::mutex> g(w.m); }
    w.cv.notify_all();
}

void dev_mark_gone(dev_record *dev) {
    dev->removed.store(1, std::memory_order_seq_cst);
    // The event stays set until reset, so a wait that begins later also returns at once unless the
    // event is reset first.
    dev->sync_event.set();
}

void cb_list_init(lapi_context *api) {
    api->cb_sentinel.prev = api->cb_sentinel.next = &api->cb_sentinel;
}

// Allocates before taking the lock and appends at the tail. An id already present is not checked,
// so duplicates coexist.
int rsp_cb_add(lapi_context *api, int id, void *func, void *user) {
    cb_record *r = new (std::nothrow) cb_record{id, func, user, nullptr, nullptr};
    if (!r) {
        SDK_LOG(LAPI_LOG_ERROR, " Memory allocation failed\n");
        return LAPI_FAIL;
    }
    std::lock_guard<sdk_mutex> g(api->cb_list_mutex);
    r->prev = api->cb_sentinel.prev;
    r->next = &api->cb_sentinel;
    api->cb_sentinel.prev->next = r;
    api->cb_sentinel.prev = r;
    return LAPI_OK;
}

// Unlinks under the lock but deletes after it. Only the first record with the id is removed.
int rsp_cb_remove(lapi_context *api, int id) {
    cb_record *r;
    {
        std::lock_guard<sdk_mutex> g(api->cb_list_mutex);
        r = find_cb_locked(api, id);
        if (r)
            unlink_cb(r);
    }
    if (!r) {
        SDK_LOG(LAPI_LOG_INFO, " there is no id callback\n");
        return LAPI_FAIL;
    }
    delete r;
    return LAPI_OK;
}

// Takes one record per lock hold and frees it outside, so other threads may use the list between
// removals. Returns once the list is empty.
void rsp_cb_remove_all(lapi_context *api) {
    for (;;) {
        cb_record *r;
        {
            std::lock_guard<sdk_mutex> g(api->cb_list_mutex);
            r = cb_first(api);
            if (r == cb_end(api))
                return;
            unlink_cb(r);
        }
        SDK_LOG(LAPI_LOG_DEBUG, " callback id %d free\n", r->id);
        delete r;
    }
}

// Copies func and user out under the lock, so the caller holds no pointer into a record another
// thread may delete.
bool rsp_cb_find(lapi_context *api, int id, cb_found *out) {
    std::lock_guard<sdk_mutex> g(api->cb_list_mutex);
    cb_record *r = find_cb_locked(api, id);
    if (!r)
        return false;
    SDK_LOG(LAPI_LOG_DEBUG, " Find cb!\n");
    out->func = r->func;
    out->user = r->user;
    return true;
}

// missing_line is formatted with the SDK tag and name as its two strings, and a null missing_line
// logs nothing. A record found with a null function also counts as a failure.
bool cb_lookup_for_delivery(lapi_context *api, int id, const char *name, const char *missing_line,
                            cb_found *out) {
    if (!rsp_cb_find(api, id, out)) {
        if (log_enabled(kChannelSdk, LAPI_LOG_ERROR) && missing_line)
            sdk_log_write(kChannelSdk, LAPI_LOG_ERROR, missing_line, kSdkTag, name);
        return false;
    }
    if (!out->func) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " callback Func NULL\n");
        return false;
    }
    return true;
}

void device_add(lapi_context *api, dev_record *dev) {
    std::lock_guard<sdk_mutex> g(api->dev_list_mutex);
    dev->next = nullptr;
    dev->prev = api->dev_last;
    (api->dev_last ? api->dev_last->next : api->dev_first) = dev;
    api->dev_last = dev;
}

dev_ref device_find(lapi_context *api, int dev_idx) {
    if (!api)
        return dev_ref();
    std::lock_guard<sdk_mutex> g(api->dev_list_mutex);
    dev_record *d = find_dev_locked(api, dev_idx);
    if (!d)
        return dev_ref();
    // Counted while the list lock is held. A removal unlinks under the same lock, so every
    // reference taken here is seen by its wait in retire.
    d->refs.fetch_add(1, std::memory_order_acq_rel);
    return dev_ref(d);
}

bool dev_by_symlink(lapi_context *api, const char *symlink) {
    std::lock_guard<sdk_mutex> g(api->dev_list_mutex);
    for (dev_record *d = api->dev_first; d; d = d->next)
        if (std::strncmp(d->symlink, symlink, sizeof d->symlink) == 0)
            return true;
    return false;
}

// Returns -1 for an unknown index. Its slot in the index table is left as it is; dev_remove_index
// frees it.
int device_remove(lapi_context *api, int dev_idx) {
    dev_record *d;
    {
        std::lock_guard<sdk_mutex> g(api->dev_list_mutex);
        d = find_dev_locked(api, dev_idx);
        if (!d)
            return -1;
        unlink_dev_locked(api, d);
    }
    SDK_LOG(LAPI_LOG_DEBUG, " dev id %d free\n", dev_idx);
    // Waits after the list lock is released, so other list calls proceed while the last references
    // end.
    retire(d);
    return 0;
}

void device_remove_all(lapi_context *api) {
    for (;;) {
        dev_record *d;
        {
            std::lock_guard<sdk_mutex> g(api->dev_list_mutex);
            d = api->dev_first;
            if (!d)
                return;
            unlink_dev_locked(api, d);
            if (d->dev_idx >= 1 && d->dev_idx <= LAPI_MAX_DEVICES)
                g_index_used[d->dev_idx - 1] = false;
        }
        SDK_LOG(LAPI_LOG_DEBUG, " device id %d free\n", d->dev_idx);
        retire(d);
    }
}

int device_count(lapi_context *api) {
    std::lock_guard<sdk_mutex> g(api->dev_list_mutex);
    int n = 0;
    for (dev_record *d = api->dev_first; d; d = d->next)
        ++n;
    return n;
}

// Hands out the lowest free index: with slots 0 and 2 taken, it marks slot 1 and returns 2.
// Returns 0 when all slots are taken, so 0 is never a valid index.
int dev_create_index(lapi_context *api) {
    std::lock_guard<sdk_mutex> g(api->dev_list_mutex);
    for (int slot = 0; slot < LAPI_MAX_DEVICES; ++slot) {
        if (!g_index_used[slot]) {
            g_index_used[slot] = true;
            return slot + 1;
        }
    }
    SDK_LOG(LAPI_LOG_ERROR, " get_dev_index is failed.\n");
    return 0;
}

void dev_remove_index(lapi_context *api, int dev_idx) {
    if (dev_idx < 1 || dev_idx > LAPI_MAX_DEVICES) {
        SDK_LOG(LAPI_LOG_ERROR, " Cannot remove dev_idx = %d\n", dev_idx);
        return;
    }
    std::lock_guard<sdk_mutex> g(api->dev_list_mutex);
    g_index_used[dev_idx - 1] = false;
}

void dev_index_reset_all() {
    for (bool &used : g_index_used)
        used = false;
}

} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_RegisterCallbackResponse(LAPI_HANDLE handle, int id, void *func, void *user) {
    if (!handle)
        return LAPI_FAIL;
    return rsp_cb_add(handle, id, func, user);
}

LAPI_EXPORT int LAPI_UnRegisterCallbackResponse(LAPI_HANDLE handle, int id) {
    if (!handle)
        return LAPI_FAIL;
    return rsp_cb_remove(handle, id);
}

LAPI_EXPORT int LAPI_AllCallbackUnRegister(LAPI_HANDLE handle) {
    if (!handle)
        return LAPI_FAIL;
    rsp_cb_remove_all(handle);
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_GetDeviceList(LAPI_HANDLE handle, LAPI_DEVICE_LIST *list) {
    if (!handle || !list)
        return LAPI_FAIL;
    // The lock spans both walks, so the count and the entries come from one state of the list.
    std::lock_guard<sdk_mutex> g(handle->dev_list_mutex);
    uint32_t count = 0;
    for (dev_record *d = handle->dev_first; d; d = d->next)
        ++count;
    list->count = count;
    uint32_t written = 0;
    // Entries go out in index order, not list order: devices 3 then 1 in the list are written as
    // 1, 3. The break writes one entry per index.
    for (int idx = 1; idx <= LAPI_MAX_DEVICES && written < count; ++idx) {
        for (dev_record *d = handle->dev_first; d; d = d->next) {
            if (d->dev_idx != idx)
                continue;
            LAPI_DEVICE_ENTRY &e = list->entries[written++];
            std::memset(&e, 0, sizeof e);
            // The last description byte stays zero from the memset, so the copied text is
            // terminated.
            std::memcpy(e.description, d->description, sizeof e.description - 1);
            e.dev_idx = idx;
            std::memcpy(e.mac, d->mac, sizeof e.mac);
            break;
        }
    }
    return LAPI_OK;
}

} // extern "C"
