// Records to and from the driver process over Unix SEQPACKET sockets.
#include "driver.h"

#include "sdk_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace mk::drv {

namespace {

// Reads a little-endian 32-bit value whatever the host byte order is. For example, the bytes 04 00
// 00 00 give 4.
uint32_t load_u32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Stores v least significant byte first, the inverse of load_u32. For example, 0x0102 becomes 02
// 01 00 00.
void store_u32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Waits until fd is readable. 1 readable (or closed), 0 timed out or cancelled, -1 error.
// A cancellable wait polls the socket and the cancel request's descriptor together.
int wait_readable(int fd, int timeout_ms, stop_signal *cancel) {
    if (cancel) {
        switch (cancel->wait_readable(fd, timeout_ms)) {
        case stop_signal::readable:
            return 1;
        case stop_signal::failed:
            return -1;
        default:
            return 0;
        }
    }
    using clock = std::chrono::steady_clock;
    // With a negative timeout the deadline is never consulted. Clamping only keeps the value well
    // formed.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            // The remaining time is worked out again on every pass, so a poll restarted after
            // EINTR does not stretch the total wait. ceil turns 0.3 ms left into 1 ms rather than
            // 0, so the loop does not return a timeout while time remains.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0)
                return 0;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, wait);
        // With POLLIN requested, poll also reports a hung-up or failed socket, so a closed
        // connection counts as readable here. The following receive tells the two apart.
        if (r > 0)
            return 1;
        // EINTR starts another pass. A poll that ran out of time also loops, and the deadline
        // check then returns 0.
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

} // namespace

std::string driver_dir() {
    // An empty KVXLTE_DIR falls through to the next choice. XDG_RUNTIME_DIR is used whenever it is
    // set, even when empty.
    const char *dir = std::getenv("KVXLTE_DIR");
    if (dir && *dir)
        return dir;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime)
        return std::string(runtime) + "/kvxlte";
    return "/run/kvxlte";
}

bool valid_symlink_name(const char *name, size_t length) {
    // Bytes up to and including space, bytes from 0x7F upward, and '/' are refused, so the name
    // stays a single printable path component. "." and ".." are refused last because they would
    // name D itself or its parent.
    if (length == 0 || length > kMaxSymlinkLen)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c <= 0x20 || c >= 0x7F || c == '/')
            return false;
    }
    const std::string s(name, length);
    return s != "." && s != "..";
}

int connect_to(const char *name) {
    const std::string path = driver_dir() + "/" + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, hence >=. The memcpy of size()+1 bytes
    // brings the NUL along.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        // close may change errno, so connect's error is saved and restored for the caller.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool send_record(int fd, uint32_t op, const void *body, size_t length) {
    if (fd < 0 || length > kMaxBody) {
        errno = fd < 0 ? EBADF : EMSGSIZE;
        return false;
    }
    uint8_t head[kOpSize];
    store_u32(head, op);
    // Head and body go out as one record through two iovecs, without joining them in one buffer.
    // sendmsg only reads the body; the cast satisfies iovec's type. With length 0 only the head
    // iovec is passed, so a null body is never touched.
    iovec iov[2] = {{head, sizeof head}, {const_cast<void *>(body), length}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = length ? 2 : 1;
    for (;;) {
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        // A record that goes out short is not resumed. Any count other than 4 + length is reported
        // as EMSGSIZE.
        if (n == static_cast<ssize_t>(kOpSize + length))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n >= 0)
            errno = EMSGSIZE;
        return false;
    }
}

bool send_record_in_place(int fd, uint32_t op, uint8_t *record, size_t body_length) {
    if (fd < 0 || body_length > kMaxBody) {
        errno = fd < 0 ? EBADF : EMSGSIZE;
        return false;
    }
    // The op overwrites the kOpSize bytes in front of the body, which the caller must reserve, so
    // one send carries the whole record.
    store_u32(record, op);
    const size_t length = kOpSize + body_length;
    for (;;) {
        const ssize_t n = send(fd, record, length, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(length))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n >= 0)
            errno = EMSGSIZE;
        return false;
    }
}

