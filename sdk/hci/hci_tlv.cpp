// TLV codec: the encoder every request builder uses, the nested bearer encoder and the
// table-driven decoders of attach/PDN information, PLMN lists, bearer resources and device
// information.
#include "hci.h"
#include "hci_reader.h"
#include "io.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace mk {

// ---- Encoding --------------------------------------------------------------------------

namespace {

// Writes the low `width` bytes of a host number read from `src` in wire order into `length`
// bytes, zero beyond the number. Reads no more of `src` than `length` allows.
void store_number(uint8_t *dest, const void *src, int length, size_t width) {
    // n is how many bytes of the number are taken: a kTlvU16 field of length 4 takes 2 bytes from
    // src and leaves the other 2 zero, while a length of 1 takes only 1. The loops rebuild the
    // value from those bytes and write them out low byte first.
    const size_t n = std::min(static_cast<size_t>(length), width);
    uint64_t value = 0;
    uint8_t host[sizeof value] = {};
    std::memcpy(host, src, n);
    for (size_t i = 0; i < n; ++i) // the host is little-endian; keep the arithmetic honest
        value |= static_cast<uint64_t>(host[i]) << (8 * i);
    // The whole length is zeroed first, so the bytes past n are 0 whatever dest held before.
    std::memset(dest, 0, static_cast<size_t>(length));
    for (size_t i = 0; i < n; ++i)
        dest[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

// Writes a type byte, a length byte and the value, and returns the bytes used (length + 2). It
// returns 0 when the length cannot be held in one byte, and then nothing is written.
int add_tlv(uint8_t *dest, const void *src, int length, uint8_t type, int conversion) {
    if (length < 0 || length > 0xFF) {
        SDK_LOG(LAPI_LOG_ERROR, " tlv type %02x length %d does not fit a length byte\n", type,
                length);
        return 0;
    }
    dest[0] = type;
    dest[1] = static_cast<uint8_t>(length);
    // With a null src only the header is written but the full size is still returned. The group
    // writers rely on this: they fill in the inner TLVs first and then put the container header in
    // front with the summed length.
    if (!src || length == 0)
        return length + 2;
    uint8_t *value = dest + kTlvHeaderSize;
    switch (conversion) {
    case kTlvRaw:
        std::memcpy(value, src, static_cast<size_t>(length));
        break;
    case kTlvU16:
        store_number(value, src, length, 2);
        break;
    case kTlvU32:
        store_number(value, src, length, 4);
        break;
    default:
        SDK_LOG(LAPI_LOG_ERROR, " Unknown convert Type\n");
        break;
    }
    return length + 2;
}

namespace {

// One row per packet-filter field. It gives the field's TLV type, where the field sits in
// BEARER_PKT_FILTER, its size (which becomes the TLV length) and how add_tlv converts it.
struct bearer_component {
    uint8_t type;
    uint8_t offset; // into BEARER_PKT_FILTER
    uint8_t length;
    uint8_t conversion;
};

// The offset and size come from the struct itself, so each row follows the field's real layout.
#define MK_FILTER_FIELD(type, field, conv)                                                         \
    { type, offsetof(BEARER_PKT_FILTER, field), sizeof(BEARER_PKT_FILTER::field), conv }

// In ascending type order; row i goes with presence flag i.
constexpr bearer_component kFilterComponents[] = {
    MK_FILTER_FIELD(0x45, direction, kTlvU32),
    MK_FILTER_FIELD(0x46, remote_ipv4, kTlvRaw),
    MK_FILTER_FIELD(0x47, ipv4_subnet_mask, kTlvRaw),
    MK_FILTER_FIELD(0x48, remote_ipv6, kTlvRaw),
    MK_FILTER_FIELD(0x49, ipv6_subnet_mask, kTlvRaw),
    MK_FILTER_FIELD(0x4A, protocol_id_next_hdr, kTlvU32),
    MK_FILTER_FIELD(0x4B, single_local_port, kTlvU16),
    MK_FILTER_FIELD(0x4C, single_remote_port, kTlvU16),
    MK_FILTER_FIELD(0x4D, local_port_range_low, kTlvU16),
    MK_FILTER_FIELD(0x4E, local_port_range_high, kTlvU16),
    MK_FILTER_FIELD(0x4F, remote_port_range_low, kTlvU16),
    MK_FILTER_FIELD(0x50, remote_port_range_high, kTlvU16),
    MK_FILTER_FIELD(0x51, security_param_index, kTlvU32),
    MK_FILTER_FIELD(0x52, tos_traffic_class, kTlvU16),
    MK_FILTER_FIELD(0x53, tos_traffic_class_mask, kTlvU16),
    MK_FILTER_FIELD(0x54, flow_label, kTlvU32),
    MK_FILTER_FIELD(0x55, packet_filter_id, kTlvU32),
    MK_FILTER_FIELD(0x56, precedence, kTlvU32),
};
#undef MK_FILTER_FIELD
// present[i] picks kFilterComponents[i], so the table must have exactly one row per filter field,
// or the lookup would index past it.
static_assert(sizeof kFilterComponents / sizeof kFilterComponents[0] == BEARER_FILTER_FIELDS,
              "one component per filter field");

// Types 0x40 to 0x44 each carry a 4-byte kTlvU32 value inside the 0xF0 container. Packet-filter
// fields go inside 0xF1 containers.
constexpr uint8_t kQosTypes[] = {0x40, 0x41, 0x42, 0x43, 0x44};
constexpr uint8_t kQosContainer = 0xF0;
constexpr uint8_t kFilterContainer = 0xF1;

// With the two-byte header add_tlv writes, this is 2 + 5 × (2 + 4) = 32 bytes, which is what
// write_qos_group always writes.
constexpr size_t kQosGroupSize = kTlvHeaderSize + sizeof kQosTypes * (kTlvHeaderSize + 4);

// Counts the bytes write_filter_group will write for this filter: the container header plus a
// header and the field size for each present field. For example, a filter with a 4-byte field and
// a 2-byte field present needs 2 + 6 + 4 = 12 bytes.
size_t filter_group_size(const BEARER_PKT_FILTER &f) {
    size_t size = kTlvHeaderSize;
    for (size_t i = 0; i < BEARER_FILTER_FIELDS; ++i)
        if (f.present[i])
            size += kTlvHeaderSize + kFilterComponents[i].length;
    return size;
}

// Reads the record's first five 32-bit words, in order, as the values of types 0x40 to 0x44. Each
// inner TLV goes just past the container header, and the header is written last over dest.
int write_qos_group(const BEARER_QOS_INFO &qos, uint8_t *dest) {
    uint32_t values[5];
    std::memcpy(values, &qos, sizeof values);
    int inner = 0;
    for (size_t i = 0; i < sizeof kQosTypes; ++i)
        inner += add_tlv(dest + kTlvHeaderSize + inner, &values[i], 4, kQosTypes[i], kTlvU32);
    return add_tlv(dest, nullptr, inner, kQosContainer, kTlvRaw);
}

// Only fields whose present flag is set are written, in ascending type order. The container length
// is the sum of what the inner add_tlv calls returned.
int write_filter_group(const BEARER_PKT_FILTER &f, uint8_t *dest) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&f);
    int inner = 0;
    for (size_t i = 0; i < BEARER_FILTER_FIELDS; ++i) {
        if (!f.present[i])
            continue;
        const bearer_component &c = kFilterComponents[i];
        inner += add_tlv(dest + kTlvHeaderSize + inner, bytes + c.offset, c.length, c.type,
                         c.conversion);
    }
    return add_tlv(dest, nullptr, inner, kFilterContainer, kTlvRaw);
}

} // namespace

// Returns -1 on a null record, a negative count, a missing filter array or too little room.
// Otherwise it returns the bytes written: the QoS group, then each filter group back to back. With
// no filters that is the 32-byte QoS group alone.
int make_b_tlv(const BEARER_QOS_INFO *qos, uint8_t *dest, const BEARER_PKT_FILTER *filters,
               int filter_count, size_t capacity) {
    if (!qos || !dest || filter_count < 0 || (filter_count > 0 && !filters))
        return -1;
    // The full size is summed before anything is written, so a buffer that is too small is left
    // untouched.
    size_t need = kQosGroupSize;
    for (int i = 0; i < filter_count; ++i)
        need += filter_group_size(filters[i]);
    if (need > capacity) {
        SDK_LOG(LAPI_LOG_ERROR, " bearer TLVs need %zu bytes, room for %zu\n", need, capacity);
        return -1;
    }
    int total = write_qos_group(*qos, dest);
    for (int i = 0; i < filter_count; ++i)
        total += write_filter_group(filters[i], dest + total);
    return total;
}

// ---- Table decoding --------------------------------------------------------------------

namespace {

// Overwrites the field at [Offset, Offset + Width) of the record with the value, cut to
// the field's width and zero-filled behind it.
template <typename Out, size_t Offset, size_t Width>
int copy_field(const uint8_t *value, uint8_t length, Out *out) {
    // Fails the build if a row's field does not lie inside its record.
    static_assert(Offset + Width <= sizeof(Out), "field inside its record");
    uint8_t *field = reinterpret_cast<uint8_t *>(out) + Offset;
    // The field is cleared and then gets at most Width bytes. A 4-byte value in a 16-byte field
    // leaves 12 zero bytes, and a 20-byte value in the same field is cut to 16. The return is
    // always length + 2, the full TLV, so the caller moves past the TLV however much was kept.
    std::memset(field, 0, Width);
    std::memcpy(field, value, std::min<size_t>(length, Width));
    return length + 2;
}

#define MK_FIELD_COPY(Rec, field) copy_field<Rec, offsetof(Rec, field), sizeof(Rec::field)>

// Attach / PDN information.
constexpr auto ap_name = MK_FIELD_COPY(PDN_INFO, ap_name);
constexpr auto pdn_type = MK_FIELD_COPY(PDN_INFO, pdn_type);
constexpr auto pdn_type_cause = MK_FIELD_COPY(PDN_INFO, pdn_type_cause);
constexpr auto ipv4_addr = MK_FIELD_COPY(PDN_INFO, ipv4_addr);
constexpr auto ipv4_pri_dns_addr = MK_FIELD_COPY(PDN_INFO, ipv4_pri_dns_addr);
constexpr auto ipv4_sec_dns_addr = MK_FIELD_COPY(PDN_INFO, ipv4_sec_dns_addr);
constexpr auto ipv6_pri_dns_addr = MK_FIELD_COPY(PDN_INFO, ipv6_pri_dns_addr);
constexpr auto ipv6_sec_dns_addr = MK_FIELD_COPY(PDN_INFO, ipv6_sec_dns_addr);
constexpr auto ipv6_int_id = MK_FIELD_COPY(PDN_INFO, ipv6_int_id);
constexpr auto pcscf_ipv6_addr1 = MK_FIELD_COPY(PDN_INFO, pcscf_ipv6_addr1);
constexpr auto pcscf_ipv6_addr2 = MK_FIELD_COPY(PDN_INFO, pcscf_ipv6_addr2);
constexpr auto pcscf_ipv6_addr3 = MK_FIELD_COPY(PDN_INFO, pcscf_ipv6_addr3);
constexpr auto pcscf_ipv6_addr4 = MK_FIELD_COPY(PDN_INFO, pcscf_ipv6_addr4);
constexpr auto pcscf_ipv6_addr5 = MK_FIELD_COPY(PDN_INFO, pcscf_ipv6_addr5);
constexpr auto pcscf_ipv4_addr = MK_FIELD_COPY(PDN_INFO, pcscf_ipv4_addr);
constexpr auto qos_class_id = MK_FIELD_COPY(PDN_INFO, qos_class_id);
constexpr auto max_bit_rate_ul = MK_FIELD_COPY(PDN_INFO, max_bit_rate_ul);
constexpr auto max_bit_rate_dl = MK_FIELD_COPY(PDN_INFO, max_bit_rate_dl);
constexpr auto guaranteed_bit_rate_ul = MK_FIELD_COPY(PDN_INFO, guaranteed_bit_rate_ul);
constexpr auto guaranteed_bit_rate_dl = MK_FIELD_COPY(PDN_INFO, guaranteed_bit_rate_dl);

int op_spec(const uint8_t *value, uint8_t length, PDN_INFO *out) {
    out->op_spec_len = length; // a length byte never exceeds the 256-byte field
    return MK_FIELD_COPY(PDN_INFO, op_spec)(value, length, out);
}

// PLMN list entries.
constexpr auto plmn_identity = MK_FIELD_COPY(PLMN_ENTRY, plmn_identity);
constexpr auto plmn_priority = MK_FIELD_COPY(PLMN_ENTRY, plmn_priority);
constexpr auto plmn_status = MK_FIELD_COPY(PLMN_ENTRY, plmn_status);

// Bearer resources: QoS types go to the QoS block, filter types to the filter record.
template <size_t Offset, size_t Width>
int bearer_qos_field(const uint8_t *value, uint8_t length, bearer_tlv_out *out) {
    // A null qos or filter pointer means the TLV is read and ignored, yet its size is still
    // returned.
    if (out->qos)
        copy_field<BEARER_QOS_INFO, Offset, Width>(value, length, out->qos);
    return length + 2;
}
template <size_t Offset, size_t Width>
int bearer_filter_field(const uint8_t *value, uint8_t length, bearer_tlv_out *out) {
    if (out->filter)
        copy_field<BEARER_PKT_FILTER, Offset, Width>(value, length, out->filter);
    return length + 2;
}
#define MK_QOS(field)                                                                              \
    bearer_qos_field<offsetof(BEARER_QOS_INFO, field), sizeof(BEARER_QOS_INFO::field)>
#define MK_FILTER(field)                                                                           \
    bearer_filter_field<offsetof(BEARER_PKT_FILTER, field), sizeof(BEARER_PKT_FILTER::field)>

constexpr auto bearer_qci = MK_QOS(qci);
constexpr auto bearer_max_bit_rate_ul = MK_QOS(max_bit_rate_ul);
constexpr auto bearer_max_bit_rate_dl = MK_QOS(max_bit_rate_dl);
constexpr auto bearer_guaranteed_bit_rate_ul = MK_QOS(guaranteed_bit_rate_ul);
constexpr auto bearer_guaranteed_bit_rate_dl = MK_QOS(guaranteed_bit_rate_dl);
constexpr auto bearer_direction = MK_FILTER(direction);
constexpr auto bearer_remote_ipv4 = MK_FILTER(remote_ipv4);
constexpr auto bearer_subnet_mask_ipv4 = MK_FILTER(ipv4_subnet_mask);
constexpr auto bearer_remote_ipv6 = MK_FILTER(remote_ipv6);
constexpr auto bearer_subnet_mask_ipv6 = MK_FILTER(ipv6_subnet_mask);
constexpr auto bearer_protid_next_hdr = MK_FILTER(protocol_id_next_hdr);
constexpr auto bearer_single_local_port = MK_FILTER(single_local_port);
constexpr auto bearer_single_remote_port = MK_FILTER(single_remote_port);
constexpr auto bearer_local_port_range_low = MK_FILTER(local_port_range_low);
constexpr auto bearer_local_port_range_high = MK_FILTER(local_port_range_high);
constexpr auto bearer_remote_port_range_low = MK_FILTER(remote_port_range_low);
constexpr auto bearer_romote_port_range_high = MK_FILTER(remote_port_range_high);
constexpr auto bearer_security_para_idx = MK_FILTER(security_param_index);
constexpr auto bearer_type_of_serv_traffic_class = MK_FILTER(tos_traffic_class);
constexpr auto bearer_type_of_serv_traffic_class_mask = MK_FILTER(tos_traffic_class_mask);
constexpr auto bearer_flow_label = MK_FILTER(flow_label);
constexpr auto bearer_pkt_filter_id = MK_FILTER(packet_filter_id);
constexpr auto bearer_precedence = MK_FILTER(precedence);
#undef MK_QOS
#undef MK_FILTER

// Device information: each value lands at its place in the caller's record, cut to the
// field and to the record the pending request supplied.
template <size_t Offset, size_t Width>
int info_field(const uint8_t *value, uint8_t length, info_target *out) {
    // A field that starts at or past the end of the record the caller gave is skipped. One that
    // runs past the end is cut to fit: with a 6-byte record, a field at offset 4 gets at most 2
    // bytes.
    if (Offset < out->size) {
        const size_t width = std::min(Width, out->size - Offset);
        std::memset(out->record + Offset, 0, width);
        std::memcpy(out->record + Offset, value, std::min<size_t>(length, width));
    }
    return length + 2;
}
#define MK_INFO(Rec, field) info_field<offsetof(Rec, field), sizeof(Rec::field)>

constexpr auto fw_revision_number = MK_INFO(LAPI_DEVICE_INFO, fw_revision);
constexpr auto chip_revision_number = MK_INFO(LAPI_DEVICE_INFO, chip_revision);
constexpr auto mac_address = info_field<0, 6>; // the start of whatever record was given
constexpr auto boot_image_type = info_field<0, 1>;
constexpr auto protocol_revisoin_number = MK_INFO(LAPI_DEVICE_INFO_EXT, protocol_revision);
constexpr auto interface_name = MK_INFO(LAPI_DEVICE_INFO_EXT, interface_name);
constexpr auto device_name = MK_INFO(LAPI_DEVICE_INFO_EXT, device_name);
constexpr auto rf_information = MK_INFO(LAPI_DEVICE_INFO_EXT, rf_information);
#undef MK_INFO
#undef MK_FIELD_COPY

} // namespace

// Each table ends with a type-0 row that find_tlv_row stops at, so type 0 can never be looked up.
const tlv_row<PDN_INFO> g_pdn_info_tlv_table[] = {
    {0x04, ap_name},
    {0x05, pdn_type},
    {0x06, pdn_type_cause},
    {0x07, ipv4_addr},
    {0x08, ipv4_pri_dns_addr},
    {0x09, ipv4_sec_dns_addr},
    {0x0A, ipv6_pri_dns_addr},
    {0x0B, ipv6_sec_dns_addr},
    {0x0C, ipv6_int_id},
    {0x0D, pcscf_ipv6_addr1},
    {0x0E, pcscf_ipv6_addr2},
    {0x0F, pcscf_ipv6_addr3},
    {0x10, pcscf_ipv6_addr4},
    {0x11, pcscf_ipv6_addr5},
    {0x1F, pcscf_ipv4_addr},
    {0x22, op_spec},
    {0x40, qos_class_id},
    {0x41, max_bit_rate_ul},
    {0x42, max_bit_rate_dl},
    {0x43, guaranteed_bit_rate_ul},
    {0x44, guaranteed_bit_rate_dl},
    {0, nullptr},
};

const tlv_row<PLMN_ENTRY> g_plmn_entry_tlv_table[] = {
    {0x12, plmn_identity},
    {0x13, plmn_priority},
    {0x14, plmn_status},
    {0, nullptr},
};

const tlv_row<bearer_tlv_out> g_bearer_tlv_table[] = {
    {0x40, bearer_qci},
    {0x41, bearer_max_bit_rate_ul},
    {0x42, bearer_max_bit_rate_dl},
    {0x43, bearer_guaranteed_bit_rate_ul},
    {0x44, bearer_guaranteed_bit_rate_dl},
    {0x45, bearer_direction},
    {0x46, bearer_remote_ipv4},
    {0x47, bearer_subnet_mask_ipv4},
    {0x48, bearer_remote_ipv6},
    {0x49, bearer_subnet_mask_ipv6},
    {0x4A, bearer_protid_next_hdr},
    {0x4B, bearer_single_local_port},
    {0x4C, bearer_single_remote_port},
    {0x4D, bearer_local_port_range_low},
    {0x4E, bearer_local_port_range_high},
    {0x4F, bearer_remote_port_range_low},
    {0x50, bearer_romote_port_range_high},
    {0x51, bearer_security_para_idx},
    {0x52, bearer_type_of_serv_traffic_class},
    {0x53, bearer_type_of_serv_traffic_class_mask},
    {0x54, bearer_flow_label},
    {0x55, bearer_pkt_filter_id},
    {0x56, bearer_precedence},
    {0, nullptr},
};

const tlv_row<info_target> g_get_info_tlv_table[] = {
    {0xA0, fw_revision_number}, {0xA1, chip_revision_number},     {0xA2, mac_address},
    {0xA3, boot_image_type},    {0xA4, protocol_revisoin_number}, {0xA5, interface_name},
    {0xA6, device_name},        {0xA7, rf_information},           {0, nullptr},
};

namespace {

// value points into the received buffer and is only valid while that buffer is.
struct tlv_view {
    uint8_t type;
    uint8_t length;
    const uint8_t *value;
};

// Reads one TLV's header and makes sure its whole value is there.
bool read_tlv(const char *name, const uint8_t *tlv, size_t avail, tlv_view &out) {
    // The reader is bounded by avail, so the header and the value are both checked against what is
    // left of the buffer.
    hci_reader rd(tlv, avail);
    if (!rd.u8(out.type) || !rd.u8(out.length)) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " tlv header needs 2 bytes, %zu left\n", avail);
        return false;
    }
    if (!rd.view(out.value, out.length)) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " tlv type %02x length %u runs past the %zu byte(s) left\n",
                 out.type, out.length, avail - kTlvHeaderSize);
        return false;
    }
    return true;
}

