// The debugger-output channel: silent unless a listener asked for it. Set
// VELMORA_DEBUG_OUTPUT to "stderr" (or "1") to get the lines on standard error, or to an
// absolute file path to have them appended there.
#pragma once

namespace mk::platform {

bool debug_output_enabled();
void debug_output(const char *text, int length);
// Reads VELMORA_DEBUG_OUTPUT again (tests change it).
void debug_output_reload();

} // namespace mk::platform
