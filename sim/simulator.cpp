/*
 * Serves the simulated driver folder: start() makes the folder, its control socket, the driver
 * file and the poll thread, plug() adds one listening socket (and optionally a TAP link) per
 * modem, and stop() undoes it all in reverse. Every API call takes `mu`, finds its modem with
 * modem_by_name and reads or changes the `modems` and `conns` maps the poll thread also works on.
 * A change that waiters care about is followed by cv.notify_all(), and one that changes the set of
 * sockets to watch by wake(). plug() fails until start() has run, and stop() joins the poll thread
 * before it closes anything the thread uses. Free helpers at the end turn hex text into bytes and
 * MACs.
 */
#include "simulator_impl.h"
#include "wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <net/if.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace modemsim {

using detail::ConnKind;

namespace {

constexpr const char *kControlName = "kvxlte";
constexpr const char *kCtlName = "modemsim.ctl";
constexpr const char *kDriverFile = "brimLNic.sys";

// Refuses a path that does not fit sun_path together with its terminating NUL; with Linux's
// 108-byte sun_path, 107 characters fit and 108 do not.
bool fill_addr(const std::string &path, sockaddr_un &addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a live process accepts connections on the socket at `path`.
bool someone_listens(const std::string &path, int type) {
    sockaddr_un addr;
    if (!fill_addr(path, addr))
        return false;
    // A blocking probe: connect() on a listening Unix socket succeeds at once, while a socket file
    // left with no listener fails with ECONNREFUSED and counts as dead.
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool live = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return live;
}

int listen_on(const std::string &path, int type, std::string &error) {
    sockaddr_un addr;
    if (!fill_addr(path, addr)) {
        error = "path too long: " + path;
        return -1;
    }
    // Probing before the unlink keeps a second simulator from taking over the path of one that
    // still runs; only a stale file reaches the unlink.
    if (someone_listens(path, type)) {
        error = path + " is served by another process";
        return -1;
    }
    ::unlink(path.c_str());
    // Non-blocking, so an accept by the poll thread never stalls when the peer has gone.
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 64) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Names become file names in the driver folder, so the folder's own entries, '.', '..', '/',
// spaces, control characters and anything 127 and up are refused, as are names over 19 characters;
// "modem1" passes, "a/b" does not.
bool valid_name(const std::string &name) {
    if (name.empty() || name.size() > 19 || name == kControlName || name == kCtlName ||
        name == "drivers" || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c > ' ' && c != '/' && c < 127; });
}

std::string timestamp() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    ::localtime_r(&ts.tv_sec, &t);
    char buf[32];
    // Milliseconds come from the nanoseconds, e.g. 123456789 ns gives ".123".
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld", t.tm_hour, t.tm_min, t.tm_sec,
                  ts.tv_nsec / 1000000);
    return buf;
}

// The network side's MAC is the host's with byte 0 set to 0x02 and the last byte inverted, so the
// two never share a last byte; 00:11:22:33:44:55 gives 02:11:22:33:44:AA.
Mac network_mac_for(const Mac &host) {
    Mac m = host;
    m[0] = 0x02;
    m[5] = static_cast<std::uint8_t>(~host[5]);
    return m;
}

} // namespace

// ---------------------------------------------------------------- Impl helpers

void Simulator::Impl::log(const std::string &line) const {
    // log_mu, not mu, so both threads can log with or without mu held; logging() is checked under
    // it because log_file is opened and closed under it.
    std::lock_guard<std::mutex> g(log_mu);
    if (!logging())
        return;
    // The text is built only after logging() passed, so calls made with no log target cost just
    // the lock.
    const std::string text = timestamp() + " modemsim: " + line + "\n";
    if (opts.log_to_stderr)
        std::fputs(text.c_str(), stderr);
    if (log_file) {
        std::fputs(text.c_str(), log_file);
        std::fflush(log_file);
    }
}

