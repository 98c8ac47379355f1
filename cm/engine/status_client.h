// The program's status client: keeps the program's copy of the engine's status record by
// asking the control socket for it whenever 100 ms pass without a frame. It connects to
// 127.0.0.1, and after a failed attempt or a lost connection it tries again every 1000 ms,
// so the copy never freezes while an engine serves.
#pragma once

#include "control/control_frame.h"
#include "cp_thread.h"
#include "status_record.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace cm {

// The copy as the main window reads it.
struct StatusCopy {
    uint8_t not_connected = 0; // 1 when the record's state is not STATE_CONNECTED
    int32_t value = 0;         // 2000 when not_connected, else 0
    uint8_t status[kStatusSize] = {};
};

class StatusClient final : public CPBASE::CPThread {
  public:
    static constexpr int kPollMs = 100;
    static constexpr int kRetryMs = 1000;

    explicit StatusClient(uint16_t port = control::kDefaultPort);
    ~StatusClient() override;

    // Clears both copies and starts the thread; false when it is already running.
    bool Begin();
    // Ends the thread and closes the connection; returns after the thread has ended.
    void Close();

    bool Connected() const { return connected_.load(); }
    StatusCopy Copy() const;
    // The second, plain copy of the record.
    void PlainCopy(uint8_t (&out)[kStatusSize]) const;
    // Status frames taken since Begin.
    uint64_t Updates() const { return updates_.load(); }
    // Connections made since Begin.
    uint64_t Connections() const { return connections_.load(); }
    // Sends one 'S' frame now (the PIN pages refresh with it); false when not connected.
    bool RequestStatus();

    void Run() override;
    void Stop() override;

  private:
    int Connect();
    void Disconnect();
    // Waits up to `ms` for the connection (when open) or a stop request; true when the
    // connection has something to read.
    bool Wait(int ms);
    enum class SendResult { sent, busy, failed };
    SendResult SendStatusRequest();
    void Take(const control::Frame &frame);

    uint16_t port_;
    int wake_fd_ = -1;
    std::mutex send_lock_; // the connection's writes and its number
    int fd_ = -1;
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> updates_{0};
    std::atomic<uint64_t> connections_{0};
    bool started_ = false;

    mutable std::mutex copy_lock_;
    StatusCopy copy_;
    uint8_t plain_[kStatusSize] = {};
};

} // namespace cm
