/*
 * Creates a Linux TAP interface through /dev/net/tun, gives it a MAC address, brings it up, and
 * then reads and writes raw Ethernet frames on its non-blocking descriptor. TapLink owns that
 * descriptor from a successful open() until its destructor closes it. network_replies plays the
 * network's side of the link. It looks at one frame from the host and builds at most one answer
 * sent from network_mac: an ARP reply or an ICMP echo reply. It answers only for an address that
 * lies in some PDN's subnet and is not any PDN's own ipv4. free_link_name picks the first "lteN"
 * name that is not in use.
 */
#include "tap.h"

#include "firmware.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace modemsim::detail {
namespace {

// Uses a throwaway datagram socket only as an ioctl handle. It sets the hardware address first,
// then reads the interface flags and writes them back with IFF_UP added. Each strncpy copies at
// most IFNAMSIZ-1 characters into a zeroed ifreq, so the name stays terminated.
bool set_mac_and_up(const std::string &name, const Mac &mac, std::string &error) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(ifr.ifr_hwaddr.sa_data, mac.data(), mac.size());
    bool ok = ::ioctl(s, SIOCSIFHWADDR, &ifr) == 0;
    if (!ok)
        error = std::string("set MAC: ") + std::strerror(errno);
    if (ok) {
        // The request is cleared and the name copied again, because SIOCSIFHWADDR filled the
        // union. Without this, the flag read would carry stale address bytes.
        ifr = ifreq{};
        std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
        ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        // If the flag read failed, ok is already false and the short-circuit skips the write, so
        // garbage flags are never applied.
        ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
        if (!ok)
            error = std::string("set up: ") + std::strerror(errno);
    }
    ::close(s);
    return ok;
}

// Computes the Internet one's-complement checksum. Bytes are summed as big-endian 16-bit words,
// and an odd last byte counts as the high byte of a zero-padded word. Carries are folded back in
// and the result is inverted. For example, bytes {0x45,0x00} give a sum of 0x4500 and a result of
// 0xBAFF. The caller must zero the checksum field before summing.
std::uint16_t checksum(const std::uint8_t *p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<std::uint32_t>((p[i] << 8) | p[i + 1]);
    if (n & 1)
        sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Network byte order (big-endian), unlike the little-endian helpers used for the modem's records.
void put_be16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// A match with any PDN's own ipv4 returns false at once, even when an earlier PDN's subnet already
// contained the address. Otherwise the result is true if the address is in at least one subnet.
bool network_owns(const std::vector<PdnConfig> &pdns, const Ipv4 &addr) {
    bool in_some = false;
    for (const PdnConfig &p : pdns) {
        if (p.ipv4 == addr)
            return false; // the host's own address
        in_some = in_some || in_subnet(p, addr);
    }
    return in_some;
}

Ipv4 ipv4_at(const Bytes &f, std::size_t off) {
    return {f[off], f[off + 1], f[off + 2], f[off + 3]};
}

// Accepts only a 42-byte-or-longer ARP request with Ethernet hardware type 1, protocol 0x0800,
// sizes 6 and 4, and opcode 1. The ARP fields start at offset 14: sender MAC 22, sender IP 28,
// target MAC 32, target IP 38. The EtherType has already been checked by network_replies.
std::vector<Bytes> arp_reply(const Bytes &f, const Mac &net_mac,
                             const std::vector<PdnConfig> &pdns) {
    // Ethernet 14 bytes, ARP 28 bytes for IPv4 over Ethernet.
    if (f.size() < 42 || f[14] != 0 || f[15] != 1 || f[16] != 0x08 || f[17] != 0 || f[18] != 6 ||
        f[19] != 4 || f[20] != 0 || f[21] != 1)
        return {};
    const Ipv4 target = ipv4_at(f, 38);
    if (!network_owns(pdns, target))
        return {};
    Bytes r(42);
    std::memcpy(&r[0], &f[6], 6);          // to the asker
    std::memcpy(&r[6], net_mac.data(), 6); // from the network
    r[12] = 0x08;
    r[13] = 0x06;
    std::memcpy(&r[14], &f[14], 6); // hardware and protocol types and sizes
    r[20] = 0;
    r[21] = 2; // reply
    std::memcpy(&r[22], net_mac.data(), 6);
    std::memcpy(&r[28], &f[38], 4); // the address asked for
    std::memcpy(&r[32], &f[22], 6); // back to the asker's hardware
    std::memcpy(&r[38], &f[28], 4); // and protocol address
    return {r};
}

// Needs IPv4 (version 4) with a header length of at least 20. The total length must cover the
// header plus the 8-byte ICMP header and fit inside the frame, and the protocol must be 1 (ICMP).
// These checks keep every later index within f. For example, IHL nibble 5 gives 20 bytes; total 84
// then puts ICMP at 34 and checksums 64 bytes.
std::vector<Bytes> echo_reply(const Bytes &f, const Mac &net_mac,
                              const std::vector<PdnConfig> &pdns) {
    if (f.size() < 34 || (f[14] >> 4) != 4)
        return {};
    const std::size_t ihl = static_cast<std::size_t>(f[14] & 0x0F) * 4;
    const std::size_t total = static_cast<std::size_t>((f[16] << 8) | f[17]);
    if (ihl < 20 || total < ihl + 8 || 14 + total > f.size() || f[23] != 1)
        return {};
    const std::size_t icmp = 14 + ihl;
    if (f[icmp] != 8 || f[icmp + 1] != 0)
        return {};
    if (!network_owns(pdns, ipv4_at(f, 30)))
        return {};
    // Copies exactly 14+total bytes, so any Ethernet padding after the IP packet is dropped. IP
    // options, the echo identifier, the sequence number and the data are kept as they are.
    Bytes r(f.begin(), f.begin() + static_cast<long>(14 + total));
    std::memcpy(&r[0], &f[6], 6);
    std::memcpy(&r[6], net_mac.data(), 6);
    std::memcpy(&r[26], &f[30], 4); // from the address that was pinged
    std::memcpy(&r[30], &f[26], 4); // to the host
    r[22] = 64;                     // TTL
    r[24] = r[25] = 0;
    // Both checksum fields are zeroed before being recomputed: the IP header over ihl bytes, the
    // ICMP message over total-ihl bytes.
    put_be16(&r[24], checksum(&r[14], ihl));
    r[icmp] = 0; // echo reply
    r[icmp + 2] = r[icmp + 3] = 0;
    put_be16(&r[icmp + 2], checksum(&r[icmp], total - ihl));
    return {r};
}

} // namespace

