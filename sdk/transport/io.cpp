// Packet I/O with one modem: its receive thread, writes, statistics and the synchronous
// exchange that lets a request wait for its own answer.
#include "io.h"

#include "adapter_lookup.h"
#include "driver.h"
#include "hci.h"
#include "sdk_log.h"
#include "transport_settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace mk {

namespace {

constexpr uint32_t kSyncTimeoutCode = 0x102; // what an expired wait reports
constexpr int kOpenCheckMs = 20;             // how long a refused OPEN_IO takes to show
constexpr int kWriteLimitMs = 5000;          // a driver that stops reading fails the write

int load_fd(dev_record *dev) {
    return std::atomic_ref<int>(dev->io_fd).load();
}
void store_fd(dev_record *dev, int fd) {
    std::atomic_ref<int>(dev->io_fd).store(fd);
}

std::mutex g_pending_mutex; // the pending fields of every device record

// The driver closes a second I/O connection of a modem at once; an open that is closed
// straight away therefore failed.
bool closed_at_once(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, kOpenCheckMs) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLRDHUP | POLLERR))
        return true;
    uint8_t probe[4];
    return recv(fd, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int io_open(dev_record *dev) {
    const int fd = drv::connect_to(dev->symlink);
    if (fd >= 0 && drv::send_record(fd, drv::kOpOpenIo, nullptr, 0) && !closed_at_once(fd)) {
        timeval limit{kWriteLimitMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        store_fd(dev, fd);
        return 0;
    }
    if (fd >= 0)
        close(fd);
    SDK_LOG(LAPI_LOG_ERROR, " Failed to create receive IO\n");
    return -1;
}

// A record the driver must not send: logged, and the connection is closed (shut down, so
// that the descriptor stays owned by the device until its teardown).
void refuse_record(int fd, const char *why) {
    SDK_LOGN("io_recv_thread", LAPI_LOG_ERROR, " driver record refused (%s), connection closed\n",
             why);
    shutdown(fd, SHUT_RDWR);
}

// The thread that receives a device's answers; a synchronous exchange never waits on it.
thread_local const dev_record *t_receiving_for = nullptr;

void log_read_failure(int err, bool closed) {
    if (err)
        SDK_LOG(LAPI_LOG_ERROR, " ERROR: ReadFile, err=%d\n", err);
    SDK_LOG(LAPI_LOG_ERROR, " ERROR: ReadFile or GetOverlappedResult, err=%d, bRet=%d, dwRead=%d\n",
            err, closed ? 1 : 0, 0);
}

// The I/O connection is closed (the modem went away, the driver ended, or a record it must
// not send closed it): nothing will come any more. A waiting exchange fails at once; the
// thread then waits for its stop.
void connection_lost(dev_record *dev) {
    SDK_LOGN("io_recv_thread", LAPI_LOG_ERROR,
             " the I/O connection of %s is closed; nothing more is received\n", dev->symlink);
    dev->io_closed.store(1, std::memory_order_seq_cst);
    dev->sync_event.set();
}

void io_recv_thread(dev_record *dev) {
    mark_sdk_thread("mk-recv");
    t_receiving_for = dev;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[drv::kMaxBody]);
    if (!buffer)
        return;
    transport_settings &cfg = transport_config();
    bool failing = false; // a run of failed reads is logged once
    const int fd = load_fd(dev);
    // One blocking read per record, without a time limit: a stop shuts the connection down,
    // which ends the read at once.
    while (!dev->recv_stop.load()) {
        uint32_t op = 0;
        const long n = drv::recv_record(fd, &op, buffer.get(), drv::kMaxBody);
        if (dev->recv_stop.load())
            break;
        if (n > 0 && op == drv::kOpData) {
            failing = false;
            // The whole packets in front of a framing fault are decoded; the fault is logged
            // with its code and lengths, the rest of the record dropped, the connection kept.
            decode_hci_packet(dev, buffer.get(), static_cast<size_t>(n));
            continue;
        }
        if (n > 0 || n == drv::kRecvInvalid || (n == 0 && op != drv::kOpData)) {
            refuse_record(fd, n >= 0 ? "unexpected operation on the I/O connection"
                                     : "record too short or longer than 4 + 32768 bytes");
            continue;
        }
        if (n == drv::kRecvClosed) {
            connection_lost(dev);
            dev->teardown.pause(-1);
            break;
        }
        // A read that delivered nothing (an empty DATA record, or a failed read): logged
        // once per run, retried after a pause.
        if (!failing) {
            log_read_failure(n == drv::kRecvError ? errno : 0, false);
            failing = true;
        }
        dev->teardown.pause(cfg.read_retry_ms.load());
    }
}

} // namespace

