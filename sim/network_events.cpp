// What the network does on its own, now or scripted for later: events that send status
// information, the DM log signal reports at their period, and IPv6 on the host link (prefix
// advertisements, and the address formation the host's duplicate check reveals).
#include "ipv6_link.h"
#include "network.h"
#include "simulator_impl.h"
#include "wire.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace modemsim {
namespace {

// The host's duplicate-address check lasts this long; the address is formed after it.
constexpr std::chrono::milliseconds kDadWait{1000};
// A floor for the report period: a configured period of zero, or below 10 ms, is raised to 10 ms,
// so the report chain cannot fire back to back.
constexpr std::chrono::milliseconds kMinSignalPeriod{10};

// Writes all eight groups as four hex digits with no :: compression; the 39 characters plus the
// terminator fit in the 48-byte buffer.
std::string hex_address(const detail::Ipv6 &a) {
    char text[48];
    std::snprintf(text, sizeof text,
                  "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:"
                  "%02x%02x:%02x%02x",
                  a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                  a[13], a[14], a[15]);
    return text;
}

// The active IPv6 PDNs of a modem: bearer and prefix.
std::vector<std::pair<std::uint16_t, detail::Ipv6Prefix>> ipv6_pdns(const detail::Modem &m) {
    // Only active bearers whose granted type carries IPv6 are listed; a bearer with no grant is
    // left out even if its configuration is IPv6.
    std::vector<std::pair<std::uint16_t, detail::Ipv6Prefix>> out;
    for (std::uint16_t bearer : m.fw.active_bearers) {
        const auto type = detail::granted_type(m.fw, bearer);
        if (type && detail::has_ipv6(*type))
            out.emplace_back(bearer, detail::pdn_of(m.cfg, bearer).ipv6_prefix);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- Impl

void Simulator::Impl::schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    // The greater-than comparator turns the standard max-heap into a min-heap, so the timer due
    // earliest sits at timers.front(). Each timer also takes the next timer_seq value.
    auto later = [](const detail::Timer &x, const detail::Timer &y) { return x > y; };
    timers.push_back(detail::Timer{
        std::chrono::steady_clock::now() + delay, timer_seq++, 0, {}, std::move(action)});
    std::push_heap(timers.begin(), timers.end(), later);
    wake();
}

void Simulator::Impl::run_network_event(std::uint64_t modem_id, const std::string &what,
                                        const NetworkEvent &event) {
    // The modem is looked up again by id because a delayed event can run after the modem is gone;
    // in that case nothing is logged or sent.
    auto it = modems.find(modem_id);
    if (it == modems.end())
        return;
    log("[" + it->second.cfg.name + "] network: " + what);
    // Packets go out in the order the event returned them, for example PDN table entries before
    // the service-loss indication.
    for (const Bytes &packet : event(it->second))
        deliver(modem_id, packet);
}

bool Simulator::Impl::network_event(const std::string &name, const std::string &what,
                                    NetworkEvent event, std::chrono::milliseconds delay) {
    // modem_by_name gives 0 when no modem has the name. The call then fails at once, and a delayed
    // event is never scheduled.
    const std::uint64_t id = modem_by_name(name);
    if (id == 0)
        return false;
    // A zero or negative delay runs the event at once, in the caller's context. Otherwise the
    // lambda keeps copies of the id, text and event and runs them when the timer fires.
    if (delay.count() <= 0)
        run_network_event(id, what, event);
    else
        schedule(delay, [this, id, what, event] { run_network_event(id, what, event); });
    return true;
}

void Simulator::Impl::after_answer(std::uint64_t modem_id, const detail::Answer &answer) {
    auto it = modems.find(modem_id);
    if (it == modems.end())
        return;
    // The periodic chain starts one period after this answer and is bound to the signal_generation
    // current at this moment.
    if (answer.signal_reports.value_or(false)) {
        const std::uint64_t generation = it->second.fw.signal_generation;
        schedule(std::max(it->second.cfg.signal.period, kMinSignalPeriod),
                 [this, modem_id, generation] { send_signal_report(modem_id, generation); });
    }
    // Any bearer brought up with IPv6 triggers one advertisement of all active IPv6 prefixes, not
    // only the new one.
    if (!answer.ipv6_up.empty())
        advertise_prefixes(modem_id);
}

// One report, then the next after the period, for as long as the host's request stands (a
// new request or a stop changes the generation and ends this chain).
void Simulator::Impl::send_signal_report(std::uint64_t modem_id, std::uint64_t generation) {
    auto it = modems.find(modem_id);
    // Any of three checks ends the chain: the modem is gone, reports are off, or the generation
    // has changed since this chain began.
    if (it == modems.end() || !it->second.fw.signal_reports ||
        it->second.fw.signal_generation != generation)
        return;
    deliver(modem_id, detail::hci_packet(detail::kDmLogAnswer,
                                         detail::signal_report_payload(it->second.cfg.signal)));
    // The period is read again at each report, so a changed configuration takes effect from the
    // next one.
    schedule(std::max(it->second.cfg.signal.period, kMinSignalPeriod),
             [this, modem_id, generation] { send_signal_report(modem_id, generation); });
}

void Simulator::Impl::advertise_prefixes(std::uint64_t modem_id) {
    auto it = modems.find(modem_id);
    // Without a tap device there is no host link, so nothing is advertised.
    if (it == modems.end() || !it->second.tap)
        return;
    detail::Modem &m = it->second;
    std::vector<detail::Ipv6Prefix> prefixes;
    for (const auto &[bearer, prefix] : ipv6_pdns(m))
        prefixes.push_back(prefix);
    // With no IPv6 PDN, no advertisement is sent at all, rather than one with no prefixes.
    if (prefixes.empty())
        return;
    const Bytes ra = detail::router_advertisement(m.network_mac, prefixes);
    // The counters rise only when the frame was written. They count as rx because the frame
    // travels from the network to the host.
    if (m.tap->write_frame(ra)) {
        ++m.traffic.rx_packets;
        m.traffic.rx_bytes += static_cast<std::uint32_t>(ra.size());
        log("[" + m.cfg.name + "] network: router advertisement on " + m.tap->name());
    }
}

void Simulator::Impl::on_ipv6_frame(std::uint64_t modem_id, const Bytes &frame) {
    auto it = modems.find(modem_id);
    if (it == modems.end() || !it->second.tap)
        return;
    detail::Modem &m = it->second;
    // The router replies are written first, and failed writes are not counted. The frame is then
    // checked for a solicitation and for a duplicate-address target.
    for (const Bytes &reply : detail::ipv6_router_replies(frame, m.network_mac))
        if (m.tap->write_frame(reply)) {
            ++m.traffic.rx_packets;
            m.traffic.rx_bytes += static_cast<std::uint32_t>(reply.size());
        }
    const detail::Ipv6Seen seen = detail::observe_ipv6(frame);
    if (seen.router_solicitation)
        advertise_prefixes(modem_id);
    // Only a duplicate-address check reveals a formed address; any other frame stops here.
    if (!seen.dad_target)
        return;
    const detail::Ipv6 target = *seen.dad_target;
    for (const auto &[bearer, prefix] : ipv6_pdns(m)) {
        // A target matches when its leading bytes equal the prefix. A bearer that already has a
        // formed address is skipped, so only the host's first address in each prefix is kept.
        if (!std::equal(prefix.begin(), prefix.end(), target.begin()) || m.fw.formed.count(bearer))
            continue;
        // The first address the host forms in the prefix is the PDN's; the network reports
        // it once the host's check has passed (or when asked to, in manual mode).
        m.fw.formed[bearer] = target;
        // In manual mode the address is still recorded, so pdn_ipv6_address returns it, but the
        // indication waits for an explicit icmpv6 event.
        if (detail::pdn_of(m.cfg, bearer).icmpv6 != PdnConfig::Icmpv6::automatic)
            continue;
        const std::uint16_t b = bearer;
        log("[" + m.cfg.name + "] network: host forms " + hex_address(target) + " on bearer " +
            std::to_string(b));
        // The check runs kDadWait later and sends formation state 0 only if the same address is
        // still recorded. drop_all_pdns clears formed, and icmpv6_formation_packet again requires
        // an active IPv6 grant.
        schedule(kDadWait, [this, modem_id, b, target] {
            auto again = modems.find(modem_id);
            if (again == modems.end())
                return;
            const detail::Modem &now = again->second;
            const auto formed = now.fw.formed.find(b);
            if (formed == now.fw.formed.end() || formed->second != target)
                return; // the PDN went down meanwhile
            if (auto packet = detail::icmpv6_formation_packet(now.cfg, now.fw, b, 0))
                deliver(modem_id, *packet);
        });
    }
}

// ---------------------------------------------------------------- events

namespace {

using Event = std::pair<std::string, Simulator::Impl::NetworkEvent>; // log text, what it does

// The items are moved into the lambda, so the event sends the same indication every time it runs
// and leaves the firmware state untouched.
Event one_indication(std::string what, std::vector<StatusItem> items) {
    return {std::move(what), [items = std::move(items)](detail::Modem &) {
                return std::vector<Bytes>{detail::status_indication(items)};
            }};
}

Event service_loss_ev() {
    return {"service lost",
            [](detail::Modem &m) { return detail::service_loss_event(m.cfg, m.fw); }};
}
Event service_return_ev() {
    return {"service back", [](detail::Modem &m) { return detail::service_return_event(m.fw); }};
}
Event emm_status_ev(std::uint8_t status) {
    return {"EMM status " + std::to_string(status),
            [status](detail::Modem &m) { return detail::emm_status_event(m.cfg, m.fw, status); }};
}
Event rrc_reject_ev(int count) {
    // Sends count copies of one empty RRC-reject item, each as its own packet; a negative count
    // sends nothing.
    return {"RRC connection rejected x" + std::to_string(count), [count](detail::Modem &) {
                return std::vector<Bytes>(
                    static_cast<std::size_t>(std::max(count, 0)),
                    detail::status_indication({{detail::kItemRrcReject, {}}}));
            }};
}
Event cell_change_ev(std::uint32_t cell_id, std::uint16_t tac, std::uint16_t earfcn) {
    return one_indication("cell change to " + std::to_string(cell_id),
                          {detail::cell_change_item(cell_id, tac, earfcn)});
}
Event attach_fail_ev(std::uint16_t cause, std::uint8_t attempts) {
    return one_indication("attach failure, cause " + std::to_string(cause),
                          {detail::attach_fail_item(cause, attempts)});
}
Event tau_ev(std::uint8_t result, std::uint16_t reason, std::uint8_t attempts) {
    return {
        "TAU result " + std::to_string(result) + " reason " + std::to_string(reason),
        [=](detail::Modem &m) { return detail::tau_event(m.cfg, m.fw, result, reason, attempts); }};
}
// The item type tells which way the USIM went, and its one-byte value repeats this as 1 or 0.
Event usim_ev(bool active) {
    const std::uint16_t item = active ? detail::kItemUsimActive : detail::kItemUsimInactive;
    return one_indication(active ? "USIM activated" : "USIM deactivated",
                          {{item, {static_cast<std::uint8_t>(active)}}});
}
Event icmpv6_ev(std::uint16_t bearer, std::uint16_t state) {
    return {"ICMPv6 formation, bearer " + std::to_string(bearer) + " state " +
                std::to_string(state),
            [=](detail::Modem &m) {
                // No packet is sent when the bearer is not an active IPv6 one, though the event is
                // still logged.
                auto p = detail::icmpv6_formation_packet(m.cfg, m.fw, bearer, state);
                return p ? std::vector<Bytes>{*p} : std::vector<Bytes>{};
            }};
}

} // namespace

// Passes the log text and the action on; the result is false only when no modem has the name.
bool Simulator::Impl::post_event(const std::string &name, Event event,
                                 std::chrono::milliseconds delay) {
    return network_event(name, event.first, std::move(event.second), delay);
}

// ---------------------------------------------------------------- Simulator

#define MK_NETWORK_EVENT(make)                                                                     \
    std::lock_guard<std::mutex> g(impl_->mu);                                                      \
    return impl_->post_event(name, make)

// Each public event method takes the simulator lock through MK_NETWORK_EVENT and posts with
// post_event's default delay; the result is false when no modem has the name.
bool Simulator::service_loss(const std::string &name) {
    MK_NETWORK_EVENT(service_loss_ev());
}
bool Simulator::service_return(const std::string &name) {
    MK_NETWORK_EVENT(service_return_ev());
}
bool Simulator::emm_status(const std::string &name, std::uint8_t status) {
    MK_NETWORK_EVENT(emm_status_ev(status));
}
bool Simulator::rrc_reject(const std::string &name, int count) {
    MK_NETWORK_EVENT(rrc_reject_ev(count));
}
bool Simulator::cell_change(const std::string &name, std::uint32_t cell_id, std::uint16_t tac,
                            std::uint16_t earfcn) {
    MK_NETWORK_EVENT(cell_change_ev(cell_id, tac, earfcn));
}
bool Simulator::attach_fail(const std::string &name, std::uint16_t cause, std::uint8_t attempts) {
    MK_NETWORK_EVENT(attach_fail_ev(cause, attempts));
}
bool Simulator::tau_result(const std::string &name, std::uint8_t result, std::uint16_t reason,
                           std::uint8_t attempts) {
    MK_NETWORK_EVENT(tau_ev(result, reason, attempts));
}
bool Simulator::usim_activation(const std::string &name, bool active) {
    MK_NETWORK_EVENT(usim_ev(active));
}
bool Simulator::icmpv6_formation(const std::string &name, std::uint16_t bearer,
                                 std::uint16_t state) {
    MK_NETWORK_EVENT(icmpv6_ev(bearer, state));
}
bool Simulator::status_items(const std::string &name, const std::vector<StatusItem> &items) {
    MK_NETWORK_EVENT(one_indication("status information", items));
}

#undef MK_NETWORK_EVENT

// An unknown name gives id 0, which find does not match, so the answer is nullopt rather than
// false.
std::optional<bool> Simulator::in_service(const std::string &name) const {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->modems.find(impl_->modem_by_name(name));
    if (it == impl_->modems.end())
        return std::nullopt;
    return it->second.fw.in_service;
}

} // namespace modemsim

namespace modemsim {
namespace {

// Base 0 lets strtoull read decimal, 0x hex and leading-zero octal. "0x10" gives 16, while "08"
// stops at the 8 and is rejected. Empty text, trailing characters and values above max are
// rejected too.
bool number(const std::string &s, std::uint32_t max, std::uint32_t &out) {
    if (s.empty())
        return false;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (*end != '\0' || v > max)
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// `key=value` words after the event's plain arguments.
struct NetWords {
    std::vector<std::string> plain;
    std::map<std::string, std::string> pairs;
};

// A word with '=' is split at the first one into key and value, and a repeated key keeps its last
// value. All other words stay plain, in their order.
NetWords net_words(const std::vector<std::string> &t, std::size_t from) {
    NetWords w;
    for (std::size_t i = from; i < t.size(); ++i) {
        const auto eq = t[i].find('=');
        if (eq == std::string::npos)
            w.plain.push_back(t[i]);
        else
            w.pairs[t[i].substr(0, eq)] = t[i].substr(eq + 1);
    }
    return w;
}

} // namespace

std::string Simulator::Impl::net_command(const std::vector<std::string> &t) {
    // t[0] is the command word, t[1] the modem name and t[2] the event; everything after that is
    // arguments.
    if (t.size() < 3)
        return "error net: usage: net NAME EVENT [ARGS] [delay=MS]";
    const std::string &name = t[1];
    const std::string &what = t[2];
    NetWords w = net_words(t, 3);
    std::string bad;
    // A plain argument (position i) or a key, as a number up to max; `fallback` when absent.
    auto arg = [&](std::size_t i, std::uint32_t max, std::uint32_t fallback) {
        std::uint32_t v = fallback;
        if (i < w.plain.size() && !number(w.plain[i], max, v))
            bad = w.plain[i];
        return v;
    };
    auto key = [&](const std::string &k, std::uint32_t max, std::uint32_t fallback) {
        std::uint32_t v = fallback;
        const auto it = w.pairs.find(k);
        if (it != w.pairs.end()) {
            if (!number(it->second, max, v))
                bad = k + "=" + it->second;
            // Used keys are erased, so any key left at the end is unknown to the event and
            // rejected.
            w.pairs.erase(it);
        }
        return v;
    };
    // The delay is read for every event, before the lock is taken, and may be at most one day in
    // milliseconds.
    const auto delay = std::chrono::milliseconds(key("delay", 86400000, 0));

    // The lock covers both the lookup and the posting, so the modem found here is the one the
    // event goes to.
    std::lock_guard<std::mutex> g(mu);
    const std::uint64_t id = modem_by_name(name);
    if (id == 0)
        return "error net: no modem " + name;
    std::optional<Event> ev;
    // The number of plain words the chosen event consumes; any extra words are rejected after
    // parsing.
    std::size_t plain_allowed = 0;
    if (what == "service-loss") {
        ev = service_loss_ev();
    } else if (what == "service-return") {
        ev = service_return_ev();
    } else if (what == "emm") {
        plain_allowed = 1;
        // The empty check comes first because arg would silently return its fallback.
        if (w.plain.empty())
            return "error net: emm needs the EMM status (0 deregistered)";
        ev = emm_status_ev(static_cast<std::uint8_t>(arg(0, 255, 0)));
    } else if (what == "rrc-reject") {
        plain_allowed = 1;
        // Without a count, one rejection is sent; a count above 100 is a bad value.
        ev = rrc_reject_ev(static_cast<int>(arg(0, 100, 1)));
    } else if (what == "cell") {
        plain_allowed = 1;
        if (w.plain.empty())
            return "error net: cell needs the cell identity";
        ev =
            cell_change_ev(arg(0, 0xFFFFFFFF, 0), static_cast<std::uint16_t>(key("tac", 0xFFFF, 1)),
                           static_cast<std::uint16_t>(key("earfcn", 0xFFFF, 1850)));
    } else if (what == "attach-fail") {
        plain_allowed = 1;
        if (w.plain.empty())
            return "error net: attach-fail needs the EMM cause";
        ev = attach_fail_ev(static_cast<std::uint16_t>(arg(0, 0xFFFF, 0)),
                            static_cast<std::uint8_t>(key("attempts", 255, 1)));
    } else if (what == "tau") {
        plain_allowed = 1;
        if (w.plain.empty())
            return "error net: tau needs the result";
        ev = tau_ev(static_cast<std::uint8_t>(arg(0, 255, 0)),
                    static_cast<std::uint16_t>(key("reason", 0xFFFF, 0)),
                    static_cast<std::uint8_t>(key("attempts", 255, 1)));
    } else if (what == "usim-activate" || what == "usim-deactivate") {
        ev = usim_ev(what == "usim-activate");
    } else if (what == "icmpv6") {
        plain_allowed = 1;
        // The default bearer is the attach configuration's; at() cannot throw here because id was
        // just found.
        const std::uint32_t bearer = arg(0, 0xFFFF, modems.at(id).cfg.attach.bearer_id);
        ev = icmpv6_ev(static_cast<std::uint16_t>(bearer),
                       static_cast<std::uint16_t>(key("state", 0xFFFF, 0)));
    } else if (what == "items") {
        // Every plain word is an item, so none counts as unexpected.
        plain_allowed = w.plain.size();
        std::vector<StatusItem> items;
        for (const std::string &word : w.plain) {
            const auto colon = word.find(':');
            std::uint32_t type = 0;
            const auto value =
                colon == std::string::npos ? std::nullopt : from_hex(word.substr(colon + 1));
            // A word needs a colon, a type up to 0xFFFF before it, and valid hex after it; "1:" is
            // type 1 with an empty value.
            if (colon == std::string::npos || !number(word.substr(0, colon), 0xFFFF, type) ||
                !value)
                return "error net: items are TYPE:HEX (e.g. 1: or 0:00), not '" + word + "'";
            items.push_back({static_cast<std::uint16_t>(type), *value});
        }
        if (items.empty())
            return "error net: items needs at least one TYPE:HEX";
        ev = one_indication("status information", std::move(items));
    } else {
        return "error net: unknown event '" + what +
               "' (service-loss, service-return, emm, rrc-reject, cell, attach-fail, tau, "
               "usim-activate, usim-deactivate, icmpv6, items)";
    }
    // The errors are checked in this order: a bad value, a surplus plain word, then a leftover
    // key; only the first one found is reported.
    if (!bad.empty())
        return "error net: bad value '" + bad + "'";
    if (w.plain.size() > plain_allowed)
        return "error net: unexpected '" + w.plain[plain_allowed] + "'";
    if (!w.pairs.empty())
        return "error net: unknown key '" + w.pairs.begin()->first + "'";
    // post_event's result is not checked, because the name was just resolved under the same lock.
    // For example, "net m1 tau 1 reason=10 delay=500" replies "ok tau in 500 ms", and the later
    // TAU drops every PDN.
    post_event(name, std::move(*ev), delay);
    return delay.count() > 0 ? "ok " + what + " in " + std::to_string(delay.count()) + " ms"
                             : "ok " + what;
}

} // namespace modemsim
