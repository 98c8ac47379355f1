// The modem driver as a process on the other end of Unix SEQPACKET sockets: where its
// sockets live, how records are framed, and the checks every record from it must pass
// before the SDK looks at its contents.
#pragma once

#include "stop_signal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mk::drv {

constexpr uint32_t kOpOpenIo = 1;
constexpr uint32_t kOpData = 2;
constexpr uint32_t kOpIoctl = 3;
constexpr uint32_t kOpIoctlDone = 4;

constexpr size_t kOpSize = 4;
constexpr size_t kMaxBody = 32768;
constexpr size_t kMaxRecord = kOpSize + kMaxBody;

constexpr uint32_t kIoctlSymlinkList = 0x222058;
constexpr uint32_t kIoctlDetachWait = 0x22204C;
constexpr uint32_t kIoctlStatistics = 0x222050;

constexpr size_t kListOutputMax = 30720;
constexpr size_t kListEntriesOffset = 8;
constexpr size_t kListEntrySize = 24;
constexpr int kListMaxCount = 128;
constexpr size_t kMaxSymlinkLen = 19;
constexpr size_t kStatisticsSize = 28;
constexpr size_t kDetachAnswerSize = 4;

constexpr const char *kControlName = "kvxlte";

// D: $KVXLTE_DIR when set and not empty, else $XDG_RUNTIME_DIR/kvxlte, else /run/kvxlte.
std::string driver_dir();

// A symbolic-link name the SDK is willing to turn into a path below D: 1 to 19 printable
// characters, no '/', not "." or "..".
bool valid_symlink_name(const char *name, size_t length);

// Connects to D/name. Returns the socket, or -1 with errno set.
int connect_to(const char *name);

// Sends one record {op, body} without copying the body. False when it could not be sent
// whole (errno set).
bool send_record(int fd, uint32_t op, const void *body, size_t length);
// The same for a body that follows kOpSize writable bytes at `record`: the operation is
// written there and the record goes out as one piece.
bool send_record_in_place(int fd, uint32_t op, uint8_t *record, size_t body_length);
// Sends n such records of one length with as few system calls as the socket allows (each
// stays a record of its own). Returns how many went out whole (errno set when fewer).
size_t send_records_in_place(int fd, uint32_t op, uint8_t *const *records, size_t body_length,
                             size_t n);

// ---- Validation of records from the driver (pure; no I/O) ----

// Why a record was refused, for the log line; null when it is acceptable.
using reject_reason = const char *;

struct ioctl_reply {
    uint32_t result = 0;
    const uint8_t *output = nullptr; // into the record
    size_t output_length = 0;
};
// An IOCTL_DONE record (op included): result 0 or 1, at most 4 + 32768 bytes in all.
reject_reason parse_ioctl_done(const uint8_t *record, size_t length, ioctl_reply *reply);

// The output of the symbolic-link list. `count` is the 32-bit count as the driver wrote
// it; when it is 1..128 the entries it announces must fit in the output, and `names`
// receives the valid ones in order (an entry that is not a valid name is skipped and
// counted in `bad_entries`).
struct symlink_list {
    uint32_t count = 0;
    std::vector<std::string> names;
    int bad_entries = 0;
};
reject_reason parse_symlink_list(const uint8_t *output, size_t length, symlink_list *list);

// ---- Exchanges ----

enum class ioctl_status { ok, failed, closed, timeout, rejected, io_error };

// Sends IOCTL {code} on `fd` and waits up to timeout_ms for its IOCTL_DONE. The output is
// copied to `out` (cut to `capacity`). A refused record shuts the connection down with a
// log line under `log_name`. `cancel`, when given, ends the wait at once when it is
// requested (reported as a timeout). timeout_ms < 0 waits without limit.
ioctl_status ioctl_on(int fd, uint32_t code, uint8_t *out, size_t capacity, size_t *out_length,
                      uint32_t *result, int timeout_ms, stop_signal *cancel, const char *log_name);

// One control code on a connection of its own to D/name, closed afterwards.
ioctl_status ioctl_exchange(const char *name, uint32_t code, uint8_t *out, size_t capacity,
                            size_t *out_length, uint32_t *result, int timeout_ms,
                            const char *log_name);

// Receives one record: the op into `op` and the body straight into `body` (no copy).
// Returns the body length (0 and up), or one of the kRecv values below.
constexpr long kRecvError = -1;   // errno tells
constexpr long kRecvInvalid = -2; // shorter than the op, or longer than 4 + capacity
constexpr long kRecvClosed = -3;  // the peer closed the connection
long recv_record(int fd, uint32_t *op, uint8_t *body, size_t capacity);

} // namespace mk::drv
