// Protocol configuration records as a modem keeps them: a get answers the stored record of
// the type asked for, a set checks the record's size and stores it. The two sides number the
// operator-specific record and the IMEI differently, as the host does. Then the control and
// reporting requests a modem answers, and the vendor-specific user registration.
#include "control_firmware.h"

#include "wire.h"

#include <cstdlib>

namespace modemsim::detail {
namespace {

enum : std::uint16_t {
    kGetProtocolInfo = 0x314F,
    kGetProtocolInfoAnswer = 0xB150,
    kSetProtocolInfo = 0x3151,
    kSetProtocolInfoAnswer = 0xB152,
    kPlmnSearchIndex = 0x3153,
    kPlmnSearchIndexAnswer = 0xB154,
    kPsControl = 0x3155,
    kPsControlAnswer = 0xB156,
    kCellSearch = 0x3162,
    kCellSearchAnswer = 0xB163,
    kPsControlInd = 0xB164,
    kVendorSpecific = 0x3900,
    kVendorSpecificInfo = 0xB901,
};

enum : std::uint16_t { kResultOk = 0, kResultFailed = 1 };
constexpr std::uint8_t kApnAll = 255;
constexpr std::size_t kImeiDigits = 14;

using Store = ProtocolStore;

// ---- IMEI as a mobile identity: {8, digit 1 | 0xA, digits 3|2 ... 13|12, check | 14} ----

std::uint8_t luhn(const std::uint8_t *d) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < kImeiDigits; ++i) {
        const unsigned v = i % 2 ? d[i] * 2u : d[i];
        sum += v / 10 + v % 10;
    }
    return static_cast<std::uint8_t>((10 - sum % 10) % 10);
}

Bytes imei_identity(const std::string &id) {
    std::uint8_t d[kImeiDigits] = {};
    for (std::size_t i = 0; i < kImeiDigits && i < id.size(); ++i)
        d[i] = static_cast<std::uint8_t>(id[i] >= '0' && id[i] <= '9' ? id[i] - '0' : 0);
    Bytes b{8, static_cast<std::uint8_t>(d[0] << 4 | 0x0A)};
    for (std::size_t k = 1; k <= 6; ++k)
        b.push_back(static_cast<std::uint8_t>(d[2 * k] << 4 | d[2 * k - 1]));
    b.push_back(static_cast<std::uint8_t>(luhn(d) << 4 | d[13]));
    return b;
}

// The fifteen digits of an identity the host wrote, or nothing when it is not an IMEI with
// a right check digit.
std::optional<std::string> imei_digits(const Bytes &v) {
    if (v.size() != 9 || v[0] != 8 || (v[1] & 0x0F) != 0x0A)
        return std::nullopt;
    std::uint8_t d[kImeiDigits];
    d[0] = v[1] >> 4;
    for (std::size_t k = 1; k <= 6; ++k) {
        d[2 * k - 1] = v[1 + k] & 0x0F;
        d[2 * k] = v[1 + k] >> 4;
    }
    d[13] = v[8] & 0x0F;
    const std::uint8_t check = v[8] >> 4;
    std::string s;
    for (std::uint8_t x : d) {
        if (x > 9)
            return std::nullopt;
        s += static_cast<char>('0' + x);
    }
    if (check != luhn(d))
        return std::nullopt;
    return s + static_cast<char>('0' + check);
}

// ---- Get ------------------------------------------------------------------------------------

Bytes apn_table_data(const Store &s, std::uint8_t index) {
    Bytes b{index};
    for (std::size_t i = 0; i < Store::kApnEntries; ++i)
        if (index == kApnAll || index == i)
            b.insert(b.end(), s.apn[i].begin(), s.apn[i].end());
    return b;
}

// The stored record of `type`, or nothing for a type the modem does not keep.
std::optional<Bytes> stored_record(const ModemConfig &c, std::uint16_t type, const Bytes &req) {
    const Store &s = c.protocol;
    switch (type) {
    case 0:
        return Bytes(s.attach.begin(), s.attach.end());
    case 1:
        return Bytes(s.type1.begin(), s.type1.end());
    case 2: {
        if (req.size() < 5 || (req[4] != kApnAll && req[4] >= Store::kApnEntries))
            return std::nullopt;
        return apn_table_data(s, req[4]);
    }
    case 3:
        return s.psb;
    case 4:
        return s.search;
    case 5:
        return s.type5;
    case 6:
        return s.operator_record;
    case 7:
        return imei_identity(c.usim.second_id);
    default:
        return std::nullopt;
    }
}

Bytes config_answer(std::uint16_t result, std::uint16_t type, const Bytes &data) {
    Bytes b;
    put_u16(b, result);
    put_u16(b, type);
    put_u16(b, static_cast<std::uint16_t>(data.size()));
    put_bytes(b, data);
    return b;
}

