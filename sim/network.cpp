/*
 * Builds the packets the simulated modem sends without being asked: status-information indications
 * for network events, inactive PDN table entries when PDNs drop, ICMPv6 address-formation items,
 * and answers to DM log reads. The event functions change FirmwareState, with drop_all_pdns
 * clearing bearers, grants and formed addresses, and return their packets in send order, so PDN
 * table entries come before the status indication. A DM log read splits on the request's first
 * u16: zero selects a plain read by identifier, resolved through kDmIdentifiers to a record index,
 * and any other value an extended read by category. Each function here only builds bytes from
 * ModemConfig and FirmwareState; none of them sends or schedules anything.
 */
#include "network.h"

#include "wire.h"

#include <algorithm>

namespace modemsim::detail {
namespace {

// Message type of the PDN table indication that drop_all_pdns sends once for each dropped bearer.
constexpr std::uint16_t kPdnTableInd = 0xB143;
constexpr std::uint16_t kTauAllDown = 10; // implicitly detached: the network keeps no PDN
// Layout of icmpv6_formation_value: bearer, state and kind fill bytes 0..4. Zeros run up to the
// address at 135, which is 16 bytes long and ends at 151. The router's link-local address fills
// 151..166, and zeros pad the rest up to 199.
constexpr std::size_t kFormationSize = 199;
constexpr std::size_t kFormationAddress = 135;
constexpr std::size_t kFormationGateway = 151;

// Record index -> plain identifier: 0x0100..0x0105, 0x0200, 0x0201, 0x0300..0x0304,
// 0x0400..0x0403, 0x0500, 0x0600, 0x0106..0x0108.
constexpr std::uint16_t kDmIdentifiers[] = {
    0x0100, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0200, 0x0201, 0x0300, 0x0301, 0x0302,
    0x0303, 0x0304, 0x0400, 0x0401, 0x0402, 0x0403, 0x0500, 0x0600, 0x0106, 0x0107, 0x0108,
};

// Extended categories as {category, first_index, items}. The indexes continue after the 22 plain
// records, and each first_index is the previous one plus its item count: 22+10=32, 32+3=35,
// 35+16=51, and so on up to 84+5=89.
constexpr DmCategory kDmCategories[] = {
    {0x00, 22, 10}, {0x10, 32, 3},  {0x20, 35, 16}, {0x21, 51, 11},
    {0x30, 62, 6},  {0x40, 68, 16}, {0x50, 84, 5},
};

// PDN information item: a u32, the entry count, then 247 bytes per active PDN (at most four),
// the EPS bearer identity at 101 of each entry.
constexpr std::size_t kPdnInfoEntry = 247;
constexpr std::size_t kPdnInfoBearer = 101;
// At most this many bearers are listed; pdn_info_data caps its count here, so a fifth active
// bearer is left out.
constexpr std::size_t kPdnInfoMax = 4;

// One PDN table entry: the status (0 from drop_all_pdns marks it inactive), the bearer key and a
// zero u16. These are followed by the configuration's NIC type, PDN type, IPv4 address and IPv6
// interface identifier.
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

Bytes pdn_info_data(const ModemConfig &c, const FirmwareState &s) {
    Bytes d;
    put_u32(d, 0);
    // The count byte and the number of entries written always agree: both stop at four, and the
    // entries follow the active set's iteration order.
    const std::size_t count = std::min(s.active_bearers.size(), kPdnInfoMax);
    put_u8(d, static_cast<std::uint8_t>(count));
    std::size_t n = 0;
    for (std::uint16_t bearer : s.active_bearers) {
        // n counts the entries already written and is checked before each one, so the loop ends
        // after count entries.
        if (n++ == count)
            break;
        const PdnConfig &p = pdn_of(c, bearer);
        Bytes entry(kPdnInfoEntry, 0);
        // The APN is cut to 64 bytes, and a shorter one leaves zeros after it. The IPv4 address
        // goes at 96 and the PDN type at 100.
        std::copy_n(p.apn.begin(), std::min<std::size_t>(p.apn.size(), 64), entry.begin());
        std::copy(p.ipv4.begin(), p.ipv4.end(), entry.begin() + 96);
        // A granted type takes priority; the configured type is used only when no grant is
        // recorded for the bearer.
        entry[100] = granted_type(s, bearer).value_or(p.pdn_type);
        // The bearer is stored low byte first at 101 and 102, set byte by byte here rather than
        // through put_u16.
        entry[kPdnInfoBearer] = static_cast<std::uint8_t>(bearer);
        entry[kPdnInfoBearer + 1] = static_cast<std::uint8_t>(bearer >> 8);
        d.insert(d.end(), entry.begin(), entry.end());
    }
    return d;
}

// What the simulated modem keeps under an identifier other than the signal report and the
// PDN information: eight bytes naming the record, so that a reader sees which one came.
Bytes plain_record_data(std::uint16_t identifier, int index) {
    Bytes d;
    put_u16(d, identifier);
    put_u16(d, static_cast<std::uint16_t>(index));
    // The low half repeats the index, so record 3 gives 0x5A5A0003.
    put_u32(d, 0x5A5A0000u | static_cast<std::uint32_t>(index));
    return d;
}

// A plain item is type 0, the data length (cut to u16), the identifier, then the data.
void put_plain_item(Bytes &b, std::uint16_t identifier, const Bytes &data) {
    put_u16(b, 0); // item type: plain
    put_u16(b, static_cast<std::uint16_t>(data.size()));
    put_u16(b, identifier);
    put_bytes(b, data);
}

// An answer that carries only a nonzero result: 1 for an unknown identifier, 2 for an unknown
// category.
Bytes dm_error(std::uint16_t result) {
    Bytes b;
    put_u16(b, result);
    return b;
}

DmAnswer plain_dm_answer(const ModemConfig &c, const FirmwareState &s, const Bytes &req) {
    DmAnswer a;
    // A plain read needs nine bytes: the identifier is at offset 4 and the signal request's
    // start/stop byte at 6. A shorter read gets a note but no payload.
    if (req.size() < 9) {
        a.note = "DM log read too short";
        return a;
    }
    const std::uint16_t identifier = get_u16(req.data() + 4);
    const std::optional<int> index = dm_index_of(identifier);
    if (!index) {
        a.payload = dm_error(1);
        a.note = "DM log read of unknown identifier " + std::to_string(identifier);
        return a;
    }
    // For the signal record, the answer holds only the first report, and a stop carries no payload
    // at all; signal_reports tells the caller to start or end the periodic chain.
    if (identifier == kDmSignalId) {
        // {0, 2, 255} asks for periodic reports, {1, 0, 0} ends them.
        const bool stop = req[6] == 1;
        a.signal_reports = !stop;
        a.note = stop ? "signal reports stopped" : "signal reports started";
        if (!stop)
            a.payload = signal_report_payload(c.signal);
        return a;
    }
    // Any other known record gets result 0, kind 0 and one plain item. That item holds the PDN
    // information for record 17 and the eight naming bytes for every other record.
    Bytes b;
    put_u16(b, 0); // result
    put_u16(b, 0); // kind: plain items
    put_plain_item(b, identifier,
                   identifier == kDmPdnInfoId ? pdn_info_data(c, s)
                                              : plain_record_data(identifier, *index));
    a.payload = std::move(b);
    a.note = "DM log record " + std::to_string(*index);
    return a;
}

// Extended read: the caller's first byte names the category, its data lists the items.
DmAnswer extended_dm_answer(const Bytes &req) {
    DmAnswer a;
    // An extended read needs ten bytes: the category at 4, the item count at 8, and the item
    // numbers from 10 on.
    if (req.size() < 10) {
        a.note = "DM log extended read too short";
        return a;
    }
    const std::uint8_t category = req[4];
    // The count is capped by the bytes actually present. For example, a 13-byte request that
    // claims 5 items reads only the 3 at offsets 10, 11 and 12.
    const std::size_t count = std::min<std::size_t>(get_u16(req.data() + 8), req.size() - 10);
    const std::optional<DmCategory> cat = dm_category(category);
    if (!cat) {
        a.payload = dm_error(2);
        a.note = "DM log extended read of unknown category";
        return a;
    }
    Bytes entries;
    for (std::size_t i = 0; i < count; ++i) {
        // Each entry is the item, a length (always 4) and the data {category, item, index}, where
        // the index is first_index + item. For example, item 2 of category 0x10 gives 32+2=34.
        const std::uint8_t item = req[10 + i];
        Bytes data{category, item};
        put_u16(data, static_cast<std::uint16_t>(cat->first_index + item));
        put_u8(entries, item);
        put_u16(entries, static_cast<std::uint16_t>(data.size()));
        put_bytes(entries, data);
    }
    // The block header is result 0, kind 1, block type 1, the category, a zero u16 and the total
    // length of the entries.
    Bytes b;
    put_u16(b, 0);
    put_u16(b, 1); // kind: extended blocks
    put_u16(b, 1); // block type
    put_u8(b, category);
    put_u16(b, 0);
    put_u16(b, static_cast<std::uint16_t>(entries.size()));
    put_bytes(b, entries);
    a.payload = std::move(b);
    a.note = "DM log extended category " + std::to_string(category);
    return a;
}

} // namespace

// Items are written in the order given; an empty list still yields a packet, with an empty body.
Bytes status_indication(const std::vector<StatusItem> &items) {
    Bytes b;
    for (const StatusItem &i : items) {
        put_u16(b, i.type);
        put_u16(b, static_cast<std::uint16_t>(i.value.size()));
        put_bytes(b, i.value);
    }
    return hci_packet(kStatusInfoInd, b);
}

// Only the PDN-connect bearer maps to c.pdn; every other bearer, including unknown ones, resolves
// to the attach configuration.
const PdnConfig &pdn_of(const ModemConfig &c, std::uint16_t bearer) {
    return bearer == c.pdn.bearer_id ? c.pdn : c.attach;
}

// PDN types 1 and 2 carry IPv6; any other value counts as IPv4-only.
bool has_ipv6(std::uint8_t pdn_type) {
    return pdn_type == 1 || pdn_type == 2;
}

// An inactive bearer gets nullopt even if a grant is still stored, and so does an active bearer
// with no recorded grant.
std::optional<std::uint8_t> granted_type(const FirmwareState &s, std::uint16_t bearer) {
    if (!s.active_bearers.count(bearer))
        return std::nullopt;
    const auto it = s.granted.find(bearer);
    return it == s.granted.end() ? std::nullopt : std::optional<std::uint8_t>(it->second);
}

// The packets are built before the state is cleared, because the loop walks active_bearers.
// Afterwards no bearer, grant or formed address remains, and the modem counts as detached.
std::vector<Bytes> drop_all_pdns(const ModemConfig &c, FirmwareState &s) {
    std::vector<Bytes> out;
    for (std::uint16_t key : s.active_bearers)
        out.push_back(hci_packet(kPdnTableInd, pdn_table_payload(pdn_of(c, key), key, 0)));
    s.active_bearers.clear();
    s.granted.clear();
    s.formed.clear();
    s.attached = false;
    return out;
}

// The PDNs are dropped first, so their inactive table entries go out before the indication that
// reports the loss together with EMM status 0.
std::vector<Bytes> service_loss_event(const ModemConfig &c, FirmwareState &s) {
    std::vector<Bytes> out = drop_all_pdns(c, s);
    s.in_service = false;
    out.push_back(status_indication({{kItemServiceLoss, {}}, {kItemEmmStatus, {0}}}));
    return out;
}

// Coming back only sets in_service and reports a cell change with a fixed cell, TAC and EARFCN.
// PDNs dropped by an earlier loss stay down.
std::vector<Bytes> service_return_event(FirmwareState &s) {
    s.in_service = true;
    return {status_indication({cell_change_item(0x01A2D3, 1, 1850)})};
}

// Status 0 drops every PDN before the status is reported; any other status is only reported.
std::vector<Bytes> emm_status_event(const ModemConfig &c, FirmwareState &s, std::uint8_t status) {
    std::vector<Bytes> out = status == 0 ? drop_all_pdns(c, s) : std::vector<Bytes>{};
    out.push_back(status_indication({{kItemEmmStatus, {status}}}));
    return out;
}

// Only reason kTauAllDown drops the PDNs. The item value is result (u8), reason (u16) and attempts
// (u8), four bytes in all.
std::vector<Bytes> tau_event(const ModemConfig &c, FirmwareState &s, std::uint8_t result,
                             std::uint16_t reason, std::uint8_t attempts) {
    std::vector<Bytes> out = reason == kTauAllDown ? drop_all_pdns(c, s) : std::vector<Bytes>{};
    Bytes v{result};
    put_u16(v, reason);
    put_u8(v, attempts);
    out.push_back(status_indication({{kItemTau, v}}));
    return out;
}

StatusItem attach_fail_item(std::uint16_t cause, std::uint8_t attempts) {
    Bytes v;
    put_u16(v, cause);
    put_u8(v, attempts);
    return {kItemAttachFail, v};
}

StatusItem cell_change_item(std::uint32_t cell_id, std::uint16_t tac, std::uint16_t earfcn) {
    Bytes v;
    put_u32(v, cell_id);
    put_u16(v, tac);
    put_u16(v, earfcn);
    return {kItemCellChange, v};
}

// An address the host formed, recorded by on_ipv6_frame, overrides the configured one. Otherwise
// the prefix fills the front and the interface identifier starts at byte 8.
Ipv6 pdn_ipv6_address(const ModemConfig &c, const FirmwareState &s, std::uint16_t bearer) {
    if (const auto it = s.formed.find(bearer); it != s.formed.end())
        return it->second;
    const PdnConfig &p = pdn_of(c, bearer);
    Ipv6 a{};
    std::copy(p.ipv6_prefix.begin(), p.ipv6_prefix.end(), a.begin());
    std::copy(p.ipv6_iid.begin(), p.ipv6_iid.end(), a.begin() + 8);
    return a;
}

Bytes icmpv6_formation_value(std::uint16_t bearer, std::uint16_t state, const Ipv6 &address) {
    Bytes v;
    put_u16(v, bearer);
    put_u16(v, state);
    put_u8(v, 5); // the PDN owns a default route
    // resize pads from the five bytes already written up to the address offset, so bytes 5..134
    // stay zero.
    v.resize(kFormationAddress, 0);
    v.insert(v.end(), address.begin(), address.end());
    v.insert(v.end(), kRouterLinkLocal.begin(), kRouterLinkLocal.end());
    v.resize(kFormationSize, 0);
    return v;
}

std::optional<Bytes> icmpv6_formation_packet(const ModemConfig &c, const FirmwareState &s,
                                             std::uint16_t bearer, std::uint16_t state) {
    // No packet comes for an inactive bearer or one granted an IPv4-only type, whether the
    // formation was triggered automatically or scripted.
    const std::optional<std::uint8_t> type = granted_type(s, bearer);
    if (!type || !has_ipv6(*type))
        return std::nullopt;
    return status_indication(
        {{kItemIcmpv6Formation,
          icmpv6_formation_value(bearer, state, pdn_ipv6_address(c, s, bearer))}});
}

// A linear search, where the position in kDmIdentifiers is the record index: 0x0300 gives 8 and
// 0x0500 gives 17.
std::optional<int> dm_index_of(std::uint16_t identifier) {
    for (std::size_t i = 0; i < std::size(kDmIdentifiers); ++i)
        if (kDmIdentifiers[i] == identifier)
            return static_cast<int>(i);
    return std::nullopt;
}

std::optional<DmCategory> dm_category(std::uint8_t category) {
    for (const DmCategory &c : kDmCategories)
        if (c.category == category)
            return c;
    return std::nullopt;
}

// The u16 at offset 0 picks the read kind: 0 means plain, any other value extended. With fewer
// than two bytes neither is tried and no payload is given.
DmAnswer dm_log_answer(const ModemConfig &c, const FirmwareState &s, const Bytes &request) {
    if (request.size() < 2)
        return {std::nullopt, std::nullopt, "DM log read too short"};
    return get_u16(request.data()) == 0 ? plain_dm_answer(c, s, request)
                                        : extended_dm_answer(request);
}

// Each signed value is cast to u16, keeping its two's-complement bits, so -100 goes out as 0xFF9C.
Bytes signal_report_payload(const SignalConfig &signal) {
    Bytes data;
    put_u16(data, 0);
    for (std::int16_t v : {signal.rssi, signal.rsrp, signal.rsrq, signal.rssnr})
        put_u16(data, static_cast<std::uint16_t>(v));
    put_u16(data, 0);
    Bytes b;
    put_u16(b, 0);
    put_u16(b, 0);
    put_plain_item(b, kDmSignalId, data);
    return b;
}

} // namespace modemsim::detail
