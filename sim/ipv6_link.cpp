/*
 * Builds and reads raw Ethernet frames for the IPv6 side of the host link. Readers take fields at
 * fixed offsets: a 14-byte Ethernet header, a 40-byte IPv6 header with no extension headers, then
 * ICMPv6. Both readers check is_icmpv6 first, so those offsets hold. Outgoing messages are built
 * with a zero checksum; icmpv6_frame then fills in the checksum and wraps the message in the IPv6
 * and Ethernet headers.
 */
#include "ipv6_link.h"

#include "wire.h"

#include <algorithm>

namespace modemsim::detail {
namespace {

constexpr std::size_t kEth = 14;
constexpr std::size_t kIp6 = 40;
constexpr std::size_t kIcmp = kEth + kIp6; // where the ICMPv6 message starts
constexpr std::uint8_t kNextIcmpv6 = 58;
constexpr std::uint8_t kRouterSolicitation = 133;
constexpr std::uint8_t kRouterAdvertisement = 134;
constexpr std::uint8_t kNeighborSolicitation = 135;
constexpr std::uint8_t kNeighborAdvertisement = 136;
constexpr std::uint8_t kEchoRequest = 128;
constexpr std::uint8_t kEchoReply = 129;
constexpr Ipv6 kAllNodes{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

void put_be16(Bytes &b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(Bytes &b, std::uint32_t v) {
    put_be16(b, static_cast<std::uint16_t>(v >> 16));
    put_be16(b, static_cast<std::uint16_t>(v));
}

Ipv6 address_at(const Bytes &f, std::size_t at) {
    Ipv6 a{};
    std::copy_n(f.begin() + static_cast<long>(at), 16, a.begin());
    return a;
}

// The ICMPv6 checksum over the pseudo-header and the message.
std::uint16_t icmpv6_checksum(const Ipv6 &src, const Ipv6 &dst, const Bytes &message) {
    std::uint32_t sum = 0;
    auto add = [&sum](const std::uint8_t *p, std::size_t n) {
        for (std::size_t i = 0; i + 1 < n; i += 2)
            sum += static_cast<std::uint32_t>((p[i] << 8) | p[i + 1]);
        if (n & 1)
            sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    };
    add(src.data(), 16);
    add(dst.data(), 16);
    sum += static_cast<std::uint32_t>(message.size());
    sum += kNextIcmpv6;
    add(message.data(), message.size());
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// One Ethernet frame carrying an ICMPv6 message (its checksum field at 2-3 is filled here).
Bytes icmpv6_frame(const Mac &eth_dst, const Mac &eth_src, const Ipv6 &src, const Ipv6 &dst,
                   Bytes message) {
    // The checksum is taken before bytes 2 and 3 are written, so the message must arrive with them
    // zero. Both reply builders and router_advertisement make sure of this.
    const std::uint16_t sum = icmpv6_checksum(src, dst, message);
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum);
    Bytes f(eth_dst.begin(), eth_dst.end());
    f.insert(f.end(), eth_src.begin(), eth_src.end());
    put_be16(f, 0x86DD);
    // IP version 6, with traffic class and flow label zero.
    put_be32(f, 0x60000000u);
    put_be16(f, static_cast<std::uint16_t>(message.size()));
    f.push_back(kNextIcmpv6);
    f.push_back(255); // hop limit: neighbour discovery insists on it
    f.insert(f.end(), src.begin(), src.end());
    f.insert(f.end(), dst.begin(), dst.end());
    put_bytes(f, message);
    return f;
}

// Needs the two headers plus the first four ICMPv6 bytes, EtherType 0x86DD, version 6 and next
// header 58. A frame with an extension header does not count as ICMPv6.
bool is_icmpv6(const Bytes &f) {
    return f.size() >= kIcmp + 4 && f[12] == 0x86 && f[13] == 0xDD && (f[kEth] >> 4) == 6 &&
           f[kEth + 6] == kNextIcmpv6;
}

Mac mac_at(const Bytes &f, std::size_t at) {
    Mac m{};
    std::copy_n(f.begin() + static_cast<long>(at), 6, m.begin());
    return m;
}

} // namespace

Bytes router_advertisement(const Mac &network_mac, const std::vector<Ipv6Prefix> &prefixes) {
    // Type 134, code 0, a zero checksum, current hop limit 64 and zero flags.
    Bytes m{kRouterAdvertisement, 0, 0, 0, 64, 0};
    put_be16(m, 1800);         // router lifetime (s): the host takes fe80::1 as its default router
    put_be32(m, 0);            // reachable time
    put_be32(m, 0);            // retransmission timer
    m.insert(m.end(), {1, 1}); // source link-layer address
    m.insert(m.end(), network_mac.begin(), network_mac.end());
    for (const Ipv6Prefix &p : prefixes) {
        m.insert(m.end(), {3, 4, 64, 0xC0}); // prefix information: /64, on-link, autonomous
        put_be32(m, 86400);                  // valid lifetime
        put_be32(m, 14400);                  // preferred lifetime
        put_be32(m, 0);
        m.insert(m.end(), p.begin(), p.end());
        // Each prefix option is 32 bytes, a length of 4 in 8-byte units. The 8 prefix bytes plus 8
        // zeros fill the 16-byte prefix field.
        m.insert(m.end(), 8, 0);
    }
    // The Ethernet multicast address for ff02::1: 33:33 followed by the address's last four bytes.
    const Mac all_nodes{0x33, 0x33, 0, 0, 0, 1};
    return icmpv6_frame(all_nodes, network_mac, kRouterLinkLocal, kAllNodes, std::move(m));
}

Ipv6Seen observe_ipv6(const Bytes &f) {
    Ipv6Seen seen;
    if (!is_icmpv6(f))
        return seen;
    const std::uint8_t type = f[kIcmp];
    seen.router_solicitation = type == kRouterSolicitation;
    const Ipv6 src = address_at(f, kEth + 8);
    // An unspecified source marks a duplicate-address probe. Its target, at ICMPv6 offset 8, is
    // the address the host is forming; 24 bytes cover the header, the reserved word and that
    // target.
    const bool unspecified = std::all_of(src.begin(), src.end(), [](auto b) { return b == 0; });
    if (type == kNeighborSolicitation && unspecified && f.size() >= kIcmp + 24)
        seen.dad_target = address_at(f, kIcmp + 8);
    return seen;
}

std::vector<Bytes> ipv6_router_replies(const Bytes &f, const Mac &network_mac) {
    if (!is_icmpv6(f))
        return {};
    const std::uint8_t type = f[kIcmp];
    const Ipv6 src = address_at(f, kEth + 8);
    const Ipv6 dst = address_at(f, kEth + 24);
    const Mac host = mac_at(f, 6);
    // Only solicitations for fe80::1 are answered. src[0] != 0 leaves out probes from the
    // unspecified address, which observe_ipv6 reports instead.
    if (type == kNeighborSolicitation && f.size() >= kIcmp + 24 &&
        address_at(f, kIcmp + 8) == kRouterLinkLocal && src[0] != 0) {
        Bytes m{kNeighborAdvertisement, 0, 0, 0, 0xE0, 0, 0, 0}; // router, solicited, override
        m.insert(m.end(), kRouterLinkLocal.begin(), kRouterLinkLocal.end());
        m.insert(m.end(), {2, 1}); // target link-layer address
        m.insert(m.end(), network_mac.begin(), network_mac.end());
        return {icmpv6_frame(host, network_mac, kRouterLinkLocal, src, std::move(m))};
    }
    if (type == kEchoRequest && dst == kRouterLinkLocal) {
        // The length comes from the IPv6 payload length, so Ethernet padding past it is not
        // echoed. A frame shorter than that length, or a message under 8 bytes, gets no reply.
        const std::size_t length = static_cast<std::size_t>((f[kEth + 4] << 8) | f[kEth + 5]);
        if (f.size() < kIcmp + length || length < 8)
            return {};
        Bytes m(f.begin() + static_cast<long>(kIcmp),
                f.begin() + static_cast<long>(kIcmp + length));
        // The reply keeps the identifier, sequence and data, changes the type, and clears the
        // checksum for icmpv6_frame. It goes back to the sender's MAC address and IPv6 address.
        m[0] = kEchoReply;
        m[2] = m[3] = 0;
        return {icmpv6_frame(host, network_mac, kRouterLinkLocal, src, std::move(m))};
    }
    return {};
}

} // namespace modemsim::detail
