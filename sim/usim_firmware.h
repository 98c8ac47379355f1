// The firmware's side of the USIM card and of the identity reads: UICC requests (card status,
// PIN status, PIN operations), the device and protocol item reads, and AT commands.
#pragma once

#include "modemsim.h"

#include <cstdint>
#include <optional>
#include <string>

namespace modemsim::detail {

struct SimAnswer {
    std::uint16_t code = 0;
    Bytes payload;
    std::string note; // for the log; never holds a PIN or PUK
};

// The answer to a card, identity or AT request (payload without its header), or nothing
// when the code is none of those.
std::optional<SimAnswer> usim_answer(ModemConfig &config, std::uint16_t code, const Bytes &request);

// The card is powered again (modem reset, power off): its PIN has to be given again.
void usim_power_cycle(UsimCard &card);

// PIN1 state as the PIN status answer reports it: 1 enabled, not verified; 2 enabled and
// verified; 3 disabled; 4 blocked (PUK needed); 5 permanently blocked.
std::uint8_t pin_state(const UsimCard &card);

// Answers of the identity reads and AT commands (identity_reads.cpp).
SimAnswer device_item_answer(const ModemConfig &config, const Bytes &request);
SimAnswer protocol_item_answer(const ModemConfig &config, const Bytes &request);
SimAnswer at_command_answer(const Bytes &request, bool extended);
// The IMSI the card reports (a card of another network reports another network's).
std::string reported_imsi(const UsimCard &card);

// Control channel: one "sim.KEY=VALUE" pair (KEY given without "sim."). False on an unknown
// key or a bad value; the card is then unchanged.
bool apply_usim_key(UsimCard &card, const std::string &key, const std::string &value);
// Keys whose values must not be echoed (PIN, PUK).
bool usim_key_is_secret(const std::string &key);
// One line of key=value pairs, without the PIN and PUK.
std::string usim_summary(const UsimCard &card);

} // namespace modemsim::detail
