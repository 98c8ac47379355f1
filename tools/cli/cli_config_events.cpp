// The protocol configuration callbacks as events: their names, record sizes and decoded
// fields.
#include "cli_config.h"

#include <cstring>

namespace cli {
namespace {

void get_fields(fields &f, const event &e) {
    const auto r = e.as<PROTOCOL_INFO_GET_RSP>();
    f.add("result", r.result).add("type", r.type);
    if (r.result == 0 && r.type == LAPI_PS_INFO_APN_TABLE)
        f.add("index", r.data[0]);
}

} // namespace

std::optional<callback_kind> config_callback_kind(int id) {
    switch (id) {
    case LAPI_CB_GET_PROTOCOL_INFO:
        return callback_kind{"protocol info read", false, sizeof(PROTOCOL_INFO_GET_RSP)};
    case LAPI_CB_SET_PROTOCOL_INFO:
        return callback_kind{"protocol info write", false, sizeof(PROTOCOL_INFO_SET_RSP)};
    default:
        return std::nullopt;
    }
}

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
    default:
        return false;
    }
}

} // namespace cli
