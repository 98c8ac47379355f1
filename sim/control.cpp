// The line-based control channel: one command line in, one reply line out.
#include "control_firmware.h"
#include "maintenance.h"
#include "simulator_impl.h"
#include "usim_firmware.h"
#include "wire.h"

#include <cstdlib>
#include <sstream>

namespace modemsim {
namespace {

// Splits on every separator through std::getline, so empty fields between separators survive
// ("1..2" gives "1", "", "2"), but a trailing separator adds no empty field ("1.2." gives two
// parts) and an empty string gives no parts at all.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    return out;
}

// Base 0 lets strtoull read "0x1F" as hex, "010" as octal (8) and "10" as decimal; the whole
// string must be consumed, and the value is read into 64 bits first so that "0x100000000" is
// caught by the range check instead of wrapping.
bool parse_u32(const std::string &s, std::uint32_t &v) {
    if (s.empty())
        return false;
    char *end = nullptr;
    const unsigned long long x = std::strtoull(s.c_str(), &end, 0);
    if (*end != '\0' || x > 0xFFFFFFFFull)
        return false;
    v = static_cast<std::uint32_t>(x);
    return true;
}

// The bound is the all-ones value of T, e.g. 255 for a byte field, so "300" into a uint8_t fails
// and "0xFF" succeeds. Input goes through parse_u32, so the same hex and octal spellings are
// accepted.
template <typename T> bool parse_num(const std::string &s, T &out) {
    std::uint32_t v;
    if (!parse_u32(s, v) || v > static_cast<std::uint32_t>(static_cast<T>(~T{0})))
        return false;
    out = static_cast<T>(v);
    return true;
}

// "1.2.3.4" into N bytes.
template <std::size_t N> bool parse_dotted(const std::string &s, std::array<std::uint8_t, N> &a) {
    const auto parts = split(s, '.');
    if (parts.size() != N)
        return false;
    for (std::size_t i = 0; i < N; ++i)
        if (!parse_num(parts[i], a[i]))
            return false;
    return true;
}

template <std::size_t N>
bool parse_hex_array(const std::string &s, std::array<std::uint8_t, N> &a) {
    // The decoded bytes must fill the array exactly; a shorter or longer hex string is refused
    // rather than padded or cut.
    const auto b = from_hex(s);
    if (!b || b->size() != N)
        return false;
    std::copy(b->begin(), b->end(), a.begin());
    return true;
}

// Unlike parse_u32 this reads base 10 only, so signed values such as "-95" work but hex does not;
// the range is that of int16_t.
bool parse_i16(const std::string &s, std::int16_t &out) {
    if (s.empty())
        return false;
    char *end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < -32768 || v > 32767)
        return false;
    out = static_cast<std::int16_t>(v);
    return true;
}

// Only these eight lowercase spellings are recognised; anything else, including "TRUE", fails and
// leaves b unchanged.
bool parse_flag(const std::string &s, bool &b) {
    if (s == "1" || s == "on" || s == "yes" || s == "true")
        b = true;
    else if (s == "0" || s == "off" || s == "no" || s == "false")
        b = false;
    else
        return false;
    return true;
}

std::string dotted(const std::uint8_t *p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += (i ? "." : "") + std::to_string(p[i]);
    return s;
}