transport_settings &transport_config() {
    static transport_settings settings;
    return settings;
}

// ---- Pending output ----

void pending_begin(dev_record *dev, void *output, size_t size, const uint8_t *types,
                   int type_count) {
    std::lock_guard<std::mutex> g(g_pending_mutex);
    const int n = std::clamp(type_count, 0, kMaxInfoTypes);
    std::memset(dev->pending_types, 0, sizeof dev->pending_types);
    if (n)
        std::memcpy(dev->pending_types, types, static_cast<size_t>(n));
    dev->pending_type_count = n;
    dev->pending_received = 0;
    dev->pending_output = output;
    dev->pending_size = size;
}

bool pending_end(dev_record *dev) {
    std::lock_guard<std::mutex> g(g_pending_mutex);
    const unsigned all = (1u << dev->pending_type_count) - 1;
    const bool complete = (dev->pending_received & all) == all;
    dev->pending_received = 0;
    dev->pending_output = nullptr;
    dev->pending_size = 0;
    dev->pending_type_count = 0;
    std::memset(dev->pending_types, 0, sizeof dev->pending_types);
    return complete;
}

void pending_mark_received(dev_record *dev, uint8_t type) {
    for (int i = 0; i < dev->pending_type_count; ++i)
        if (dev->pending_types[i] == type)
            dev->pending_received = static_cast<uint8_t>(dev->pending_received | (1u << i));
}

std::unique_lock<std::mutex> pending_lock() {
    return std::unique_lock<std::mutex>(g_pending_mutex);
}

size_t pending_size(const dev_record *dev) {
    return dev->pending_size;
}

// ---- Writes and the synchronous exchange ----

namespace {

// The modem is gone or can no longer answer: an exchange with it fails at once.
bool cannot_answer(const dev_record *dev) {
    return dev->removed.load(std::memory_order_seq_cst) ||
           dev->io_closed.load(std::memory_order_seq_cst);
}

void log_no_answer(const uint8_t *packet) {
    SDK_LOG(LAPI_LOG_ERROR, " ERROR: the modem went away; no answer to HCI=0x%02x%02x\n", packet[1],
            packet[0]);
}

} // namespace

size_t io_send_data(const uint8_t *packet, dev_record *dev, int mode, size_t count) {
    if (!packet || !dev)
        return 0;
    if (mode == kIoSync) {
        // Reset before the check: a removal signalled after it sets the event again.
        dev->sync_event.reset();
        if (count >= kHciHeaderSize && cannot_answer(dev)) {
            log_no_answer(packet);
            return 0;
        }
    }

    const int fd = load_fd(dev);
    const bool sent = count >= kHciHeaderSize && drv::send_record(fd, drv::kOpData, packet, count);
    if (!sent) {
        const int err = count > drv::kMaxBody || count < kHciHeaderSize ? EMSGSIZE : errno;
        SDK_LOG(LAPI_LOG_ERROR, " ERROR: WriteFile, err=%d\n", err);
        SDK_LOG(LAPI_LOG_ERROR,
                " ERROR: WriteFile or GetOverlappedResult, err=%d, bRet=%d, dwWritten=%d\n", err, 0,
                0);
        return 0;
    }
    if (mode != kIoSync)
        return count;

    if (!dev->sync_event.wait_for(
            std::chrono::milliseconds(transport_config().sync_wait_ms.load()))) {
        SDK_LOG(LAPI_LOG_ERROR, " ERROR: WaitForSingleObject, dwRet=0x%x, err=%d, HCI=0x%02x%02x\n",
                kSyncTimeoutCode, 0, packet[1], packet[0]);
        return 0;
    }
    // Woken because the modem went away, not by an answer.
    if (cannot_answer(dev)) {
        log_no_answer(packet);
        return 0;
    }
    return count;
}

