// The modem firmware and the network behind it: turns one HCI request into the packets
// the modem sends back. Pure logic, no I/O, so that the answers are easy to reason about.
#pragma once

#include "maintenance.h"
#include "modemsim.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace modemsim::detail {

// What the firmware remembers between requests.
struct FirmwareState {
    bool online = false;
    bool attached = false;
    std::set<std::uint16_t> active_bearers; // PDNs the network holds open
    // Modem memory words; the GPIO registers start as gpio_power_on() sets them.
    std::map<std::uint32_t, std::uint32_t> memory = gpio_power_on_words();
    MaintenanceState maintenance; // images, crash log, loopback, dedicated bearers
};

// One DATA record for the host, sent `delay` after the request arrived.
struct Output {
    std::chrono::milliseconds delay{0};
    Bytes bytes; // one or more whole HCI packets
};

struct Answer {
    std::vector<Output> outputs;
    std::string note; // for the log: what the firmware did
};

// Answers one request packet (header and payload, already checked to be whole).
// The note is only written when `with_note` (it is built for the log alone). The modem's
// USIM card (config.usim) changes as the requests change it.
Answer answer_request(ModemConfig &config, FirmwareState &state,
                      const std::map<std::uint16_t, Behaviour> &behaviours, const Bytes &packet,
                      bool with_note = true);

// Addresses of the subnet the network plays for a PDN.
bool in_subnet(const PdnConfig &pdn, const Ipv4 &address);
int effective_prefix(const PdnConfig &pdn);

} // namespace modemsim::detail
