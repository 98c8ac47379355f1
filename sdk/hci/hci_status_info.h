// The items of the status-information indication (0xB149): one row per item type, naming its
// decoder (for the log lines), its callback, the record the callback gets and what the PDN
// manager hears afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mk {

enum class status_record : uint8_t {
    none,             // the callback takes no record: (device index, user value)
    value,            // a copy of the item's value
    byte_one,         // a one-byte record holding 1
    byte_zero,        // a one-byte record holding 0
    icmpv6_formation, // the first 199 bytes of the value
};

enum class status_follow_up : uint8_t {
    none,
    all_down_on_emm_status, // every PDN is gone when the EMM status (byte 0) is 0
    all_down_on_tau_reason, // every PDN is gone when the reason (after the result byte) is 10
    icmpv6_formation,       // the formation record goes to the PDN manager
};

struct status_item_row {
    uint16_t type;
    const char *decoder; // null: the type is skipped
    int callback_id;
    status_record record;
    status_follow_up follow_up;
    const char *missing_line; // logged when no callback is registered
};

// Types 0 to 23, in order; a type past the last ends the walk.
extern const status_item_row g_status_items[];
size_t status_item_rows();
const status_item_row *status_item_of(uint16_t type); // null past the last type

} // namespace mk
