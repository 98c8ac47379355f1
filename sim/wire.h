// Little-endian byte building and reading for records and HCI packets.
#pragma once

#include "modemsim.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace modemsim::detail {

inline void put_u8(Bytes &b, std::uint8_t v) {
    b.push_back(v);
}
// Low byte first: 0x1234 is pushed as 34 12.
inline void put_u16(Bytes &b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Little-endian, low byte first: 0x01020304 is pushed as 04 03 02 01.
inline void put_u32(Bytes &b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
template <std::size_t N> void put_array(Bytes &b, const std::array<std::uint8_t, N> &a) {
    b.insert(b.end(), a.begin(), a.end());
}
inline void put_bytes(Bytes &b, const Bytes &v) {
    b.insert(b.end(), v.begin(), v.end());
}

// TLV {type, length, value}; values longer than 255 bytes are cut.
inline void put_tlv(Bytes &b, std::uint8_t type, const std::uint8_t *v, std::size_t n) {
    // The length is one byte, so a longer value is cut to its first 255 bytes and its length is
    // written as 255.
    if (n > 255)
        n = 255;
    b.push_back(type);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), v, v + n);
}
inline void put_tlv(Bytes &b, std::uint8_t type, const Bytes &v) {
    put_tlv(b, type, v.data(), v.size());
}
inline void put_tlv_u32(Bytes &b, std::uint8_t type, std::uint32_t v) {
    Bytes x;
    put_u32(x, v);
    put_tlv(b, type, x);
}
inline void put_tlv_str(Bytes &b, std::uint8_t type, const std::string &s, std::size_t max) {
    // Takes at most max characters, and put_tlv's 255 cap still applies after that.
    const std::size_t n = s.size() < max ? s.size() : max;
    put_tlv(b, type, reinterpret_cast<const std::uint8_t *>(s.data()), n);
}

// Reads two bytes, low first; the caller must ensure both exist.
inline std::uint16_t get_u16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_u32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// An HCI packet: code, payload length, payload.
inline Bytes hci_packet(std::uint16_t code, const Bytes &payload) {
    // Code and payload length, each a little-endian u16, followed by the payload.
    Bytes b;
    b.reserve(4 + payload.size());
    put_u16(b, code);
    put_u16(b, static_cast<std::uint16_t>(payload.size()));
    put_bytes(b, payload);
    return b;
}

// A driver record: 32-bit op, then the body.
inline Bytes record(std::uint32_t op, const Bytes &body) {
    // The op is four little-endian bytes. No length is written; the body follows directly.
    Bytes b;
    put_u32(b, op);
    put_bytes(b, body);
    return b;
}

} // namespace modemsim::detail
