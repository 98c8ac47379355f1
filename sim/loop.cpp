// The poll thread: accepts connections, reads records, runs the firmware, plays the
// network on the TAP links, fires delayed answers and serves the control channel.
#include "simulator_impl.h"
#include "wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace modemsim {

using detail::ConnKind;

namespace {

// Tells the dispatcher which handler owns each pollfd. fds and slots are filled side by side, so
// entry i of one matches entry i of the other.
enum class Slot { Wake, Control, ModemListen, Conn, Tap, CtlListen, Ctl };

struct PollSlot {
    Slot kind;
    std::uint64_t id; // modem or connection id; the fd for the control channel
};

// Names for log lines; unknown values appear as their number.
std::string op_name(std::uint32_t op) {
    switch (op) {
    case kOpOpenIo:
        return "OPEN_IO";
    case kOpData:
        return "DATA";
    case kOpIoctl:
        return "IOCTL";
    case kOpIoctlDone:
        return "IOCTL_DONE";
    default:
        return "op " + std::to_string(op);
    }
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Per-wake caps on TAP frames and socket records, so that one busy source cannot hold the lock
// while the others wait.
constexpr int kMaxFramesPerWake = 64;
constexpr int kMaxRecordsPerWake = 64;
// kLoopbackData packets on an I/O connection bypass the firmware in on_record. kLoopbackStart is
// answered by the firmware and then starts pump_loopback.
constexpr std::uint16_t kLoopbackData = 0x3303;
constexpr std::uint16_t kLoopbackStart = 0x3302;

} // namespace

// Uses the modem's configured name while that modem still exists; otherwise the label follows the
// connection's kind.
std::string Simulator::Impl::conn_label(const detail::Conn &c) const {
    if (c.modem) {
        auto it = modems.find(c.modem);
        if (it != modems.end())
            return "[" + it->second.cfg.name + "]";
    }
    return c.kind == ConnKind::Control ? "[kvxlte]" : "[conn]";
}

// Each turn rebuilds the poll set under mu, polls without the lock, then takes the lock again to
// fire timers and dispatch ready descriptors. Control lines are only collected during dispatch and
// run after the lock is released. stopping is checked both before and after poll. The wake
// descriptor is always in the set, so writing to it ends a waiting poll.
void Simulator::Impl::run_loop() {
    std::vector<pollfd> fds;
    std::vector<PollSlot> slots;
    std::vector<std::pair<int, std::string>> lines;
    for (;;) {
        fds.clear();
        slots.clear();
        int timeout = -1;
        {
            std::lock_guard<std::mutex> g(mu);
            if (stopping)
                return;
            auto add = [&](int fd, short events, Slot kind, std::uint64_t id) {
                fds.push_back(pollfd{fd, events, 0});
                slots.push_back(PollSlot{kind, id});
            };
            add(wake_fd, POLLIN, Slot::Wake, 0);
            add(control_fd, POLLIN, Slot::Control, 0);
            for (const auto &[id, m] : modems) {
                add(m.listen_fd, POLLIN, Slot::ModemListen, id);
                if (m.tap)
                    add(m.tap->fd(), POLLIN, Slot::Tap, id);
            }
            // POLLOUT is asked for only while records are queued, so an idle, writable socket does
            // not wake the loop on every turn.
            for (const auto &[id, c] : conns)
                add(c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), Slot::Conn,
                    id);
            if (ctl_fd >= 0)
                add(ctl_fd, POLLIN, Slot::CtlListen, 0);
            for (const auto &[fd, c] : ctl_conns)
                add(fd, POLLIN, Slot::Ctl, static_cast<std::uint64_t>(fd));
            // timers is a min-heap on due time. The timeout is the time to the earliest timer plus
            // 1 ms, clamped at 0, because the cast truncates. For example, 2.4 ms left becomes 2
            // and then 3, so poll does not return just before the deadline with nothing due.
            if (!timers.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    timers.front().due - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<long long>(0, left.count() + 1));
            }
        }
        // With EINTR, n stays negative and the dispatch loop is skipped, so that turn only fires
        // timers. Any other error ends the thread.
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            log(std::string("poll: ") + std::strerror(errno));
            return;
        }
        lines.clear();
        {
            std::lock_guard<std::mutex> g(mu);
            if (stopping)
                return;
            // Timers fire on every wake, before any descriptor handler runs, whether or not poll
            // timed out.
            fire_timers();
            for (std::size_t i = 0; n > 0 && i < fds.size(); ++i) {
                const short ev = fds[i].revents;
                if (!ev)
                    continue;
                const PollSlot &s = slots[i];
                switch (s.kind) {
                case Slot::Wake: {
                    // Reading the 8-byte counter clears the descriptor's readable state.
                    std::uint64_t v;
                    [[maybe_unused]] ssize_t r = ::read(wake_fd, &v, sizeof v);
                    break;
                }
                case Slot::Control:
                    on_control_accept();
                    break;
                case Slot::ModemListen:
                    on_modem_accept(s.id);
                    break;
                case Slot::Conn:
                    // Queued writes are flushed first. The read handler also runs on hang-up or
                    // error, so recvmmsg finds the close.
                    if (ev & POLLOUT)
                        on_conn_writable(s.id);
                    if (ev & (POLLIN | POLLHUP | POLLERR))
                        on_conn_readable(s.id);
                    break;
                case Slot::Tap:
                    on_tap_readable(s.id);
                    break;
                case Slot::CtlListen:
                    ctl_accept();
                    break;
                case Slot::Ctl:
                    ctl_read(static_cast<int>(s.id), lines);
                    break;
                }
            }
        }
        // Commands take the lock themselves.
        for (const auto &[fd, line] : lines) {
            const std::string reply = self.command(line) + "\n";
            // The send never blocks; if it fails, the reply is lost.
            if (ctl_conns.count(fd)) [[maybe_unused]]
                ssize_t w = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
}

