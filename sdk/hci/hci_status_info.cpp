// The status-information indication: a run of items {type, length, value}, each handed to the
// callback of its type. Three items also tell the PDN manager what happened: the EMM status
// and the TAU result when every PDN is gone, the ICMPv6 formation with the address the host
// formed. A manager event follows only a callback that was called.
#include "hci_status_info.h"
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

constexpr uint8_t kEmmDeregistered = LAPI_EMM_STATUS_DEREGISTERED;
constexpr uint16_t kTauAllDown = LAPI_TAU_REASON_ALL_DOWN;

} // namespace

constexpr status_item_row g_status_items[] = {
    {0, "nas_emm_status_change", LAPI_CB_NAS_EMM_STATUS, status_record::value,
     status_follow_up::all_down_on_emm_status,
     "%s[%-25s] There is no nas emm status change indication callback\n"},
    {1, "service_loss", LAPI_CB_SERVICE_LOSS, status_record::none, status_follow_up::none,
     "%s[%-25s] There is no service loss indication callback\n"},
    {2, "emm_error_status", LAPI_CB_EMM_ERROR_STATUS, status_record::value, status_follow_up::none,
     "%s[%-25s] There is no emm error status indication callback\n"},
    {3, "esm_error_status", LAPI_CB_ESM_ERROR_STATUS, status_record::value, status_follow_up::none,
     "%s[%-25s] There is no esm error status indication callback\n"},
    {4, "rrc_diconnected_noti", LAPI_CB_RRC_DISCONNECTED, status_record::value,
     status_follow_up::none, "%s[%-25s] There is no rrc disconnected notify indication callback\n"},
    {5, "rrc_connect_noti", LAPI_CB_RRC_CONNECT, status_record::value, status_follow_up::none,
     "%s[%-25s] There is no rrc connect notify indication callback\n"},
    {6, "cell_change_noti", LAPI_CB_CELL_CHANGE, status_record::value, status_follow_up::none,
     "%s[%-25s] There is no cell change notify indication callback\n"},
    {7, "attach_fail_status", LAPI_CB_ATTACH_FAIL_STATUS, status_record::value,
     status_follow_up::none, "%s[%-25s] There is no Attach Fail Status indication callback\n"},
    {8, "tau_status", LAPI_CB_TAU_STATUS, status_record::value,
     status_follow_up::all_down_on_tau_reason,
     "%s[%-25s] There is no TAU Status indication callback\n"},
    {9, "refresh", LAPI_CB_REFRESH, status_record::value, status_follow_up::none,
     "%s[%-25s] There is no refresh indication callback\n"},
    {10, "uicc_activate", LAPI_CB_UICC_ACTIVATE, status_record::byte_one, status_follow_up::none,
     "%s[%-25s] There is no UICC activate indication callback\n"},
    {11, "uicc_deactivate", LAPI_CB_UICC_DEACTIVATE, status_record::byte_zero,
     status_follow_up::none, "%s[%-25s] There is no UICC activate indication callback\n"},
    {12, "rohc_status", LAPI_CB_ROHC_STATUS, status_record::value, status_follow_up::none,
     "%s[%-25s] There is no ROHC status indication callback\n"},
    {13, "ps_deactivate_ind", LAPI_CB_PS_DEACTIVATE, status_record::none, status_follow_up::none,
     "%s[%-25s] There is no PS Deactivate indication callback\n"},
    {14, "service_req_start_notify_ind", LAPI_CB_SERVICE_REQ_START, status_record::none,
     status_follow_up::none, "%s[%-25s] There is no SERVICE REQUEST START NOTIFY IND callback\n"},
    {15, "usim_auth_rsp_error_ind", LAPI_CB_USIM_AUTH_RSP_ERROR, status_record::value,
     status_follow_up::none,
     "%s[%-25s] There is no USIM Authentication Response Error Indication callback\n"},
    {16, "rrc_connection_setup_rcv_ind", LAPI_CB_RRC_SETUP, status_record::none,
     status_follow_up::none, "%s[%-25s] There is no RRC Setup Indication callback\n"},
    {17, "rrc_connection_reject_rcv_ind", LAPI_CB_RRC_REJECT, status_record::none,
     status_follow_up::none, "%s[%-25s] There is no RRC reject Indication callback\n"},
    {18, "tc_loopback_mode_ind", LAPI_CB_TC_LOOPBACK_MODE, status_record::value,
     status_follow_up::none, "%s[%-25s] There is no TC Looback mode indication callback\n"},
    {19, "emm_information_ind", LAPI_CB_EMM_INFORMATION, status_record::value,
     status_follow_up::none, "%s[%-25s] There is no EMM information indication callback\n"},
    {20, "icmpv6_formation_ind", LAPI_CB_ICMPV6_FORMATION, status_record::icmpv6_formation,
     status_follow_up::icmpv6_formation,
     "%s[%-25s] There is no ICMPv6 formation indication callback\n"},
    {21, nullptr, -1, status_record::none, status_follow_up::none, nullptr},
    {22, nullptr, -1, status_record::none, status_follow_up::none, nullptr},
    {23, "uicc_no_aid_deactivated_ind", LAPI_CB_UICC_NO_AID_DEACTIVATED, status_record::none,
     status_follow_up::none, "%s[%-25s] There is no UICC No AID deactivate indication callback\n"},
};