// Adds 1 to the eventfd counter so the poll thread's wait returns; several wakes before it reads
// collapse into one, and the write's result is ignored.
void Simulator::Impl::wake() const {
    if (wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
}

// Precedence: the option, then a non-empty KVXLTE_DIR, then "kvxlte" under XDG_RUNTIME_DIR, then
// /run/kvxlte.
std::string Simulator::Impl::resolve_dir() const {
    if (!opts.driver_dir.empty())
        return opts.driver_dir;
    const char *env = std::getenv("KVXLTE_DIR");
    if (env && *env)
        return env;
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg)
        return std::string(xdg) + "/kvxlte";
    return "/run/kvxlte";
}

// Rewrites the whole file on each call; a failure is only logged.
bool Simulator::Impl::write_driver_file(const std::string &version) {
    const std::string path = dir + "/drivers/" + kDriverFile;
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        log("cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    std::fprintf(f, "ProductVersion=%s\n", version.c_str());
    std::fclose(f);
    return true;
}

// A linear scan; 0 can mean "none" because next_id starts at 1.
std::uint64_t Simulator::Impl::modem_by_name(const std::string &name) const {
    for (const auto &[id, m] : modems)
        if (m.cfg.name == name)
            return id;
    return 0;
}

// Caller holds mu; on false, `error` says why and nothing has been added.
bool Simulator::Impl::plug_locked(const ModemConfig &cfg, std::string &error) {
    if (!running) {
        error = "simulator not running";
        return false;
    }
    if (!valid_name(cfg.name)) {
        error = "invalid modem name '" + cfg.name + "'";
        return false;
    }
    if (modem_by_name(cfg.name)) {
        error = cfg.name + " is already plugged";
        return false;
    }
    detail::Modem m;
    m.cfg = cfg;
    // MAC precedence: the configured one, then the one read from the name, then 02:00:00:00:00
    // plus the low byte of the id this modem is about to get, e.g. id 3 gives 02:00:00:00:00:03.
    if (!m.cfg.mac) {
        m.cfg.mac = mac_from_name(cfg.name);
        if (!m.cfg.mac) {
            m.cfg.mac = Mac{0x02, 0, 0, 0, 0, static_cast<std::uint8_t>(next_id)};
            log("[" + cfg.name + "] name carries no MAC; using a made-up one");
        }
    }
    m.network_mac = network_mac_for(*m.cfg.mac);
    m.path = dir + "/" + cfg.name;
    // listen_on writes its reason into `error`, which plug() then logs.
    m.listen_fd = listen_on(m.path, SOCK_SEQPACKET, error);
    if (m.listen_fd < 0)
        return false;

    // Links held by other modems are passed to free_link_name so a new link does not take one of
    // them; a TAP that cannot be opened is logged and the modem is plugged without a host adapter.
    if (opts.make_taps) {
        std::vector<std::string> taken;
        for (const auto &[id, other] : modems)
            if (other.tap)
                taken.push_back(other.tap->name());
        const std::string link =
            cfg.link_name.empty() ? detail::free_link_name(taken) : cfg.link_name;
        std::string why;
        m.tap = detail::TapLink::open(link, *m.cfg.mac, why);
        if (m.tap)
            log("[" + cfg.name + "] host adapter " + link + " up");
        else
            log("[" + cfg.name + "] no host adapter (" + why + ")");
    }
    m.fw.host_link = m.tap != nullptr;
    // The id is taken only after every step that can fail, so a failed plug consumes no id.
    const std::uint64_t id = next_id++;
    log("[" + cfg.name + "] plugged");
    modems.emplace(id, std::move(m));
    // notify_all for API waiters; wake() so the poll thread starts watching the new listening
    // socket.
    cv.notify_all();
    wake();
    return true;
}

// Caller holds mu; an unknown id, including 0 from a failed name lookup, gives false.
bool Simulator::Impl::unplug_locked(std::uint64_t id) {
    auto it = modems.find(id);
    if (it == modems.end())
        return false;
    detail::Modem &m = it->second;
    // A detach wait the host has already sent counts even if the poll thread has not
    // read it yet: take in waiting connections and their first records now.
    while (modems.count(id) && m.listen_fd >= 0) {
        // Accepts until one call adds no connection, i.e. the backlog is empty.
        const std::size_t before = conns.size();
        on_modem_accept(id);
        if (conns.size() == before)
            break;
    }
    // Ids are collected first because on_conn_readable may change `conns` while it runs.
    std::vector<std::uint64_t> fresh;
    for (const auto &[cid, c] : conns)
        if (c.modem == id && c.kind == ConnKind::ModemFresh)
            fresh.push_back(cid);
    for (std::uint64_t cid : fresh)
        on_conn_readable(cid);
    // The host's detach threads must learn of the removal before anything else breaks.
    Bytes removed;
    // Every waiting detach gets the same body, u32 1 then u32 0.
    detail::put_u32(removed, 1);
    detail::put_u32(removed, 0);
    for (auto &[cid, c] : conns)
        if (c.modem == id && c.kind == ConnKind::DetachWait) {
            send_record(cid, kOpIoctlDone, removed);
            // Answered and unbound from the modem, so the sweep below leaves these sockets open
            // until the host closes them.
            c.kind = ConnKind::Answered;
            c.modem = 0;
        }
    // What is still tied to the modem (its I/O and fresh connections) is closed; close_conn clears
    // io_conn on the way.
    std::vector<std::uint64_t> doomed;
    for (const auto &[cid, c] : conns)
        if (c.modem == id)
            doomed.push_back(cid);
    for (std::uint64_t cid : doomed)
        close_conn(cid);
    ::close(m.listen_fd);
    ::unlink(m.path.c_str());
    m.tap.reset();
    // Logged before erase, since `m` refers into the map entry erase destroys.
    log("[" + m.cfg.name + "] unplugged");
    modems.erase(it);
    cv.notify_all();
    wake();
    return true;
}

// Unknown ids are ignored; clearing io_conn and notifying lets wait_io_open(name, false) return.
void Simulator::Impl::close_conn(std::uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end())
        return;
    if (it->second.modem) {
        auto m = modems.find(it->second.modem);
        if (m != modems.end() && m->second.io_conn == id) {
            m->second.io_conn = 0;
            log("[" + m->second.cfg.name + "] I/O connection closed");
            cv.notify_all();
        }
    }
    ::close(it->second.fd);
    conns.erase(it);
}

