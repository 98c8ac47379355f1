// The DM log's one numbering: record indexes 0..21 stand for the plain identifiers, 22..88 for
// the extended categories and their items.
#pragma once

#include "modemkit.h"

#include <cstdint>

namespace mk {

struct dm_ext_category {
    uint8_t category;
    int first_index; // index of item 0
    int items;       // items 0 .. items-1
};

int dm_log_index_of_id(uint16_t identifier);                  // -1 when the identifier is unknown
uint16_t dm_log_id_of_index(int index);                       // 0 outside 0..21
const dm_ext_category *dm_log_ext_category(uint8_t category); // null when unknown
int dm_log_ext_index(uint8_t category, uint8_t item);         // -1 when unknown

} // namespace mk
