// Decoders of the network attach, PDN and power-mode answers. Every record starts zeroed and
// is filled only through the bounds-checked reader, so a short payload leaves the rest of the
// record zero. The PDN manager hears of a message only after its callback has been called.
#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "pdn_manager.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace mk {
namespace {

constexpr uint8_t kContainerA = 0xF0;
constexpr uint8_t kContainerB = 0xF2;
constexpr uint16_t kServiceAllDown = 10;
constexpr uint16_t kPdnGone1 = 101;
constexpr uint16_t kPdnGone2 = 108;

template <typename T> void zero(T &record) {
    std::memset(&record, 0, sizeof record);
}

// One length-prefixed item {type, length, value}; the type is not checked. The value is cut
// to `size` bytes; the length is stored (cut the same way) only when the value is present.
void read_item(hci_reader &r, uint8_t *length_out, uint8_t *value_out, size_t size) {
    uint8_t length = 0;
    const uint8_t *value = nullptr;
    if (!r.skip(1) || !r.u8(length) || !r.view(value, length))
        return;
    const size_t kept = std::min<size_t>(length, size);
    std::memcpy(value_out, value, kept);
    if (length_out != nullptr)
        *length_out = static_cast<uint8_t>(kept);
}

bool is_pdn_container(uint8_t type) {
    return type == kContainerA || type == kContainerB;
}

// Walks the TLVs inside one container whose header has been read. Leaves `r` where the next
// container starts: at the declared end, or at the TLV that stopped the walk.
void walk_container(hci_reader &r, uint8_t declared, PDN_INFO *info) {
    const size_t end = std::min(r.offset() + declared, r.offset() + r.remaining());
    while (r.offset() < end) {
        const int used = attach_or_pdn_conn_tlv_decode(r.cursor(), end - r.offset(), info);
        if (used <= 0)
            return;
        r.skip(static_cast<size_t>(used));
    }
}

// The two containers that close an attach or PDN-connect response. Both write into the
// same PDN_INFO; a wrong container type ends decoding with what was filled so far.
void walk_pdn_containers(hci_reader &r, PDN_INFO *info, const char *name) {
    for (int container = 1; container <= 2; ++container) {
        uint8_t type = 0;
        uint8_t declared = 0;
        if (!r.u8(type))
            return;
        if (!is_pdn_container(type)) {
            SDK_LOGN(name, LAPI_LOG_ERROR, " wrong TLV %d %02x\n", container, type);
            return;
        }
        if (!r.u8(declared))
            return;
        walk_container(r, declared, info);
    }
}

// The PLMN entries that follow a list answer's fixed part: every third TLV completes an
// entry; at most LAPI_PLMN_MAX_ENTRIES are filled. Returns the count of complete entries (the
// count field of the packed records is unaligned: callers assign it, never point at it).
uint32_t walk_plmn_entries(hci_reader &r, PLMN_ENTRY *entries) {
    uint32_t complete = 0;
    int in_entry = 0;
    while (r.remaining() > 0 && complete < LAPI_PLMN_MAX_ENTRIES) {
        const int used =
            plmn_serch_list_ind_tlv_decode(r.cursor(), r.remaining(), &entries[complete]);
        if (used <= 0)
            break;
        r.skip(static_cast<size_t>(used));
        if (++in_entry == 3) {
            in_entry = 0;
            ++complete;
        }
    }
    return complete;
}

// Calls the message's callback with the record. Returns true when it was called.
template <typename T>
bool deliver(dev_record *dev, int id, const char *name, const char *missing, T *record) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, id, name, missing, &cb))
        return false;
    cb_call_record(cb, dev->dev_idx, record);
    return true;
}

// Record fields are packed and may be unaligned: they are assigned from values, never bound
// to the reader's references.
uint8_t take8(hci_reader &r) {
    uint8_t v = 0;
    r.u8(v);
    return v;
}
uint16_t take16(hci_reader &r) {
    uint16_t v = 0;
    r.u16(v);
    return v;
}
uint32_t take32(hci_reader &r) {
    uint32_t v = 0;
    r.u32(v);
    return v;
}