// Returns false for a key it does not know as well as for a bad value, which lets apply_modem_key
// try the same key against its other tables.
bool apply_pdn_key(PdnConfig &p, const std::string &k, const std::string &v) {
    if (k == "ip")
        return parse_dotted(v, p.ipv4);
    if (k == "dns1")
        return parse_dotted(v, p.dns1);
    if (k == "dns2")
        return parse_dotted(v, p.dns2);
    if (k == "apn") {
        p.apn = v;
        return true;
    }
    if (k == "pdn_type")
        return parse_num(v, p.pdn_type);
    if (k == "bearer")
        return parse_num(v, p.bearer_id);
    if (k == "nic_type")
        return parse_num(v, p.nic_type);
    // The parsed prefix is written before the 32 check, so a rejected "prefix=40" is still stored.
    // The plug and set commands in this file apply keys to a config they discard on any failure.
    if (k == "prefix")
        return parse_num(v, p.prefix_len) && p.prefix_len <= 32;
    if (k == "iid")
        return parse_hex_array(v, p.ipv6_iid);
    if (k == "v6prefix")
        return parse_hex_array(v, p.ipv6_prefix);
    if (k == "ready")
        return parse_num(v, p.ready_on_response);
    if (k == "rsp_flag")
        return parse_num(v, p.rsp_flag);
    if (k == "result1" || k == "register_result1")
        return parse_num(v, p.result1);
    if (k == "result2" || k == "register_result2")
        return parse_num(v, p.result2);
    if (k == "reject") { // an EMM reject cause: register_result1 1, register_result2 cause
        p.result1 = 1;
        return parse_num(v, p.result2);
    }
    if (k == "pdn_table")
        return parse_flag(v, p.send_pdn_table);
    // Only the three words auto, manual and off are accepted; any other value fails without
    // changing the mode.
    if (k == "icmpv6") {
        if (v == "auto")
            p.icmpv6 = PdnConfig::Icmpv6::automatic;
        else if (v == "manual")
            p.icmpv6 = PdnConfig::Icmpv6::manual;
        else if (v == "off")
            p.icmpv6 = PdnConfig::Icmpv6::off;
        else
            return false;
        return true;
    }
    return false;
}

// The DM log signal report: dm.rssi= dm.rsrp= dm.rsrq= dm.rssnr= (signed) and dm.period=MS.
bool apply_signal_key(SignalConfig &sig, const std::string &k, const std::string &v) {
    // The period must lie between 10 ms and one hour (3600000 ms): "dm.period=500" gives 500 ms,
    // while "dm.period=5" is refused.
    if (k == "period") {
        std::uint32_t ms;
        if (!parse_u32(v, ms) || ms < 10 || ms > 3600000)
            return false;
        sig.period = std::chrono::milliseconds(ms);
        return true;
    }
    // The names and field pointers are parallel arrays, so the name at index i selects the field
    // at index i; the values are signed decimal, e.g. dm.rsrp=-95.
    std::int16_t *fields[] = {&sig.rssi, &sig.rsrp, &sig.rsrq, &sig.rssnr};
    const char *names[] = {"rssi", "rsrp", "rsrq", "rssnr"};
    for (std::size_t i = 0; i < 4; ++i)
        if (k == names[i])
            return parse_i16(v, *fields[i]);
    return false;
}

bool apply_counter_key(Counters &c, const std::string &k, const std::string &v) {
    // The seven counters can be set together as "counters=1,2,3,4,5,6,7" in this order, the order
    // stats replies with, or one at a time by name. A bad value partway through the list leaves
    // the fields before it already written.
    std::uint32_t *fields[] = {&c.tx_packets, &c.rx_packets, &c.tx_bytes, &c.rx_bytes,
                               &c.tx_drops,   &c.rx_drops,   &c.seventh};
    const char *names[] = {"tx_packets", "rx_packets", "tx_bytes", "rx_bytes",
                           "tx_drops",   "rx_drops",   "seventh"};
    if (k == "counters") {
        const auto parts = split(v, ',');
        if (parts.size() != 7)
            return false;
        for (std::size_t i = 0; i < 7; ++i)
            if (!parse_u32(parts[i], *fields[i]))
                return false;
        return true;
    }
    for (std::size_t i = 0; i < 7; ++i)
        if (k == names[i])
            return parse_u32(v, *fields[i]);
    return false;
}

