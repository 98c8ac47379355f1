// Test helpers around the modem simulator: an in-process simulator serving a private
// driver folder, and a raw client of the driver protocol.
#pragma once

#ifdef MK_HAVE_SIM

#include "modemsim.h"

#include <chrono>
#include <optional>
#include <string>

namespace simtest {

inline constexpr const char *kModem = "021122_334455"; // MAC 02:11:22:33:44:55
using namespace std::chrono_literals;

// Starts a simulator in a fresh temporary folder (driver folder ROOT/kvxlte) and points
// KVXLTE_DIR at it until destruction, when the simulator stops and the folder goes.
// TAP links are off unless the options ask for them.
class SimFixture {
  public:
    explicit SimFixture(modemsim::Options options = default_options(), bool set_env = true);
    ~SimFixture();
    SimFixture(const SimFixture &) = delete;
    SimFixture &operator=(const SimFixture &) = delete;

    modemsim::Simulator &sim() { return *sim_; }
    modemsim::Simulator *operator->() { return sim_.get(); }
    bool started() const { return started_; }
    const std::string &root() const { return root_; } // temporary folder
    const std::string &dir() const { return dir_; }   // driver folder
    // Plugs a modem with the default configuration.
    bool plug(const std::string &name = kModem);

    static modemsim::Options default_options();

  private:
    std::string root_;
    std::string dir_;
    std::unique_ptr<modemsim::Simulator> sim_;
    bool started_ = false;
    bool set_env_ = false;
    std::optional<std::string> old_env_;
};

// One connection to a driver socket, speaking records.
class RawConn {
  public:
    explicit RawConn(const std::string &path);
    ~RawConn();
    RawConn(RawConn &&other) noexcept;
    RawConn(const RawConn &) = delete;
    RawConn &operator=(const RawConn &) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send_raw(const modemsim::Bytes &bytes);
    bool send(std::uint32_t op, const modemsim::Bytes &body = {});
    bool send_ioctl(std::uint32_t code);
    bool send_hci(std::uint16_t code, const modemsim::Bytes &payload);

    enum class Status { Record, Closed, Timeout };
    struct Result {
        Status status = Status::Timeout;
        modemsim::Bytes record; // op and body
        std::uint32_t op() const;
        modemsim::Bytes body() const;
    };
    Result recv(std::chrono::milliseconds timeout = 2000ms);
    // True when the driver closed the connection (reads past any records still queued).
    bool closed_by_peer(std::chrono::milliseconds timeout = 2000ms);
    void close();

  private:
    int fd_ = -1;
};

// Moves the calling thread into a new network namespace with its loopback up, so that
// links made afterwards (by this thread or threads it starts) are private to the test.
// False with `why` set when the machine does not allow it.
bool enter_private_netns(std::string &why);

std::uint16_t u16_at(const modemsim::Bytes &b, std::size_t off);
std::uint32_t u32_at(const modemsim::Bytes &b, std::size_t off);

} // namespace simtest

#endif // MK_HAVE_SIM