ControlAnswer get_answer(const ModemConfig &c, const Bytes &req) {
    const std::uint16_t type = req.size() >= 2 ? get_u16(req.data()) : 0xFFFF;
    const auto record = stored_record(c, type, req);
    ControlAnswer a{
        kGetProtocolInfoAnswer,
        config_answer(record ? kResultOk : kResultFailed, type, record.value_or(Bytes{})),
        {},
        "protocol info get type " + std::to_string(type)};
    if (!record)
        a.note += " refused";
    return a;
}

// ---- Set ------------------------------------------------------------------------------------

template <std::size_t N> bool store_exact(std::array<std::uint8_t, N> &to, const Bytes &v) {
    if (v.size() != N)
        return false;
    std::copy(v.begin(), v.end(), to.begin());
    return true;
}

bool store_sized(Bytes &to, std::size_t size, const Bytes &v) {
    if (v.size() != size)
        return false;
    to = v;
    return true;
}

bool store_apn_table(Store &s, const Bytes &v) {
    if (v.empty())
        return false;
    const std::uint8_t index = v[0];
    const std::size_t entries = index == kApnAll ? Store::kApnEntries : 1;
    if ((index != kApnAll && index >= Store::kApnEntries) ||
        v.size() != 1 + entries * Store::kApnEntrySize)
        return false;
    for (std::size_t n = 0; n < entries; ++n) {
        const auto from = v.begin() + static_cast<long>(1 + n * Store::kApnEntrySize);
        std::copy(from, from + Store::kApnEntrySize, s.apn[index == kApnAll ? n : index].begin());
    }
    return true;
}

bool store_operator_record(Store &s, const Bytes &v) {
    if (v.empty() || v.size() != (v[0] == 1 ? 10u : 1u))
        return false;
    s.operator_record = v;
    return true;
}

// Stores the record; false when the modem refuses it (wrong size or content, unknown type).
bool store_record(ModemConfig &c, std::uint16_t type, const Bytes &v) {
    Store &s = c.protocol;
    switch (type) {
    case 0:
        return store_exact(s.attach, v);
    case 1:
        return store_exact(s.type1, v);
    case 2:
        return store_apn_table(s, v);
    case 3:
        return store_sized(s.psb, Store::kPsbSize, v);
    case 4:
        return store_sized(s.search, Store::kSearchSize, v);
    case 5:
        return store_operator_record(s, v);
    case 6: {
        const auto imei = imei_digits(v);
        if (imei)
            c.usim.second_id = *imei;
        return imei.has_value();
    }
    default:
        return false;
    }
}

ControlAnswer set_answer(ModemConfig &c, const Bytes &req) {
    const std::uint16_t type = req.size() >= 2 ? get_u16(req.data()) : 0xFFFF;
    const std::size_t declared = req.size() >= 4 ? get_u16(req.data() + 2) : 0;
    const bool whole = req.size() >= 4 && req.size() - 4 == declared;
    const Bytes data = whole ? Bytes(req.begin() + 4, req.end()) : Bytes{};
    const bool stored = whole && !c.protocol.refuse_writes && store_record(c, type, data);
    return {kSetProtocolInfoAnswer,
            config_answer(stored ? kResultOk : kResultFailed, type, {}),
            {},
            "protocol info set type " + std::to_string(type) + (stored ? "" : " refused")};
}

// The user registration: the host starts it with four zero bytes; the answer is the result
// (u16), 0 (u16), the length of what follows (u16), then the try count's part (its own length
// 2, the try count) and the try status after it. Other vendor-specific requests get no
// answer.
std::optional<ControlAnswer> vendor_specific_answer(const ModemConfig &c, const Bytes &req) {
    if (req != Bytes(4, 0))
        return std::nullopt;
    const UserRegistration &u = c.user_reg;
    Bytes a;
    put_u16(a, u.result);
    put_u16(a, 0);
    put_u16(a, 3);
    a.push_back(2);
    a.push_back(u.try_count);
    a.push_back(u.try_status);
    return ControlAnswer{kVendorSpecificInfo,
                         std::move(a),
                         {},
                         "user registration result " + std::to_string(u.result) + " status " +
                             std::to_string(u.try_status)};
}

// ---- Control and reporting ------------------------------------------------------------------

// {result, type, value length, ctrl_status, value}
Bytes ps_control_payload(std::uint16_t result, std::uint16_t type, const Bytes &value) {
    Bytes b;
    put_u16(b, result);
    put_u16(b, type);
    put_u16(b, static_cast<std::uint16_t>(value.size()));
    put_u16(b, 0); // ctrl_status
    put_bytes(b, value);
    return b;
}

// The RF measurement the modem reports: RSRP, RSRQ, SINR and RSSI.
Bytes rf_measurement() {
    Bytes b;
    for (std::int16_t v : {-95, -10, 12, -65})
        put_u16(b, static_cast<std::uint16_t>(v));
    return b;
}