size_t io_send_data_in_place(uint8_t *packet, dev_record *dev, size_t count) {
    if (!packet || !dev)
        return 0;
    const bool sent =
        count >= kHciHeaderSize &&
        drv::send_record_in_place(load_fd(dev), drv::kOpData, packet - drv::kOpSize, count);
    if (!sent) {
        const int err = count > drv::kMaxBody || count < kHciHeaderSize ? EMSGSIZE : errno;
        SDK_LOG(LAPI_LOG_ERROR, " ERROR: WriteFile, err=%d\n", err);
        SDK_LOG(LAPI_LOG_ERROR,
                " ERROR: WriteFile or GetOverlappedResult, err=%d, bRet=%d, dwWritten=%d\n", err, 0,
                0);
        return 0;
    }
    return count;
}

size_t io_send_packets_in_place(uint8_t *const *packets, size_t n, dev_record *dev, size_t count) {
    if (!packets || !dev || n == 0)
        return 0;
    std::vector<uint8_t *> records(n);
    for (size_t i = 0; i < n; ++i)
        records[i] = packets[i] - drv::kOpSize;
    const size_t sent =
        count >= kHciHeaderSize
            ? drv::send_records_in_place(load_fd(dev), drv::kOpData, records.data(), count, n)
            : 0;
    if (sent < n) {
        const int err = count > drv::kMaxBody || count < kHciHeaderSize ? EMSGSIZE : errno;
        SDK_LOG(LAPI_LOG_ERROR, " ERROR: WriteFile, err=%d\n", err);
    }
    return sent;
}

void io_sync_send_complete(dev_record *dev) {
    if (dev)
        dev->sync_event.set();
}

long wait_hci(lapi_context *api, int dev_idx, const sync_descriptor *desc) {
    dev_ref dev = device_find(api, dev_idx);
    if (!dev) {
        SDK_LOG(LAPI_LOG_ERROR, " There is no LTE device\n");
        return -1;
    }
    // Its answer would be decoded by this very thread, after the wait.
    if (t_receiving_for == dev.get()) {
        SDK_LOG(LAPI_LOG_ERROR,
                " refused: a synchronous request from a callback of the same modem cannot get "
                "its answer\n");
        return -1;
    }
    const size_t length = static_cast<size_t>(desc->count) * desc->size;
    const bool known = desc->code == 0x3002 || desc->code == 0x330A;
    // Requests of a few types, the usual case, are built on the stack.
    uint8_t small[64];
    std::unique_ptr<uint8_t[]> large;
    uint8_t *packet = nullptr;
    if (known && length + kHciHeaderSize <= drv::kMaxBody && (length == 0 || desc->elements)) {
        if (length + kHciHeaderSize <= sizeof small) {
            packet = small;
        } else {
            large.reset(new (std::nothrow) uint8_t[length + kHciHeaderSize]);
            packet = large.get();
        }
    }
    if (!packet) {
        SDK_LOG(LAPI_LOG_ERROR, " send_buf is NULL \n");
        return -1;
    }
    packet[0] = static_cast<uint8_t>(desc->code);
    packet[1] = static_cast<uint8_t>(desc->code >> 8);
    packet[2] = static_cast<uint8_t>(length);
    packet[3] = static_cast<uint8_t>(length >> 8);
    uint8_t *payload = packet + kHciHeaderSize;
    const auto *elements = static_cast<const uint8_t *>(desc->elements);
    if (desc->code == 0x3002) {
        // One type byte per element (the low byte of each element); the rest stays zero.
        std::memset(payload, 0, length);
        for (uint32_t i = 0; i < desc->count && desc->size; ++i)
            payload[i] = elements[static_cast<size_t>(i) * desc->size];
    } else if (length) {
        std::memcpy(payload, elements, length);
    }
    hci_dump_request("wait_hci", packet, length + kHciHeaderSize);
    return static_cast<long>(io_send_data(packet, dev, kIoSync, length + kHciHeaderSize));
}

