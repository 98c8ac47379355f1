/*
 * Builds the CRC-32 and CRC-8 lookup tables at compile time, one entry per byte value, and checks
 * the second entry of each with a static_assert. The accumulators use them to continue a running
 * checksum one byte at a time. The file checksum reads the file in 16 KiB pieces and feeds each
 * piece to the CRC-32 accumulator.
 */
#include "checksum.h"

#include <array>
#include <cstdio>
#include <memory>

namespace mk {
namespace {

constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint8_t, 256> make_crc8_table() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80) ? ((c << 1) ^ 0x07) & 0xFF : (c << 1) & 0xFF;
        table[i] = static_cast<uint8_t>(c);
    }
    return table;
}

constexpr auto kCrc32Table = make_crc32_table();
constexpr auto kCrc8Table = make_crc8_table();

static_assert(kCrc32Table[1] == 0x77073096u, "the standard CRC-32 table");
static_assert(kCrc8Table[1] == 0x07, "CRC-8 over 0x07");

} // namespace

uint32_t crc32_accumulate(uint32_t crc, const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        crc = (crc >> 8) ^ kCrc32Table[(crc ^ bytes[i]) & 0xFF];
    return crc;
}

uint8_t crc8_accumulate(uint8_t crc, const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        crc = kCrc8Table[crc ^ bytes[i]];
    return crc;
}

bool total_file_crc32_accumulate(const char *path, uint32_t *crc) {
    *crc = 0;
    if (!path || !*path)
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path, "rbe"), std::fclose);
    if (!file)
        return false;
    uint8_t buffer[16384];
    uint32_t value = 0;
    size_t n;
    // fread returns 0 both at the end of the file and on an error. ferror below tells the two
    // apart, so a failed read returns false and leaves *crc at 0.
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        value = crc32_accumulate(value, buffer, n);
    if (std::ferror(file.get()))
        return false;
    *crc = value;
    return true;
}

} // namespace mk
