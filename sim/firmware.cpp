/*
 * Answers host request packets the way the modem firmware would. answer_request splits a packet
 * into its 16-bit code and payload. reply_for then builds the answer and any packets to go before
 * or after it, updating FirmwareState and ModemConfig as it does. Last, the code's Behaviour can
 * suppress, replace, extend, corrupt or merge that output. Attach and PDN-connect answers share
 * the reachability check, PDN type granting, the addressing and QoS containers and pdn_up's
 * bookkeeping. Codes not handled here are passed on to the maintenance, USIM and control handlers,
 * in that order, and effective_prefix and in_subnet test whether an IPv4 address lies in a PDN's
 * subnet.
 */
#include "firmware.h"

#include "control_firmware.h"
#include "network.h"
#include "usim_firmware.h"
#include "wire.h"

#include <cstdio>

namespace modemsim::detail {
namespace {

// Request and answer codes of the firmware.
enum : std::uint16_t {
    kGetInfo = 0x3002,
    kReset = 0x3004,
    kPowerOff = 0x3006,
    kAttach = 0x3101,
    kDetach = 0x3103,
    kPdnConnect = 0x3105,
    kPdnDisconnect = 0x3107,
    kPlmnSearch = 0x3109,
    kPlmnList = 0x310B,
    kPlmnListAbort = 0x310E,
    kQuerySelectedPlmn = 0x310F,
    kSuspend = 0x3113,
    kOnline = 0x3121,
    kOffline = 0x3123,
    kPlmnSearchBand = 0x3125,
    kPlmnSearchStop = 0x3127,
    kPsInit = 0x312E,
    kResume = 0x314A,
    kService = 0x314C,
    kAttachExt = 0x3165,
    kPdnConnectExt = 0x3167,
    kOfflineExt = 0x3169,
    kMemoryWrite = 0x3309,
    kMemoryRead = 0x330A,
    // Indications: these are not answers but extra packets placed in a Reply's before or after
    // lists, around the answer to another request.
    kIpv6PrefixInd = 0xB142,
    kPdnTableInd = 0xB143,
    kPlmnListInd = 0xB10D,
};

// Every type info_value knows. When extra TLVs are wanted, the ones not asked for are appended in
// this order.
constexpr std::uint8_t kInfoTypes[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

// Cuts the text to 254 bytes before adding the terminating NUL, so the value never exceeds 255
// bytes, the most a single length byte can count.
Bytes cstring_value(const std::string &s) {
    Bytes v(s.begin(), s.end());
    if (v.size() > 254)
        v.resize(254);
    v.push_back(0);
    return v;
}

// Fills `v` with the value of one information type and returns true, or returns false, leaving `v`
// untouched, for a type outside 0xA0..0xA7.
bool info_value(const ModemConfig &c, std::uint8_t type, Bytes &v) {
    switch (type) {
    case 0xA0:
        v.assign(c.fw_revision.begin(), c.fw_revision.end());
        return true;
    case 0xA1:
        v.assign(c.chip_revision.begin(), c.chip_revision.end());
        return true;
    case 0xA2: {
        // A configured MAC wins. Otherwise one is derived from the modem's name, and when that
        // yields nothing a default-constructed Mac is sent.
        const Mac m = c.mac ? *c.mac : mac_from_name(c.name).value_or(Mac{});
        v.assign(m.begin(), m.end());
        return true;
    }
    case 0xA3:
        v = {c.boot_image_type};
        return true;
    case 0xA4:
        v.assign(c.protocol_revision.begin(), c.protocol_revision.end());
        return true;
    case 0xA5:
        v = cstring_value(c.interface_name);
        return true;
    case 0xA6:
        v = cstring_value(c.device_name);
        return true;
    case 0xA7:
        v = c.rf_information;
        return true;
    default:
        return false;
    }
}

// Answers in the order the request lists the types: unknown type bytes are skipped and repeated
// ones answered again. For example, asked {0xA3, 0xA0} with `extra` gives A3, A0, then A1, A2, A4,
// A5, A6, A7.
Bytes get_info_payload(const ModemConfig &c, const Bytes &asked, bool extra) {
    Bytes out;
    Bytes v;
    for (std::uint8_t t : asked)
        if (info_value(c, t, v))
            put_tlv(out, t, v);
    if (extra)
        for (std::uint8_t t : kInfoTypes) {
            bool was_asked = false;
            for (std::uint8_t a : asked)
                was_asked = was_asked || a == t;
            if (!was_asked && info_value(c, t, v))
                put_tlv(out, t, v);
        }
    return out;
}

// The value of the first TLV of `type` in a run of TLVs starting at `from`.
std::optional<std::string> find_tlv_string(const Bytes &payload, std::size_t from,
                                           std::uint8_t type) {
    std::size_t off = from;
    // Each TLV is a type byte, a one-byte length and that many value bytes. A header or value that
    // runs past the end stops the scan, so nothing after it is found.
    while (off + 2 <= payload.size()) {
        const std::uint8_t t = payload[off];
        const std::size_t n = payload[off + 1];
        if (off + 2 + n > payload.size())
            break;
        if (t == type)
            return std::string(payload.begin() + static_cast<long>(off + 2),
                               payload.begin() + static_cast<long>(off + 2 + n));
        off += 2 + n;
    }
    return std::nullopt;
}

// An empty or missing APN in the request falls back to the configured one, and either is cut to 64
// bytes, the limit put_tlv_str is given for the APN items.
std::string granted_apn(const PdnConfig &pdn, const std::optional<std::string> &asked) {
    std::string apn = asked && !asked->empty() ? *asked : pdn.apn;
    if (apn.size() > 64)
        apn.resize(64);
    return apn;
}

// PDN types 0 and 2 carry IPv4 addressing, so these two get the address and both DNS entries in
// the addressing container.
bool has_ipv4(const PdnConfig &p) {
    return p.pdn_type == 0 || p.pdn_type == 2;
}
bool has_ipv6(const PdnConfig &p) {
    return detail::has_ipv6(p.pdn_type);
}

// The two containers of an attach or PDN-connect answer: addressing, then QoS.
void put_pdn_containers(Bytes &b, const PdnConfig &p, const std::string &apn) {
    Bytes info;
    put_tlv_str(info, 0x04, apn, 64);
    put_tlv(info, 0x05, Bytes{p.pdn_type});
    if (has_ipv4(p)) {
        put_tlv(info, 0x07, Bytes(p.ipv4.begin(), p.ipv4.end()));
        put_tlv(info, 0x08, Bytes(p.dns1.begin(), p.dns1.end()));
        put_tlv(info, 0x09, Bytes(p.dns2.begin(), p.dns2.end()));
    }
    if (has_ipv6(p))
        put_tlv(info, 0x0C, Bytes(p.ipv6_iid.begin(), p.ipv6_iid.end()));
    put_tlv(b, 0xF2, info);

    Bytes qos;
    // The QoS values are fixed, whatever the PDN's configuration.
    put_tlv_u32(qos, 0x40, 9);
    put_tlv_u32(qos, 0x41, 50000);
    put_tlv_u32(qos, 0x42, 150000);
    put_tlv_u32(qos, 0x43, 0);
    put_tlv_u32(qos, 0x44, 0);
    put_tlv(b, 0xF0, qos);
}

// Status is 1 when pdn_up announces a bearer and 0 when a disconnect removes it. The word after
// the key is always zero.
Bytes pdn_table_payload(const PdnConfig &p, std::uint16_t key, std::uint8_t status) {
    Bytes b;
    put_u8(b, status);
    put_u16(b, key);
    put_u16(b, 0);
    put_u32(b, p.nic_type);
    put_u8(b, p.pdn_type);
    put_array(b, p.ipv4);
    put_array(b, p.ipv6_iid);
    return b;
}

Bytes ipv6_prefix_payload(const PdnConfig &p) {
    Bytes b;
    put_u32(b, p.nic_type);
    put_u32(b, p.bearer_id);
    put_array(b, p.ipv6_prefix);
    return b;
}

struct Reply {
    std::uint16_t code = 0;
    Bytes payload;
    // Sent ahead of the answer. Here these are PDN table or drop indications that must reach the
    // host before the answer they belong to.
    std::vector<Bytes> before; // whole packets sent ahead of the answer
    std::vector<Bytes> after;  // whole packets sent after the answer
    // Set when no answer packet is sent at all. The before and after packets still go out.
    bool none = false;
    std::string note;
    // Set only by DM log requests that turn signal reports on or off, and passed on in the Answer.
    std::optional<bool> signal_reports;
    // Bearers whose IPv6 address is to be formed over the host link rather than by an immediate
    // formation packet.
    std::vector<std::uint16_t> ipv6_up;
};

// The PDN is now held open by the network with the granted type (p.pdn_type). Then come the
// indications that make it active on the host side: the prefix (IPv6 types), the PDN table,
// and for IPv6 without a host link the address formation at once (with a link the network
// advertises the prefix there and reports the address the host forms).
void pdn_up(const ModemConfig &c, FirmwareState &s, const PdnConfig &p, Reply &r) {
    // Recording the granted type and clearing any earlier address formation lets a re-used bearer
    // id start fresh; this happens even when no indications follow.
    s.active_bearers.insert(p.bearer_id);
    s.granted[p.bearer_id] = p.pdn_type;
    s.formed.erase(p.bearer_id);
    if (!p.send_pdn_table)
        return;
    if (has_ipv6(p))
        r.after.push_back(hci_packet(kIpv6PrefixInd, ipv6_prefix_payload(p)));
    r.after.push_back(hci_packet(kPdnTableInd, pdn_table_payload(p, p.bearer_id, 1)));
    // Address formation is attempted only for IPv6 types with automatic ICMPv6. If no formation
    // packet is produced, nothing is sent for it.
    if (!has_ipv6(p) || p.icmpv6 != PdnConfig::Icmpv6::automatic)
        return;
    if (s.host_link)
        r.ipv6_up.push_back(p.bearer_id);
    else if (auto f = icmpv6_formation_packet(c, s, p.bearer_id, 0))
        r.after.push_back(std::move(*f));
}

Bytes u32_payload(std::uint32_t v) {
    Bytes b;
    put_u32(b, v);
    return b;
}

// The selected PLMN as three TLVs: its id, then the fixed values 0 and 2.
Bytes plmn_triple(const ModemConfig &c) {
    Bytes b;
    put_tlv(b, 0x12, Bytes(c.plmn_id.begin(), c.plmn_id.end()));
    put_tlv_u32(b, 0x13, 0);
    put_tlv_u32(b, 0x14, 2);
    return b;
}

// The items before the containers of an attach or PDN-connect answer: the APN alone, or in
// the extended form the interface kind (5), the APN and an empty third item.
void put_apn_items(Bytes &b, const std::string &apn, bool ext) {
    if (ext)
        put_tlv(b, 0x20, Bytes{5});
    put_tlv_str(b, 0x04, apn, 64);
    if (ext)
        put_tlv(b, 0x22, Bytes{});
}

// The PDN type the network grants, or nullopt when it refuses the one asked for. Without strict
// mode the configured type is granted whatever was asked.
std::optional<std::uint8_t> grant_type(const ModemConfig &c, const PdnConfig &p,
                                       const std::optional<std::string> &asked) {
    // Only a one-byte asked type is checked in strict mode. For example, configured 2 with asked 1
    // grants 1, configured 0 with asked 1 is refused, and asked 3 is always refused.
    if (!c.strict || !asked || asked->size() != 1)
        return p.pdn_type;
    const auto want = static_cast<std::uint8_t>((*asked)[0]);
    if (want > 2)
        return std::nullopt;
    if (p.pdn_type == 2 || want == p.pdn_type)
        return want;
    return std::nullopt;
}

// The asked PDN type TLV (0x05) of a request whose TLVs start at `from`, when the request
// carries its PDN settings (flag byte at `settings_flag`).
std::optional<std::string> asked_type(const Bytes &req, std::size_t settings_flag,
                                      std::size_t from) {
    // A missing or zero flag byte means the request brings no PDN settings. grant_type then sees
    // nullopt and grants the configured type.
    if (req.size() <= settings_flag || req[settings_flag] == 0)
        return std::nullopt;
    return find_tlv_string(req, from, 0x05);
}

// Why the network cannot take an attach or a PDN connect now; empty when it can.
std::string unreachable(const ModemConfig &c, const FirmwareState &s) {
    // Loss of service is reported before the offline check, so a modem with neither gives "no
    // service".
    if (!s.in_service)
        return "no service";
    if (c.strict && !s.online)
        return "modem offline";
    return {};
}

constexpr std::uint16_t kCauseNetworkFailure = 17;
constexpr std::uint16_t kCauseEsmFailure = 19;
constexpr std::uint16_t kEsmIpv4Only = 50;
constexpr std::uint16_t kEsmIpv6Only = 51;

// The request holds its settings flag at byte 0 and its TLVs from byte 1. The answer is two result
// words, bearer id, a zero word, two flag bytes and five zero bytes, then the APN items and both
// containers.
Reply attach_reply(const ModemConfig &c, FirmwareState &s, const Bytes &req, bool ext) {
    PdnConfig p = c.attach;
    std::string why = unreachable(c, s);
    // The PDN type is examined only when the network is reachable, so an unreachable attach is
    // always answered with the network-failure cause.
    const auto type = why.empty() ? grant_type(c, p, asked_type(req, 0, 1)) : std::nullopt;
    if (!why.empty()) {
        p.result1 = 1;
        p.result2 = kCauseNetworkFailure;
    } else if (!type) {
        why = "PDN type refused";
        p.result1 = 1;
        p.result2 = kCauseEsmFailure;
    } else {
        // Only a granted type replaces the configured one. A refused attach still reports the
        // configured type in its addressing container.
        p.pdn_type = *type;
    }
    Reply r;
    r.code = ext ? 0xB166 : 0xB102;
    const std::string apn = granted_apn(p, find_tlv_string(req, 1, 0x04));
    Bytes &b = r.payload;
    put_u16(b, p.result1);
    put_u16(b, p.result2);
    put_u16(b, p.bearer_id);
    put_u16(b, 0);
    put_u8(b, p.ready_on_response);
    put_u8(b, p.rsp_flag);
    b.insert(b.end(), 5, 0);
    put_apn_items(b, apn, ext);
    put_pdn_containers(b, p, apn);
    // Success needs both result words zero, so a configured attach with nonzero results is
    // rejected too, without a reason in the note.
    const bool granted = p.result1 == 0 && p.result2 == 0;
    if (granted) {
        s.attached = true;
        s.attach_attempts = 0;
        pdn_up(c, s, p, r);
    } else {
        // The modem reports the failed attempt with its EMM cause.
        if (s.attach_attempts < 255)
            ++s.attach_attempts;
        r.after.push_back(status_indication({attach_fail_item(p.result2, s.attach_attempts)}));
    }
    r.note = granted ? "attached, bearer " + std::to_string(p.bearer_id) + " apn " + apn +
                           " type " + std::to_string(p.pdn_type)
                     : "attach rejected " + std::to_string(p.result1) + "/" +
                           std::to_string(p.result2) + (why.empty() ? "" : " (" + why + ")");
    return r;
}

// The request holds its settings flag at byte 1 and its TLVs from byte 2. Unlike attach, strict
// mode also demands a prior attach, and success is signalled by result1 == 1.
Reply pdn_connect_reply(const ModemConfig &c, FirmwareState &s, const Bytes &req, bool ext) {
    PdnConfig p = c.pdn;
    std::string why = unreachable(c, s);
    if (why.empty() && c.strict && !s.attached)
        why = "not attached";
    const auto type = why.empty() ? grant_type(c, p, asked_type(req, 1, 2)) : std::nullopt;
    if (!why.empty()) {
        // Clearing result1 marks the refusal. For an unreachable network result2 keeps its
        // configured value as the cause.
        p.result1 = 0;
    } else if (!type) {
        why = "PDN type refused";
        p.result1 = 0;
        // The cause depends only on the configured type: 51 when it is 1, otherwise 50.
        p.result2 = c.pdn.pdn_type == 1 ? kEsmIpv6Only : kEsmIpv4Only;
    } else {
        p.pdn_type = *type;
    }
    Reply r;
    r.code = ext ? 0xB168 : 0xB106;
    const std::string apn = granted_apn(p, find_tlv_string(req, 2, 0x04));
    Bytes &b = r.payload;
    put_u16(b, p.result1);
    put_u16(b, p.result2);
    put_u16(b, 0);
    // The bearer id comes in the fourth word here, after the zero word, whereas the attach answer
    // puts it in the third.
    put_u16(b, p.bearer_id);
    put_u8(b, p.ready_on_response);
    put_u8(b, p.rsp_flag);
    if (ext)
        put_u16(b, 0);
    put_apn_items(b, apn, ext);
    put_pdn_containers(b, p, apn);
    if (p.result1 == 1)
        pdn_up(c, s, p, r);
    r.note = p.result1 == 1 ? "pdn connected, bearer " + std::to_string(p.bearer_id) + " type " +
                                  std::to_string(p.pdn_type)
                            : "pdn connect refused " + std::to_string(p.result1) +
                                  (why.empty() ? "" : " (" + why + ")");
    return r;
}

// PLMN searches find nothing without service, nor in strict mode while the modem is offline.
std::uint32_t search_result(const ModemConfig &c, const FirmwareState &s) {
    if (!s.in_service || (c.strict && !s.online))
        return 1;
    return c.plmn_search_result;
}

// Dispatches one request code to its answer. State changes happen here, before any Behaviour is
// applied, so they take effect even when the answer is later suppressed or replaced.
Reply reply_for(ModemConfig &c, FirmwareState &s, std::uint16_t code, const Bytes &req,
                const Behaviour &beh) {
    Reply r;
    switch (code) {
    case kGetInfo:
        r.code = 0xB003;
        r.payload = get_info_payload(c, req, beh.extra_tlvs);
        break;
    case kReset:
        r.code = 0xB005;
        // A reset answers with an empty payload, rebuilds the firmware state from the old one and
        // power-cycles the card.
        s = FirmwareState::after_reset(std::move(s));
        usim_power_cycle(c.usim);
        break;
    case kPowerOff:
        r.code = 0xB007;
        r.payload = u32_payload(0);
        s.online = false;
        s.signal_reports = false;
        // The indications for the dropped PDNs go out before the power-off answer.
        r.before = drop_all_pdns(c, s);
        usim_power_cycle(c.usim);
        break;
    case kMemoryRead:
        // The first four bytes are the address. The answer echoes it followed by the word stored
        // there.
        if (req.size() < 4) {
            r.none = true;
            r.note = "memory read without an address";
            break;
        }
        r.code = 0xB30B;
        put_u32(r.payload, get_u32(req.data()));
        put_u32(r.payload, s.memory[get_u32(req.data())]);
        break;
    case kMemoryWrite:
        // A memory write never produces an answer packet, only a note that says whether the LED is
        // lit after the write.
        r.none = true;
        if (req.size() < 8) {
            r.note = "memory write too short";
            break;
        }
        s.memory[get_u32(req.data())] = get_u32(req.data() + 4);
        r.note = std::string("memory written, LED ") + (led_lit(c, s.memory) ? "on" : "off");
        break;
    case kOnline:
        r.code = 0xB122;
        r.payload = u32_payload(0);
        s.online = true;
        break;
    case kOffline:
    case kOfflineExt:
        r.code = 0xB124;
        r.payload = u32_payload(0);
        s.online = false;
        r.before = drop_all_pdns(c, s);
        break;
    case kPsInit:
        r.code = 0xB12F;
        r.payload = u32_payload(0);
        break;
    case kPlmnSearch:
        r.code = 0xB10A;
        put_u32(r.payload, search_result(c, s));
        // The result word and the echoed first request byte take five bytes. Zero padding then
        // brings the payload to 27 bytes before the PLMN TLVs.
        put_u8(r.payload, req.empty() ? 0 : req[0]);
        r.payload.resize(27, 0);
        put_bytes(r.payload, plmn_triple(c));
        break;
    case kPlmnSearchBand:
        r.code = 0xB126;
        put_u32(r.payload, search_result(c, s));
        put_u32(r.payload, 0);
        put_u32(r.payload, 1850);
        break;
    case kPlmnSearchStop:
        r.code = 0xB128;
        r.payload = u32_payload(0);
        break;
    case kPlmnList:
        r.code = 0xB10C;
        // A failed list sends just the status byte 1, with no PLMN and no list indication.
        if (search_result(c, s) != 0) {
            put_u8(r.payload, 1);
            break;
        }
        put_u8(r.payload, 0);
        put_bytes(r.payload, plmn_triple(c));
        if (c.plmn_list_indication)
            r.after.push_back(hci_packet(kPlmnListInd, plmn_triple(c)));
        break;
    case kPlmnListAbort:
        r.code = 0xB111;
        r.payload = u32_payload(0);
        break;
    case kQuerySelectedPlmn:
        r.code = 0xB110;
        put_u32(r.payload, 0);
        put_u8(r.payload, 0);
        put_array(r.payload, c.plmn_id);
        break;
    case kAttach:
    case kAttachExt:
        return attach_reply(c, s, req, code == kAttachExt);
    case kDetach:
        r.code = 0xB104;
        r.before = drop_all_pdns(c, s);
        r.payload.assign(8, 0);
        r.note = "detached";
        break;
    case kPdnConnect:
    case kPdnConnectExt:
        return pdn_connect_reply(c, s, req, code == kPdnConnectExt);
    case kPdnDisconnect: {
        // The bearer key is the first word, 0 if the request is shorter. An optional 0x57 TLV at
        // byte 2 is echoed only when its declared length fits in the request, otherwise an empty
        // 0x57 TLV is sent.
        const std::uint16_t key = req.size() >= 2 ? get_u16(req.data()) : 0;
        Bytes data;
        if (req.size() >= 4 && req[2] == 0x57 && req.size() >= 4u + req[3])
            data.assign(req.begin() + 4, req.begin() + 4 + req[3]);
        s.granted.erase(key);
        s.formed.erase(key);
        // The table indication with status 0 is sent only when the key named an active bearer. The
        // answer itself is sent either way.
        if (s.active_bearers.erase(key))
            r.before.push_back(hci_packet(kPdnTableInd, pdn_table_payload(pdn_of(c, key), key, 0)));
        r.code = 0xB108;
        put_u16(r.payload, 101);
        put_u16(r.payload, 0);
        put_u16(r.payload, 0);
        put_u16(r.payload, key);
        put_tlv(r.payload, 0x57, data);
        r.note = "pdn disconnected, bearer " + std::to_string(key);
        break;
    }
    case kSuspend:
        r.code = 0xB114;
        r.payload = u32_payload(0);
        break;
    case kResume:
        r.code = 0xB14B;
        r.payload = u32_payload(0);
        break;
    case kService:
        r.code = 0xB14D;
        r.payload.assign(4, 0);
        break;
    case kDmLogRequest: {
        DmAnswer d = dm_log_answer(c, s, req);
        // No answer packet unless the DM log handler produced a payload. Each change of signal
        // reporting bumps the generation counter.
        r.none = !d.payload;
        if (d.payload) {
            r.code = kDmLogAnswer;
            r.payload = std::move(*d.payload);
        }
        if (d.signal_reports) {
            s.signal_reports = *d.signal_reports;
            ++s.signal_generation;
        }
        r.signal_reports = d.signal_reports;
        r.note = std::move(d.note);
        break;
    }
    default:
        // The first of the three handlers to claim the code wins. A maintenance answer with code 0
        // means it was handled but nothing is sent back.
        if (auto m = maintenance_answer(c, s.maintenance, code, req)) {
            r.code = m->code;
            r.none = m->code == 0;
            r.payload = std::move(m->payload);
            r.note = std::move(m->note);
            break;
        }
        if (auto u = usim_answer(c, code, req)) {
            r.code = u->code;
            r.payload = std::move(u->payload);
            r.note = std::move(u->note);
            break;
        }
        if (auto a = control_answer(c, code, req)) {
            r.code = a->code;
            r.payload = std::move(a->payload);
            r.after = std::move(a->after);
            r.note = std::move(a->note);
            break;
        }
        r.none = true;
        r.note = "no answer for this code";
        break;
    }
    return r;
}

// Formats a code as four uppercase hex digits, e.g. 0xB003 gives "0xB003". The buffer holds the
// six characters and the NUL.
std::string hex16(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

} // namespace

// Packets shorter than the four header bytes get an empty Answer with no outputs and no note.
// Every output carries the behaviour's delay, and the order is before packets, then the answer,
// then after packets.
Answer answer_request(ModemConfig &config, FirmwareState &state,
                      const std::map<std::uint16_t, Behaviour> &behaviours, const Bytes &packet,
                      bool with_note) {
    Answer a;
    if (packet.size() < 4)
        return a;
    const std::uint16_t code = get_u16(packet.data());
    const Bytes payload(packet.begin() + 4, packet.end());
    const auto it = behaviours.find(code);
    static const Behaviour kPlain{};
    const Behaviour &beh = it == behaviours.end() ? kPlain : it->second;

    Reply r = reply_for(config, state, code, payload, beh);
    a.signal_reports = r.signal_reports;
    a.ipv6_up = r.ipv6_up;
    if (with_note)
        a.note = r.note;
    // A silent behaviour drops every packet, including the before and after ones, but the state
    // changes made by reply_for remain.
    if (beh.silent) {
        if (with_note)
            a.note += (a.note.empty() ? "" : "; ") + std::string("answer suppressed");
        return a;
    }
    // The replacement is sent instead of everything reply_for produced.
    if (beh.replace) {
        a.outputs.push_back({beh.delay, *beh.replace});
        if (with_note)
            a.note += (a.note.empty() ? "" : "; ") + std::string("answer replaced");
        return a;
    }
    for (Bytes &p : r.before)
        a.outputs.push_back({beh.delay, std::move(p)});
    // Appended bytes are added to the payload before the header is built, so they count in its
    // length.
    if (!r.none) {
        Bytes payload_out = std::move(r.payload);
        put_bytes(payload_out, beh.append);
        Bytes pkt = hci_packet(r.code, payload_out);
        if (beh.malformed) {
            // Bytes 2 and 3 are overwritten, low byte first, with a length 8 more than the
            // payload. For example, a 12-byte payload claims 20.
            const std::uint16_t claimed = static_cast<std::uint16_t>(payload_out.size() + 8);
            pkt[2] = static_cast<std::uint8_t>(claimed);
            pkt[3] = static_cast<std::uint8_t>(claimed >> 8);
            if (with_note)
                a.note += (a.note.empty() ? "" : "; ") + std::string("malformed length");
        }
        // The reply's note and any behaviour remarks end up in parentheses after the code and
        // payload length, e.g. "answer 0xB003 len 12 (malformed length)".
        if (with_note)
            a.note = "answer " + hex16(r.code) + " len " + std::to_string(payload_out.size()) +
                     (a.note.empty() ? "" : " (" + a.note + ")");
        a.outputs.push_back({beh.delay, std::move(pkt)});
    }
    for (Bytes &p : r.after)
        a.outputs.push_back({beh.delay, std::move(p)});
    // With `together`, all outputs are concatenated in their order into one packet stream with a
    // single delay. A lone output is left as it is.
    if (beh.together && a.outputs.size() > 1) {
        Output one{beh.delay, {}};
        for (const Output &o : a.outputs)
            put_bytes(one.bytes, o.bytes);
        a.outputs = {std::move(one)};
    }
    return a;
}

// A configured length from 1 to 32 is used as is. Otherwise the length follows the first IPv4
// byte: e.g. 10.x.x.x gives 8, 172.16.x.x gives 16, and 192.168.x.x, or anything from 192 up,
// gives 24.
int effective_prefix(const PdnConfig &pdn) {
    if (pdn.prefix_len > 0 && pdn.prefix_len <= 32)
        return pdn.prefix_len;
    if (pdn.ipv4[0] < 128)
        return 8;
    if (pdn.ipv4[0] < 192)
        return 16;
    return 24;
}

bool in_subnet(const PdnConfig &pdn, const Ipv4 &address) {
    const int prefix = effective_prefix(pdn);
    const std::uint32_t a = get_u32(pdn.ipv4.data());
    const std::uint32_t b = get_u32(address.data());
    // Compares the first `prefix` bits one at a time. Bit k is tested with mask 0x80 >> (k % 8) in
    // byte k / 8 of the loaded value, where byte j is (value >> 8j) & 0xFF. The first difference
    // returns false.
    for (int bit = 0; bit < prefix; ++bit) {
        const int byte = bit / 8;
        const int mask = 0x80 >> (bit % 8);
        if (((a >> (8 * byte)) & mask) != ((b >> (8 * byte)) & mask))
            return false;
    }
    return true;
}

} // namespace modemsim::detail
