// The IPv6 side of the network on the modem's host link: the router advertisement that hands
// the host a PDN's prefix, the host's duplicate-address checks (which tell the network what
// address the host formed), and neighbour and echo answers for the router fe80::1.
#pragma once

#include "modemsim.h"
#include "network.h"

#include <array>
#include <optional>
#include <vector>

namespace modemsim::detail {

using Ipv6Prefix = std::array<std::uint8_t, 8>;

// A router advertisement from fe80::1 to all nodes, one /64 prefix option per prefix
// (on-link, autonomous), the router's link-layer address and a default-router lifetime.
Bytes router_advertisement(const Mac &network_mac, const std::vector<Ipv6Prefix> &prefixes);

// What an IPv6 frame from the host tells the network.
struct Ipv6Seen {
    bool router_solicitation = false;
    std::optional<Ipv6> dad_target; // a duplicate-address check for this address
};
Ipv6Seen observe_ipv6(const Bytes &frame);

// Neighbour advertisements for fe80::1 and echo replies from it.
std::vector<Bytes> ipv6_router_replies(const Bytes &frame, const Mac &network_mac);

} // namespace modemsim::detail
