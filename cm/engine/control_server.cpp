/*
 * Serves the engine's control socket: a TCP listener bound to the loopback address, and one poll
 * thread that accepts connections, assembles each connection's frames, runs each command against
 * the engine and appends replies to that connection's unsent buffer. Open sets up the listener, an
 * eventfd that wakes the poll, and a download report sink on the engine, then starts the thread;
 * Close undoes these and waits for the thread to end. Download progress arrives on another thread
 * through QueueReport, which stores frames under reports_lock_ and wakes the poll. The server
 * thread then moves those frames into the requesting connection's buffer. conns_ is touched only
 * by the server thread, or by Close once that thread has joined.
 */
#include "control_server.h"

#include "cm_log.h"
#include "engine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cm {

using namespace control;

namespace {

// How long one pass waits when nothing happens: the longest a stop flag set without Close
// goes unseen.
constexpr int kPollMs = 100;
constexpr size_t kReadChunk = 4096;

std::string errno_text(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

ControlServer::ControlServer(CLteCmMgr &engine, ControlServerOptions options)
    : engine_(engine), options_(std::move(options)) {}

ControlServer::~ControlServer() {
    Close();
}

bool ControlServer::Open(std::string *why) {
    // Shared failure path: it records the reason, closes the listening socket if one was made and
    // leaves listen_fd_ at -1, so a failed Open can be called again.
    auto fail = [&](const char *what) {
        if (why != nullptr)
            *why = errno_text(what);
        if (listen_fd_ >= 0)
            close(listen_fd_);
        listen_fd_ = -1;
        return false;
    };
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return fail("socket");
    const int one = 1;
    // SO_REUSEADDR lets a restarted program bind the same port while sockets from the previous run
    // linger in TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.port);
    // Only this machine may reset the modem or load its firmware.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return fail("bind 127.0.0.1");
    if (listen(listen_fd_, 5) != 0)
        return fail("listen");
    socklen_t len = sizeof addr;
    // With options_.port 0 the kernel picks a free port; getsockname reads it back so Port()
    // reports the port actually bound, not 0.
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The eventfd is polled next to the sockets; writing to it from Stop or QueueReport ends the
    // poll wait at once instead of after kPollMs.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0)
        return fail("eventfd");
    stop_flag_ = false;
    engine_.SetDownloadReportSink(
        [this](int32_t value, int image_type) { QueueReport(value, image_type); });
    if (Start(0) != 0) {
        engine_.SetDownloadReportSink(nullptr);
        errno = EAGAIN;
        return fail("thread");
    }
    return true;
}

void ControlServer::Close() {
    // The sink goes first so the download thread queues nothing more. Stop and Join come before
    // any descriptor is closed, because the server thread polls those descriptors.
    engine_.SetDownloadReportSink(nullptr);
    Stop();
    Join();
    for (auto &c : conns_)
        close(c->fd);
    conns_.clear();
    clients_ = 0;
    if (listen_fd_ >= 0)
        close(listen_fd_);
    listen_fd_ = -1;
    if (wake_fd_ >= 0)
        close(wake_fd_);
    wake_fd_ = -1;
}

void ControlServer::Stop() {
    stop_flag_ = true;
    CPThread::Stop();
    Wake();
}

void ControlServer::Wake() {
    if (wake_fd_ >= 0) {
        const uint64_t one = 1;
        // The result is ignored: if a non-blocking write is refused as EAGAIN, the counter is
        // already nonzero and poll already sees the eventfd readable.
        ssize_t n = write(wake_fd_, &one, sizeof one);
        (void)n;
    }
}

void ControlServer::Print(const std::string &line) {
    if (options_.print) {
        options_.print(line);
    } else {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
}

// ---- The server thread -------------------------------------------------------------------

void ControlServer::Run() {
    pthread_setname_np(pthread_self(), "cm-control");
    std::vector<pollfd> fds;
    while (!stop_flag_ && !StopRequested()) {
        fds.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        for (const auto &c : conns_)
            fds.push_back(
                {c->fd, static_cast<short>(POLLIN | (c->unsent.empty() ? 0 : POLLOUT)), 0});
        if (poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR)
            break;
        if (stop_flag_ || StopRequested())
            break;
        // Reading the eventfd resets its counter; otherwise it would stay readable and poll would
        // return at once on every pass.
        if (fds[0].revents & POLLIN) {
            uint64_t n;
            ssize_t r = read(wake_fd_, &n, sizeof n);
            (void)r;
        }
        // Connections first (their indices match fds from 2 on), then new ones.
        for (size_t i = conns_.size(); i-- > 0;) {
            // Walking backwards lets Drop(i) erase an entry without shifting the lower indices
            // still to be visited, so fds[i + 2] keeps matching conns_[i]. For example, with 3
            // connections, dropping index 2 leaves indices 0 and 1 still paired with fds[2] and
            // fds[3].
            const short ev = fds[i + 2].revents;
            Connection &c = *conns_[i];
            bool keep = true;
            if (ev & (POLLIN | POLLHUP | POLLERR))
                keep = ReadFrom(c);
            if (!keep)
                Drop(i);
        }
        // Accepting after the loop means the new connection, which has no entry in fds, is not
        // read in this pass.
        if (fds[1].revents & POLLIN)
            AcceptOne();
        TakeReports();
        // Every connection is flushed on each pass, not only those with POLLOUT, so replies from
        // this pass's commands and reports go out without waiting for the next poll.
        for (size_t i = conns_.size(); i-- > 0;)
            if (!Flush(*conns_[i]))
                Drop(i);
    }
}

void ControlServer::AcceptOne() {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (conns_.size() >= static_cast<size_t>(kMaxClients)) {
        // Closed at once so that the client learns it now, not after a time-out.
        close(fd);
        Log(LOG_ERROR, "LteCmInterfaceThread , too many clients (%d), connection refused\n",
            kMaxClients);
        return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    // Ids start at 1 and only grow, so a report target of 0 means none and a stale id cannot match
    // a later connection.
    c->id = next_id_++;
    conns_.push_back(std::move(c));
    clients_ = static_cast<int>(conns_.size());
    Print("LteCmInterfaceThread , Client connected!");
}

bool ControlServer::ReadFrom(Connection &c) {
    uint8_t buf[kReadChunk];
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    if (n <= 0)
        return false;
    c.reader.Feed(buf, static_cast<size_t>(n));
    Frame frame;
    while (c.reader.Next(frame))
        Execute(c, frame);
    // A client that sends commands but does not read the replies is dropped once more than
    // kMaxUnsent bytes are waiting.
    return c.unsent.size() <= kMaxUnsent;
}

bool ControlServer::Flush(Connection &c) {
    while (!c.unsent.empty()) {
        const ssize_t n = send(c.fd, c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.unsent.erase(0, static_cast<size_t>(n));
    }
    return true;
}

void ControlServer::Drop(size_t index) {
    Connection &c = *conns_[index];
    close(c.fd);
    {
        // If the dropped connection asked for the running download, the target is cleared and its
        // waiting reports are discarded. QueueReport then stops queuing, and no frame reaches a
        // later connection.
        std::lock_guard<std::mutex> g(reports_lock_);
        if (report_conn_ == c.id) {
            report_conn_ = 0;
            reports_.clear();
        }
    }
    conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(index));
    clients_ = static_cast<int>(conns_.size());
    Print("LteCmInterfaceThread , Client Disconnected!");
}

void ControlServer::Reply(Connection &c, const Frame &frame) {
    c.unsent.append(reinterpret_cast<const char *>(frame.data()), frame.size());
}

// ---- Commands ----------------------------------------------------------------------------

void ControlServer::Execute(Connection &c, const Frame &frame) {
    const int dev = engine_.m_CurDeviceIndex;
    switch (frame[2]) {
    case kStatus: {
        uint8_t status[kStatusSize];
        engine_.CopyStatus(status);
        Reply(c, MakeFrame(kStatus, std::string_view(reinterpret_cast<const char *>(status),
                                                     sizeof status)));
        break;
    }
    case kDownload: {
        {
            // The target is set before the request, so progress reported as soon as the download
            // starts already goes here. A later 'D' from another connection takes the reports
            // over.
            std::lock_guard<std::mutex> g(reports_lock_);
            report_conn_ = c.id;
        }
        // One extra byte holds the terminator, so a path that fills the whole payload is still a
        // terminated string.
        char path[kPayloadSize + 1];
        std::memcpy(path, frame.data() + kPayloadOffset, kPayloadSize);
        path[kPayloadSize] = '\0';
        const int result = engine_.FwDownloadRequest(path);
        if (result != 0)
            Reply(c, MakeDownloadFrame(result, kRequestResult, 0));
        break;
    }
    case kReset:
        if (ISdk *sdk = engine_.m_pSdk)
            sdk->DeviceReset(dev);
        break;
    case kPowerOff:
        // The flag first: the connected state acts on the request only when it is set.
        engine_.m_bPowerOffPending = true;
        engine_.SendEvent(EVT_POWEROFF_DETACH_REQ, dev);
        break;
    case kWake:
        if (engine_.m_state == STATE_SLEEP)
            engine_.SendEvent(EVT_SLEEP_WAKEUP_REQ, dev);
        break;
    case kAirplane: {
        const uint8_t on = frame[kPayloadOffset];
        // exchange acts only on a change: '1' while already on, or '0' while already off, posts
        // nothing, and any other byte is ignored.
        if (on == '1' && !engine_.m_bAirplane.exchange(true))
            engine_.SendEvent(EVT_AIRPLAIN_ON_REQ, dev);
        else if (on == '0' && engine_.m_bAirplane.exchange(false))
            engine_.SendEvent(EVT_AIRPLAIN_OFF_REQ, dev);
        break;
    }
    default: // unknown letters are ignored without a reply
        break;
    }
}

// ---- Download reports --------------------------------------------------------------------

void ControlServer::QueueReport(int32_t value, int image_type) {
    {
        std::lock_guard<std::mutex> g(reports_lock_);
        if (report_conn_ == 0)
            return;
        reports_.push_back(
            MakeDownloadFrame(value, kProgress, static_cast<uint8_t>(image_type & 0xFF)));
    }
    Wake();
}

void ControlServer::TakeReports() {
    std::deque<Frame> frames;
    uint64_t target = 0;
    {
        std::lock_guard<std::mutex> g(reports_lock_);
        // Swapping under the lock takes every waiting frame and leaves reports_ empty, so the lock
        // is not held while replies are appended; if no connection has the target id, the taken
        // frames are discarded.
        frames.swap(reports_);
        target = report_conn_;
    }
    if (frames.empty() || target == 0)
        return;
    for (auto &c : conns_)
        if (c->id == target)
            for (const Frame &f : frames)
                Reply(*c, f);
}

} // namespace cm