// ---- Statistics ----

int io_ioctl(uint32_t counters[7], dev_record *dev) {
    uint8_t out[drv::kStatisticsSize] = {};
    size_t got = 0;
    const bool has_io = dev && load_fd(dev) >= 0;
    const drv::ioctl_status s =
        has_io ? drv::ioctl_exchange(dev->symlink, drv::kIoctlStatistics, out, sizeof out, &got,
                                     nullptr, transport_config().ioctl_wait_ms.load(), "io_ioctl")
               : drv::ioctl_status::io_error;
    if (s == drv::ioctl_status::ok && got != drv::kStatisticsSize)
        SDK_LOG(LAPI_LOG_ERROR, " driver record refused (statistics of %zu bytes)\n", got);
    if (s != drv::ioctl_status::ok || got != drv::kStatisticsSize) {
        SDK_LOG(LAPI_LOG_ERROR, " fail to DeviceIoControl\n");
        return -1;
    }
    for (int i = 0; i < 7; ++i) {
        const uint8_t *p = out + 4 * i;
        counters[i] = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                      (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    return 0;
}

// ---- Receive thread ----

int io_start_recv_thread(dev_record *dev) {
    transport_settings &cfg = transport_config();
    const int attempts = std::max(1, cfg.adapter_attempts.load());
    int found = -1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        found = net_open(dev);
        if (found >= 0)
            break;
        SDK_LOG(LAPI_LOG_ERROR, " ERROR: net_open Fail, iRet=%d, iRetryCnt=%d, dwRead=%d\n", found,
                attempt, 0);
        if (attempt == attempts) {
            SDK_LOG(LAPI_LOG_ERROR,
                    " ERROR: net_open Failed. Cannot Retry!, iRet=%d, iRetryCnt=%d, dwRead=%d\n",
                    found, attempt, 0);
            return 0;
        }
        // LAPI_DeInitialize waits for the detector thread, which runs this lookup.
        if (!detector_stop().pause(cfg.adapter_retry_ms.load()))
            return 0;
    }
    if (io_open(dev) != 0)
        return 0;
    dev->recv_stop.store(0);
    try {
        dev->recv_thread = std::thread(io_recv_thread, dev);
    } catch (const std::system_error &) {
        SDK_LOG(LAPI_LOG_ERROR, " Failed to create receive thread\n");
        close(load_fd(dev));
        store_fd(dev, -1);
        return 0;
    }
    return 1;
}

void io_stop_recv_thread(dev_record *dev) {
    dev->recv_stop.store(1);
    dev->teardown.request();
    const int fd = load_fd(dev);
    // The connection is closed next anyway; shutting it down first wakes the read at once
    // instead of at the end of its wait.
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    if (dev->recv_thread.joinable()) {
        if (dev->recv_thread.get_id() == std::this_thread::get_id()) {
            SDK_LOG(LAPI_LOG_ERROR, " Stopping receive thread error: ret = 0x%x\n", 0x23);
            dev->recv_thread.detach();
        } else {
            dev->recv_thread.join();
        }
    }
    if (fd >= 0)
        close(fd);
    store_fd(dev, -1);
}

} // namespace mk
