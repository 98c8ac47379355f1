// What a simulated modem keeps in its non-volatile memory: the protocol configuration
// records the host reads and writes (attach configuration, APN table, band and search
// parameters, the operator-specific record; the IMEI is the card's second identity), and how
// it answers the vendor-specific user registration. Part of the modem's configuration: a
// write lasts until the modem is unplugged, across resets and host sessions.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace modemsim {

struct ProtocolStore {
    static constexpr std::size_t kApnEntries = 8;
    static constexpr std::size_t kApnEntrySize = 214;
    static constexpr std::size_t kApnNiMax = 64;
    static constexpr std::size_t kPsbSize = 411;
    static constexpr std::size_t kSearchSize = 31;
    // Offsets in an APN entry.
    static constexpr std::size_t kEnabled = 0;
    static constexpr std::size_t kNiLength = 13;
    static constexpr std::size_t kNi = 14;
    static constexpr std::size_t kPdnType = 78;

    using ApnEntry = std::array<std::uint8_t, kApnEntrySize>;

    std::array<std::uint8_t, 4> attach{}; // type 0; byte 1 = 1: the modem attaches by itself
    std::array<std::uint8_t, 4> type1{1, 0, 0, 0};
    std::array<ApnEntry, kApnEntries> apn = default_apn_table();
    std::vector<std::uint8_t> psb = std::vector<std::uint8_t>(kPsbSize, 0);       // type 3
    std::vector<std::uint8_t> search = std::vector<std::uint8_t>(kSearchSize, 0); // type 4
    std::vector<std::uint8_t> type5{0, 0, 0, 0};  // what a get of type 5 answers
    std::vector<std::uint8_t> operator_record{2}; // set type 5, get type 6
    bool refuse_writes = false;                   // every set answered with result 1
    // The indications the host asked for (PS control type 0; the protocol item 4 reads it).
    std::array<std::uint8_t, 3> indication_mask{0xFF, 0xFF, 0x1F};

    // The APN (`ni`) of entry i, and a write of it that enables the entry (an empty APN
    // disables it).
    std::string apn_of(std::size_t i) const {
        const ApnEntry &e = apn[i];
        const std::size_t n = e[kNiLength] < kApnNiMax ? e[kNiLength] : kApnNiMax;
        return std::string(e.begin() + kNi, e.begin() + static_cast<long>(kNi + n));
    }
    void set_apn(std::size_t i, const std::string &text) { write_apn(apn[i], text); }

    static void write_apn(ApnEntry &e, const std::string &text) {
        const std::size_t n = text.size() < kApnNiMax ? text.size() : kApnNiMax;
        std::fill(e.begin() + kNi, e.begin() + static_cast<long>(kNi + kApnNiMax), 0);
        std::copy(text.begin(), text.begin() + static_cast<long>(n), e.begin() + kNi);
        e[kNiLength] = static_cast<std::uint8_t>(n);
        e[kEnabled] = n > 0 ? 1 : 0;
    }
    // Entry 0 holds the network's APN; the others are empty.
    static std::array<ApnEntry, kApnEntries> default_apn_table() {
        std::array<ApnEntry, kApnEntries> t{};
        write_apn(t[0], "internet");
        return t;
    }
};

// The answer to the vendor-specific request with which the host starts the user
// registration (0xB901): its result and the try status, both 0 on success.
struct UserRegistration {
    std::uint16_t result = 0;
    std::uint8_t try_count = 1;
    std::uint8_t try_status = 0;
};

} // namespace modemsim
