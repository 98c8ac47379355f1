// The service callbacks (bearer answers 20 and 21, crash log 52 and 53, download 54, upload
// 55) as the other commands and `watch` see them.
#pragma once

#include "cli_events.h"

#include <optional>

namespace cli {

// How the SDK calls them; nullopt for other identifiers.
std::optional<callback_kind> service_callback_kind(int id);
// The function that queues the deliveries of 21 (with its entry count) and 52 (with the
// bytes its record points at); null for every other identifier.
void *service_handler(int id);
// Adds the decoded fields of such an event; false for other identifiers.
bool service_event_fields(const event &e, fields &f);

// Events of callback 52 hold the answer's first byte, then the rest of the answer.
// Events of callback 21 hold the release record, then the entry count (32 bit).
inline constexpr size_t kReleaseRecord = sizeof(BEARER_RELEASE_RSP_INFO);

} // namespace cli
