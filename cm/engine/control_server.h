// LteCmInterfaceThread: the engine's local control socket. A TCP server on 127.0.0.1 (never
// on other addresses) that serves up to kMaxClients connections at once from one thread.
// Each connection assembles its own 256-byte frames, so frames split or joined by TCP are
// each executed once; a connection that sends nothing holds up nobody, and a stop request
// is seen at once (within 100 ms when only the flag is set).
//
// Commands: 'S' status record, 'A' airplane mode, 'W' wake from sleep, 'P' power-off detach,
// 'R' modem reset, 'D' firmware download (its refusal at once, then one 'D' frame per
// progress report to the connection that asked).
#pragma once

#include "control/control_frame.h"
#include "cp_thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cm {

class CLteCmMgr;

struct ControlServerOptions {
    uint16_t port = control::kDefaultPort; // 0: any free port (see Port())
    // The lines the server prints ("LteCmInterfaceThread , Client connected!" ...); default:
    // standard output.
    std::function<void(const std::string &line)> print;
};

class ControlServer final : public CPBASE::CPThread {
  public:
    static constexpr int kMaxClients = 8;
    // Replies waiting for a client that does not read; beyond this the client is dropped.
    static constexpr size_t kMaxUnsent = 64 * control::kFrameSize;

    explicit ControlServer(CLteCmMgr &engine, ControlServerOptions options = {});
    ~ControlServer() override;

    // Binds 127.0.0.1 on the port and starts serving. False (with the system's reason in
    // *why) when the socket cannot be set up.
    bool Open(std::string *why = nullptr);
    // Ends the thread and closes every connection; returns after the thread has ended.
    void Close();

    uint16_t Port() const { return port_; }
    int Clients() const { return clients_.load(); }
    // Setting it ends the thread within 100 ms (Close also wakes it at once).
    std::atomic<bool> &StopFlag() { return stop_flag_; }

    void Run() override;
    void Stop() override;

  private:
    struct Connection {
        int fd = -1;
        uint64_t id = 0;
        control::FrameReader reader;
        std::string unsent;
    };

    void Wake();
    void AcceptOne();
    // False when the connection is to be closed.
    bool ReadFrom(Connection &c);
    bool Flush(Connection &c);
    void Execute(Connection &c, const control::Frame &frame);
    void Reply(Connection &c, const control::Frame &frame);
    void Drop(size_t index);
    void TakeReports();
    // Called on the download worker's thread through the engine.
    void QueueReport(int32_t value, int image_type);
    void Print(const std::string &line);

    CLteCmMgr &engine_;
    ControlServerOptions options_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_flag_{false};
    std::atomic<int> clients_{0};
    std::vector<std::unique_ptr<Connection>> conns_; // server thread only
    uint64_t next_id_ = 1;

    std::mutex reports_lock_;
    uint64_t report_conn_ = 0; // the connection of the last 'D' command (0: none)
    std::deque<control::Frame> reports_;
};

} // namespace cm