// Firmware memory words are firmware state, not configuration: `mem=` is handled apart.
bool apply_modem_key(ModemConfig &c, const std::string &k, const std::string &v) {
    // Prefixed keys are routed first with the prefix stripped, e.g. "sim.pin" reaches the USIM
    // table as "pin". Unprefixed keys are then tried on the attach PDN, the counters and the
    // maintenance settings, first match winning. So "apn=x" sets c.attach.apn while "pdn.apn=x"
    // sets c.pdn.apn. A key none of them accepts goes on to the names below.
    if (k.rfind("sim.", 0) == 0)
        return detail::apply_usim_key(c.usim, k.substr(4), v);
    if (k.rfind("cfg.", 0) == 0)
        return detail::apply_protocol_key(c, k.substr(4), v);
    if (k.rfind("pdn.", 0) == 0)
        return apply_pdn_key(c.pdn, k.substr(4), v);
    if (k.rfind("dm.", 0) == 0)
        return apply_signal_key(c.signal, k.substr(3), v);
    if (k == "strict")
        return parse_flag(v, c.strict);
    if (apply_pdn_key(c.attach, k, v) || apply_counter_key(c.counters, k, v) ||
        detail::apply_maintenance_key(c.maintenance, k, v))
        return true;
    if (k == "fw")
        return parse_dotted(v, c.fw_revision);
    if (k == "chip")
        return parse_dotted(v, c.chip_revision);
    if (k == "boot")
        return parse_num(v, c.boot_image_type);
    if (k == "proto")
        return parse_dotted(v, c.protocol_revision);
    if (k == "ifname") {
        c.interface_name = v;
        return true;
    }
    if (k == "devname") {
        c.device_name = v;
        return true;
    }
    // The RF information takes hex of any length; hex that does not decode leaves the stored value
    // unchanged and fails.
    if (k == "rf") {
        const auto b = from_hex(v);
        if (b)
            c.rf_information = *b;
        return b.has_value();
    }
    if (k == "plmn_result")
        return parse_u32(v, c.plmn_search_result);
    if (k == "plmn")
        return parse_hex_array(v, c.plmn_id);
    if (k == "plmn_ind")
        return parse_flag(v, c.plmn_list_indication);
    return false;
}

// A pair as error replies show it: PIN and PUK values are never echoed.
std::string key_value_text(const std::string &k, const std::string &v) {
    // The full key, prefix included, is passed to the USIM module to decide whether the value is
    // masked.
    return k + "=" + (detail::usim_key_is_secret(k) ? std::string("***") : v);
}

// Tokens containing '=' are split at the first one, so "append=a=b" has key "append" and value
// "a=b". Tokens without '=' are kept as plain flags.
struct Words {
    std::vector<std::string> plain;
    std::vector<std::pair<std::string, std::string>> pairs;
};

Words words_of(const std::vector<std::string> &tokens, std::size_t from) {
    Words w;
    for (std::size_t i = from; i < tokens.size(); ++i) {
        const auto eq = tokens[i].find('=');
        if (eq == std::string::npos)
            w.plain.push_back(tokens[i]);
        else
            w.pairs.emplace_back(tokens[i].substr(0, eq), tokens[i].substr(eq + 1));
    }
    return w;
}

// The help text starts with "ok" because it is sent back as the reply line itself.
const char *kHelp = "ok commands: list | plug NAME [mac=..] [link=..] [key=value..] | "
                    "unplug NAME | set NAME key=value.. | show NAME | "
                    "answer NAME CODE [delay=MS] [silent] [malformed] [extra] [together] "
                    "[append=HEX] [replace=HEX] | answer NAME CODE normal | answer NAME clear | "
                    "push NAME HEX | requests NAME [CODE] | stats NAME | io NAME | usim NAME | "
                    "net NAME EVENT [ARGS] [delay=MS] | "
                    "driver [count=N|real] [fails=0|1] [version=V] | "
                    "image NAME TYPE [save=PATH] [load=PATH] | download NAME corrupt=N | "
                    "crash NAME [TEXT|hex=HEX] | gpio NAME | loopback NAME | quit";

} // namespace