// A linear walk that returns the first row with a matching type, or null once the terminating row
// is reached.
template <typename Out> const tlv_row<Out> *find_tlv_row(const tlv_row<Out> *table, uint8_t type) {
    for (const tlv_row<Out> *row = table; row->type != 0; ++row)
        if (row->type == type)
            return row;
    return nullptr;
}

// Returns kTlvTruncated or kTlvUnknownType without calling any decoder. Otherwise it returns what
// the row's decoder returns, which is length + 2 for the decoders in this file.
template <typename Out>
int table_decode(const char *name, const tlv_row<Out> *table, const uint8_t *tlv, size_t avail,
                 Out *out) {
    tlv_view t;
    if (!read_tlv(name, tlv, avail, t))
        return kTlvTruncated;
    const tlv_row<Out> *row = find_tlv_row(table, t.type);
    if (!row) {
        SDK_LOGN(name, LAPI_LOG_INFO, " There is no tlv type %02x\n", t.type);
        return kTlvUnknownType;
    }
    return row->decode(t.value, t.length, out);
}

bool type_pending(const dev_record &dev, uint8_t type) {
    // The count is clamped to [0, kMaxInfoTypes], so a bad count cannot read past pending_types.
    const int n = std::clamp(dev.pending_type_count, 0, kMaxInfoTypes);
    return std::find(dev.pending_types, dev.pending_types + n, type) != dev.pending_types + n;
}