// Keeps order: a record is sent directly only while nothing waits in `out`, otherwise it queues
// behind the waiting ones.
void Simulator::Impl::send_record(std::uint64_t conn_id, std::uint32_t op, const Bytes &body) {
    auto it = conns.find(conn_id);
    if (it == conns.end())
        return;
    detail::Conn &c = it->second;
    if (c.out.empty()) {
        // Operation and body straight from where they are; a record is only assembled
        // when it has to wait.
        std::uint8_t head[4];
        // The operation goes out little-endian, e.g. 0x00000102 as 02 01 00 00.
        for (int i = 0; i < 4; ++i)
            head[i] = static_cast<std::uint8_t>(op >> (8 * i));
        iovec iov[2] = {{head, sizeof head},
                        {const_cast<std::uint8_t *>(body.data()), body.size()}};
        msghdr msg{};
        msg.msg_iov = iov;
        // One iovec when the body is empty, so no zero-length entry is passed.
        msg.msg_iovlen = body.empty() ? 1 : 2;
        const ssize_t n = ::sendmsg(c.fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        // Only a full send of head and body counts as done; any other count falls through to the
        // queue.
        if (n == static_cast<ssize_t>(sizeof head + body.size()))
            return;
        // Errors other than a full socket drop the record, as the comment below says the reader
        // side handles the rest.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            log(conn_label(c) + " send failed: " + std::strerror(errno));
            return; // the reader side notices the broken connection
        }
    }
    // The whole record is queued and the poll thread woken so it watches the socket for
    // writability.
    c.out.push_back(detail::record(op, body));
    wake();
}

