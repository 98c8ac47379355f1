// Answers of the identity and status reads (0xB146 device items, 0xB148 protocol items):
// a 16-bit result, then items {type u16, length u16, value}. Every item reaches its own
// callback with a record of its own, built zeroed and filled only through the bounds-checked
// reader from the item's value; a field the value does not carry stays 0, and a count or
// length larger than its room is cut to the room.
#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "hci_record.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace mk {
namespace {

constexpr size_t kItemHeader = 4;

// Builds the item's record from its value; returns the record's size.
using record_builder = size_t (*)(hci_reader &value, uint8_t *record, const char *name);

struct item_row {
    uint16_t type;
    int callback_id;
    const char *decoder;      // the item decoder's name, for its log lines
    const char *missing_line; // logged when no callback is registered
    record_builder build;
};

void log_cut(const char *name, const char *what, size_t given, size_t kept) {
    SDK_LOGN(name, LAPI_LOG_ERROR, " %s %zu cut to %zu\n", what, given, kept);
}

// ---- Device items ----

size_t hkadc(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<HKADC_READ_INFO>();
    rec.channel = v.next_u8();
    rec.value = v.next_u16();
    return emit(rec, out);
}

size_t mobile_identity(hci_reader &v, uint8_t *out, const char *name) {
    auto rec = zeroed<MOBILE_ID_READ_INFO>();
    rec.id_type = v.next_u8();
    rec.value1 = v.next_u8();
    const uint8_t count = v.next_u8();
    const size_t kept = v.copy_up_to(rec.digits, std::min<size_t>(count, sizeof rec.digits));
    if (kept != count)
        log_cut(name, "digit count", count, kept);
    rec.digit_count = static_cast<uint8_t>(kept);
    return emit(rec, out);
}

size_t iccid(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<ICCID_READ_INFO>();
    rec.value0 = v.next_u8();
    v.copy_up_to(rec.iccid, sizeof rec.iccid);
    return emit(rec, out);
}

// Entries of 256 bytes follow the count; only those the item holds (even in part) and the
// record has room for are kept.
size_t msisdn(hci_reader &v, uint8_t *out, const char *name) {
    auto rec = zeroed<MSISDN_READ_INFO>();
    rec.value0 = v.next_u8();
    const uint8_t count = v.next_u8();
    const size_t room = std::min<size_t>(count, LAPI_MSISDN_MAX_ENTRIES);
    const size_t copied = v.copy_up_to(rec.entry, room * LAPI_MSISDN_ENTRY_SIZE);
    const size_t kept =
        std::min(room, (copied + LAPI_MSISDN_ENTRY_SIZE - 1) / LAPI_MSISDN_ENTRY_SIZE);
    if (kept != count)
        log_cut(name, "MSISDN count", count, kept);
    rec.count = static_cast<uint8_t>(kept);
    return emit(rec, out);
}

size_t temperature(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<TEMPERATURE_READ_INFO>();
    rec.value0 = v.next_u8();
    rec.value1 = v.next_u8();
    return emit(rec, out);
}

// ---- Protocol items ----

// Entries {length, byte, text} one after another; the walk ends at the item's end, at the
// record's fourth entry or at the count, whichever comes first.
size_t nid(hci_reader &v, uint8_t *out, const char *name) {
    auto rec = zeroed<NID_READ_INFO>();
    rec.value0 = v.next_u16();
    rec.value2 = v.next_u8();
    const uint8_t count = v.next_u8();
    size_t kept = 0;
    while (kept < count && kept < LAPI_NID_MAX_ENTRIES && v.remaining() >= 2) {
        NID_ENTRY &e = rec.entry[kept++];
        const uint8_t length = v.next_u8();
        e.value1 = v.next_u8();
        const size_t present = std::min<size_t>(length, v.remaining());
        e.length = static_cast<uint8_t>(v.copy_up_to(e.text, std::min(present, sizeof e.text)));
        v.skip(present - e.length);
        if (e.length != length)
            log_cut(name, "NID text length", length, e.length);
    }
    if (kept != count)
        log_cut(name, "NID count", count, kept);
    rec.count = static_cast<uint8_t>(kept);
    return emit(rec, out);
}

size_t tz(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<TZ_READ_INFO>();
    rec.value0 = v.next_u16();
    v.skip(1); // not carried: the record holds 0 there
    rec.value3 = v.next_u8();
    for (size_t i = 0; i < std::size(rec.values); ++i)
        rec.values[i] = v.next_u16();
    return emit(rec, out);
}

size_t apn_name(hci_reader &v, uint8_t *out, const char *name) {
    auto rec = zeroed<APN_NAME_READ_INFO>();
    rec.value0 = v.next_u16();
    const uint8_t length = v.next_u8();
    const size_t kept = v.copy_up_to(rec.apn, std::min<size_t>(length, sizeof rec.apn));
    if (kept != length)
        log_cut(name, "APN name length", length, kept);
    return emit(rec, out);
}

size_t plmn_search_status(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<PLMN_SEARCH_STATUS_READ_INFO>();
    rec.status = v.next_u16();
    return emit(rec, out);
}

size_t indication_mask(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<INDICATION_MASK_READ_INFO>();
    uint8_t bits[(LAPI_INDICATION_MASK_FLAGS + 7) / 8] = {};
    v.copy_up_to(bits, sizeof bits);
    for (size_t i = 0; i < LAPI_INDICATION_MASK_FLAGS; ++i)
        rec.flag[i] = (bits[i / 8] >> (i % 8)) & 1;
    return emit(rec, out);
}

size_t serving_cell_freq(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<SERVING_CELL_FREQ_READ_INFO>();
    rec.value0 = v.next_u16();
    rec.value2 = v.next_u16();
    return emit(rec, out);
}

size_t plmn_search_interval(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<PLMN_SEARCH_INTERVAL_READ_INFO>();
    for (size_t i = 0; i < std::size(rec.value); ++i)
        rec.value[i] = v.next_u16();
    rec.value6 = v.next_u8();
    rec.value7 = v.next_u8();
    return emit(rec, out);
}

size_t sib1_pmax(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<SIB1_PMAX_READ_INFO>();
    rec.value0 = v.next_u16();
    rec.value2 = v.next_u16();
    return emit(rec, out);
}

// One name of the EMM information item: its length, then a 255-byte field of which only
// `length` bytes are taken. Returns the length kept.
uint8_t emm_name(hci_reader &v, uint8_t *name_out, const char *name) {
    const uint8_t length = v.next_u8();
    hci_reader field(nullptr, 0);
    const size_t present = std::min<size_t>(LAPI_EMM_NAME_MAX, v.remaining());
    v.sub(field, present);
    const size_t kept = field.copy_up_to(name_out, length);
    if (kept != length)
        log_cut(name, "EMM name length", length, kept);
    return static_cast<uint8_t>(kept);
}

size_t emm_information(hci_reader &v, uint8_t *out, const char *name) {
    auto rec = zeroed<EMM_INFO_READ_INFO>();
    rec.value0 = v.next_u16();
    rec.full_name_len = emm_name(v, rec.full_name, name);
    rec.short_name_len = emm_name(v, rec.short_name, name);
    v.copy_up_to(rec.tail, sizeof rec.tail);
    return emit(rec, out);
}

size_t plmn_search_mode(hci_reader &v, uint8_t *out, const char *) {
    auto rec = zeroed<PLMN_SEARCH_MODE_READ_INFO>();
    rec.value0 = v.next_u8();
    rec.value1 = v.next_u16();
    rec.value3 = v.next_u8();
    return emit(rec, out);
}

// The largest record any item builds.
constexpr size_t kRecordRoom = sizeof(MSISDN_READ_INFO);
static_assert(kRecordRoom >= sizeof(EMM_INFO_READ_INFO) && kRecordRoom >= sizeof(NID_READ_INFO));

constexpr item_row kDeviceItems[] = {
    {0, LAPI_CB_HKADC_READ, "hkadc_read_response", "%s[%-25s] There is no hkadc read callback\n",
     hkadc},
    {1, LAPI_CB_MOBILE_ID_READ, "mobile_identity_read_response",
     "%s[%-25s] There is no mobile identity read callback\n", mobile_identity},
    {2, LAPI_CB_ICCID_READ, "iccid_read_response", "%s[%-25s] There is no ICCID read callback\n",
     iccid},
    {3, LAPI_CB_MSISDN_READ, "msisdn_read_response", "%s[%-25s] There is no MSISDN read callback\n",
     msisdn},
    {4, LAPI_CB_TEMPERATURE_READ, "temperature_read_response",
     "%s[%-25s] There is no temperature read callback\n", temperature},
};

constexpr item_row kProtocolItems[] = {
    {0, LAPI_CB_NID_READ, "nid_read_response", "%s[%-25s] There is no nid read response callback\n",
     nid},
    {1, LAPI_CB_TZ_READ, "tz_read_response", "%s[%-25s] There is no tz read response callback\n",
     tz},
    {2, LAPI_CB_APN_NAME_READ, "apn_name_read_response",
     "%s[%-25s] There is no APN Name read callback\n", apn_name},
    {3, LAPI_CB_PLMN_SEARCH_STATUS_READ, "plmn_search_status_read_response",
     "%s[%-25s] There is no PLMN search status read response callback\n", plmn_search_status},
    {4, LAPI_CB_INDICATION_MASK_READ, "indication_mask_contorl_read_response",
     "%s[%-25s] There is no indication mask read response callback\n", indication_mask},
    {5, LAPI_CB_SERVING_CELL_FREQ_READ, "serving_cell_freq_read_response",
     "%s[%-25s] There is no serving cell freq read response callback\n", serving_cell_freq},
    {6, LAPI_CB_PLMN_SEARCH_INTERVAL_READ, "plmn_search_interval_index_read_response",
     "%s[%-25s] There is no PLMN search interval index read callback\n", plmn_search_interval},
    {7, LAPI_CB_SIB1_PMAX_READ, "sib1_pmax_read_response",
     "%s[%-25s] There is no SIB1 PMAX read response callback\n", sib1_pmax},
    {8, LAPI_CB_EMM_INFO_READ, "emm_info_read_response",
     "%s[%-25s] There is no EMM Information read response callback\n", emm_information},
    {9, LAPI_CB_PLMN_SEARCH_MODE_READ, "plmn_search_mode_response",
     "%s[%-25s] There is no PLMN search mode read response callback\n", plmn_search_mode},
};

// One answer family: its items and its own log lines.
struct item_family {
    const item_row *rows;
    size_t row_count;
    const char *failed_line;  // "... : %d\n" with the result
    const char *ignored_line; // "... 0x%04x\n" with the unknown item type
};

constexpr item_family kDeviceFamily = {kDeviceItems, std::size(kDeviceItems),
                                       "%s[%-25s] Get Device INFO Failed : %d\n",
                                       "%s[%-25s] Ignoring device info type 0x%04x\n"};
constexpr item_family kProtocolFamily = {kProtocolItems, std::size(kProtocolItems),
                                         "%s[%-25s] Get Protocol Information Failed : %d\n",
                                         "%s[%-25s] Ignoring protocol info type 0x%04x\n"};

const item_row *find_item(const item_family &f, uint16_t type) {
    for (size_t i = 0; i < f.row_count; ++i)
        if (f.rows[i].type == type)
            return &f.rows[i];
    return nullptr;
}

// A missing callback skips only this item.
void deliver_item(dev_record *dev, const item_row &row, hci_reader value) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, row.callback_id, row.decoder, row.missing_line, &cb))
        return;
    alignas(8) uint8_t record[kRecordRoom];
    row.build(value, record, row.decoder);
    cb_call_record(cb, dev->dev_idx, record);
}

