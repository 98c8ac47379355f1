/*
 * Describes the indication and DM log callbacks to the event code. indication_callback_kind says
 * whether a callback comes with a record and how many bytes of it are known.
 * indication_record_size sizes DM log records from their own header bytes. indication_event_fields
 * turns a queued event's copied record into fields. Records are read through event::as, which
 * zero-fills bytes the copy lacks, and through u16_at, which gives 0 past the end, so a short
 * record decodes as zeros rather than reading beyond its vector.
 */
#include "cli_indications.h"
#include "cli_link.h"

#include <cstring>

namespace cli {
namespace {

// Little-endian: bytes 0x34 0x12 give 0x1234. The result is 0 when both bytes are not inside the
// record, and a caller cannot tell that from a stored zero.
uint16_t u16_at(const std::vector<uint8_t> &b, size_t at) {
    return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}

// The value items pass through unchanged: their bytes, trailing zeros cut.
void value_fields(const event &e, fields &f) {
    f.add("value", hex_text(e.record.data(), e.record.size()));
}

void pdn_info_fields(const event &e, fields &f) {
    const auto r = e.as<DM_LOG_PDN_INFO_RECORD>();
    std::vector<fields> pdns;
    // Stops at the record's own count or the array's capacity, whichever is smaller, so a count
    // above LAPI_DM_LOG_PDN_ENTRIES never indexes past entry.
    for (uint8_t i = 0; i < r.count && i < LAPI_DM_LOG_PDN_ENTRIES; ++i) {
        const DM_LOG_PDN_ENTRY &p = r.entry[i];
        pdns.push_back(fields()
                           .add("bearer", p.eps_bearer_id)
                           .add("netmask", dotted(p.v4netmask))
                           .add("gateway", dotted(p.v4gateway)));
    }
    f.add("pdns", pdns);
}

} // namespace

// A plain callback is called without a record and carries no known size. Status items know
// LAPI_STATUS_ITEM_MIN bytes, the USIM activation pair a single byte, and IPv6 formation its whole
// struct. Both DM log callbacks know only the minimum, since a given record's length comes from
// indication_record_size.
std::optional<callback_kind> indication_callback_kind(int id) {
    switch (id) {
    case LAPI_CB_NAS_EMM_STATUS:
        return callback_kind{"EMM status", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_SERVICE_LOSS:
        return callback_kind{"service lost", true, 0};
    case LAPI_CB_EMM_ERROR_STATUS:
        return callback_kind{"EMM error status", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_ESM_ERROR_STATUS:
        return callback_kind{"ESM error status", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_RRC_DISCONNECTED:
        return callback_kind{"RRC connection released", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_RRC_CONNECT:
        return callback_kind{"RRC connected", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_CELL_CHANGE:
        return callback_kind{"cell change", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_ATTACH_FAIL_STATUS:
        return callback_kind{"attach failure", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_TAU_STATUS:
        return callback_kind{"tracking area update", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_REFRESH:
        return callback_kind{"refresh", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_UICC_ACTIVATE:
        return callback_kind{"USIM activated", false, 1};
    case LAPI_CB_UICC_DEACTIVATE:
        return callback_kind{"USIM deactivated", false, 1};
    case LAPI_CB_UICC_NO_AID_DEACTIVATED:
        return callback_kind{"USIM application gone", true, 0};
    case LAPI_CB_ROHC_STATUS:
        return callback_kind{"ROHC status", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_PS_DEACTIVATE:
        return callback_kind{"packet service deactivated", true, 0};
    case LAPI_CB_SERVICE_REQ_START:
        return callback_kind{"service request started", true, 0};
    case LAPI_CB_USIM_AUTH_RSP_ERROR:
        return callback_kind{"USIM authentication error", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_RRC_SETUP:
        return callback_kind{"RRC connection set up", true, 0};
    case LAPI_CB_RRC_REJECT:
        return callback_kind{"RRC connection rejected", true, 0};
    case LAPI_CB_TC_LOOPBACK_MODE:
        return callback_kind{"test loop mode", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_EMM_INFORMATION:
        return callback_kind{"EMM information", false, LAPI_STATUS_ITEM_MIN};
    case LAPI_CB_ICMPV6_FORMATION:
        return callback_kind{"IPv6 address formed", false, sizeof(ICMPV6_FORMATION_INFO)};
    case LAPI_CB_DM_LOG:
        return callback_kind{"DM log record", false, LAPI_DM_LOG_RECORD_MIN};
    case LAPI_CB_DM_LOG_EXT:
        return callback_kind{"DM log extended record", false, LAPI_DM_LOG_RECORD_MIN};
    default:
        return std::nullopt;
    }
}

size_t indication_record_size(int id, const void *record) {
    const auto *b = static_cast<const uint8_t *>(record);
    if (id == LAPI_CB_DM_LOG) {
        // A PDN information record is larger than the others; an error record has no index.
        const bool pdn_info = b[0] == 0 && b[1] == 0 && b[2] == LAPI_DM_LOG_PDN_INFO && b[3] == 0;
        // A record starting 0, 0, LAPI_DM_LOG_PDN_INFO, 0 (result 0 and that index, little-endian)
        // gets the whole PDN struct. Any other record, including an error record, gets the
        // minimum. These four bytes are read without a size check.
        return pdn_info ? sizeof(DM_LOG_PDN_INFO_RECORD) : LAPI_DM_LOG_RECORD_MIN;
    }
    if (id == LAPI_CB_DM_LOG_EXT) {
        // The 6 header bytes plus the length stored at bytes 4-5, never below the minimum. A
        // stored length of 10 gives 16.
        const size_t length = 6u + static_cast<size_t>(b[4] | (b[5] << 8));
        return length > LAPI_DM_LOG_RECORD_MIN ? length : LAPI_DM_LOG_RECORD_MIN;
    }
    return 0;
}

// A non-zero result at bytes 0-1 is the only field, since such a record has no index. Otherwise
// the index follows, then data depending on the callback and the index.
fields dm_log_fields(const event &e) {
    fields f;
    const uint16_t result = u16_at(e.record, 0);
    if (result != 0)
        return f.add("result", result);
    const uint16_t index = u16_at(e.record, 2);
    f.add("index", index);
    if (e.id == LAPI_CB_DM_LOG_EXT) {
        // The smaller of the stated length and the bytes copied after the header: a stated 200
        // with 50 bytes copied shows 44.
        const size_t length = std::min<size_t>(u16_at(e.record, 4), e.record.size() - 6);
        return f.add("data", hex_text(e.record.data() + 6, length));
    }
    if (index == LAPI_DM_LOG_SIGNAL) {
        const auto s = e.as<DM_LOG_SIGNAL_RECORD>();
        return f.add("rsrp", s.rsrp).add("rs_snr", s.rssnr);
    }
    if (index == LAPI_DM_LOG_PDN_INFO) {
        pdn_info_fields(e, f);
        return f;
    }
    return f.add("data", hex_text(e.record.data() + 4, e.record.size() - 4));
}

bool indication_event_fields(const event &e, fields &f) {
    switch (e.id) {
    case LAPI_CB_NAS_EMM_STATUS: {
        const uint8_t status = e.as<EMM_STATUS_INFO>().status;
        f.add("status", status);
        // Only the deregistered status gets a name; any other shows its number alone.
        if (status == LAPI_EMM_STATUS_DEREGISTERED)
            f.add("state", "deregistered");
        return true;
    }
    case LAPI_CB_ATTACH_FAIL_STATUS: {
        const auto r = e.as<ATTACH_FAIL_STATUS_INFO>();
        f.add("cause", r.reason).add("attempts", r.attempt_count);
        return true;
    }
    case LAPI_CB_TAU_STATUS: {
        const auto r = e.as<TAU_STATUS_INFO>();
        f.add("result", r.result).add("reason", r.reason).add("attempts", r.attempt_count);
        return true;
    }
    case LAPI_CB_UICC_ACTIVATE:
    case LAPI_CB_UICC_DEACTIVATE:
        f.add("status", e.as<UICC_ACTIVATE_INFO>().status);
        return true;
    case LAPI_CB_ICMPV6_FORMATION: {
        const auto r = e.as<ICMPV6_FORMATION_INFO>();
        f.add("bearer", r.default_eps_id)
            .add("state", r.state)
            .add("address", ipv6_text(r.v6address))
            .add("gateway", ipv6_text(r.v6gateway));
        return true;
    }
    case LAPI_CB_DM_LOG:
    case LAPI_CB_DM_LOG_EXT:
        f.append(dm_log_fields(e));
        return true;
    default:
        if (!indication_callback_kind(e.id))
            return false;
        // Record-carrying callbacks without a case of their own show their raw value. Plain ones
        // add nothing but still count as handled.
        if (!indication_callback_kind(e.id)->plain)
            value_fields(e, f);
        return true;
    }
}

} // namespace cli
