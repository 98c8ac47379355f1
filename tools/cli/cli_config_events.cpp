// The protocol configuration, control and reporting callbacks as events: their names, record
// sizes and decoded fields. The debug print's event holds the text itself (cli_events.cpp
// copies it while the SDK's pointer is valid).
#include "cli_config.h"

#include <cstring>

namespace cli {
namespace {

// Payload bytes a vendor-specific event keeps. The two vendor kinds below size their records as a
// 4-byte length plus this many bytes, and vendor_fields shows at most this many.
constexpr size_t kVendorShown = LAPI_RAW_RESPONSE_MIN; // payload bytes an event keeps

// The index is read only when the read succeeded (result 0) and the type is the APN table. Other
// types show result and type alone.
void get_fields(fields &f, const event &e) {
    const auto r = e.as<PROTOCOL_INFO_GET_RSP>();
    f.add("result", r.result).add("type", r.type);
    if (r.result == 0 && r.type == LAPI_PS_INFO_APN_TABLE)
        f.add("index", r.data[0]);
}

// Lists the positions of the nonzero flags, comma-separated. For example, flags {0, 1, 0, 1} give
// "1,3", and all-zero flags give "".
std::string flags_text(const uint8_t *flag) {
    std::string s;
    for (int i = 0; i < LAPI_INDICATION_MASK_FLAGS; ++i)
        if (flag[i])
            s += (s.empty() ? "" : ",") + std::to_string(i);
    return s;
}

// `count` 16-bit values of the event's record from byte `offset` on.
std::vector<std::string> values_text(const event &e, size_t offset, size_t count, bool is_signed) {
    std::vector<std::string> out;
    // The loop stops at `count` values or at the record's end, whichever comes first, so a short
    // record yields fewer values. Values are taken in host byte order.
    for (size_t i = 0; i < count && offset + 2 * i + 2 <= e.record.size(); ++i) {
        uint16_t x = 0;
        std::memcpy(&x, e.record.data() + offset + 2 * i, sizeof x);
        out.push_back(is_signed ? std::to_string(static_cast<int16_t>(x)) : std::to_string(x));
    }
    return out;
}

void vendor_fields(fields &f, const event &e) {
    uint32_t length = 0;
    // A record shorter than 4 bytes fills only part of `length` and the rest stays zero. An empty
    // record gives a length of 0.
    std::memcpy(&length, e.record.data(), std::min(sizeof length, e.record.size()));
    const size_t shown = std::min<size_t>(length, kVendorShown);
    f.add("length", length);
    // The hex data appears only when the record holds the 4-byte length plus the shown bytes. With
    // length 10 that needs 14 bytes, and a larger length is cut to kVendorShown bytes.
    if (e.record.size() >= 4 + shown)
        f.add("data", hex_text(e.record.data() + 4, shown));
}

} // namespace

// Every kind here carries a record, so plain is false. The size is how many bytes the record
// handler copies, and raw answers keep LAPI_RAW_RESPONSE_MIN bytes, shown as hex.
std::optional<callback_kind> config_callback_kind(int id) {
    switch (id) {
    case LAPI_CB_GET_PROTOCOL_INFO:
        return callback_kind{"protocol info read", false, sizeof(PROTOCOL_INFO_GET_RSP)};
    case LAPI_CB_SET_PROTOCOL_INFO:
        return callback_kind{"protocol info write", false, sizeof(PROTOCOL_INFO_SET_RSP)};
    case LAPI_CB_PLMN_SEARCH_INDEX:
        return callback_kind{"PLMN search index answer", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_AUTOMATIC_CELL_SEARCH:
        return callback_kind{"automatic cell search answer", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_INDICATION_MASK_CTRL:
        return callback_kind{"indication mask answer", false, sizeof(INDICATION_MASK_CTRL_RSP)};
    case LAPI_CB_RF_STATUS_REPORT:
        return callback_kind{"RF status report", false, sizeof(RF_STATUS_REPORT_RSP)};
    case LAPI_CB_DEBUG_LOG_CTRL:
        return callback_kind{"debug log control answer", false, sizeof(DEBUG_LOG_CTRL_RSP)};
    case LAPI_CB_SAVE_EPSNSC_NV:
        return callback_kind{"security context save answer", false, sizeof(PS_CTRL_STATUS_RSP)};
    case LAPI_CB_RF_EVENT_CTRL:
        return callback_kind{"RF event control answer", false, sizeof(RF_EVENT_CTRL_RSP)};
    case LAPI_CB_DEBUG_PRINT:
        // Size 0 because the debug print's text is copied by its own text handler, which does not
        // use this size.
        return callback_kind{"debug print", false, 0};
    case LAPI_CB_RF_MEASURE_REPORT:
        return callback_kind{"RF measure report answer", false, sizeof(PS_CTRL_STATUS_RSP)};
    case LAPI_CB_RF_MEASURE_REPORT_IND:
        return callback_kind{"RF measure report", false, sizeof(RF_MEASURE_REPORT_IND)};
    case LAPI_CB_HOST_IP_CONNECT:
        return callback_kind{"host IP connect answer", false, sizeof(PS_CTRL_STATUS_RSP)};
    case LAPI_CB_VENDOR_SPECIFIC_INFO:
        // Room for the 32-bit length that leads the record, plus the kept payload bytes.
        return callback_kind{"vendor-specific answer", false, 4 + kVendorShown};
    case LAPI_CB_VENDOR_SPECIFIC_IND:
        return callback_kind{"vendor-specific indication", false, 4 + kVendorShown};
    case LAPI_CB_CBS_ETWS:
        return callback_kind{"CBS/ETWS warning", false, LAPI_RAW_RESPONSE_MIN};
    default:
        return std::nullopt;
    }
}

// Returns true for each identifier that config_callback_kind names, so event_fields stops looking
// at the other areas. False lets it try the next area's decoder.
bool config_event_fields(const event &e, fields &f) {
    switch (e.id) {
    case LAPI_CB_GET_PROTOCOL_INFO:
        get_fields(f, e);
        return true;
    case LAPI_CB_SET_PROTOCOL_INFO: {
        const auto r = e.as<PROTOCOL_INFO_SET_RSP>();
        f.add("result", r.result).add("type", r.type);
        return true;
    }
    case LAPI_CB_INDICATION_MASK_CTRL: {
        const auto r = e.as<INDICATION_MASK_CTRL_RSP>();
        f.add("result", r.result).add("status", r.ctrl_status).add("flags", flags_text(r.flag));
        return true;
    }
    case LAPI_CB_RF_STATUS_REPORT: {
        const auto r = e.as<RF_STATUS_REPORT_RSP>();
        f.add("result", r.result)
            .add("status", r.status)
            .add("mode", r.mode)
            .add("previous_rsrp", r.previous_rsrp)
            .add("current_rsrp", r.current_rsrp)
            .add("threshold", r.threshold);
        return true;
    }
    case LAPI_CB_DEBUG_LOG_CTRL: {
        const auto r = e.as<DEBUG_LOG_CTRL_RSP>();
        f.add("result", r.result).add("status", r.ctrl_status).add("value", r.value);
        return true;
    }
    // These three answers share the status record layout, so one decoding serves them all.
    case LAPI_CB_SAVE_EPSNSC_NV:
    case LAPI_CB_RF_MEASURE_REPORT:
    case LAPI_CB_HOST_IP_CONNECT: {
        const auto r = e.as<PS_CTRL_STATUS_RSP>();
        f.add("result", r.result).add("status", r.ctrl_status);
        return true;
    }
    case LAPI_CB_RF_EVENT_CTRL: {
        const auto r = e.as<RF_EVENT_CTRL_RSP>();
        f.add("result", r.result)
            .add("status", r.ctrl_status)
            .add("values", values_text(e, 4, 7, false));
        return true;
    }
    case LAPI_CB_RF_MEASURE_REPORT_IND: {
        const auto r = e.as<RF_MEASURE_REPORT_IND>();
        f.add("result", r.result)
            .add("value6", r.value6)
            .add("value7", r.value7)
            .add("values", values_text(e, 4, 4, true));
        return true;
    }
    case LAPI_CB_DEBUG_PRINT:
        // The record already holds the text bytes copied by the text handler, with no terminator,
        // so it becomes the string as is.
        f.add("text", std::string(e.record.begin(), e.record.end()));
        return true;
    case LAPI_CB_PLMN_SEARCH_INDEX:
    case LAPI_CB_AUTOMATIC_CELL_SEARCH:
    case LAPI_CB_CBS_ETWS:
        // Records with no decoded layout are shown whole as hex.
        f.add("data", hex_text(e.record.data(), e.record.size()));
        return true;
    case LAPI_CB_VENDOR_SPECIFIC_INFO:
    case LAPI_CB_VENDOR_SPECIFIC_IND:
        vendor_fields(f, e);
        return true;
    default:
        return false;
    }
}

} // namespace cli
