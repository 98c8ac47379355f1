// The API handle and the device record, shared by every part of the SDK.
#pragma once

#include "modemkit.h"
#include "sdk_mutex.h"
#include "stop_signal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace mk {

struct cb_record {
    int id;
    void *func;
    void *user;
    cb_record *prev;
    cb_record *next;
};

struct dev_record;

// Circular doubly linked list with the sentinel in the owner: {last, first}.
template <typename T> struct list_head {
    T *last;
    T *first;
};

// The loopback test of one API handle (loopback.cpp): the caller's parameters, with the count
// of the two-way run going down as packets are sent, and the running sequence number. One
// run at a time; the caller's thread and the receive thread share it under `lock`.
struct loopback_state {
    std::mutex lock;
    LOOPBACK_INFO params;
    uint32_t seq;
    bool active; // a run waits for packets from the modem
    uint32_t sent;
    uint32_t received;
    uint32_t seq_errors;
    uint32_t data_errors;
    std::unique_ptr<uint8_t[]> packet; // the data packet being sent, 32768 bytes
};

} // namespace mk

struct lapi_context {
    mk::cb_record cb_sentinel; // prev = last, next = first
    mk::dev_record *dev_first; // insertion order
    mk::dev_record *dev_last;
    mk::loopback_state loopback;
    mk::sdk_mutex sync_api_mutex;
    mk::sdk_mutex cb_list_mutex;
    mk::sdk_mutex dev_list_mutex;
    mk::sdk_mutex set_ip_mutex;
};

namespace mk {

constexpr int kPdnSlots = 4;
constexpr int kMaxInfoTypes = 8;

struct dev_record {
    char description[256]; // adapter friendly name (connection name)
    lapi_context *api;
    int dev_idx;
    uint8_t mac[6];
    void *pending_output; // guarded by the sync exchange; read by the receive thread
    size_t pending_size;  // bytes the pending output can hold (0: the record implied by the types)
    int pending_type_count;
    uint8_t pending_types[kMaxInfoTypes];
    uint8_t pending_received; // bit n: pending_types[n] was answered

    NicInfo *pdn_slots[kPdnSlots];
    int io_fd; // -1 when the device has no I/O connection
    int if_index;
    char adapter_name[256];
    char symlink[20];
    sdk_event sync_event;
    std::thread detach_thread;
    std::thread recv_thread;
    std::atomic<int> recv_stop;
    std::atomic<int> detach_fd; // connection of the running detach watch, -1 when none
    // Requested when the record is torn down: ends the pauses of its receive and detach
    // threads at once.
    stop_signal teardown;
    uint8_t netcfg_flags[4];
    // Set once the modem is known to be gone (removed, the driver ended) or its record is
    // being torn down; a synchronous exchange woken by sync_event checks it and fails.
    std::atomic<int> removed;
    // Set when the driver closed the I/O connection: no answer can come any more.
    std::atomic<int> io_closed;
    std::atomic<int> refs; // held by dev_ref while an application thread uses the record
    dev_record *prev;
    dev_record *next;
};

// Wakes a removal waiting for the last reference to a record to end.
void dev_ref_released();

// A counted reference to a device record, taken by device_find. The record is not torn
// down while a reference exists (device_remove waits for them). Hold it in a named
// variable for the length of the request: `auto dev = device_find(api, idx);`.
class dev_ref {
  public:
    dev_ref() = default;
    explicit dev_ref(dev_record *d) : d_(d) {}
    dev_ref(const dev_ref &) = delete;
    dev_ref &operator=(const dev_ref &) = delete;
    dev_ref(dev_ref &&o) noexcept : d_(o.d_) { o.d_ = nullptr; }
    ~dev_ref() {
        if (d_ && d_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            dev_ref_released(); // touches nothing of the record, which may be gone now
    }
    explicit operator bool() const & { return d_ != nullptr; }
    explicit operator bool() && { return d_ != nullptr; }
    dev_record *operator->() const { return d_; }
    dev_record *get() const & { return d_; }
    operator dev_record *() const & { return d_; }
    operator dev_record *() && = delete; // a temporary would drop the reference at once

  private:
    dev_record *d_ = nullptr;
};

// ---- Callback registry (under cb_list_mutex) ----
int rsp_cb_add(lapi_context *api, int id, void *func, void *user);
int rsp_cb_remove(lapi_context *api, int id);
void rsp_cb_remove_all(lapi_context *api);

// A copy of the registration taken under the lock; the function runs without it.
struct cb_found {
    void *func;
    void *user;
};
bool rsp_cb_find(lapi_context *api, int id, cb_found *out);

// The delivery rule every decoder follows. Looks the callback up; when there is none logs
// missing_line (a full "%s[%-25s] ..." format taking tag and name) under `name`; when its
// function is null logs "callback Func NULL". Returns true when `out` can be called.
bool cb_lookup_for_delivery(lapi_context *api, int id, const char *name, const char *missing_line,
                            cb_found *out);
inline void cb_call_record(const cb_found &cb, int dev_idx, void *record) {
    reinterpret_cast<LAPI_RECORD_CALLBACK>(cb.func)(dev_idx, record, cb.user);
}
inline void cb_call_plain(const cb_found &cb, int dev_idx) {
    reinterpret_cast<LAPI_PLAIN_CALLBACK>(cb.func)(dev_idx, cb.user);
}

// ---- Device registry (under dev_list_mutex) ----
void device_add(lapi_context *api, dev_record *dev);
// Returns a counted reference to the record with that index (empty when there is none).
dev_ref device_find(lapi_context *api, int dev_idx);
// True when a record with that symbolic-link name is listed.
bool dev_by_symlink(lapi_context *api, const char *symlink);
// Marks the modem gone: a pending synchronous exchange fails at once, and so does every
// later one. The record stays listed until it is removed.
void dev_mark_gone(dev_record *dev);
// Unlinks the record, marks it gone, waits for the references to end and tears it down
// (dev_deinit). Returns 0, or -1 when not found.
int device_remove(lapi_context *api, int dev_idx);
void device_remove_all(lapi_context *api);
int device_count(lapi_context *api);

// Device index table: 128 in-use flags, slot n gives index n + 1.
int dev_create_index(lapi_context *api);
void dev_remove_index(lapi_context *api, int dev_idx);
void dev_index_reset_all();

// Teardown of one record (transport): stops its threads and frees it. Set by the transport.
void dev_deinit(dev_record *dev);

// Process-wide detection state. The detector's stop request is detector_stop().
extern std::atomic<int> g_detach_busy;

// The threads the SDK starts (detector, detach watches, receive threads) mark themselves,
// so that calls that would wait for the calling thread itself are refused there, and take
// a name ("mk-detector", "mk-detach", "mk-recv") that shows in /proc and debuggers.
void mark_sdk_thread(const char *name);
bool on_sdk_thread();

// Detector thread entry (transport).
void dev_detector_thread(lapi_context *api);

// For tests: release the process-wide instance lock so a test process can open again.
void instance_lock_release_for_tests();

} // namespace mk
