// The host side of a modem as the kernel shows it: its link and that link's IPv4 addresses.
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

struct link_address6 {
    uint8_t address[16];
    int prefix_len;
};
// The IPv6 addresses of the named link, in the kernel's order.
std::vector<link_address6> link_ipv6_addresses(const std::string &link);
std::string address_text(const link_address6 &a); // "2001:db8::1/64"
std::string ipv6_text(const uint8_t *address);    // "2001:db8::1"

// The name of the link whose hardware address is `mac`; "" when none carries it.
std::string link_with_mac(const uint8_t mac[6]);

} // namespace cli
