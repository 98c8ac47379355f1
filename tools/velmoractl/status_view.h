// The engine's 245-byte status record as velmoractl shows it: one named field a line, or one
// JSON object (numbers as numbers, texts as strings).
#pragma once

#include "cli_output.h"

#include <cstdint>
#include <string>

namespace velmoractl {

struct StatusView {
    int state = 0;
    std::string state_name, imsi, ipv4, firmware, call_fail_reason, uicc_status;
    std::string signal_a, rsrp, rs_snr; // as the engine printed them ("%d")
    int reject_cause = 0;
};

StatusView DecodeStatus(const uint8_t *record);
// The JSON object's fields.
cli::fields StatusFields(const StatusView &v);
// For people: one "label  value" line per field, the state coloured on a terminal.
std::string StatusLines(const StatusView &v);
// "16 CONNECTED", coloured by what it means when colour is on.
std::string StateText(const StatusView &v, FILE *stream);

// State numbers velmoractl acts on.
inline constexpr int kStateLoading = 0;
inline constexpr int kStateModemSearch = 1;
inline constexpr int kStateModemNotFound = 2;
inline constexpr int kStateConnected = 16;
inline constexpr int kStateSleep = 20;
inline constexpr int kStateAirplane = 21;
inline constexpr int kStateError = 23;

} // namespace velmoractl
