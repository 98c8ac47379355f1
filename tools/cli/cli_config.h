// The protocol configuration and control callbacks as the commands and `watch` see them.
#pragma once

#include "cli.h"

#include <optional>

namespace cli {

// How the SDK calls the protocol configuration, control and reporting callbacks (71 to 80,
// 87 to 89, 94 to 96); nullopt for other identifiers.
std::optional<callback_kind> config_callback_kind(int id);
// Adds the decoded fields of such an event; false for other identifiers.
bool config_event_fields(const event &e, fields &f);

} // namespace cli