void Simulator::Impl::deliver(std::uint64_t modem_id, const Bytes &data) {
    auto it = modems.find(modem_id);
    if (it == modems.end())
        return;
    detail::Modem &m = it->second;
    // The log suffix is built only when logging and the data has at least 4 bytes, from its first
    // two 16-bit fields.
    char head[64] = "";
    if (logging() && data.size() >= 4)
        std::snprintf(head, sizeof head, " hci=0x%04X len=%u", detail::get_u16(data.data()),
                      detail::get_u16(data.data() + 2));
    // With no I/O connection the data is dropped, not queued for a later one.
    if (!m.io_conn) {
        if (logging())
            log("[" + m.cfg.name + "] dropped (no I/O connection):" + head);
        return;
    }
    if (logging())
        log("[" + m.cfg.name + "] -> DATA" + head + " bytes=" + std::to_string(data.size()));
    send_record(m.io_conn, kOpData, data);
}

// Each counter is the configured base plus what the simulator counted, field by field.
Counters Simulator::Impl::statistics_locked(const detail::Modem &m) const {
    const Counters &a = m.cfg.counters;
    const Counters &b = m.traffic;
    return Counters{a.tx_packets + b.tx_packets, a.rx_packets + b.rx_packets,
                    a.tx_bytes + b.tx_bytes,     a.rx_bytes + b.rx_bytes,
                    a.tx_drops + b.tx_drops,     a.rx_drops + b.rx_drops,
                    a.seventh + b.seventh};
}

// ---------------------------------------------------------------- Simulator

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

Simulator::~Simulator() {
    // Stops the poll thread and removes the folder's entries before Impl goes.
    stop();
}

// Does nothing and returns true when already running; otherwise start_error is cleared and set
// again on failure.
bool Simulator::start() {
    std::unique_lock<std::mutex> lk(impl_->mu);
    Impl &s = *impl_;
    if (s.running)
        return true;
    s.dir = s.resolve_dir();
    s.start_error.clear();
    // Says why start() failed (also in the log) and undoes the log file.
    auto give_up = [&s](const std::string &why) {
        s.start_error = why;
        s.log(why);
        std::lock_guard<std::mutex> g(s.log_mu);
        if (s.log_file)
            std::fclose(s.log_file);
        s.log_file = nullptr;
        return false;
    };
    // A log file already open from an earlier call is kept; a new one is opened for append.
    if (!s.opts.log_file.empty() && !s.log_file) {
        std::FILE *f = std::fopen(s.opts.log_file.c_str(), "a");
        if (f == nullptr)
            return give_up("cannot write the log file " + s.opts.log_file + ": " +
                           std::strerror(errno));
        std::lock_guard<std::mutex> g(s.log_mu);
        s.log_file = f;
    }
    // Only the last folder of the path is made (and later removed): a missing parent is
    // more likely a mistyped path than a wish for a new tree.
    struct stat st {};
    // made_dir is true only when the folder did not exist and mkdir made it, so stop() removes
    // only what start() made.
    s.made_dir = ::stat(s.dir.c_str(), &st) != 0;
    if (s.made_dir) {
        if (::mkdir(s.dir.c_str(), 0700) != 0) {
            s.made_dir = false;
            return give_up("cannot make the driver folder " + s.dir + ": " + std::strerror(errno));
        }
        ::chmod(s.dir.c_str(), 0700);
    } else if (!S_ISDIR(st.st_mode)) {
        return give_up("cannot serve " + s.dir + ": not a folder");
    }
    const std::string drivers = s.dir + "/drivers";
    // False when "drivers" already existed, so a folder made by someone else survives stop().
    s.made_drivers_dir = ::mkdir(drivers.c_str(), 0755) == 0;
    std::string error;
    s.control_fd = listen_on(s.dir + "/" + kControlName, SOCK_SEQPACKET, error);
    // Failure here undoes both folders made above, leaving the path as it was.
    if (s.control_fd < 0) {
        if (s.made_drivers_dir)
            ::rmdir(drivers.c_str());
        if (s.made_dir)
            ::rmdir(s.dir.c_str());
        return give_up("cannot serve " + s.dir + ": " + error);
    }
    s.write_driver_file(s.opts.driver_version);
    // The control socket is optional; failing to make it is only logged and start() goes on.
    if (s.opts.control_socket) {
        s.ctl_fd = listen_on(s.dir + "/" + kCtlName, SOCK_STREAM, error);
        if (s.ctl_fd < 0)
            s.log("no control socket: " + error);
    }
    s.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s.running = true;
    s.stopping = false;
    s.quit = false;
    // The thread starts last, once every descriptor exists; it holds `s` by reference, which stays
    // valid because stop() joins it and the destructor calls stop().
    s.loop = std::thread([&s] { s.run_loop(); });
    s.log("driver folder " + s.dir + " ready");
    return true;
}