// The fixed head every attach and PDN-connect response starts with: four 16-bit values, the
// ready-on-response byte and the response flag.
template <typename R>
void read_fixed_head(hci_reader &r, R &rec, uint16_t R::*a, uint16_t R::*b, uint16_t R::*c,
                     uint16_t R::*d) {
    rec.*a = take16(r);
    rec.*b = take16(r);
    rec.*c = take16(r);
    rec.*d = take16(r);
    rec.ready_on_response = take8(r);
    rec.rsp_flag = take8(r);
}

} // namespace

void hci_rsp_attach(dev_record *dev, const uint8_t *payload, uint16_t length) {
    ATTACH_RSP_INFO rec;
    zero(rec);
    hci_reader r(payload, length);
    read_fixed_head(r, rec, &ATTACH_RSP_INFO::register_result1, &ATTACH_RSP_INFO::register_result2,
                    &ATTACH_RSP_INFO::bearer_id, &ATTACH_RSP_INFO::value6);
    r.bytes(rec.value10, sizeof rec.value10);
    read_item(r, &rec.apn_len, rec.apn, sizeof rec.apn);
    walk_pdn_containers(r, &rec.pdn_info, __func__);

    const bool called = deliver(dev, LAPI_CB_ATTACH, __func__,
                                "%s[%-25s] There is no attach response callback\n", &rec);
    if (called && rec.register_result2 == 0)
        pdn_manager_event_notify(dev, PDN_EVT_ATTACH, &rec, sizeof rec);
}

void hci_rsp_attach_ext(dev_record *dev, const uint8_t *payload, uint16_t length) {
    ATTACH_EXT_RSP_INFO rec;
    zero(rec);
    hci_reader r(payload, length);
    read_fixed_head(r, rec, &ATTACH_EXT_RSP_INFO::value0, &ATTACH_EXT_RSP_INFO::result,
                    &ATTACH_EXT_RSP_INFO::bearer_id, &ATTACH_EXT_RSP_INFO::value6);
    r.bytes(rec.value10, sizeof rec.value10);
    read_item(r, nullptr, &rec.nic_kind, sizeof rec.nic_kind);
    read_item(r, &rec.apn_len, rec.apn, sizeof rec.apn);
    read_item(r, &rec.item3_len, rec.item3, sizeof rec.item3);
    walk_pdn_containers(r, &rec.pdn_info, __func__);

    const bool called = deliver(dev, LAPI_CB_ATTACH_EXT, __func__,
                                "%s[%-25s] There is no attach response extension callback\n", &rec);
    if (called && rec.result == 0)
        pdn_manager_event_notify(dev, PDN_EVT_ATTACH_EXT, &rec, sizeof rec);
}

void hci_rsp_pdn_conn(dev_record *dev, const uint8_t *payload, uint16_t length) {
    PDN_CONN_RSP_INFO rec;
    zero(rec);
    hci_reader r(payload, length);
    read_fixed_head(r, rec, &PDN_CONN_RSP_INFO::result, &PDN_CONN_RSP_INFO::value2,
                    &PDN_CONN_RSP_INFO::value4, &PDN_CONN_RSP_INFO::bearer_id);
    read_item(r, &rec.apn_len, rec.apn, sizeof rec.apn);
    walk_pdn_containers(r, &rec.pdn_info, __func__);

    const bool called = deliver(dev, LAPI_CB_PDN_CONN, __func__,
                                "%s[%-25s] There is no pdn connect response callback\n", &rec);
    if (called && rec.result == 1)
        pdn_manager_event_notify(dev, PDN_EVT_PDN_CONN, &rec, sizeof rec);
}

