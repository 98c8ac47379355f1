// Conversions of the protocol configuration records, both directions, driven by one table
// per side: the get side decodes what the modem answered, the set side encodes what the
// caller gives. The two sides number the operator-specific record and the IMEI differently.
#include "hci_config.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace mk {
namespace {

constexpr size_t kPlainRecordSize = 4; // types 0 and 1
constexpr uint8_t kOperatorKindWithData = 1;
constexpr uint8_t kOperatorKindsKnownMax = 3;
constexpr uint8_t kImeiOctets = 8;
constexpr uint8_t kImeiTypeOdd = 0x0A; // odd number of digits, identity type IMEI

// A sequential writer into a zeroed record.
struct record_out {
    uint8_t *at;
    size_t pos = 0;
    void u8(uint8_t v) { at[pos++] = v; }
    void copy(hci_reader &src, size_t n) {
        src.copy_up_to(at + pos, n);
        pos += n;
    }
    void skip(size_t n) { pos += n; }
};

} // namespace

size_t apn_table_size(uint8_t index) {
    if (index == LAPI_APN_INDEX_ALL)
        return kApnTableAllSize;
    return index < LAPI_APN_ENTRIES ? kApnTableOneSize : 0;
}

size_t operator_specific_size(uint8_t kind) {
    return kind == kOperatorKindWithData ? kOperatorKind1Size : 1;
}

// Entries are carried unchanged. An answer of an index that is neither an entry nor the
// whole table is read as one entry.
size_t convert_apn_table(hci_reader &src, uint8_t *dst, const char *) {
    record_out out{dst};
    const uint8_t index = src.next_u8();
    out.u8(index);
    const size_t size = index == LAPI_APN_INDEX_ALL ? kApnTableAllSize : kApnTableOneSize;
    out.copy(src, size - 1);
    return size;
}

// Byte 0 is never carried; of each block's fifty values only `count` are. A count above fifty
// would reach into the next block: it is cut to fifty.
size_t convert_psb_info(hci_reader &src, uint8_t *dst, const char *name) {
    record_out out{dst};
    src.skip(1);
    out.skip(1);
    out.copy(src, 2);
    for (size_t block = 0; block < LAPI_PSB_BLOCKS; ++block) {
        out.u8(src.next_u8());
        const uint8_t count = src.next_u8();
        const uint8_t kept = std::min<uint8_t>(count, LAPI_PSB_VALUES);
        if (kept != count)
            SDK_LOGN(name, LAPI_LOG_ERROR, " PSB block %zu count %u cut to %u\n", block, count,
                     kept);
        out.u8(kept);
        out.copy(src, kept * sizeof(uint16_t));
        src.skip((LAPI_PSB_VALUES - kept) * sizeof(uint16_t));
        out.skip((LAPI_PSB_VALUES - kept) * sizeof(uint16_t));
    }
    return sizeof(PSB_INFO);
}

size_t convert_search_info(hci_reader &src, uint8_t *dst, const char *) {
    record_out out{dst};
    src.skip(1);
    out.skip(1);
    out.copy(src, sizeof(SEARCH_INFO) - 1);
    return sizeof(SEARCH_INFO);
}

size_t convert_operator_specific(hci_reader &src, uint8_t *dst, const char *name) {
    record_out out{dst};
    const uint8_t kind = src.next_u8();
    out.u8(kind);
    if (kind == kOperatorKindWithData)
        out.copy(src, kOperatorKind1Size - 1);
    else if (kind == 0 || kind > kOperatorKindsKnownMax)
        SDK_LOGN(name, LAPI_LOG_ERROR, " Unknown operator type : %d\n", kind);
    return out.pos;
}

uint8_t imei_check_digit(const uint8_t digits[14]) {
    unsigned sum = 0;
    for (size_t i = 0; i < 14; ++i) {
        // Digits 2, 4, ..., 14 (odd indices here) are doubled; a product's digits are added.
        const unsigned d = (i % 2 == 1) ? digits[i] * 2u : digits[i];
        sum += d / 10 + d % 10;
    }
    return static_cast<uint8_t>((10 - sum % 10) % 10);
}

// Octet 1: digit 1 and the type nibble; octets 2-7: digits 2k+1 (high) and 2k (low); octet 8:
// the check digit (high) and digit 14 (low).
bool imei_to_identity(const IMEI_INFO &imei, uint8_t out[kImeiIdentitySize]) {
    const uint8_t *d = imei.digits; // d[0] is digit 1
    for (size_t i = 0; i < sizeof imei.digits; ++i)
        if (d[i] > 9)
            return false;
    out[0] = kImeiOctets;
    out[1] = static_cast<uint8_t>(d[0] << 4 | kImeiTypeOdd);
    for (size_t k = 1; k <= 6; ++k)
        out[1 + k] = static_cast<uint8_t>(d[2 * k] << 4 | d[2 * k - 1]);
    out[8] = static_cast<uint8_t>(imei_check_digit(d) << 4 | d[13]);
    return true;
}