// Does nothing when not running.
void Simulator::stop() {
    Impl &s = *impl_;
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (!s.running)
            return;
        // Set under mu, then join outside it, because the loop takes mu and would never see
        // `stopping` otherwise.
        s.stopping = true;
        s.wake();
    }
    s.loop.join();
    std::lock_guard<std::mutex> g(s.mu);
    // The driver ends: every connection closes without an answer, as when the process dies.
    std::vector<std::uint64_t> ids;
    for (const auto &[id, c] : s.conns)
        ids.push_back(id);
    for (std::uint64_t id : ids)
        s.close_conn(id);
    // Listening sockets and their files go; the maps are cleared, which destroys any TAP link with
    // its modem.
    for (auto &[id, m] : s.modems) {
        ::close(m.listen_fd);
        ::unlink(m.path.c_str());
    }
    s.modems.clear();
    s.timers.clear();
    for (auto &[fd, c] : s.ctl_conns)
        ::close(fd);
    s.ctl_conns.clear();
    if (s.ctl_fd >= 0) {
        ::close(s.ctl_fd);
        ::unlink((s.dir + "/" + kCtlName).c_str());
        s.ctl_fd = -1;
    }
    ::close(s.control_fd);
    ::unlink((s.dir + "/" + kControlName).c_str());
    s.control_fd = -1;
    ::unlink((s.dir + "/drivers/" + kDriverFile).c_str());
    if (s.made_drivers_dir)
        ::rmdir((s.dir + "/drivers").c_str());
    if (s.made_dir)
        ::rmdir(s.dir.c_str());
    ::close(s.wake_fd);
    s.wake_fd = -1;
    s.running = false;
    s.log("stopped");
    s.cv.notify_all();
    // The log file closes last, after "stopped" was written to it.
    std::lock_guard<std::mutex> lg(s.log_mu);
    if (s.log_file) {
        std::fclose(s.log_file);
        s.log_file = nullptr;
    }
}

bool Simulator::running() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->running;
}

std::string Simulator::start_error() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->start_error;
}

std::string Simulator::driver_dir() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    // Before the first start() the folder is resolved on each call, so callers can learn paths in
    // advance.
    return impl_->dir.empty() ? impl_->resolve_dir() : impl_->dir;
}

std::string Simulator::socket_path(const std::string &modem_name) const {
    return driver_dir() + "/" + modem_name;
}

bool Simulator::plug(const ModemConfig &config) {
    std::lock_guard<std::mutex> g(impl_->mu);
    std::string error;
    if (impl_->plug_locked(config, error))
        return true;
    // The reason from plug_locked is logged; the caller only gets false.
    impl_->log("plug failed: " + error);
    return false;
}