// The size of the record the pending request handed in, from what it asked for: the
// smallest record any pending type implies, so that a mixed list never writes past it.
// The MAC address (0xA2) goes to the start of whatever record was given and implies none.
size_t pending_record_size(const dev_record &dev) {
    // kUnknown stays in place while no pending type implies a record size; that case ends in 6,
    // the MAC address width. For example, pending {0xA0, 0xA3} gives min(sizeof(LAPI_DEVICE_INFO),
    // 1) = 1. Then only a field at offset 0 is written, and only its first byte.
    constexpr size_t kUnknown = ~size_t{0};
    const int n = std::clamp(dev.pending_type_count, 0, kMaxInfoTypes);
    size_t size = kUnknown;
    for (int i = 0; i < n; ++i) {
        const uint8_t t = dev.pending_types[i];
        if (t == 0xA0 || t == 0xA1)
            size = std::min(size, sizeof(LAPI_DEVICE_INFO));
        else if (t == 0xA3)
            size = std::min<size_t>(size, 1);
        else if (t >= 0xA4 && t <= 0xA7)
            size = std::min(size, sizeof(LAPI_DEVICE_INFO_EXT));
    }
    return size == kUnknown ? 6 : size;
}

} // namespace

int attach_or_pdn_conn_tlv_decode(const uint8_t *tlv, size_t avail, PDN_INFO *out) {
    return table_decode(__func__, g_pdn_info_tlv_table, tlv, avail, out);
}

