// The checksums of firmware downloads: the data checksum (CRC-32 over the reflected polynomial
// 0xEDB88320, started at 0 and never inverted, so it is not the zlib CRC-32) and the block
// check byte (CRC-8, polynomial 0x07, started at 0, no reflection, no final XOR).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mk {

// Continues the CRC-32 `crc` over `count` bytes. Start with 0.
uint32_t crc32_accumulate(uint32_t crc, const uint8_t *bytes, size_t count);
// Continues the CRC-8 `crc` over `count` bytes. Start with 0.
uint8_t crc8_accumulate(uint8_t crc, const uint8_t *bytes, size_t count);

// The CRC-32 of the whole file at `path`, read in pieces. False when it cannot be opened or
// read to its end (*crc is then 0).
bool total_file_crc32_accumulate(const char *path, uint32_t *crc);

} // namespace mk