bool Simulator::unplug(const std::string &name) {
    // The link name is read before unplug_locked destroys the TAP.
    std::string link;
    {
        std::lock_guard<std::mutex> g(impl_->mu);
        const std::uint64_t id = impl_->modem_by_name(name);
        auto it = impl_->modems.find(id);
        if (it != impl_->modems.end() && it->second.tap)
            link = it->second.tap->name();
        // An unknown name looks up id 0, which unplug_locked refuses.
        if (!impl_->unplug_locked(id))
            return false;
    }
    // The poll thread may still hold the TAP file for a moment; the link is gone only
    // once it lets go.
    for (int i = 0; !link.empty() && i < 200 && ::if_nametoindex(link.c_str()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above polls at most 200 times 5 ms, one second, and true is returned even if the
    // link still exists then.
    return true;
}

std::vector<std::string> Simulator::modems() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    std::vector<std::string> names;
    for (const auto &[id, m] : impl_->modems)
        names.push_back(m.cfg.name);
    return names;
}

bool Simulator::configure(const std::string &name,
                          const std::function<void(ModemConfig &)> &change) {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it == impl_->modems.end())
        return false;
    // The change runs on a copy under mu, so `change` must not call back into the simulator.
    ModemConfig c = it->second.cfg;
    change(c);
    // Whatever `change` did to name, MAC or link name is undone.
    c.name = it->second.cfg.name; // identity and link stay as plugged
    c.mac = it->second.cfg.mac;
    c.link_name = it->second.cfg.link_name;
    it->second.cfg = std::move(c);
    return true;
}

std::optional<ModemConfig> Simulator::config(const std::string &name) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it == impl_->modems.end())
        return std::nullopt;
    return it->second.cfg;
}

std::string Simulator::link_of(const std::string &name) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it == impl_->modems.end() || !it->second.tap)
        return {};
    return it->second.tap->name();
}

void Simulator::set_list_count(std::optional<std::uint32_t> count) {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->list_count = count;
}

void Simulator::set_list_fails(bool fails) {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->list_fails = fails;
}

void Simulator::set_driver_version(const std::string &version) {
    std::lock_guard<std::mutex> g(impl_->mu);
    // Kept in the options for the next start(); the file is rewritten now only while running.
    impl_->opts.driver_version = version;
    if (impl_->running)
        impl_->write_driver_file(version);
}

// Replaces any behaviour stored for that code; an unknown name is silently ignored.
void Simulator::set_behaviour(const std::string &name, std::uint16_t request_code, Behaviour b) {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it != impl_->modems.end())
        it->second.behaviours[request_code] = std::move(b);
}

void Simulator::clear_behaviours(const std::string &name) {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it != impl_->modems.end())
        it->second.behaviours.clear();
}

bool Simulator::push(const std::string &name, const Bytes &bytes) {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    // Bodies larger than a record allows are refused before anything is sent.
    if (it == impl_->modems.end() || bytes.size() > kMaxRecordBody)
        return false;
    // Reported open state is taken before deliver(), which drops the data when the modem has no
    // I/O connection.
    const bool open = it->second.io_conn != 0;
    impl_->deliver(it->first, bytes);
    return open;
}

bool Simulator::push_packet(const std::string &name, std::uint16_t code, const Bytes &payload) {
    return push(name, detail::hci_packet(code, payload));
}

bool Simulator::set_memory(const std::string &name, std::uint32_t address, std::uint32_t value) {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it == impl_->modems.end())
        return false;
    // Memory is sparse: only written words are stored, and memory() reads any other address as 0.
    it->second.fw.memory[address] = value;
    return true;
}

std::optional<std::uint32_t> Simulator::memory(const std::string &name,
                                               std::uint32_t address) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it == impl_->modems.end())
        return std::nullopt;
    const auto word = it->second.fw.memory.find(address);
    return word == it->second.fw.memory.end() ? 0u : word->second;
}

std::vector<Request> Simulator::requests(const std::string &name) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    std::vector<Request> out;
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it != impl_->modems.end())
        for (const auto &r : it->second.requests)
            out.push_back(r.request);
    return out;
}

std::vector<ControlRequest> Simulator::control_requests() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return {impl_->control_log.begin(), impl_->control_log.end()};
}