void log_line(const char *format, const char *name, unsigned value) {
    if (log_enabled(kChannelSdk, LAPI_LOG_ERROR))
        sdk_log_write(kChannelSdk, LAPI_LOG_ERROR, format, kSdkTag, name, value);
}

// A non-zero result ends the answer; an unknown item type ends the walk (later items are
// lost). An item whose length runs past the payload is decoded from the bytes present and
// ends the walk.
void walk_items(dev_record *dev, const uint8_t *payload, uint16_t length, const item_family &f,
                const char *name) {
    hci_reader r(payload, length);
    uint16_t result = 0;
    if (!r.u16(result)) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " answer of %u byte(s) has no result\n", length);
        return;
    }
    if (result != 0) {
        log_line(f.failed_line, name, result);
        return;
    }
    while (r.remaining() > 0) {
        if (r.remaining() < kItemHeader) {
            SDK_LOGN(name, LAPI_LOG_ERROR, " item header cut: %zu byte(s) left\n", r.remaining());
            return;
        }
        const uint16_t type = r.next_u16();
        const uint16_t declared = r.next_u16();
        const item_row *row = find_item(f, type);
        if (row == nullptr) {
            log_line(f.ignored_line, name, type);
            return;
        }
        const size_t present = std::min<size_t>(declared, r.remaining());
        hci_reader value(nullptr, 0);
        r.sub(value, present);
        deliver_item(dev, *row, value);
        if (present != declared) {
            log_cut(name, "item length", declared, present);
            return;
        }
    }
}

} // namespace

void hci_rsp_device_information(dev_record *dev, const uint8_t *payload, uint16_t length) {
    walk_items(dev, payload, length, kDeviceFamily, __func__);
}

void hci_rsp_protocol_information(dev_record *dev, const uint8_t *payload, uint16_t length) {
    walk_items(dev, payload, length, kProtocolFamily, __func__);
}

} // namespace mk
