// Inner state of the simulator, shared by its source files. Everything below `mu` is
// guarded by it; the poll thread and every API caller take it.
#pragma once

#include "firmware.h"
#include "modemsim.h"
#include "tap.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace modemsim {

namespace detail {

enum class ConnKind {
    Control,    // on D/kvxlte, before its one control code
    ModemFresh, // on D/NAME, before its first record
    ModemIo,    // the modem's I/O connection
    DetachWait, // a detach wait not answered yet
    Answered,   // its one control code was answered; waits for the host to close
};

struct Conn {
    int fd = -1;
    ConnKind kind = ConnKind::Control;
    std::uint64_t modem = 0; // 0 = not tied to a modem (control or answered detach)
    std::deque<Bytes> out;   // records the socket could not take yet
};

struct RecordedRequest {
    Request request;
    bool consumed = false;
};

struct Modem {
    ModemConfig cfg;
    std::string path;
    int listen_fd = -1;
    std::uint64_t io_conn = 0;
    std::unique_ptr<TapLink> tap;
    Mac network_mac{};
    Counters traffic;
    FirmwareState fw;
    std::map<std::uint16_t, Behaviour> behaviours;
    std::deque<RecordedRequest> requests;
};

struct Timer {
    std::chrono::steady_clock::time_point due;
    std::uint64_t seq = 0;
    std::uint64_t modem = 0;
    Bytes data;                   // DATA record body
    std::function<void()> action; // run instead of sending `data` (under the lock)
    bool operator>(const Timer &o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

struct CtlConn {
    int fd = -1;
    std::string in;
};

} // namespace detail

struct Simulator::Impl {
    // The poll thread's receive buffers, so a record costs no 32 KB allocation; several, so
    // that one system call takes several records.
    static constexpr int kRecordsPerRead = 16;
    std::vector<Bytes> rx_bufs = std::vector<Bytes>(kRecordsPerRead, Bytes(4 + kMaxRecordBody + 1));
    explicit Impl(Simulator &owner, Options o) : self(owner), opts(std::move(o)) {}
    Simulator &self;
    Options opts;

    mutable std::mutex mu;
    std::condition_variable cv; // requests, I/O state, quit
    bool running = false;
    bool stopping = false;
    bool quit = false;
    std::string dir;
    bool made_dir = false;
    std::string start_error; // why the last start() failed
    bool made_drivers_dir = false;
    int control_fd = -1;
    int wake_fd = -1;
    std::thread loop;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, detail::Modem> modems;
    std::map<std::uint64_t, detail::Conn> conns;
    std::vector<detail::Timer> timers; // heap, earliest first
    std::uint64_t timer_seq = 0;
    std::optional<std::uint32_t> list_count;
    bool list_fails = false;
    std::uint64_t protocol_errors = 0;
    std::deque<ControlRequest> control_log;

    // The control channel belongs to the poll thread only.
    int ctl_fd = -1;
    std::map<int, detail::CtlConn> ctl_conns;

    mutable std::mutex log_mu;
    std::FILE *log_file = nullptr;

    // simulator.cpp
    void log(const std::string &line) const;
    // Whether log lines go anywhere; the lines of every record are only built when they do.
    // The log file is opened before the poll thread starts and closed after it ended.
    bool logging() const { return opts.log_to_stderr || log_file; }
    void wake() const;
    std::string resolve_dir() const;
    bool write_driver_file(const std::string &version);
    std::uint64_t modem_by_name(const std::string &name) const; // 0 = none
    bool plug_locked(const ModemConfig &cfg, std::string &error);
    bool unplug_locked(std::uint64_t id);
    void close_conn(std::uint64_t id);
    void send_record(std::uint64_t conn_id, std::uint32_t op, const Bytes &body);
    void deliver(std::uint64_t modem_id, const Bytes &data);
    Counters statistics_locked(const detail::Modem &m) const;
    std::size_t detach_waits_locked(const std::string &name) const;

    // network_events.cpp
    using NetworkEvent = std::function<std::vector<Bytes>(detail::Modem &)>;
    // Runs the event now (or `delay` later) for the named modem and sends its packets; `what`
    // names it in the log. False when the modem is unknown.
    bool network_event(const std::string &name, const std::string &what, NetworkEvent event,
                       std::chrono::milliseconds delay = {});
    void run_network_event(std::uint64_t modem_id, const std::string &what,
                           const NetworkEvent &event);
    bool post_event(const std::string &name, std::pair<std::string, NetworkEvent> event,
                    std::chrono::milliseconds delay = {});
    // The control command `net NAME EVENT ...`: its reply line.
    std::string net_command(const std::vector<std::string> &words);
    void schedule(std::chrono::milliseconds delay, std::function<void()> action);
    // What an answer asks of the simulator beyond its packets: signal reports, prefixes.
    void after_answer(std::uint64_t modem_id, const detail::Answer &answer);
    void send_signal_report(std::uint64_t modem_id, std::uint64_t generation);
    void advertise_prefixes(std::uint64_t modem_id);
    void on_ipv6_frame(std::uint64_t modem_id, const Bytes &frame);

    // loop.cpp
    void run_loop();
    void on_control_accept();
    void on_modem_accept(std::uint64_t modem_id);
    void on_conn_readable(std::uint64_t conn_id);
    void on_conn_writable(std::uint64_t conn_id);
    void on_tap_readable(std::uint64_t modem_id);
    void on_record(std::uint64_t conn_id, const std::uint8_t *rec, std::size_t size);
    void on_control_record(std::uint64_t conn_id, std::uint32_t op, const Bytes &body);
    void on_modem_fresh_record(std::uint64_t conn_id, std::uint32_t op, const Bytes &body);
    void on_io_record(std::uint64_t conn_id, std::uint32_t op, const Bytes &body);
    // Loopback data from the host, taken without a copy or a record (maintenance_loop.cpp).
    void on_loopback_data(std::uint64_t conn_id, const std::uint8_t *packet, std::size_t size);
    // Sends modem-to-host loopback packets while the host's connection takes them.
    void pump_loopback(std::uint64_t modem_id);
    Bytes loopback_echo; // the poll thread's echo buffer
    void reject(std::uint64_t conn_id, const std::string &why);
    void fire_timers();
    void ctl_accept();
    void ctl_read(int fd, std::vector<std::pair<int, std::string>> &lines);
    std::string conn_label(const detail::Conn &c) const;
};

} // namespace modemsim
