/*
 * Finds a modem's link and its addresses in the host's interface list. Each lookup takes a fresh
 * list from getifaddrs, keeps the entries that match the link name and address family, and frees
 * the list before returning. A getifaddrs failure gives an empty result, not an error. Addresses
 * are copied out of the socket structures with memcpy, and prefix lengths are the set bits of the
 * netmask.
 */
#include "cli_link.h"

#include <arpa/inet.h>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

namespace cli {

std::vector<link_address> link_ipv4_addresses(const std::string &link) {
    std::vector<link_address> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || link != i->ifa_name)
            continue;
        sockaddr_in addr;
        std::memcpy(&addr, i->ifa_addr, sizeof addr);
        link_address a{};
        std::memcpy(a.address, &addr.sin_addr, 4);
        if (i->ifa_netmask != nullptr) {
            sockaddr_in mask;
            std::memcpy(&mask, i->ifa_netmask, sizeof mask);
            a.prefix_len = std::popcount(static_cast<uint32_t>(mask.sin_addr.s_addr));
        }
        out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

std::string address_text(const link_address &a) {
    char text[24];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u/%d", a.address[0], a.address[1], a.address[2],
                  a.address[3], a.prefix_len);
    return text;
}

std::vector<link_address6> link_ipv6_addresses(const std::string &link) {
    std::vector<link_address6> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6 || link != i->ifa_name)
            continue;
        sockaddr_in6 addr;
        std::memcpy(&addr, i->ifa_addr, sizeof addr);
        link_address6 a{};
        std::memcpy(a.address, &addr.sin6_addr, 16);
        if (i->ifa_netmask != nullptr) {
            sockaddr_in6 mask;
            std::memcpy(&mask, i->ifa_netmask, sizeof mask);
            // Sums the set bits of all 16 mask bytes, so ffff:ffff:ffff:ffff:: gives 64.
            for (uint8_t byte : mask.sin6_addr.s6_addr)
                a.prefix_len += std::popcount(static_cast<unsigned>(byte));
        }
        out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

std::string ipv6_text(const uint8_t *address) {
    // Starts empty so a failed inet_ntop yields "" rather than unset bytes.
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, address, text, sizeof text);
    return text;
}

std::string address_text(const link_address6 &a) {
    return ipv6_text(a.address) + "/" + std::to_string(a.prefix_len);
}

std::string link_with_mac(const uint8_t mac[6]) {
    std::string found;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    // Stops at the first match, so when several links carry `mac` the first in the kernel's list
    // wins. Only AF_PACKET entries hold hardware addresses, and only 6-byte ones are compared.
    for (const ifaddrs *i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET)
            continue;
        sockaddr_ll ll;
        std::memcpy(&ll, i->ifa_addr, sizeof ll);
        if (ll.sll_halen == 6 && std::memcmp(ll.sll_addr, mac, 6) == 0)
            found = i->ifa_name;
    }
    freeifaddrs(list);
    return found;
}

} // namespace cli
