/*
 * Runs a thread that keeps a loopback TCP connection to the engine's control port and turns its
 * status frames into two locked copies of the status record. Run connects, waits in Wait on both
 * the socket and an eventfd, and when a wait passes quietly it sends a status request. Received
 * bytes go through FrameReader, and Take stores each status frame. The socket number is shared
 * under send_lock_, so RequestStatus from another thread and Disconnect never interleave with a
 * send.
 */
#include "status_client.h"

#include "engine_types.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cm {

using namespace control;

StatusClient::StatusClient(uint16_t port) : port_(port) {
    // The eventfd lets Stop wake a Wait that is blocked in poll. It is non-blocking, so draining
    // it in Wait never stalls.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

StatusClient::~StatusClient() {
    Close();
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

bool StatusClient::Begin() {
    if (started_)
        return false;
    {
        std::lock_guard<std::mutex> g(copy_lock_);
        copy_ = StatusCopy{};
        std::memset(plain_, 0, sizeof plain_);
    }
    updates_ = 0;
    connections_ = 0;
    // started_ is set only when Start returns 0, so a failed start lets Begin be tried again.
    started_ = Start(0) == 0;
    return started_;
}

void StatusClient::Close() {
    // The order matters: the thread is woken and joined before the socket closes, so Run never
    // reads from a closed descriptor.
    Stop();
    Join();
    Disconnect();
}

void StatusClient::Stop() {
    CPThread::Stop();
    const uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;
}

StatusCopy StatusClient::Copy() const {
    std::lock_guard<std::mutex> g(copy_lock_);
    return copy_;
}

void StatusClient::PlainCopy(uint8_t (&out)[kStatusSize]) const {
    std::lock_guard<std::mutex> g(copy_lock_);
    std::memcpy(out, plain_, sizeof plain_);
}

bool StatusClient::RequestStatus() {
    return SendStatusRequest() == SendResult::sent;
}

StatusClient::SendResult StatusClient::SendStatusRequest() {
    // The request frame is built once and reused by every call.
    static const Frame request = MakeFrame(kStatus);
    std::lock_guard<std::mutex> g(send_lock_);
    if (fd_ < 0)
        return SendResult::failed;
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. MSG_DONTWAIT keeps the
    // send from blocking while send_lock_ is held.
    const ssize_t n = send(fd_, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(request.size()))
        return SendResult::sent;
    // A frame sent in part would shift every later one: only a full refusal is harmless.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? SendResult::busy
                                                              : SendResult::failed;
}

int StatusClient::Connect() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return fd;
    // A non-blocking connect finishes later. The socket becomes writable within kPollMs, and
    // SO_ERROR then gives the real outcome.
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (poll(&p, 1, kPollMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
            err == 0)
            return fd;
    }
    close(fd);
    return -1;
}

void StatusClient::Disconnect() {
    std::lock_guard<std::mutex> g(send_lock_);
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    connected_ = false;
}

bool StatusClient::Wait(int ms) {
    pollfd p[2] = {{wake_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    {
        std::lock_guard<std::mutex> g(send_lock_);
        p[1].fd = fd_;
    }
    // Both a timeout (0) and a poll error (negative) count as nothing to read.
    if (poll(p, p[1].fd >= 0 ? 2 : 1, ms) <= 0)
        return false;
    if (p[0].revents & POLLIN) {
        uint64_t n;
        // Reading resets the eventfd counter, so later waits block again.
        ssize_t r = read(wake_fd_, &n, sizeof n);
        (void)r;
    }
    // Hang-up and error also return true, so Run's recv sees 0 or -1 and disconnects.
    return (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void StatusClient::Take(const Frame &frame) {
    if (frame[2] != kStatus)
        return; // other frames are not ours to use
    const uint8_t *record = frame.data() + kPayloadOffset;
    std::lock_guard<std::mutex> g(copy_lock_);
    copy_.not_connected = record[status_field::state.offset] != STATE_CONNECTED ? 1 : 0;
    // For example, a record whose state is not STATE_CONNECTED gives not_connected 1 and value
    // 2000.
    copy_.value = copy_.not_connected ? 2000 : 0;
    std::memcpy(copy_.status, record, kStatusSize);
    std::memcpy(plain_, record, kStatusSize);
    updates_.fetch_add(1);
}

void StatusClient::Run() {
    pthread_setname_np(pthread_self(), "cm-status");
    FrameReader reader;
    while (!StopRequested()) {
        if (!connected_) {
            const int fd = Connect();
            if (fd < 0) {
                Wait(kRetryMs);
                continue;
            }
            {
                std::lock_guard<std::mutex> g(send_lock_);
                fd_ = fd;
            }
            connected_ = true;
            connections_.fetch_add(1);
            // A fresh reader drops any partial frame left over from the previous connection.
            reader = FrameReader();
        }
        if (!Wait(kPollMs)) {
            // A busy result keeps the connection and waits for the next quiet period. Only a
            // failed send drops it.
            if (!StopRequested() && SendStatusRequest() == SendResult::failed) {
                Disconnect();
                Wait(kRetryMs);
            }
            continue;
        }
        uint8_t buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            // The engine went away or restarted: the same pause as a failed attempt.
            Disconnect();
            Wait(kRetryMs);
            continue;
        }
        // The reader holds incomplete frames across calls, so a frame split over two recv calls is
        // still taken whole.
        reader.Feed(buf, static_cast<size_t>(n));
        Frame frame;
        while (reader.Next(frame))
            Take(frame);
    }
}

} // namespace cm
