// Answers and indications of the control and reporting family. The PS control answer
// (0xB156) and indication (0xB164) are {result, type, u16, ctrl_status, value}: the type
// selects the record, built zeroed and filled through the bounds-checked reader. The PLMN
// search index, cell search and CBS/ETWS answers reach their callbacks as received; debug
// prints as {pointer, length}.
#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "hci_record.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace mk {
namespace {

constexpr size_t kStatusOffset = 6;
constexpr size_t kValueOffset = 8;

// What every PS control record starts with.
struct ps_head {
    uint16_t result;
    uint16_t ctrl_status;
};

// Builds the record of one PS control type from the whole payload; returns its size.
using ps_builder = size_t (*)(const uint8_t *payload, uint16_t length, uint8_t *record);

struct ps_row {
    uint16_t type;
    int callback_id;
    const char *decoder;      // the type decoder's name, for its log lines
    const char *missing_line; // logged when no callback is registered
    ps_builder build;
};

ps_head head_of(const uint8_t *payload, uint16_t length) {
    hci_reader r(payload, length);
    ps_head h{r.next_u16(), 0};
    hci_reader at_status(payload, length);
    at_status.skip(kStatusOffset);
    h.ctrl_status = at_status.next_u16();
    return h;
}

// The reader over the value, which starts at offset 8 (empty when the payload is shorter).
hci_reader value_of(const uint8_t *payload, uint16_t length) {
    if (length <= kValueOffset)
        return hci_reader(nullptr, 0);
    return hci_reader(payload + kValueOffset, length - kValueOffset);
}

size_t indication_mask(const uint8_t *p, uint16_t n, uint8_t *out) {
    auto rec = zeroed<INDICATION_MASK_CTRL_RSP>();
    const ps_head h = head_of(p, n);
    rec.result = h.result;
    rec.ctrl_status = h.ctrl_status;
    uint8_t bits[3] = {};
    value_of(p, n).copy_up_to(bits, sizeof bits);
    for (size_t i = 0; i < LAPI_INDICATION_MASK_FLAGS; ++i)
        rec.flag[i] = (bits[i / 8] >> (i % 8)) & 1;
    return emit(rec, out);
}

size_t rf_status_report(const uint8_t *p, uint16_t n, uint8_t *out) {
    auto rec = zeroed<RF_STATUS_REPORT_RSP>();
    const ps_head h = head_of(p, n);
    rec.result = h.result;
    rec.status = h.ctrl_status;
    hci_reader v = value_of(p, n);
    rec.mode = v.next_u16();
    rec.previous_rsrp = static_cast<int16_t>(v.next_u16());
    rec.current_rsrp = static_cast<int16_t>(v.next_u16());
    rec.threshold = static_cast<int16_t>(v.next_u16());
    return emit(rec, out);
}

size_t debug_log_control(const uint8_t *p, uint16_t n, uint8_t *out) {
    auto rec = zeroed<DEBUG_LOG_CTRL_RSP>();
    const ps_head h = head_of(p, n);
    rec.result = h.result;
    rec.ctrl_status = h.ctrl_status;
    rec.value = value_of(p, n).next_u8();
    return emit(rec, out);
}

size_t status_only(const uint8_t *p, uint16_t n, uint8_t *out) {
    const ps_head h = head_of(p, n);
    PS_CTRL_STATUS_RSP rec{h.result, h.ctrl_status};
    return emit(rec, out);
}

size_t rf_event_control(const uint8_t *p, uint16_t n, uint8_t *out) {
    auto rec = zeroed<RF_EVENT_CTRL_RSP>();
    const ps_head h = head_of(p, n);
    rec.result = h.result;
    rec.ctrl_status = h.ctrl_status;
    hci_reader v = value_of(p, n);
    for (size_t i = 0; i < std::size(rec.value); ++i)
        rec.value[i] = v.next_u16();
    return emit(rec, out);
}

size_t rf_measure_report_ind(const uint8_t *p, uint16_t n, uint8_t *out) {
    auto rec = zeroed<RF_MEASURE_REPORT_IND>();
    hci_reader r(p, n);
    rec.result = r.next_u16();
    r.skip(4);
    rec.value6 = r.next_u8();
    rec.value7 = r.next_u8();
    for (size_t i = 0; i < std::size(rec.value); ++i)
        rec.value[i] = r.next_u16();
    return emit(rec, out);
}

constexpr ps_row kPsControlAnswers[] = {
    {LAPI_PS_CTRL_INDICATION_MASK, LAPI_CB_INDICATION_MASK_CTRL, "indication_mask_rsp",
     "%s[%-25s] There is no inidcation mask control response callback\n", indication_mask},
    {LAPI_PS_CTRL_RF_STATUS_REPORT, LAPI_CB_RF_STATUS_REPORT, "rf_status_report_rsp",
     "%s[%-25s] There is no rf status report control response callback\n", rf_status_report},
    {LAPI_PS_CTRL_DEBUG_LOG, LAPI_CB_DEBUG_LOG_CTRL, "debug_log_control_rsp",
     "%s[%-25s] There is no debug log control response callback\n", debug_log_control},
    {LAPI_PS_CTRL_SAVE_EPSNSC_NV, LAPI_CB_SAVE_EPSNSC_NV, "save_epsnsc_nv",
     "%s[%-25s] There is no save epsnsc nv response callback\n", status_only},
    {LAPI_PS_CTRL_RF_EVENT, LAPI_CB_RF_EVENT_CTRL, "rf_event_control_rsp",
     "%s[%-25s] There is no rf event control response callback\n", rf_event_control},
    {LAPI_PS_CTRL_RF_MEASURE_REPORT, LAPI_CB_RF_MEASURE_REPORT, "rf_measure_report_rsp",
     "%s[%-25s] There is no rf measure report response callback\n", status_only},
    {LAPI_PS_CTRL_HOST_IP_CONNECT, LAPI_CB_HOST_IP_CONNECT, "host_ip_connect_rsp",
     "%s[%-25s] There is no host ip connect response callback\n", status_only},
};

constexpr ps_row kPsControlIndications[] = {
    {LAPI_PS_CTRL_RF_MEASURE_REPORT, LAPI_CB_RF_MEASURE_REPORT_IND, "rf_measure_report_ind",
     "%s[%-25s] There is no rf measure report indication callback\n", rf_measure_report_ind},
};

// The largest record a PS control type builds.
constexpr size_t kPsRecordRoom = sizeof(INDICATION_MASK_CTRL_RSP);
static_assert(kPsRecordRoom >= sizeof(RF_EVENT_CTRL_RSP) &&
              kPsRecordRoom >= sizeof(RF_STATUS_REPORT_RSP) &&
              kPsRecordRoom >= sizeof(RF_MEASURE_REPORT_IND));

template <size_t N>
void dispatch_ps_control(dev_record *dev, const uint8_t *payload, uint16_t length,
                         const ps_row (&rows)[N], const char *name) {
    hci_reader r(payload, length);
    uint16_t type = 0;
    if (!r.skip(2) || !r.u16(type)) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " answer of %u byte(s) has no type\n", length);
        return;
    }
    const ps_row *row = std::find_if(std::begin(rows), std::end(rows),
                                     [type](const ps_row &x) { return x.type == type; });
    if (row == std::end(rows)) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Unknown PS CONTROL TYPE(%d)\n", type);
        return;
    }
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, row->callback_id, row->decoder, row->missing_line, &cb))
        return;
    alignas(8) uint8_t record[kPsRecordRoom];
    row->build(payload, length, record);
    cb_call_record(cb, dev->dev_idx, record);
}