std::uint16_t u16_at(const Bytes &v, std::size_t i) {
    return v.size() >= 2 * i + 2 ? get_u16(v.data() + 2 * i) : 0;
}

ControlAnswer ps_control_answer(ModemConfig &c, const Bytes &req) {
    const std::uint16_t type = req.size() >= 2 ? get_u16(req.data()) : 0xFFFF;
    const std::size_t declared = req.size() >= 4 ? get_u16(req.data() + 2) : 0;
    const Bytes value = req.size() >= 4 + declared
                            ? Bytes(req.begin() + 4, req.begin() + static_cast<long>(4 + declared))
                            : Bytes{};
    ControlAnswer a{kPsControlAnswer, {}, {}, "PS control type " + std::to_string(type)};
    Bytes out;
    switch (type) {
    case 0: // indication mask: kept, and answered as kept
        for (std::size_t i = 0; i < c.protocol.indication_mask.size() && i < value.size(); ++i)
            c.protocol.indication_mask[i] = value[i];
        out.assign(c.protocol.indication_mask.begin(), c.protocol.indication_mask.end());
        out.push_back(0);
        break;
    case 1: // RF status report: mode, previous and current RSRP, threshold
        put_u16(out, u16_at(value, 0));
        for (std::int16_t v : {-100, -95})
            put_u16(out, static_cast<std::uint16_t>(v));
        put_u16(out, u16_at(value, 4));
        break;
    case 2: // debug log
        out = value.empty() ? Bytes{0} : Bytes{value[0]};
        break;
    case 3: // EPS NAS security context saved
    case 6: // host IP connect
        break;
    case 4: // RF event control: the six values as set, then 0
        for (std::size_t i = 0; i < 6; ++i)
            put_u16(out, u16_at(value, i));
        put_u16(out, 0);
        break;
    case 5: // RF measure report: switched on, a report follows
        if (!value.empty() && value[0] != 0)
            a.after.push_back(
                hci_packet(kPsControlInd, ps_control_payload(0, 5, rf_measurement())));
        break;
    default:
        a.payload = ps_control_payload(kResultFailed, type, {});
        a.note += " refused";
        return a;
    }
    a.payload = ps_control_payload(kResultOk, type, out);
    return a;
}

// {result, index}
ControlAnswer plmn_search_index_answer(const Bytes &req) {
    Bytes b;
    put_u16(b, kResultOk);
    put_u16(b, u16_at(req, 0));
    return {kPlmnSearchIndexAnswer, b, {}, "PLMN search index " + std::to_string(u16_at(req, 0))};
}

// {result, cells, then per cell EARFCN and physical cell id}
ControlAnswer cell_search_answer() {
    Bytes b;
    put_u16(b, kResultOk);
    put_u16(b, 1);
    put_u16(b, 1850);
    put_u16(b, 101);
    return {kCellSearchAnswer, b, {}, "automatic cell search: 1 cell"};
}

bool parse_small(const std::string &v, unsigned max, unsigned &out) {
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 5)
        return false;
    out = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    return out <= max;
}

bool parse_switch(const std::string &v, bool &out) {
    if (v != "0" && v != "1")
        return false;
    out = v == "1";
    return true;
}

} // namespace

std::optional<ControlAnswer> control_answer(ModemConfig &config, std::uint16_t code,
                                            const Bytes &request) {
    switch (code) {
    case kGetProtocolInfo:
        return get_answer(config, request);
    case kSetProtocolInfo:
        return set_answer(config, request);
    case kPsControl:
        return ps_control_answer(config, request);
    case kPlmnSearchIndex:
        return plmn_search_index_answer(request);
    case kCellSearch:
        return cell_search_answer();
    case kVendorSpecific:
        return vendor_specific_answer(config, request);
    default:
        return std::nullopt;
    }
}

bool apply_protocol_key(ModemConfig &c, const std::string &k, const std::string &v) {
    unsigned n = 0;
    bool flag = false;
    if (k.size() == 4 && k.rfind("apn", 0) == 0 && k[3] >= '0' && k[3] <= '7') {
        if (v.size() > Store::kApnNiMax)
            return false;
        c.protocol.set_apn(static_cast<std::size_t>(k[3] - '0'), v);
        return true;
    }
    if (k == "self_attach" && parse_switch(v, flag)) {
        c.protocol.attach[1] = flag ? 1 : 0;
        return true;
    }
    if (k == "refuse" && parse_switch(v, flag)) {
        c.protocol.refuse_writes = flag;
        return true;
    }
    if (k == "reg_result" && parse_small(v, 0xFFFF, n)) {
        c.user_reg.result = static_cast<std::uint16_t>(n);
        return true;
    }
    if (k == "reg_status" && parse_small(v, 0xFF, n)) {
        c.user_reg.try_status = static_cast<std::uint8_t>(n);
        return true;
    }
    return false;
}

} // namespace modemsim::detail
