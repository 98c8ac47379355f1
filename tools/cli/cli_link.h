// The host side of a modem as the kernel shows it: the IPv4 addresses of its link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct link_address {
    uint8_t address[4];
    int prefix_len;
};

// The IPv4 addresses of the named link, in the kernel's order.
std::vector<link_address> link_ipv4_addresses(const std::string &link);
std::string address_text(const link_address &a); // "a.b.c.d/len"

} // namespace cli