IMEI_INFO imei_from_identity(hci_reader &src) {
    IMEI_INFO imei;
    std::memset(&imei, 0, sizeof imei);
    const uint8_t declared = src.next_u8();
    uint8_t octet[kImeiOctets] = {};
    src.copy_up_to(octet, std::min<uint8_t>(declared, kImeiOctets));
    uint8_t *d = imei.digits;
    d[0] = octet[0] >> 4;
    for (size_t k = 1; k <= 6; ++k) {
        d[2 * k - 1] = octet[k] & 0x0F;
        d[2 * k] = octet[k] >> 4;
    }
    d[13] = octet[7] & 0x0F;
    imei.check_digit = octet[7] >> 4;
    return imei;
}

namespace {

// ---- Get side ---------------------------------------------------------------------------

size_t copy_as_received(hci_reader &src, uint8_t *dst, const char *) {
    return src.copy_up_to(dst, LAPI_PS_INFO_DATA_MAX);
}

size_t imei_digits(hci_reader &src, uint8_t *dst, const char *) {
    const IMEI_INFO imei = imei_from_identity(src);
    std::memcpy(dst, &imei, sizeof imei);
    return sizeof imei;
}

struct get_row {
    uint16_t type;
    size_t (*decode)(hci_reader &src, uint8_t *dst, const char *name);
};

constexpr get_row kGetTypes[] = {
    {LAPI_PS_INFO_ATTACH, copy_as_received},
    {LAPI_PS_INFO_TYPE1, copy_as_received},
    {LAPI_PS_INFO_APN_TABLE, convert_apn_table},
    {LAPI_PS_INFO_PSB, convert_psb_info},
    {LAPI_PS_INFO_SEARCH, convert_search_info},
    {LAPI_PS_INFO_GET_TYPE5, copy_as_received},
    {LAPI_PS_INFO_GET_OPERATOR, convert_operator_specific},
    {LAPI_PS_INFO_GET_IMEI, imei_digits},
};

// ---- Set side -----------------------------------------------------------------------------

// Each returns the data length written to `out`, or -1 when the record cannot be sent.
int copy_plain(const uint8_t *record, uint8_t *out, const char *) {
    std::memcpy(out, record, kPlainRecordSize);
    return kPlainRecordSize;
}

int encode_apn_table(const uint8_t *record, uint8_t *out, const char *name) {
    const size_t size = apn_table_size(record[0]);
    if (size == 0) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid APN table index : %d\n", record[0]);
        return -1;
    }
    hci_reader src(record, size);
    return static_cast<int>(convert_apn_table(src, out, name));
}

template <size_t Size, size_t (*Convert)(hci_reader &, uint8_t *, const char *)>
int encode_fixed(const uint8_t *record, uint8_t *out, const char *name) {
    hci_reader src(record, Size);
    return static_cast<int>(Convert(src, out, name));
}

int encode_operator_specific(const uint8_t *record, uint8_t *out, const char *name) {
    hci_reader src(record, operator_specific_size(record[0]));
    return static_cast<int>(convert_operator_specific(src, out, name));
}

int encode_imei(const uint8_t *record, uint8_t *out, const char *name) {
    IMEI_INFO imei;
    std::memcpy(&imei, record, sizeof imei);
    if (!imei_to_identity(imei, out)) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " IMEI digits must be 0 to 9\n");
        return -1;
    }
    return kImeiIdentitySize;
}

struct set_row {
    uint16_t type;
    int (*encode)(const uint8_t *record, uint8_t *out, const char *name);
};

constexpr set_row kSetTypes[] = {
    {LAPI_PS_INFO_ATTACH, copy_plain},
    {LAPI_PS_INFO_TYPE1, copy_plain},
    {LAPI_PS_INFO_APN_TABLE, encode_apn_table},
    {LAPI_PS_INFO_PSB, encode_fixed<sizeof(PSB_INFO), convert_psb_info>},
    {LAPI_PS_INFO_SEARCH, encode_fixed<sizeof(SEARCH_INFO), convert_search_info>},
    {LAPI_PS_INFO_SET_OPERATOR, encode_operator_specific},
    {LAPI_PS_INFO_SET_IMEI, encode_imei},
};

template <typename Row> const Row *find_type(const Row *rows, size_t count, uint16_t type) {
    for (size_t i = 0; i < count; ++i)
        if (rows[i].type == type)
            return &rows[i];
    return nullptr;
}

} // namespace

bool decode_ps_info(uint16_t type, const uint8_t *data, size_t length, uint8_t *out,
                    const char *name) {
    const get_row *row = find_type(kGetTypes, std::size(kGetTypes), type);
    if (row == nullptr)
        return false;
    hci_reader src(data, length);
    row->decode(src, out, name);
    return true;
}

int encode_ps_info(uint16_t type, const uint8_t *record, uint8_t *out, const char *name) {
    const set_row *row = find_type(kSetTypes, std::size(kSetTypes), type);
    if (row == nullptr) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Unknown protocol info index :%d\n", type);
        return 0;
    }
    return row->encode(record, out, name);
}

} // namespace mk