// A copy of the payload zero-filled to at least LAPI_RAW_RESPONSE_MIN bytes, so that a reader
// of the known fields stays inside it.
std::vector<uint8_t> padded_copy(const uint8_t *payload, uint16_t length) {
    std::vector<uint8_t> copy(std::max<size_t>(length, LAPI_RAW_RESPONSE_MIN), 0);
    hci_reader(payload, length).bytes(copy.data(), length);
    return copy;
}

void deliver_as_received(dev_record *dev, int id, const char *name, const char *missing,
                         const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, id, name, missing, &cb))
        return;
    std::vector<uint8_t> copy = padded_copy(payload, length);
    cb_call_record(cb, dev->dev_idx, copy.data());
}

} // namespace

void hci_rsp_ps_control(dev_record *dev, const uint8_t *payload, uint16_t length) {
    dispatch_ps_control(dev, payload, length, kPsControlAnswers, __func__);
}

// Only the RF measure report (type 5) is indicated; other types reach nobody.
void hci_rsp_ps_control_ind(dev_record *dev, const uint8_t *payload, uint16_t length) {
    dispatch_ps_control(dev, payload, length, kPsControlIndications, __func__);
}

void hci_rsp_plmn_search_index_info(dev_record *dev, const uint8_t *payload, uint16_t length) {
    deliver_as_received(dev, LAPI_CB_PLMN_SEARCH_INDEX, __func__,
                        "%s[%-25s] There is no plmn search index change response callback\n",
                        payload, length);
}

void hci_rsp_automatic_cell_search(dev_record *dev, const uint8_t *payload, uint16_t length) {
    sdk_log_dump(__func__, payload, length);
    deliver_as_received(dev, LAPI_CB_AUTOMATIC_CELL_SEARCH, __func__,
                        "%s[%-25s] There is no automatic cell search response callback\n", payload,
                        length);
}

void hci_ind_cbs_etws(dev_record *dev, const uint8_t *payload, uint16_t length) {
    deliver_as_received(dev, LAPI_CB_CBS_ETWS, __func__,
                        "%s[%-25s] There is no CBS ETWS Indication callback\n", payload, length);
}

// The record points into the bytes read; it is valid during the call only.
void hci_debug_print_to_host(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_DEBUG_PRINT, __func__,
                                "%s[%-25s] There is no debug print to host callback\n", &cb))
        return;
    DEBUG_PRINT_INFO rec{payload, length};
    cb_call_record(cb, dev->dev_idx, &rec);
}

} // namespace mk
