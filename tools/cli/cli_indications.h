// The network indications and DM log records as the commands and `watch` see them: how each
// callback is called, how much of its record is copied, and one readable line of fields.
#pragma once

#include "cli.h"

#include <optional>

namespace cli {

// How the SDK calls the indication callbacks (37 to 49, 81 to 86, 90 to 92) and the DM log
// callbacks (69, 70); nullopt for other identifiers.
std::optional<callback_kind> indication_callback_kind(int id);
// Bytes to copy of a record the SDK sized by its contents (DM log records); 0 when the
// identifier's records have a fixed size.
size_t indication_record_size(int id, const void *record);
// Adds the decoded fields of such an event; false for other identifiers.
bool indication_event_fields(const event &e, fields &f);

// The fields of a DM log record (callback 69 or 70).
fields dm_log_fields(const event &e);

} // namespace cli