void hci_rsp_pdn_conn_ext(dev_record *dev, const uint8_t *payload, uint16_t length) {
    PDN_CONN_EXT_RSP_INFO rec;
    zero(rec);
    hci_reader r(payload, length);
    read_fixed_head(r, rec, &PDN_CONN_EXT_RSP_INFO::result, &PDN_CONN_EXT_RSP_INFO::value2,
                    &PDN_CONN_EXT_RSP_INFO::value4, &PDN_CONN_EXT_RSP_INFO::bearer_id);
    rec.value10 = take16(r);
    read_item(r, nullptr, &rec.nic_kind, sizeof rec.nic_kind);
    read_item(r, &rec.apn_len, rec.apn, sizeof rec.apn);
    read_item(r, &rec.item3_len, rec.item3, sizeof rec.item3);
    walk_pdn_containers(r, &rec.pdn_info, __func__);

    const bool called =
        deliver(dev, LAPI_CB_PDN_CONN_EXT, __func__,
                "%s[%-25s] There is no pdn connect response extension callback\n", &rec);
    if (called && rec.result == 1)
        pdn_manager_event_notify(dev, PDN_EVT_PDN_CONN_EXT, &rec, sizeof rec);
}

void hci_rsp_pdn_disconn(dev_record *dev, const uint8_t *payload, uint16_t length) {
    PDN_DISCONN_RSP_INFO rec;
    zero(rec);
    hci_reader r(payload, length);
    rec.value0 = take16(r);
    rec.value2 = take16(r);
    rec.value4 = take16(r);
    rec.bearer_id = take16(r);
    read_item(r, &rec.data_len, rec.data, sizeof rec.data);

    const bool called = deliver(dev, LAPI_CB_PDN_DISCONN, __func__,
                                "%s[%-25s] There is no pdn disconnect response callback\n", &rec);
    if (called && (rec.value0 == kPdnGone1 || rec.value0 == kPdnGone2))
        pdn_manager_event_notify(dev, PDN_EVT_PDN_DISCONN, &rec, sizeof rec);
}

void hci_rsp_plmn_search(dev_record *dev, const uint8_t *payload, uint16_t length) {
    PLMN_SEARCH_RSP_INFO rec;
    zero(rec);
    hci_reader r(payload, length);
    rec.result = take32(r);
    rec.selection_mode = take8(r);
    r.bytes(rec.value5, sizeof rec.value5);
    if (r.ok())
        rec.plmn_count = walk_plmn_entries(r, rec.plmn);

    deliver(dev, LAPI_CB_PLMN_SEARCH, __func__,
            "%s[%-25s] There is no plmn search response callback\n", &rec);
}

void hci_rsp_plmn_list(dev_record *dev, const uint8_t *payload, uint16_t length) {
    PLMN_LIST_RSP_INFO rec;
    zero(rec);
    hci_reader r(payload, length);
    rec.result = take8(r);
    if (r.ok())
        rec.plmn_count = walk_plmn_entries(r, rec.plmn);

    deliver(dev, LAPI_CB_PLMN_LIST, __func__, "%s[%-25s] There is no plmn list response callback\n",
            &rec);
}

void hci_ind_plmn_list(dev_record *dev, const uint8_t *payload, uint16_t length) {
    PLMN_LIST_IND_INFO rec;
    zero(rec);
    hci_reader r(payload, length);
    rec.plmn_count = walk_plmn_entries(r, rec.plmn);

    deliver(dev, LAPI_CB_PLMN_LIST_IND, __func__,
            "%s[%-25s] There is no plmn list indication callback\n", &rec);
}

void hci_ind_detach_required(dev_record *dev, const uint8_t *payload, uint16_t length) {
    DETACH_REQUIRED_INFO rec;
    zero(rec);
    hci_reader r(payload, length);
    rec.value = take16(r);
    deliver(dev, LAPI_CB_DETACH_REQUIRED, __func__,
            "%s[%-25s] There is no detach required indication callback\n", &rec);
}