// Pops every timer already due, earliest first. A timer with an action runs it; otherwise its
// bytes go to its modem through deliver. later turns the std heap into a min-heap and must match
// the comparator used when pushing in on_io_record.
void Simulator::Impl::fire_timers() {
    const auto now = std::chrono::steady_clock::now();
    auto later = [](const detail::Timer &a, const detail::Timer &b) { return a > b; };
    while (!timers.empty() && timers.front().due <= now) {
        std::pop_heap(timers.begin(), timers.end(), later);
        detail::Timer t = std::move(timers.back());
        timers.pop_back();
        if (t.action)
            t.action();
        else
            deliver(t.modem, t.data);
    }
}

void Simulator::Impl::on_control_accept() {
    // A failed accept is ignored. The socket is non-blocking, so reads and writes on it never
    // stall the loop.
    const int fd = ::accept4(control_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    detail::Conn c;
    c.fd = fd;
    c.kind = ConnKind::Control;
    conns.emplace(next_id++, std::move(c));
}

// A connection to a modem's socket starts as ModemFresh and becomes ModemIo only after OPEN_IO.
void Simulator::Impl::on_modem_accept(std::uint64_t modem_id) {
    auto it = modems.find(modem_id);
    if (it == modems.end())
        return;
    const int fd = ::accept4(it->second.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    detail::Conn c;
    c.fd = fd;
    c.kind = ConnKind::ModemFresh;
    c.modem = modem_id;
    conns.emplace(next_id++, std::move(c));
}

// Sends queued records in order and stops at the first failure, leaving the rest for the next
// POLLOUT. Only an I/O connection whose queue has drained resumes the loopback pump.
void Simulator::Impl::on_conn_writable(std::uint64_t conn_id) {
    auto it = conns.find(conn_id);
    if (it == conns.end())
        return;
    detail::Conn &c = it->second;
    while (!c.out.empty()) {
        const Bytes &rec = c.out.front();
        const ssize_t n = ::send(c.fd, rec.data(), rec.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return; // full again, or broken: the read side will tell
        c.out.pop_front();
    }
    if (c.kind == ConnKind::ModemIo)
        pump_loopback(c.modem);
}

void Simulator::Impl::on_conn_readable(std::uint64_t conn_id) {
    // A bounded number of records per wake, so one busy host cannot starve the others; read
    // several per call, so that a burst (the loopback test) pays neither a poll round nor a
    // system call per record.
    for (int taken = 0; taken < kMaxRecordsPerWake;) {
        // The connection is looked up again on each round because on_record can close it.
        auto it = conns.find(conn_id);
        if (it == conns.end())
            return;
        // One recvmmsg fills up to kRecordsPerRead buffers in rx_bufs, one record per message, so
        // record boundaries come from the socket.
        mmsghdr msgs[kRecordsPerRead];
        iovec iov[kRecordsPerRead];
        for (int i = 0; i < kRecordsPerRead; ++i) {
            iov[i] = {rx_bufs[i].data(), rx_bufs[i].size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(it->second.fd, msgs, kRecordsPerRead, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            close_conn(conn_id);
            return;
        }
        // A result of 0, or a zero-length message, means the peer closed.
        if (got == 0) {
            close_conn(conn_id); // the host closed it
            return;
        }
        for (int i = 0; i < got; ++i) {
            const std::size_t n = msgs[i].msg_len;
            if (n == 0) {
                close_conn(conn_id); // the host closed it
                return;
            }
            // MSG_TRUNC means the record did not fit its buffer. An oversized record closes the
            // connection instead of being handled in part.
            if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) || n > 4 + kMaxRecordBody) {
                reject(conn_id,
                       "record of more than " + std::to_string(4 + kMaxRecordBody) + " bytes");
                return;
            }
            on_record(conn_id, rx_bufs[i].data(), n);
            if (!conns.count(conn_id))
                return;
        }
        // A short batch means the socket is drained; full batches keep the loop reading until
        // kMaxRecordsPerWake is reached.
        if (got < kRecordsPerRead)
            return; // drained
        taken += got;
    }
}

// Does nothing if the connection is already gone; otherwise it counts the error in protocol_errors
// and logs it before closing.
void Simulator::Impl::reject(std::uint64_t conn_id, const std::string &why) {
    auto it = conns.find(conn_id);
    if (it == conns.end())
        return;
    ++protocol_errors;
    log(conn_label(it->second) + " closing connection: " + why);
    close_conn(conn_id);
}

// A record is a u32 operation followed by the body, and an operation outside
// kOpOpenIo..kOpIoctlDone closes the connection. Loopback DATA whose HCI length exactly matches is
// handled first, without copying the body and without the firmware.
void Simulator::Impl::on_record(std::uint64_t conn_id, const std::uint8_t *rec, std::size_t size) {
    if (size < 4) {
        reject(conn_id, "record of " + std::to_string(size) + " bytes has no operation");
        return;
    }
    const std::uint32_t op = detail::get_u32(rec);
    if (op < kOpOpenIo || op > kOpIoctlDone) {
        reject(conn_id, "unknown operation " + std::to_string(op));
        return;
    }
    detail::Conn &c = conns.at(conn_id);
    if (op == kOpData && c.kind == ConnKind::ModemIo && size >= 8 &&
        detail::get_u16(rec + 4) == kLoopbackData && size - 8 == detail::get_u16(rec + 6)) {
        on_loopback_data(conn_id, rec + 4, size - 4);
        return;
    }
    const Bytes body(rec + 4, rec + size);
    switch (c.kind) {
    case ConnKind::Control:
        on_control_record(conn_id, op, body);
        break;
    case ConnKind::ModemFresh:
        on_modem_fresh_record(conn_id, op, body);
        break;
    case ConnKind::ModemIo:
        on_io_record(conn_id, op, body);
        break;
    // A connection carries one control code; once it is DetachWait or Answered, any further record
    // closes it.
    case ConnKind::DetachWait:
    case ConnKind::Answered:
        reject(conn_id, op_name(op) + " after the control code; one per connection");
        break;
    }
}

void Simulator::Impl::on_control_record(std::uint64_t conn_id, std::uint32_t op,
                                        const Bytes &body) {
    // The control device takes only an IOCTL with a code. Every code is kept in control_log,
    // trimmed to the latest 4096, and any code but the list gets result 0.
    if (op != kOpIoctl || body.size() < 4) {
        reject(conn_id, op_name(op) + " on the control device");
        return;
    }
    const std::uint32_t code = detail::get_u32(body.data());
    control_log.push_back({code, std::chrono::steady_clock::now()});
    if (control_log.size() > 4096)
        control_log.pop_front();
    if (code == kIoctlListModems && body.size() != 4) {
        reject(conn_id, "control code " + hex32(code) + " with input bytes");
        return;
    }
    // Marked Answered before replying, so any later record on this connection is rejected.
    conns.at(conn_id).kind = ConnKind::Answered;
    Bytes out;
    if (code != kIoctlListModems) {
        log("[kvxlte] <- IOCTL " + hex32(code) + ": unknown, result 0");
        detail::put_u32(out, 0);
        send_record(conn_id, kOpIoctlDone, out);
        return;
    }
    if (list_fails) {
        log("[kvxlte] <- IOCTL " + hex32(code) + ": list fails (scripted), result 0");
        detail::put_u32(out, 0);
        send_record(conn_id, kOpIoctlDone, out);
        return;
    }
    // The output is a header of kListEntriesOffset bytes, then fixed-size zero-filled entries,
    // each holding one modem name. Entries are added until one more would pass kListOutputMax.
    // list_count, when set, replaces the count that is reported, whatever the entries.
    Bytes list(kListEntriesOffset, 0);
    std::uint32_t count = 0;
    for (const auto &[id, m] : modems) {
        if (list.size() + kListEntrySize > kListOutputMax)
            break;
        Bytes entry(kListEntrySize, 0);
        std::memcpy(entry.data(), m.cfg.name.data(), m.cfg.name.size());
        detail::put_bytes(list, entry);
        ++count;
    }
    const std::uint32_t reported = list_count.value_or(count);
    // The count goes into the first four bytes, little-endian; a count of 2 becomes {2, 0, 0, 0}.
    // The reply is result 1, then the list.
    for (int i = 0; i < 4; ++i)
        list[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reported >> (8 * i));
    log("[kvxlte] <- IOCTL " + hex32(code) + ": " + std::to_string(count) + " modem(s), count " +
        std::to_string(reported));
    detail::put_u32(out, 1);
    detail::put_bytes(out, list);
    send_record(conn_id, kOpIoctlDone, out);
}

// Before OPEN_IO, a connection may send one empty OPEN_IO or one IOCTL. A second OPEN_IO while the
// modem already has an I/O connection is closed through close_conn, not reject, so it is not
// counted as a protocol error.
void Simulator::Impl::on_modem_fresh_record(std::uint64_t conn_id, std::uint32_t op,
                                            const Bytes &body) {
    detail::Conn &c = conns.at(conn_id);
    detail::Modem &m = modems.at(c.modem);
    const std::string who = "[" + m.cfg.name + "]";
    if (op == kOpOpenIo) {
        if (!body.empty()) {
            reject(conn_id, "OPEN_IO with a body");
            return;
        }
        if (m.io_conn) {
            log(who + " <- OPEN_IO refused: the I/O connection is already open");
            close_conn(conn_id);
            return;
        }
        log(who + " <- OPEN_IO");
        c.kind = ConnKind::ModemIo;
        m.io_conn = conn_id;
        cv.notify_all();
        return;
    }
    if (op != kOpIoctl || body.size() < 4) {
        reject(conn_id, op_name(op) + " before OPEN_IO");
        return;
    }
    const std::uint32_t code = detail::get_u32(body.data());
    const bool known = code == kIoctlDetachWait || code == kIoctlStatistics;
    if (known && body.size() != 4) {
        reject(conn_id, "control code " + hex32(code) + " with input bytes");
        return;
    }
    Bytes out;
    // A detach wait gets no reply here; the connection stays in DetachWait.
    if (code == kIoctlDetachWait) {
        log(who + " <- IOCTL " + hex32(code) + ": detach wait");
        c.kind = ConnKind::DetachWait;
        cv.notify_all();
        return;
    }
    c.kind = ConnKind::Answered;
    // The statistics reply is result 1, then seven u32 counters in this order.
    if (code == kIoctlStatistics) {
        const Counters k = statistics_locked(m);
        detail::put_u32(out, 1);
        for (std::uint32_t v : {k.tx_packets, k.rx_packets, k.tx_bytes, k.rx_bytes, k.tx_drops,
                                k.rx_drops, k.seventh})
            detail::put_u32(out, v);
        log(who + " <- IOCTL " + hex32(code) + ": statistics");
    } else {
        detail::put_u32(out, 0);
        log(who + " <- IOCTL " + hex32(code) + ": unknown, result 0");
    }
    send_record(conn_id, kOpIoctlDone, out);
}

void Simulator::Impl::on_io_record(std::uint64_t conn_id, std::uint32_t op, const Bytes &body) {
    detail::Conn &c = conns.at(conn_id);
    const std::uint64_t modem_id = c.modem;
    detail::Modem &m = modems.at(modem_id);
    if (op != kOpData) {
        reject(conn_id, op_name(op) + " on the I/O connection");
        return;
    }
    // The body must be exactly one HCI packet: a u16 code, a u16 length, then that many bytes.
    if (body.size() < 4 || body.size() != 4u + detail::get_u16(body.data() + 2)) {
        reject(conn_id,
               "DATA of " + std::to_string(body.size()) + " bytes is not exactly one HCI packet");
        return;
    }
    const std::uint16_t code = detail::get_u16(body.data());
    // The request log keeps only the latest 4096 requests.
    m.requests.push_back({Request{code, body, std::chrono::steady_clock::now()}, false});
    if (m.requests.size() > 4096)
        m.requests.pop_front();
    cv.notify_all();

    // logging() is read once, so the note is built only when it will be written.
    const bool logged = logging();
    const detail::Answer a = detail::answer_request(m.cfg, m.fw, m.behaviours, body, logged);
    if (logged) {
        char head[64];
        std::snprintf(head, sizeof head, " <- DATA hci=0x%04X len=%zu", code, body.size() - 4);
        log("[" + m.cfg.name + "]" + head + (a.note.empty() ? "" : ": " + a.note));
    }
    const auto now = std::chrono::steady_clock::now();
    auto later = [](const detail::Timer &x, const detail::Timer &y) { return x > y; };
    // Outputs with no delay are delivered at once, in order. Later ones go onto the timer heap
    // with their due time.
    for (const detail::Output &o : a.outputs) {
        if (o.delay.count() <= 0) {
            deliver(modem_id, o.bytes);
            continue;
        }
        timers.push_back(detail::Timer{now + o.delay, timer_seq++, modem_id, o.bytes, {}});
        std::push_heap(timers.begin(), timers.end(), later);
    }
    // The pump starts after the immediate outputs have been delivered, so those answers go out
    // before any loopback data.
    if (code == kLoopbackStart)
        pump_loopback(modem_id);
    after_answer(modem_id, a);
}

// Reads up to kMaxFramesPerWake frames and stops at the first empty read. Each host frame counts
// as tx. Each network reply counts as rx when written, or as rx_drops when the write fails. The
// frame then goes to on_ipv6_frame.
void Simulator::Impl::on_tap_readable(std::uint64_t modem_id) {
    auto it = modems.find(modem_id);
    if (it == modems.end() || !it->second.tap)
        return;
    detail::Modem &m = it->second;
    for (int i = 0; i < kMaxFramesPerWake; ++i) {
        const Bytes frame = m.tap->read_frame();
        if (frame.empty())
            return;
        ++m.traffic.tx_packets;
        m.traffic.tx_bytes += static_cast<std::uint32_t>(frame.size());
        for (const Bytes &reply :
             detail::network_replies(frame, m.network_mac, {m.cfg.attach, m.cfg.pdn})) {
            if (m.tap->write_frame(reply)) {
                ++m.traffic.rx_packets;
                m.traffic.rx_bytes += static_cast<std::uint32_t>(reply.size());
            } else {
                ++m.traffic.rx_drops;
            }
        }
        on_ipv6_frame(modem_id, frame);
    }
}

void Simulator::Impl::ctl_accept() {
    // The accepted socket is blocking, but ctl_read reads it with MSG_DONTWAIT.
    const int fd = ::accept4(ctl_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        ctl_conns[fd].fd = fd;
}

// Adds the bytes to the client's buffer and splits out each line ending in '\n', dropping a
// trailing '\r'; an unfinished tail stays buffered. The client is closed on end of file, on an
// error other than EAGAIN or EINTR, or when over 1 MiB is already buffered before this read.
void Simulator::Impl::ctl_read(int fd, std::vector<std::pair<int, std::string>> &lines) {
    auto it = ctl_conns.find(fd);
    if (it == ctl_conns.end())
        return;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0 || it->second.in.size() > 1 << 20) {
        ::close(fd);
        ctl_conns.erase(it);
        return;
    }
    it->second.in.append(buf, static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = it->second.in.find('\n')) != std::string::npos) {
        std::string line = it->second.in.substr(0, pos);
        it->second.in.erase(0, pos + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.emplace_back(fd, std::move(line));
    }
}

} // namespace modemsim
