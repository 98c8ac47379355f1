/*
 * Implements the simulator fixture and the raw client of the driver protocol. SimFixture builds
 * its driver folder inside a fresh temporary root and puts it in the options before the simulator
 * is constructed. It may point KVXLTE_DIR at that folder, then starts the simulator. Its
 * destructor undoes these steps in reverse order. RawConn frames each record as a 4-byte
 * little-endian op followed by the body, over a SOCK_SEQPACKET Unix socket, so one send or one
 * recv moves exactly one record. send_ioctl and send_hci put their own little-endian headers
 * inside the body and pass it through send, and u16_at and u32_at read the same byte order back.
 */
#include "sim_fixture.h"

#include "test_env.h"

#ifdef MK_HAVE_SIM

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace simtest {

// The previous KVXLTE_DIR is saved before it is overwritten, so that the destructor can put it
// back, or unset it when there was none.
SimFixture::SimFixture(modemsim::Options options, bool set_env) {
    root_ = mk::test::make_temp_dir("sim");
    dir_ = root_ + "/kvxlte";
    options.driver_dir = dir_;
    sim_ = std::make_unique<modemsim::Simulator>(options);
    if (set_env) {
        if (const char *old = std::getenv("KVXLTE_DIR"))
            old_env_ = old;
        ::setenv("KVXLTE_DIR", dir_.c_str(), 1);
        set_env_ = true;
    }
    // start() is only attempted when the temporary root exists, so started_ is false either when
    // there is no folder or when the simulator fails to start.
    started_ = !root_.empty() && sim_->start();
}

// The simulator is stopped and destroyed before its folder is deleted. remove_all takes an
// error_code, so a failed removal cannot throw out of the destructor.
SimFixture::~SimFixture() {
    sim_->stop();
    sim_.reset();
    if (set_env_) {
        if (old_env_)
            ::setenv("KVXLTE_DIR", old_env_->c_str(), 1);
        else
            ::unsetenv("KVXLTE_DIR");
    }
    std::error_code ec;
    if (!root_.empty())
        std::filesystem::remove_all(root_, ec);
}

// Only the name is set; every other field of the ModemConfig keeps its default.
bool SimFixture::plug(const std::string &name) {
    modemsim::ModemConfig c;
    c.name = name;
    return sim_->plug(c);
}

// TAP links are off here; a test that wants them passes its own options with make_taps set.
modemsim::Options SimFixture::default_options() {
    modemsim::Options o;
    o.make_taps = false;
    return o;
}

// The path and its terminating NUL must fit in sun_path. A longer path, or a failed socket or
// connect, leaves fd_ at -1, so connected() reports false.
RawConn::RawConn(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        close();
}

RawConn::~RawConn() {
    close();
}

// The source is left at -1, so only the new object closes the descriptor.
RawConn::RawConn(RawConn &&other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

void RawConn::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE. A
// partial send also counts as failure.
bool RawConn::send_raw(const modemsim::Bytes &bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
}

// The op goes first, least significant byte first: op 0x01020304 becomes 04 03 02 01, followed by
// the body bytes.
bool RawConn::send(std::uint32_t op, const modemsim::Bytes &body) {
    modemsim::Bytes b;
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(op >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    return send_raw(b);
}

// The body of an ioctl record is only the 4-byte little-endian code.
bool RawConn::send_ioctl(std::uint32_t code) {
    modemsim::Bytes body;
    for (int i = 0; i < 4; ++i)
        body.push_back(static_cast<std::uint8_t>(code >> (8 * i)));
    return send(modemsim::kOpIoctl, body);
}

// The data body is a 2-byte little-endian code, then a 2-byte little-endian payload length, then
// the payload. For example, a 300-byte payload gives the length bytes 2c 01.
bool RawConn::send_hci(std::uint16_t code, const modemsim::Bytes &payload) {
    modemsim::Bytes b{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                      static_cast<std::uint8_t>(payload.size()),
                      static_cast<std::uint8_t>(payload.size() >> 8)};
    b.insert(b.end(), payload.begin(), payload.end());
    return send(modemsim::kOpData, b);
}

// A default Result is Timeout, which is returned when poll times out or fails. A recv of zero
// bytes or an error means the peer closed. The buffer has room for the op, the largest body and
// some slack.
RawConn::Result RawConn::recv(std::chrono::milliseconds timeout) {
    Result r;
    if (fd_ < 0) {
        r.status = Status::Closed;
        return r;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return r;
    modemsim::Bytes buf(4 + modemsim::kMaxRecordBody + 16);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) {
        r.status = Status::Closed;
        return r;
    }
    buf.resize(static_cast<std::size_t>(n));
    r.status = Status::Record;
    r.record = std::move(buf);
    return r;
}

// Reads and discards queued records until a close is seen. The remaining time is recomputed on
// each round, so the whole wait stays within timeout. A quiet period, seen as Timeout, means the
// peer is still open.
bool RawConn::closed_by_peer(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const Result r = recv(left);
        if (r.status == Status::Closed)
            return true;
        if (r.status == Status::Timeout)
            return false;
    }
}

// A record shorter than the 4-byte op gives op 0 and an empty body instead of throwing.
std::uint32_t RawConn::Result::op() const {
    return record.size() >= 4 ? u32_at(record, 0) : 0;
}

modemsim::Bytes RawConn::Result::body() const {
    return record.size() >= 4 ? modemsim::Bytes(record.begin() + 4, record.end())
                              : modemsim::Bytes{};
}

// unshare moves only the calling thread. Loopback in a new namespace starts down, so its flags are
// read, IFF_UP is OR-ed in, and the flags are written back. The comma expression changes the flags
// only after the read has succeeded. If lo cannot be brought up, the thread stays in the new
// namespace and false is returned.
bool enter_private_netns(std::string &why) {
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP),
                     ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (s >= 0)
        ::close(s);
    if (!up)
        why = "cannot bring up lo in the new namespace";
    return up;
}

// The low byte comes first: bytes 34 12 at off give 0x1234. at() throws std::out_of_range when off
// + 1 is past the end.
std::uint16_t u16_at(const modemsim::Bytes &b, std::size_t off) {
    return static_cast<std::uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

// Two 16-bit halves, the lower one first: bytes 78 56 34 12 give 0x12345678.
std::uint32_t u32_at(const modemsim::Bytes &b, std::size_t off) {
    return static_cast<std::uint32_t>(u16_at(b, off)) |
           (static_cast<std::uint32_t>(u16_at(b, off + 2)) << 16);
}

} // namespace simtest

#endif // MK_HAVE_SIM
