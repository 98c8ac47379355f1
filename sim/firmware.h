// The modem firmware and the network behind it: turns one HCI request into the packets
// the modem sends back. Pure logic, no I/O, so that the answers are easy to reason about.
#pragma once

#include "maintenance.h"
#include "modemsim.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace modemsim::detail {

// What the firmware remembers between requests.
struct FirmwareState {
    bool online = false;
    bool attached = false;
    bool in_service = true;                        // false between a service loss and its return
    bool host_link = false;                        // the modem has a host adapter (TAP link)
    std::set<std::uint16_t> active_bearers;        // PDNs the network holds open
    std::map<std::uint16_t, std::uint8_t> granted; // their PDN types, by bearer
    // IPv6 addresses the host formed on the link, by bearer (reported once each).
    std::map<std::uint16_t, std::array<std::uint8_t, 16>> formed;
    std::uint8_t attach_attempts = 0; // refused attaches since the last success
    bool signal_reports = false;      // the host asked for DM log record 8
    std::uint64_t signal_generation = 0;
    // Modem memory words; the GPIO registers start as gpio_power_on() sets them.
    std::map<std::uint32_t, std::uint32_t> memory = gpio_power_on_words();
    MaintenanceState maintenance; // images, crash log, loopback, dedicated bearers

    // What a modem reset keeps: the memory words, the maintenance state and the host link; a
    // running signal report ends.
    static FirmwareState after_reset(FirmwareState &&old) {
        FirmwareState fresh;
        fresh.memory = std::move(old.memory);
        fresh.maintenance = std::move(old.maintenance);
        fresh.host_link = old.host_link;
        fresh.signal_generation = old.signal_generation + 1;
        return fresh;
    }
};

// One DATA record for the host, sent `delay` after the request arrived.
struct Output {
    std::chrono::milliseconds delay{0};
    Bytes bytes; // one or more whole HCI packets
};

struct Answer {
    std::vector<Output> outputs;
    std::string note; // for the log: what the firmware did
    // The host asked to start (true) or stop (false) the DM log signal reports.
    std::optional<bool> signal_reports;
    // IPv6 PDNs that came up: the network advertises their prefixes on the host link.
    std::vector<std::uint16_t> ipv6_up;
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
