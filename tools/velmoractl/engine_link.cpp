/*
 * Connects to the engine over TCP on the loopback address and moves control frames both ways. Send
 * writes a frame whole. Receive returns frames that the reader assembles from whatever byte runs
 * recv delivers, within a deadline and while watching a stop flag. Status pairs a status request
 * with its reply.
 */
#include "engine_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmoractl {

using namespace cm::control;

EngineLink::~EngineLink() {
    if (fd_ >= 0)
        close(fd_);
}

bool EngineLink::Open(uint16_t port, std::string *why) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        *why = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return true;
    // errno is saved before close can change it, and fd_ goes back to -1 so the destructor does
    // not close the socket a second time.
    const int err = errno;
    close(fd_);
    fd_ = -1;
    if (err == ECONNREFUSED)
        *why = "no engine is listening on 127.0.0.1:" + std::to_string(port) +
               " (is VelmoraCM running? --port or VELMORA_CONTROL_PORT name another port)";
    else
        *why = "cannot reach the engine on 127.0.0.1:" + std::to_string(port) + ": " +
               std::strerror(err);
    return false;
}

bool EngineLink::Send(const Frame &frame) {
    size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE. Short sends
        // continue from where they stopped.
        const ssize_t n = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

EngineLink::Got EngineLink::Receive(Frame &out, int ms, const volatile bool *stop) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms);
    // Frames already assembled from earlier reads come out before any poll. The deadline covers
    // the whole call and is waited out in slices of at most 200 ms, fifteen of them for ms 3000
    // when nothing arrives.
    while (!reader_.Next(out)) {
        if (stop != nullptr && *stop)
            return Got::interrupted;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return Got::timeout;
        pollfd p{fd_, POLLIN, 0};
        // Short slices so that an interrupt is seen soon.
        const int r = poll(&p, 1, static_cast<int>(left < 200 ? left : 200));
        if (r < 0 && errno != EINTR)
            return Got::closed;
        if (r <= 0)
            continue;
        uint8_t buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes means the engine closed the connection.
        if (n <= 0)
            return Got::closed;
        reader_.Feed(buf, static_cast<size_t>(n));
    }
    return Got::frame;
}

EngineLink::Got EngineLink::Status(Frame &out, int ms) {
    if (!Send(MakeFrame(kStatus)))
        return Got::closed;
    for (;;) {
        const Got g = Receive(out, ms);
        // Byte 2 of a frame is compared with the request letter. Each skipped frame starts Receive
        // with a fresh ms, so the whole wait can run past ms.
        if (g != Got::frame || out[2] == kStatus)
            return g;
    }
}

std::string ClosedMessage(bool before_any_reply) {
    return before_any_reply ? "the engine closed the connection before answering (it serves at "
                              "most 8 clients at a time; try again)"
                            : "the engine closed the connection";
}

std::string NoAnswerMessage(int ms) {
    return "no answer from the engine within " + std::to_string(ms / 1000) +
           " s (is another program listening on its port?)";
}

} // namespace velmoractl