size_t send_records_in_place(int fd, uint32_t op, uint8_t *const *records, size_t body_length,
                             size_t n) {
    if (fd < 0 || body_length > kMaxBody) {
        errno = fd < 0 ? EBADF : EMSGSIZE;
        return 0;
    }
    constexpr size_t kPerCall = 64;
    const size_t length = kOpSize + body_length;
    size_t sent = 0;
    while (sent < n) {
        const size_t batch = std::min(kPerCall, n - sent);
        iovec iov[kPerCall];
        mmsghdr msgs[kPerCall];
        for (size_t i = 0; i < batch; ++i) {
            // Each record gets the op in its own leading bytes. Every record has the same length.
            store_u32(records[sent + i], op);
            iov[i] = {records[sent + i], length};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = sendmmsg(fd, msgs, static_cast<unsigned>(batch), MSG_NOSIGNAL);
        if (got < 0 && errno == EINTR)
            continue;
        // On an error, or when nothing was accepted, this returns the records already sent. For
        // example, with n = 150, a failure in the third call returns 128.
        if (got <= 0)
            return sent;
        // sendmmsg may accept fewer than batch messages; the outer loop then rebuilds from the
        // first one not sent. A record sent short ends the whole call.
        for (int i = 0; i < got; ++i) {
            if (msgs[i].msg_len != length) {
                errno = EMSGSIZE;
                return sent;
            }
            ++sent;
        }
    }
    return sent;
}

reject_reason parse_ioctl_done(const uint8_t *record, size_t length, ioctl_reply *reply) {
    if (length < kOpSize)
        return "record shorter than its operation code";
    if (length > kMaxRecord)
        return "record longer than 4 + 32768 bytes";
    const uint32_t op = load_u32(record);
    if (op != kOpIoctlDone)
        return "unexpected operation, IOCTL_DONE expected";
    if (length < kOpSize + 4)
        return "IOCTL_DONE without a result";
    const uint32_t result = load_u32(record + kOpSize);
    // Only 0 and 1 pass. The output pointer points into the caller's record and is valid only
    // while that buffer is.
    if (result > 1)
        return "IOCTL_DONE result other than 0 or 1";
    reply->result = result;
    reply->output = record + kOpSize + 4;
    reply->output_length = length - kOpSize - 4;
    return nullptr;
}

reject_reason parse_symlink_list(const uint8_t *output, size_t length, symlink_list *list) {
    if (length < 4)
        return "modem list without a count";
    if (length > kListOutputMax)
        return "modem list longer than 30720 bytes";
    list->count = load_u32(output);
    list->names.clear();
    list->bad_entries = 0;
    // A count of 0 or above 128 is not an error. It comes back with no names, so the caller adds
    // nothing.
    if (list->count < 1 || list->count > kListMaxCount)
        return nullptr; // reported as it is; the caller adds nothing
    // Entries start 8 bytes in and take 24 bytes each, so a count of 128 needs 8 + 3072 bytes. The
    // count is at most 128 here, so the product cannot overflow.
    if (kListEntriesOffset + list->count * kListEntrySize > length)
        return "modem list shorter than its count";
    for (uint32_t i = 0; i < list->count; ++i) {
        const char *entry =
            reinterpret_cast<const char *>(output + kListEntriesOffset + i * kListEntrySize);
        // An entry that fills all 24 bytes has no NUL. It is counted as bad rather than read past.
        const size_t n = strnlen(entry, kListEntrySize);
        if (n == kListEntrySize || !valid_symlink_name(entry, n)) {
            ++list->bad_entries;
            continue;
        }
        list->names.emplace_back(entry, n);
    }
    return nullptr;
}

long recv_record(int fd, uint32_t *op, uint8_t *body, size_t capacity) {
    uint8_t head[kOpSize];
    // The op lands in head and the body goes straight into the caller's buffer.
    iovec iov[2] = {{head, sizeof head}, {body, capacity}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return kRecvError;
    if (n == 0)
        return kRecvClosed;
    // MSG_TRUNC means the record was longer than 4 + capacity and the rest was dropped by the
    // socket. Such a record is refused rather than used in part.
    if ((msg.msg_flags & MSG_TRUNC) || n < static_cast<ssize_t>(kOpSize))
        return kRecvInvalid;
    *op = load_u32(head);
    // Returns the body length only. For example, a record of 4 + 10 bytes returns 10.
    return static_cast<long>(n - static_cast<ssize_t>(kOpSize));
}

ioctl_status ioctl_on(int fd, uint32_t code, uint8_t *out, size_t capacity, size_t *out_length,
                      uint32_t *result, int timeout_ms, stop_signal *cancel, const char *log_name) {
    // The outputs are cleared first, so every early return leaves them at 0.
    if (out_length)
        *out_length = 0;
    if (result)
        *result = 0;
    uint8_t body[4];
    store_u32(body, code);
    if (!send_record(fd, kOpIoctl, body, sizeof body))
        return ioctl_status::io_error;

    const int ready = wait_readable(fd, timeout_ms, cancel);
    if (ready < 0)
        return ioctl_status::io_error;
    if (ready == 0)
        return ioctl_status::timeout;

    // One buffer holds the largest possible reply. Allocation failure becomes io_error rather than
    // an exception.
    std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[kMaxRecord]);
    if (!record)
        return ioctl_status::io_error;
    iovec iov{record.get(), kMaxRecord};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return ioctl_status::io_error;
    if (n == 0)
        return ioctl_status::closed;
    ioctl_reply reply;
    // A truncated reply is refused with the same reason parse_ioctl_done gives for an overlong
    // record.
    reject_reason why = (msg.msg_flags & MSG_TRUNC) ? "record longer than 4 + 32768 bytes"
                                                    : parse_ioctl_done(record.get(), n, &reply);
    if (why) {
        SDK_LOGN(log_name, LAPI_LOG_ERROR, " driver record refused (%s), connection closed\n", why);
        // shutdown leaves the descriptor open for the caller to close, while ending the connection
        // in both directions.
        shutdown(fd, SHUT_RDWR);
        return ioctl_status::rejected;
    }
    if (result)
        *result = reply.result;
    // Result 0 is reported as failed, with *result already set and the output left alone.
    if (reply.result != 1)
        return ioctl_status::failed;
    // The copy is cut to capacity, but *out_length reports the driver's full length. For example,
    // 40 bytes of output with capacity 28 copies 28 and reports 40.
    const size_t copy = reply.output_length < capacity ? reply.output_length : capacity;
    if (copy)
        std::memcpy(out, reply.output, copy);
    if (out_length)
        *out_length = reply.output_length;
    return ioctl_status::ok;
}

ioctl_status ioctl_exchange(const char *name, uint32_t code, uint8_t *out, size_t capacity,
                            size_t *out_length, uint32_t *result, int timeout_ms,
                            const char *log_name) {
    // Each call opens a connection of its own and passes no cancel request, so only timeout_ms
    // bounds the wait.
    const int fd = connect_to(name);
    if (fd < 0)
        return ioctl_status::io_error;
    const ioctl_status s =
        ioctl_on(fd, code, out, capacity, out_length, result, timeout_ms, nullptr, log_name);
    close(fd);
    return s;
}

} // namespace mk::drv