int plmn_serch_list_ind_tlv_decode(const uint8_t *tlv, size_t avail, PLMN_ENTRY *out) {
    return table_decode(__func__, g_plmn_entry_tlv_table, tlv, avail, out);
}

int bearer_resource_ind_tlv_decode(const uint8_t *tlv, size_t avail, const bearer_tlv_out *out) {
    // A local copy is made so table_decode gets a non-const pointer. The QoS and filter records it
    // points to are still the caller's, and they are the ones written.
    bearer_tlv_out target = *out;
    return table_decode(__func__, g_bearer_tlv_table, tlv, avail, &target);
}

// The order of the checks matters. An unknown type returns before any pending state is looked at.
// A type that was not asked for, or a call with no pending output record, returns kTlvNotRequested
// with nothing written. Only after these checks is the record bounded and written.
int get_info_tlv_decode(dev_record *dev, const uint8_t *tlv, size_t avail) {
    tlv_view t;
    if (!read_tlv(__func__, tlv, avail, t))
        return kTlvTruncated;
    const tlv_row<info_target> *row = find_tlv_row(g_get_info_tlv_table, t.type);
    if (!row) {
        SDK_LOG(LAPI_LOG_INFO, " There is no tlv type %02x\n", t.type);
        return kTlvUnknownType;
    }
    if (!dev->pending_output || !type_pending(*dev, t.type))
        return kTlvNotRequested;
    // The size the exchange registered, when it did, bounds the record as well.
    size_t size = pending_record_size(*dev);
    // A registered size of 0 means the exchange gave none, and then the size taken from the
    // pending types is used alone.
    if (const size_t registered = pending_size(dev); registered != 0)
        size = std::min(size, registered);
    info_target target{static_cast<uint8_t *>(dev->pending_output), size};
    const int used = row->decode(t.value, t.length, &target);
    // The type is marked received only when the decoder reports bytes consumed.
    if (used > 0)
        pending_mark_received(dev, t.type);
    return used;
}

} // namespace mk
