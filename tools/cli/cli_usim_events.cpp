// The identity, USIM, SMS, IMS and AT callbacks as events: their names, record sizes and
// decoded fields. The AT, SMS and IMS events hold the text or payload itself (cli_events.cpp
// copies it while the SDK's pointer is valid).
#include "cli_usim.h"

#include <cstring>

namespace cli {
namespace {

// Takes exactly size bytes, NUL bytes included, so the text is not cut at the first zero.
std::string bytes_text(const uint8_t *bytes, size_t size) {
    return std::string(reinterpret_cast<const char *>(bytes), size);
}

// Each digit value from 0 to 9 becomes its character and any other value becomes '?'. Example: {1,
// 2, 15} gives "12?".
std::string digit_values_text(const uint8_t *digits, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += digits[i] <= 9 ? static_cast<char>('0' + digits[i]) : '?';
    return s;
}

void uicc_fields(fields &f, const UICC_RSP_INFO &r) {
    f.add("result", r.result).add("type", r.type).add("length", r.length);
    // Result, type and length are always shown; the data is decoded only for a successful answer.
    if (r.result != 0)
        return;
    if (r.type == LAPI_UICC_PIN_OPERATION) {
        UICC_PIN_OP_RSP a;
        // The PIN answer is copied out of the data bytes, so r.data needs no alignment.
        std::memcpy(&a, r.data, sizeof a);
        f.add("uicc_ret", a.uicc_ret)
            .add("command", a.umm_pin_cmd)
            .add("pin_tries_left", a.pin_retry_cnt)
            .add("puk_tries_left", a.puk_retry_cnt);
    } else {
        // Other answer types show at most their first 16 bytes in hex: length 40 shows 16 bytes,
        // length 5 shows 5.
        f.add("data", hex_text(r.data, std::min<size_t>(r.length, 16)));
    }
}

} // namespace

// Entries with a record struct give its size. AT, IMS and SMS give 0 because their events hold the
// text or payload itself. The UICC indication and SMS submit and deliver give
// LAPI_RAW_RESPONSE_MIN.
std::optional<callback_kind> usim_callback_kind(int id) {
    switch (id) {
    case LAPI_CB_HKADC_READ:
        return callback_kind{"HKADC read", false, sizeof(HKADC_READ_INFO)};
    case LAPI_CB_MOBILE_ID_READ:
        return callback_kind{"mobile identity read", false, sizeof(MOBILE_ID_READ_INFO)};
    case LAPI_CB_ICCID_READ:
        return callback_kind{"ICCID read", false, sizeof(ICCID_READ_INFO)};
    case LAPI_CB_MSISDN_READ:
        return callback_kind{"MSISDN read", false, sizeof(MSISDN_READ_INFO)};
    case LAPI_CB_TEMPERATURE_READ:
        return callback_kind{"temperature read", false, sizeof(TEMPERATURE_READ_INFO)};
    case LAPI_CB_NID_READ:
        return callback_kind{"NID read", false, sizeof(NID_READ_INFO)};
    case LAPI_CB_TZ_READ:
        return callback_kind{"TZ read", false, sizeof(TZ_READ_INFO)};
    case LAPI_CB_APN_NAME_READ:
        return callback_kind{"APN name read", false, sizeof(APN_NAME_READ_INFO)};
    case LAPI_CB_PLMN_SEARCH_STATUS_READ:
        return callback_kind{"PLMN search status read", false,
                             sizeof(PLMN_SEARCH_STATUS_READ_INFO)};
    case LAPI_CB_INDICATION_MASK_READ:
        return callback_kind{"indication mask read", false, sizeof(INDICATION_MASK_READ_INFO)};
    case LAPI_CB_SERVING_CELL_FREQ_READ:
        return callback_kind{"serving cell frequency read", false,
                             sizeof(SERVING_CELL_FREQ_READ_INFO)};
    case LAPI_CB_PLMN_SEARCH_INTERVAL_READ:
        return callback_kind{"PLMN search interval read", false,
                             sizeof(PLMN_SEARCH_INTERVAL_READ_INFO)};
    case LAPI_CB_SIB1_PMAX_READ:
        return callback_kind{"SIB1 Pmax read", false, sizeof(SIB1_PMAX_READ_INFO)};
    case LAPI_CB_EMM_INFO_READ:
        return callback_kind{"EMM information read", false, sizeof(EMM_INFO_READ_INFO)};
    case LAPI_CB_PLMN_SEARCH_MODE_READ:
        return callback_kind{"PLMN search mode read", false, sizeof(PLMN_SEARCH_MODE_READ_INFO)};
    case LAPI_CB_AT_COMMAND:
        return callback_kind{"AT answer", false, 0};
    case LAPI_CB_AT_COMMAND_EXT:
        return callback_kind{"AT answer (extended)", false, 0};
    case LAPI_CB_IMS_CONTROL:
        return callback_kind{"IMS control", false, 0};
    case LAPI_CB_SMS:
        return callback_kind{"SMS", false, 0};
    case LAPI_CB_SIM_LOCK:
        return callback_kind{"SIM lock response", false, sizeof(SIM_LOCK_RSP_INFO)};
    case LAPI_CB_UICC:
        return callback_kind{"UICC answer", false, sizeof(UICC_RSP_INFO)};
    case LAPI_CB_UICC_IND:
        return callback_kind{"UICC indication", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_SMS_SUBMIT:
        return callback_kind{"SMS submit", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_SMS_DELIVER:
        return callback_kind{"SMS deliver", false, LAPI_RAW_RESPONSE_MIN};
    default:
        return std::nullopt;
    }
}

bool usim_event_fields(const event &e, fields &f) {
    switch (e.id) {
    case LAPI_CB_MOBILE_ID_READ: {
        const auto r = e.as<MOBILE_ID_READ_INFO>();
        f.add("id_type", r.id_type)
            .add("digits",
                 digit_values_text(r.digits, std::min<size_t>(r.digit_count, sizeof r.digits)));
        return true;
    }
    case LAPI_CB_ICCID_READ: {
        const auto r = e.as<ICCID_READ_INFO>();
        f.add("iccid", hex_text(r.iccid, sizeof r.iccid));
        return true;
    }
    case LAPI_CB_MSISDN_READ: {
        const auto r = e.as<MSISDN_READ_INFO>();
        std::vector<std::string> numbers;
        // The number of entries is capped by both r.count and LAPI_MSISDN_MAX_ENTRIES, and each
        // entry is read as text of at most LAPI_MSISDN_ENTRY_SIZE bytes.
        for (size_t i = 0; i < r.count && i < LAPI_MSISDN_MAX_ENTRIES; ++i)
            numbers.push_back(
                text_field(reinterpret_cast<const char *>(r.entry[i]), LAPI_MSISDN_ENTRY_SIZE));
        f.add("msisdn", numbers);
        return true;
    }
    case LAPI_CB_EMM_INFO_READ: {
        const auto r = e.as<EMM_INFO_READ_INFO>();
        // Both names are taken as raw bytes, using the lengths the record gives.
        f.add("full_name", bytes_text(r.full_name, r.full_name_len))
            .add("short_name", bytes_text(r.short_name, r.short_name_len));
        return true;
    }
    case LAPI_CB_UICC:
        uicc_fields(f, e.as<UICC_RSP_INFO>());
        return true;
    case LAPI_CB_AT_COMMAND:
    case LAPI_CB_IMS_CONTROL:
    case LAPI_CB_SMS:
        // These three events hold their text or payload whole, so the record itself is the text.
        f.add("text", bytes_text(e.record.data(), e.record.size()));
        return true;
    case LAPI_CB_AT_COMMAND_EXT:
        // The extended AT answer puts the channel in its first byte and the text after it. An
        // empty record adds no fields but still counts as decoded.
        if (!e.record.empty())
            f.add("channel", e.record[0])
                .add("text", bytes_text(e.record.data() + 1, e.record.size() - 1));
        return true;
    default:
        // Any other identifier in this file's set shows its first 24 record bytes in hex.
        // Identifiers outside the set return false and add nothing.
        if (!usim_callback_kind(e.id))
            return false;
        f.add("record", hex_text(e.record.data(), std::min<size_t>(e.record.size(), 24)));
        return true;
    }
}

} // namespace cli