// The name must be 1 to IFNAMSIZ-1 characters. IFF_TAP carries whole Ethernet frames, and
// IFF_NO_PI drops the packet-info prefix, so read bytes start at the destination MAC. On any later
// failure the descriptor is closed and error is set, by this function or by set_mac_and_up.
std::unique_ptr<TapLink> TapLink::open(const std::string &name, const Mac &mac,
                                       std::string &error) {
    if (name.empty() || name.size() >= IFNAMSIZ) {
        error = "bad link name '" + name + "'";
        return nullptr;
    }
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("/dev/net/tun: ") + std::strerror(errno);
        return nullptr;
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        error = std::string("TUNSETIFF ") + name + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!set_mac_and_up(name, mac, error)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TapLink>(new TapLink(fd, name));
}

TapLink::~TapLink() {
    ::close(fd_);
}

// The descriptor is non-blocking, so a read with nothing waiting fails and returns empty. Read
// errors return empty too, and the two cases can't be told apart.
Bytes TapLink::read_frame() {
    Bytes buf(65536);
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n <= 0)
        return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// True only when one write() took the whole frame.
bool TapLink::write_frame(const Bytes &frame) {
    return ::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// Counts up from lte0 with no upper bound. if_nametoindex returns 0 when no interface has the
// name. For example, if lte0 exists and taken holds "lte1", the result is "lte2".
std::string free_link_name(const std::vector<std::string> &taken) {
    for (int n = 0;; ++n) {
        const std::string name = "lte" + std::to_string(n);
        bool used = ::if_nametoindex(name.c_str()) != 0;
        for (const std::string &t : taken)
            used = used || t == name;
        if (!used)
            return name;
    }
}

std::vector<Bytes> network_replies(const Bytes &frame, const Mac &network_mac,
                                   const std::vector<PdnConfig> &pdns) {
    if (frame.size() < 14)
        return {};
    // Dispatches on the EtherType at bytes 12-13: 0x0806 goes to ARP, 0x0800 to IPv4. Any other
    // type, including a VLAN tag, gets no reply.
    const int type = (frame[12] << 8) | frame[13];
    if (type == 0x0806)
        return arp_reply(frame, network_mac, pdns);
    if (type == 0x0800)
        return echo_reply(frame, network_mac, pdns);
    return {};
}

} // namespace modemsim::detail