void Simulator::clear_requests(const std::string &name) {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it != impl_->modems.end())
        it->second.requests.clear();
}

// Takes the oldest unconsumed request with that code, recorded before or during the wait, and
// marks it consumed so a second wait gets the next one; an unknown modem just waits out the
// timeout.
std::optional<Bytes> Simulator::wait_for_request(const std::string &name, std::uint16_t code,
                                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(impl_->mu);
    std::optional<Bytes> found;
    impl_->cv.wait_for(lk, timeout, [&] {
        auto it = impl_->modems.find(impl_->modem_by_name(name));
        if (it == impl_->modems.end())
            return false;
        for (auto &r : it->second.requests)
            if (!r.consumed && r.request.code == code) {
                r.consumed = true;
                found = r.request.packet;
                return true;
            }
        return false;
    });
    return found;
}

bool Simulator::io_open(const std::string &name) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    return it != impl_->modems.end() && it->second.io_conn != 0;
}

// True as soon as the I/O state equals `open`, immediately if it already does; false on timeout.
bool Simulator::wait_io_open(const std::string &name, bool open,
                             std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(impl_->mu);
    return impl_->cv.wait_for(lk, timeout, [&] {
        auto it = impl_->modems.find(impl_->modem_by_name(name));
        const bool is_open = it != impl_->modems.end() && it->second.io_conn != 0;
        return is_open == open;
    });
}

std::size_t Simulator::Impl::detach_waits_locked(const std::string &name) const {
    const std::uint64_t id = modem_by_name(name);
    std::size_t n = 0;
    // Each matching connection adds 1; with id 0 nothing counts.
    for (const auto &[cid, c] : conns)
        n += id && c.modem == id && c.kind == ConnKind::DetachWait;
    return n;
}

std::size_t Simulator::detach_waits(const std::string &name) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->detach_waits_locked(name);
}

bool Simulator::wait_detach_waits(const std::string &name, std::size_t count,
                                  std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(impl_->mu);
    // Waits for at least `count`, not exactly that many.
    return impl_->cv.wait_for(lk, timeout,
                              [&] { return impl_->detach_waits_locked(name) >= count; });
}

std::optional<Counters> Simulator::statistics(const std::string &name) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it == impl_->modems.end())
        return std::nullopt;
    return impl_->statistics_locked(it->second);
}

std::uint64_t Simulator::protocol_errors() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->protocol_errors;
}

bool Simulator::quit_requested() const {
    std::lock_guard<std::mutex> g(impl_->mu);
    return impl_->quit;
}

bool Simulator::wait_quit(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(impl_->mu);
    return impl_->cv.wait_for(lk, timeout, [&] { return impl_->quit; });
}

void Simulator::log(const std::string &line) const {
    impl_->log(line);
}

// ---------------------------------------------------------------- free helpers

std::optional<Mac> mac_from_name(const std::string &name) {
    // Reads hex pairs at positions 0, 2, 4 and 7, 9, 11, skipping position 6; "001122-334455"
    // gives 00:11:22:33:44:55, and any non-hex digit gives nullopt.
    if (name.size() < 13)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Mac mac{};
    for (int i = 0; i < 6; ++i) {
        const std::size_t pos = static_cast<std::size_t>(i < 3 ? 2 * i : 2 * i + 1);
        const int hi = nibble(name[pos]);
        const int lo = nibble(name[pos + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return mac;
}

std::string to_hex(const Bytes &bytes) {
    // Upper-case digits, two per byte, with no separators; empty input gives an empty string.
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::optional<Bytes> from_hex(const std::string &text) {
    Bytes out;
    int hi = -1;
    // Spaces, colons and tabs are skipped anywhere, even inside a byte, so "0 1" gives 0x01.
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t')
            continue;
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        if (v < 0)
            return std::nullopt;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    // A leftover half byte, e.g. "ABC", gives nullopt; empty text gives an empty result.
    if (hi >= 0)
        return std::nullopt;
    return out;
}

} // namespace modemsim
