// A raw TCP client of the control socket for tests: sends bytes as given (split or joined as
// the test wants) and reads whole frames back with a time-out.
#pragma once

#include "control_frame.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace cmtest {

// Wraps one blocking TCP socket. When connect fails, ok() is false and error() keeps the errno, so
// a test can assert on why the server refused.
class RawClient {
  public:
    explicit RawClient(uint16_t port, const char *address = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, address, &addr.sin_addr);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            error_ = errno;
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0)
            close(fd_);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool ok() const { return fd_ >= 0; }
    int error() const { return error_; }

    // Returns true only when a single send call takes the whole string, so a short write counts as
    // failure. MSG_NOSIGNAL makes a write to a connection the server has closed return an error
    // instead of raising SIGPIPE in the test process.
    bool send_bytes(const std::string &bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool send_frame(const cm::control::Frame &f) { return send_bytes(bytes_of(f)); }

    // The next `n` bytes, or fewer when the connection ends or `limit` passes.
    std::string read_bytes(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.size() < n) {
            // The time left is worked out again each round, so several short reads together never
            // wait past limit. A poll time-out or error ends the loop with whatever has arrived.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[4096];
            // Asking for no more than the bytes still missing leaves later bytes in the socket, so
            // the next read_frame starts on a frame boundary.
            const ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) {
                // recv returns 0 on an orderly close and a negative value on error. Either one
                // marks the connection closed, and the flag stays set for later calls.
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    std::optional<cm::control::Frame>
    read_frame(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // A short result, from a time-out or a close, is dropped whole, and the bytes it used are
        // lost to later reads.
        const std::string b = read_bytes(cm::control::kFrameSize, limit);
        if (b.size() != cm::control::kFrameSize)
            return std::nullopt;
        cm::control::Frame f;
        std::memcpy(f.data(), b.data(), f.size());
        return f;
    }
    // True when the server closes the connection within `limit`.
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // Reads and discards whatever the server still sends, up to 1 MiB, until the stream ends
        // or limit passes. A server that stays connected but silent yields false.
        read_bytes(1 << 20, limit);
        return closed_;
    }

    static std::string bytes_of(const cm::control::Frame &f) {
        return std::string(reinterpret_cast<const char *>(f.data()), f.size());
    }

  private:
    int fd_ = -1;
    int error_ = 0;
    bool closed_ = false;
};

} // namespace cmtest