constexpr raw_answer_row g_raw_answers[] = {
    {0xB104, LAPI_CB_DETACH, "%s[%-25s] There is no detach response callback\n",
     raw_follow_up::all_down},
    {0xB124, LAPI_CB_OFFLINE, "%s[%-25s] There is no offline response callback\n",
     raw_follow_up::all_down},
    {0xB14D, LAPI_CB_SERVICE, "%s[%-25s] There is no service response callback\n",
     raw_follow_up::all_down_on_cause},
    {0xB111, LAPI_CB_PLMN_LIST_ABORT, "%s[%-25s] There is no plmn list abort response callback\n",
     raw_follow_up::never},
    {0xB110, LAPI_CB_QUERY_SELECTED_PLMN,
     "%s[%-25s] There is no query selected plmn response callback\n", raw_follow_up::never},
    {0xB114, LAPI_CB_SUSPEND, "%s[%-25s] There is no suspend response callback\n",
     raw_follow_up::never},
    {0xB122, LAPI_CB_ONLINE, "%s[%-25s] There is no online response callback\n",
     raw_follow_up::never},
    {0xB126, LAPI_CB_PLMN_SEARCH_BAND,
     "%s[%-25s] There is no plmn search with band response callback\n", raw_follow_up::never},
    {0xB128, LAPI_CB_PLMN_SEARCH_STOP, "%s[%-25s] There is no plmn search stop response callback\n",
     raw_follow_up::never},
    {0xB12F, LAPI_CB_PS_INIT, "%s[%-25s] There is no PS Init response callback\n",
     raw_follow_up::never},
    {0xB14B, LAPI_CB_RESUME, "%s[%-25s] There is no resume response callback\n",
     raw_follow_up::never},
};

size_t raw_answer_rows() {
    return std::size(g_raw_answers);
}

namespace {

// The row of the answer whose callback is `callback_id`, found while compiling.
consteval const raw_answer_row &raw_row(int callback_id) {
    for (const raw_answer_row &row : g_raw_answers)
        if (row.callback_id == callback_id)
            return row;
    throw "no raw answer row for this callback";
}

bool all_down_follows(raw_follow_up follow_up, const uint8_t *payload, uint16_t length) {
    if (follow_up != raw_follow_up::all_down_on_cause)
        return follow_up == raw_follow_up::all_down;
    hci_reader r(payload, length);
    uint16_t cause = 0;
    r.skip(2);
    r.u16(cause);
    return cause == kServiceAllDown;
}

// The copy is zero-filled to at least LAPI_RAW_RESPONSE_MIN bytes so that the known fields
// can be read whatever the modem sent. `name` is the decoder's own, for its log lines.
void decode_raw(const raw_answer_row &row, const char *name, dev_record *dev,
                const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, row.callback_id, name, row.missing_line, &cb))
        return;
    std::vector<uint8_t> copy(std::max<size_t>(length, LAPI_RAW_RESPONSE_MIN), 0);
    hci_reader(payload, length).bytes(copy.data(), length);
    cb_call_record(cb, dev->dev_idx, copy.data());
    if (all_down_follows(row.follow_up, payload, length))
        pdn_manager_event_notify(dev, PDN_EVT_ALL_DOWN, nullptr, 0);
}

} // namespace

void hci_rsp_detach(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_DETACH), __func__, dev, payload, length);
}

void hci_rsp_offline(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_OFFLINE), __func__, dev, payload, length);
}

void hci_rsp_service(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_SERVICE), __func__, dev, payload, length);
}

void hci_rsp_plmn_list_abort(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_PLMN_LIST_ABORT), __func__, dev, payload, length);
}

void hci_rsp_query_selected_plmn(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_QUERY_SELECTED_PLMN), __func__, dev, payload, length);
}

void hci_rsp_suspend(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_SUSPEND), __func__, dev, payload, length);
}

void hci_rsp_online(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_ONLINE), __func__, dev, payload, length);
}

void hci_rsp_plmn_search_band(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_PLMN_SEARCH_BAND), __func__, dev, payload, length);
}

void hci_rsp_plmn_search_stop(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_PLMN_SEARCH_STOP), __func__, dev, payload, length);
}

void hci_rsp_ps_init(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_PS_INIT), __func__, dev, payload, length);
}

void hci_rsp_resume(dev_record *dev, const uint8_t *payload, uint16_t length) {
    decode_raw(raw_row(LAPI_CB_RESUME), __func__, dev, payload, length);
}

} // namespace mk