size_t status_item_rows() {
    return std::size(g_status_items);
}

namespace {

// Every type from 0 to the last has its row, in order, so a type is its row's position.
consteval bool rows_follow_types() {
    for (size_t i = 0; i < std::size(g_status_items); ++i)
        if (g_status_items[i].type != i)
            return false;
    return true;
}
static_assert(rows_follow_types(), "one status item row per type, in type order");

// The record a row's callback receives, filled from the item's value. The value is copied
// into zeroed storage, so that fields beyond a short value read as 0.
struct item_record {
    uint8_t bytes[std::max<size_t>(LAPI_STATUS_ITEM_MIN, sizeof(ICMPV6_FORMATION_INFO))];
    std::vector<uint8_t> large; // a value longer than the fixed storage
    uint8_t *data = bytes;
};

void fill_record(const status_item_row &row, const uint8_t *value, uint16_t length,
                 item_record &rec) {
    std::memset(rec.bytes, 0, sizeof rec.bytes);
    switch (row.record) {
    case status_record::byte_one:
        rec.bytes[0] = 1;
        break;
    case status_record::byte_zero:
    case status_record::none:
        break;
    case status_record::icmpv6_formation:
        std::memcpy(rec.bytes, value, std::min<size_t>(length, sizeof(ICMPV6_FORMATION_INFO)));
        break;
    case status_record::value:
        if (length > sizeof rec.bytes) {
            rec.large.assign(value, value + length);
            rec.data = rec.large.data();
        } else {
            std::memcpy(rec.bytes, value, length);
        }
        break;
    }
}

// Whether the PDN manager hears of the item: only what the item really carries counts (an
// EMM status item without its status byte, or a TAU item cut before its reason, tells
// nothing).
bool all_down_follows(const status_item_row &row, const uint8_t *value, uint16_t length) {
    hci_reader r(value, length);
    switch (row.follow_up) {
    case status_follow_up::all_down_on_emm_status: {
        uint8_t status = 1;
        return r.u8(status) && status == kEmmDeregistered;
    }
    case status_follow_up::all_down_on_tau_reason: {
        uint16_t reason = 0;
        return r.skip(1) && r.u16(reason) && reason == kTauAllDown;
    }
    default:
        return false;
    }
}

void deliver_item(dev_record *dev, const status_item_row &row, const uint8_t *value,
                  uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, row.callback_id, row.decoder, row.missing_line, &cb))
        return;
    if (row.record == status_record::none) {
        cb_call_plain(cb, dev->dev_idx);
        return;
    }
    item_record rec;
    fill_record(row, value, length, rec);
    cb_call_record(cb, dev->dev_idx, rec.data);
    if (row.follow_up == status_follow_up::icmpv6_formation)
        pdn_manager_event_notify(dev, PDN_EVT_ICMPV6_FORMATION, rec.data,
                                 kIcmpv6FormationRecordSize);
    else if (all_down_follows(row, value, length))
        pdn_manager_event_notify(dev, PDN_EVT_ALL_DOWN, nullptr, 0);
}

} // namespace

const status_item_row *status_item_of(uint16_t type) {
    return type < std::size(g_status_items) ? &g_status_items[type] : nullptr;
}

void hci_ind_status_information(dev_record *dev, const uint8_t *payload, uint16_t length) {
    hci_reader r(payload, length);
    while (r.remaining() > 0) {
        const size_t at = r.offset();
        uint16_t type = 0;
        uint16_t item_length = 0;
        const uint8_t *value = nullptr;
        if (!r.u16(type) || !r.u16(item_length) || !r.view(value, item_length)) {
            // The modem's length would take the walk past the message: nothing after this
            // point can be trusted.
            SDK_LOGN(__func__, LAPI_LOG_ERROR,
                     " Truncated status info item at offset %zu: %zu byte(s) left\n", at,
                     length - at);
            return;
        }
        const status_item_row *row = status_item_of(type);
        if (row == nullptr) {
            SDK_LOGN(__func__, LAPI_LOG_ERROR, " Ignoring status info type 0x%04x\n", type);
            return;
        }
        if (row->decoder != nullptr)
            deliver_item(dev, *row, value, item_length);
    }
}

} // namespace mk
