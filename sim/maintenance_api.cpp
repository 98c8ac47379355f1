// The service operations seen from outside: the poll thread's loopback path, the C++ API and
// the control commands of the image store, the crash log, the LED and the loopback test.
#include "maintenance.h"
#include "simulator_impl.h"
#include "wire.h"

#include <fstream>
#include <iterator>

namespace modemsim {

// ---- Poll thread ---------------------------------------------------------------------------

void Simulator::Impl::on_loopback_data(std::uint64_t conn_id, const std::uint8_t *packet,
                                       std::size_t size) {
    // The connection must belong to a modem: at() throws for an unknown connection or modem.
    // loopback_data fills the reused member buffer loopback_echo, and a non-empty result is sent
    // back at once as one DATA record.
    const std::uint64_t modem_id = conns.at(conn_id).modem;
    detail::Modem &m = modems.at(modem_id);
    detail::loopback_data(m.fw.maintenance, packet, size, loopback_echo);
    if (!loopback_echo.empty())
        send_record(conn_id, kOpData, loopback_echo);
    const LoopbackStats &run = m.fw.maintenance.loopback;
    // The waiters are woken and the summary is logged only on the packet that makes received equal
    // count. Later packets of the same run pass this test and return.
    if (!run.enabled || run.received != run.count)
        return;
    cv.notify_all();
    if (logging())
        log("[" + m.cfg.name + "] loopback: " + std::to_string(run.received) + " packets, " +
            std::to_string(run.bytes) + " data bytes, " + std::to_string(run.seq_errors) +
            " out of sequence, " + std::to_string(run.data_errors) + " bytes wrong");
}

// Sends generated loopback records to the modem's I/O connection only while that connection's
// output queue is empty, so the test is paced by how fast the host drains it. The loop stops when
// nothing remains to send, the generator yields an empty record, or the connection is no longer in
// conns.
void Simulator::Impl::pump_loopback(std::uint64_t modem_id) {
    auto it = modems.find(modem_id);
    if (it == modems.end() || !it->second.io_conn)
        return;
    detail::Modem &m = it->second;
    auto conn = conns.find(m.io_conn);
    while (conn != conns.end() && conn->second.out.empty() &&
           m.fw.maintenance.loopback_to_send > 0) {
        const Bytes record = detail::loopback_generate(m.fw.maintenance, kMaxRecordBody);
        if (record.empty())
            break;
        send_record(m.io_conn, kOpData, record);
        // The connection is looked up again after each send. If send_record left it out of conns,
        // the loop ends instead of using the old iterator.
        conn = conns.find(m.io_conn);
    }
}

// ---- C++ API -------------------------------------------------------------------------------

namespace {

// Runs f on the named modem under the simulator mutex and wraps its result in an optional.
// modem_by_name returns 0 for an unknown name, which gives nullopt. R comes from an unevaluated
// decltype, so an empty modem map is never dereferenced.
template <typename F> auto with_modem(Simulator::Impl &s, const std::string &name, F f) {
    std::lock_guard<std::mutex> g(s.mu);
    const std::uint64_t id = s.modem_by_name(name);
    using R = decltype(f(s.modems.begin()->second));
    if (!id)
        return std::optional<R>();
    return std::optional<R>(f(s.modems.at(id)));
}

} // namespace

std::optional<bool> Simulator::led_on(const std::string &name) const {
    return with_modem(*impl_, name,
                      [](detail::Modem &m) { return detail::led_lit(m.cfg, m.fw.memory); });
}

std::optional<StoredImage> Simulator::image(const std::string &name,
                                            std::uint16_t image_type) const {
    auto found = with_modem(*impl_, name, [&](detail::Modem &m) -> std::optional<StoredImage> {
        const auto it = m.fw.maintenance.images.find(image_type);
        if (it == m.fw.maintenance.images.end())
            return std::nullopt;
        return it->second;
    });
    // The lambda already returns an optional, so with_modem yields
    // optional<optional<StoredImage>>. Both "no modem" and "no image of this type" collapse to
    // nullopt here.
    return found ? *found : std::nullopt;
}

bool Simulator::set_image(const std::string &name, std::uint16_t image_type, const Bytes &data) {
    return with_modem(*impl_, name,
                      [&](detail::Modem &m) {
                          StoredImage img;
                          img.data = data;
                          img.status = ImageStatus::complete;
                          m.fw.maintenance.images[image_type] = img;
                          // The whole-image CRC-32 is stored next to the image. The chunk counters
                          // of the new StoredImage stay at 0.
                          m.fw.maintenance.image_crcs[image_type] =
                              detail::image_crc32(data.data(), data.size());
                          return true;
                      })
        .has_value();
}

bool Simulator::corrupt_download_chunk(const std::string &name, std::uint32_t n) {
    // The returned value of the assignment is discarded. The result only tells whether the modem
    // exists, so n = 0 (cancel) also returns true.
    return with_modem(*impl_, name,
                      [&](detail::Modem &m) { return m.fw.maintenance.corrupt_in = n; })
        .has_value();
}

bool Simulator::set_crash_log(const std::string &name, const Bytes &log) {
    return with_modem(*impl_, name,
                      [&](detail::Modem &m) {
                          m.fw.maintenance.crash_log = log;
                          return true;
                      })
        .has_value();
}

std::optional<Bytes> Simulator::crash_log(const std::string &name) const {
    return with_modem(*impl_, name, [](detail::Modem &m) { return m.fw.maintenance.crash_log; });
}

std::optional<LoopbackStats> Simulator::loopback(const std::string &name) const {
    return with_modem(*impl_, name, [](detail::Modem &m) { return m.fw.maintenance.loopback; });
}

bool Simulator::wait_loopback_received(const std::string &name, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(impl_->mu);
    // The predicate also ends the wait when the modem has vanished, so true does not always mean
    // the run finished. A run with count 0 is satisfied at once. False means the timeout elapsed
    // first.
    return impl_->cv.wait_for(lk, timeout, [&] {
        const std::uint64_t id = impl_->modem_by_name(name);
        if (!id)
            return true;
        const LoopbackStats &run = impl_->modems.at(id).fw.maintenance.loopback;
        return run.received >= run.count;
    });
}

// ---- Control commands ------------------------------------------------------------------------

namespace detail {
namespace {

const char *status_text(ImageStatus s) {
    switch (s) {
    case ImageStatus::receiving:
        return "receiving";
    case ImageStatus::complete:
        return "complete";
    case ImageStatus::unverified:
        return "unverified";
    case ImageStatus::failed:
        return "failed";
    case ImageStatus::aborted:
        return "aborted";
    }
    return "?";
}

std::string hex32(std::uint32_t v) {
    char b[16];
    // "0x" plus eight hex digits plus the terminator is 11 bytes, which fits the 16-byte buffer.
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

bool parse_u32(const std::string &s, std::uint32_t &v) {
    char *end = nullptr;
    // Base 0 accepts decimal, "0x" hex and leading-zero octal, so "0x10" gives 16 and "010" gives
    // 8. A leading '-', trailing characters, an empty string or anything above 0xFFFFFFFF is
    // rejected.
    const unsigned long long x = std::strtoull(s.c_str(), &end, 0);
    if (s.empty() || s[0] == '-' || *end != '\0' || x > 0xFFFFFFFFull)
        return false;
    v = static_cast<std::uint32_t>(x);
    return true;
}

std::string image_command(Simulator &sim, const std::vector<std::string> &t) {
    std::uint32_t type = 0;
    // The type must also fit in 16 bits; 70000, for example, is refused.
    if (t.size() < 3 || !parse_u32(t[2], type) || type > 0xFFFF)
        return "error image: NAME TYPE [save=PATH|load=PATH] expected";
    const auto name = t[1];
    // Every load= argument is applied first, in order, before the image is read back. So "load=a
    // save=b" writes the bytes of file a to file b. Any argument other than a non-empty save= or
    // load= is an error.
    for (std::size_t i = 3; i < t.size(); ++i) {
        const auto eq = t[i].find('=');
        const std::string key = t[i].substr(0, eq),
                          path = eq == std::string::npos ? "" : t[i].substr(eq + 1);
        if (path.empty() || (key != "save" && key != "load"))
            return "error image: unknown argument '" + t[i] + "'";
        if (key == "load") {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                return "error image: cannot read " + path;
            const Bytes data((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            if (!sim.set_image(name, static_cast<std::uint16_t>(type), data))
                return "error image: no modem " + name;
        }
    }
    // This check covers the case with no load= argument, where set_image never ran to detect an
    // unknown modem.
    if (!sim.config(name))
        return "error image: no modem " + name;
    const auto img = sim.image(name, static_cast<std::uint16_t>(type));
    // The modem exists but has nothing stored for this type.
    if (!img)
        return "ok status=none";
    for (std::size_t i = 3; i < t.size(); ++i)
        if (t[i].rfind("save=", 0) == 0) {
            std::ofstream out(t[i].substr(5), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(img->data.data()),
                      static_cast<std::streamsize>(img->data.size()));
            if (!out)
                return "error image: cannot write " + t[i].substr(5);
        }
    // The reported crc32 is computed afresh over the stored bytes, not taken from image_crcs.
    return std::string("ok status=") + status_text(img->status) +
           " size=" + std::to_string(img->data.size()) +
           " crc32=" + hex32(image_crc32(img->data.data(), img->data.size())) +
           " chunks=" + std::to_string(img->chunks) + " refused=" + std::to_string(img->refused) +
           " result=" + std::to_string(img->last_result);
}

} // namespace

// The caller must pass at least one token. nullopt means the command is not a maintenance one, so
// the caller can try other handlers. name is empty when only the command word is given.
std::optional<std::string> maintenance_command(Simulator &sim, const std::vector<std::string> &t) {
    const std::string &cmd = t[0];
    const std::string name = t.size() > 1 ? t[1] : "";
    if (cmd == "image")
        return image_command(sim, t);
    if (cmd == "download") { // download NAME corrupt=N
        std::uint32_t n = 0;
        // "corrupt=" is eight characters, so substr(8) is the number. Exactly three tokens are
        // required.
        if (t.size() != 3 || t[2].rfind("corrupt=", 0) != 0 || !parse_u32(t[2].substr(8), n))
            return "error download: NAME corrupt=N expected";
        if (!sim.corrupt_download_chunk(name, n))
            return "error download: no modem " + name;
        return "ok";
    }
    if (cmd == "crash") { // crash NAME TEXT... | crash NAME hex=HEX | crash NAME
        if (!sim.config(name))
            return "error crash: no modem " + name;
        // The bare form reads the log back as its byte count followed by its hex text.
        if (t.size() == 2) {
            const auto log = sim.crash_log(name);
            return "ok " + std::to_string(log->size()) + " " + to_hex(*log);
        }
        Bytes log;
        if (t.size() == 3 && t[2].rfind("hex=", 0) == 0) {
            const auto b = from_hex(t[2].substr(4));
            if (!b)
                return "error crash: bad hex";
            log = *b;
        } else {
            // The remaining tokens are joined with single spaces, so "crash m1 oops at 42" stores
            // "oops at 42". Runs of spaces in the original line are not preserved.
            for (std::size_t i = 2; i < t.size(); ++i) {
                if (i > 2)
                    log.push_back(' ');
                log.insert(log.end(), t[i].begin(), t[i].end());
            }
        }
        sim.set_crash_log(name, log);
        return "ok";
    }
    if (cmd == "gpio") { // gpio NAME: the four registers and the LED
        const auto led = sim.led_on(name);
        if (!led)
            return "error gpio: no modem " + name;
        std::string r = std::string("ok led=") + (*led ? "on" : "off");
        // The two direction words and the two data words are reported in this order after the LED
        // state.
        const char *names[] = {"dir0", "data0", "dir1", "data1"};
        const std::uint32_t addresses[] = {kGpioDirection[0], kGpioData[0], kGpioDirection[1],
                                           kGpioData[1]};
        for (int i = 0; i < 4; ++i)
            r += std::string(" ") + names[i] + "=" + hex32(*sim.memory(name, addresses[i]));
        return r;
    }
    if (cmd == "loopback") {
        const auto run = sim.loopback(name);
        if (!run)
            return "error loopback: no modem " + name;
        return std::string("ok enabled=") + (run->enabled ? "1" : "0") +
               " direction=" + std::to_string(run->direction) +
               " count=" + std::to_string(run->count) + " size=" + std::to_string(run->size) +
               " received=" + std::to_string(run->received) + " sent=" + std::to_string(run->sent) +
               " seq_errors=" + std::to_string(run->seq_errors) +
               " data_errors=" + std::to_string(run->data_errors);
    }
    // Commands not handled here fall through to the caller.
    return std::nullopt;
}

} // namespace detail
} // namespace modemsim