// Tokens are split on any whitespace, and t[1] is taken as the modem name even for commands
// without one. need_modem returns an empty string when the modem exists, or else the complete
// error reply.
std::string Simulator::command(const std::string &line) {
    std::vector<std::string> t;
    {
        std::istringstream in(line);
        std::string w;
        while (in >> w)
            t.push_back(w);
    }
    if (t.empty())
        return "error empty command";
    const std::string &cmd = t[0];
    const std::string name = t.size() > 1 ? t[1] : "";
    auto need_modem = [&]() -> std::string {
        if (name.empty())
            return "error " + cmd + ": modem name missing";
        if (!config(name))
            return "error " + cmd + ": no modem " + name;
        return {};
    };

    if (cmd == "help")
        return kHelp;
    if (cmd == "list") {
        std::string r = "ok";
        for (const auto &n : modems())
            r += " " + n;
        return r;
    }
    // The flag is set under the simulator mutex and every waiter on the condition variable is
    // woken so it can see the flag.
    if (cmd == "quit") {
        std::lock_guard<std::mutex> g(impl_->mu);
        impl_->quit = true;
        impl_->cv.notify_all();
        return "ok bye";
    }
    // driver takes no name, so pairs are read from t[1] on. Pairs apply in order, so an error
    // leaves the pairs before it in effect, and plain words are ignored.
    if (cmd == "driver") {
        const Words w = words_of(t, 1);
        for (const auto &[k, v] : w.pairs) {
            if (k == "count") {
                std::uint32_t n;
                if (v == "real")
                    set_list_count(std::nullopt);
                else if (parse_u32(v, n))
                    set_list_count(n);
                else
                    return "error driver: bad count '" + v + "'";
            } else if (k == "fails") {
                bool b;
                if (!parse_flag(v, b))
                    return "error driver: bad fails '" + v + "'";
                set_list_fails(b);
            } else if (k == "version") {
                set_driver_version(v);
            } else {
                return "error driver: unknown key '" + k + "'";
            }
        }
        return "ok";
    }
    // A fresh config is built from the pairs, and the first bad pair ends the command before
    // anything is plugged. mac must decode to exactly 6 bytes, and plug_locked runs with the
    // simulator mutex held.
    if (cmd == "plug") {
        if (name.empty())
            return "error plug: modem name missing";
        ModemConfig c;
        c.name = name;
        const Words w = words_of(t, 2);
        for (const auto &[k, v] : w.pairs) {
            if (k == "mac") {
                Mac m;
                const auto b = from_hex(v);
                if (!b || b->size() != 6)
                    return "error plug: bad mac '" + v + "'";
                std::copy(b->begin(), b->end(), m.begin());
                c.mac = m;
            } else if (k == "link") {
                c.link_name = v;
            } else if (!apply_modem_key(c, k, v)) {
                return "error plug: bad key or value '" + key_value_text(k, v) + "'";
            }
        }
        std::lock_guard<std::mutex> g(impl_->mu);
        std::string error;
        if (!impl_->plug_locked(c, error))
            return "error plug: " + error;
        return "ok plugged " + name;
    }
    if (cmd == "unplug") {
        if (!name.empty() && unplug(name))
            return "ok unplugged " + name;
        return "error unplug: no modem " + name;
    }
    // mem pairs are all validated first, so a bad one rejects the command before any change. The
    // other keys are applied to a copy inside configure, and the copy replaces the config only if
    // every key was accepted. For example, "set m1 apn=x prefix=40" reports prefix=40 and leaves
    // apn unchanged. Memory words are written only after that succeeds.
    if (cmd == "set") {
        if (auto e = need_modem(); !e.empty())
            return e;
        const Words w = words_of(t, 2);
        if (w.pairs.empty() || !w.plain.empty())
            return "error set: expected key=value pairs";
        std::string bad;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> memory;
        for (const auto &[k, v] : w.pairs) {
            if (k != "mem")
                continue;
            const auto parts = split(v, ':');
            std::uint32_t addr, val;
            if (parts.size() != 2 || !parse_u32(parts[0], addr) || !parse_u32(parts[1], val))
                return "error set: bad mem '" + v + "' (ADDR:VALUE)";
            memory.emplace_back(addr, val);
        }
        configure(name, [&](ModemConfig &c) {
            ModemConfig trial = c;
            for (const auto &[k, v] : w.pairs)
                if (k != "mem" && bad.empty() && !apply_modem_key(trial, k, v))
                    bad = key_value_text(k, v);
            if (bad.empty())
                c = trial;
        });
        if (!bad.empty())
            return "error set: bad key or value '" + bad + "'";
        for (const auto &[a, v] : memory)
            set_memory(name, a, v);
        return "ok";
    }
    if (cmd == "show") {
        const auto c = config(name);
        if (!c)
            return "error show: no modem " + name;
        // service shows 1 when in_service returns no value.
        Bytes mac(c->mac->begin(), c->mac->end());
        return "ok name=" + c->name + " mac=" + to_hex(mac) + " link=" + link_of(name) +
               " io=" + (io_open(name) ? "open" : "closed") +
               " fw=" + dotted(c->fw_revision.data(), 4) +
               " ip=" + dotted(c->attach.ipv4.data(), 4) + " apn=" + c->attach.apn +
               " bearer=" + std::to_string(c->attach.bearer_id) +
               " result1=" + std::to_string(c->attach.result1) +
               " result2=" + std::to_string(c->attach.result2) +
               " strict=" + (c->strict ? "1" : "0") +
               " service=" + (in_service(name).value_or(true) ? "1" : "0");
    }
    // "clear" is checked before the code is parsed, since it is not a number. The code goes
    // through parse_num, so "0x314F" works. The flag "normal" is accepted and sets nothing, so
    // "answer NAME CODE normal" installs a default behaviour in place of the old one.
    if (cmd == "answer") {
        if (auto e = need_modem(); !e.empty())
            return e;
        if (t.size() < 3)
            return "error answer: request code missing";
        if (t[2] == "clear") {
            clear_behaviours(name);
            return "ok";
        }
        std::uint16_t code;
        if (!parse_num(t[2], code))
            return "error answer: bad code '" + t[2] + "'";
        Behaviour b;
        const Words w = words_of(t, 3);
        for (const std::string &f : w.plain) {
            if (f == "silent")
                b.silent = true;
            else if (f == "malformed")
                b.malformed = true;
            else if (f == "extra")
                b.extra_tlvs = true;
            else if (f == "together")
                b.together = true;
            else if (f != "normal")
                return "error answer: unknown flag '" + f + "'";
        }
        for (const auto &[k, v] : w.pairs) {
            std::uint32_t ms;
            // A delay that does not parse falls through to the error branch, so "delay=abc" is
            // reported as a bad key or value.
            if (k == "delay" && parse_u32(v, ms)) {
                b.delay = std::chrono::milliseconds(ms);
            } else if (k == "append" || k == "replace") {
                const auto bytes = from_hex(v);
                if (!bytes)
                    return "error answer: bad hex in " + k;
                if (k == "append")
                    b.append = *bytes;
                else
                    b.replace = *bytes;
            } else {
                return "error answer: bad key or value '" + k + "=" + v + "'";
            }
        }
        set_behaviour(name, code, b);
        return "ok";
    }
    if (cmd == "push") {
        if (auto e = need_modem(); !e.empty())
            return e;
        // The hex may be split across tokens and is joined first: "push m1 0102 0304" sends four
        // bytes. The result must be non-empty and at most kMaxRecordBody bytes.
        std::string hex;
        for (std::size_t i = 2; i < t.size(); ++i)
            hex += t[i];
        const auto bytes = from_hex(hex);
        if (!bytes || bytes->empty() || bytes->size() > kMaxRecordBody)
            return "error push: bad hex";
        if (!push(name, *bytes))
            return "error push: no I/O connection, dropped";
        return "ok sent " + std::to_string(bytes->size());
    }
    if (cmd == "requests") {
        if (auto e = need_modem(); !e.empty())
            return e;
        // With a code given, only requests of that code are listed; the reply is the count
        // followed by one hex packet per request.
        std::optional<std::uint16_t> only;
        if (t.size() > 2) {
            std::uint16_t code;
            if (!parse_num(t[2], code))
                return "error requests: bad code '" + t[2] + "'";
            only = code;
        }
        std::string body;
        std::size_t n = 0;
        for (const Request &r : requests(name))
            if (!only || r.code == *only) {
                body += " " + to_hex(r.packet);
                ++n;
            }
        return "ok " + std::to_string(n) + body;
    }
    if (cmd == "stats") {
        const auto k = statistics(name);
        if (!k)
            return "error stats: no modem " + name;
        // The seven counters are replied in the same order the counters= key takes them.
        return "ok " + std::to_string(k->tx_packets) + " " + std::to_string(k->rx_packets) + " " +
               std::to_string(k->tx_bytes) + " " + std::to_string(k->rx_bytes) + " " +
               std::to_string(k->tx_drops) + " " + std::to_string(k->rx_drops) + " " +
               std::to_string(k->seventh);
    }
    if (cmd == "usim") {
        const auto c = config(name);
        if (!c)
            return "error usim: no modem " + name;
        return "ok " + detail::usim_summary(c->usim);
    }
    // The whole token list is handed over, so net parses its own name and arguments.
    if (cmd == "net")
        return impl_->net_command(t);
    if (cmd == "io") {
        if (auto e = need_modem(); !e.empty())
            return e;
        return io_open(name) ? "ok open" : "ok closed";
    }
    // Commands not matched above are offered to the maintenance handler, which returns no value
    // for a command it does not know.
    if (auto reply = detail::maintenance_command(*this, t))
        return *reply;
    return "error unknown command '" + cmd + "' (try help)";
}

} // namespace modemsim
