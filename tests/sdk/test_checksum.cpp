// The download checksums against outside reference values, the whole-file CRC-32, and the
// simulator's own implementation of the same checksums (which the image store checks with).
#include "checksum.h"
#include "test_env.h"
#ifdef MK_HAVE_SIM
#include "maintenance.h"
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace mk;

namespace {

const uint8_t *bytes(const char *text) {
    return reinterpret_cast<const uint8_t *>(text);
}

TEST(checksum, reference_values) {
    // CRC-32 over the reflected 0xEDB88320 from 0 without final inversion (not zlib's
    // 0x352441C2 / 0xCBF43926), CRC-8 over 0x07 from 0.
    const struct {
        const char *text;
        uint32_t crc32;
        uint8_t crc8;
    } cases[] = {
        {"abc", 0xCA6598D0u, 0x5F},
        {"123456789", 0x2DFD2D88u, 0xF4},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        const size_t n = std::strlen(c.text);
        EXPECT_EQ(crc32_accumulate(0, bytes(c.text), n), c.crc32) << c.text;
        EXPECT_EQ(crc8_accumulate(0, bytes(c.text), n), c.crc8) << c.text;
#ifdef MK_HAVE_SIM
        EXPECT_EQ(modemsim::detail::image_crc32(bytes(c.text), n), c.crc32) << c.text;
        EXPECT_EQ(modemsim::detail::block_crc8(bytes(c.text), n), c.crc8) << c.text;
#endif
    }
}

TEST(checksum, pieces_add_up_and_both_implementations_agree) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(70001);
    for (uint8_t &b : data)
        b = static_cast<uint8_t>(rng());
    const uint32_t whole = crc32_accumulate(0, data.data(), data.size());
    uint32_t pieces = 0;
    for (size_t at = 0; at < data.size(); at += 16384)
        pieces =
            crc32_accumulate(pieces, data.data() + at, std::min<size_t>(16384, data.size() - at));
    EXPECT_EQ(pieces, whole);
#ifdef MK_HAVE_SIM
    EXPECT_EQ(modemsim::detail::image_crc32(data.data(), data.size()), whole);
    EXPECT_EQ(modemsim::detail::block_crc8(data.data(), data.size()),
              crc8_accumulate(0, data.data(), data.size()));
#endif
}

TEST(checksum, whole_file) {
    const std::string dir = test::make_temp_dir("crc");
    const std::string path = dir + "/image.bin";
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);

    uint32_t crc = 1;
    EXPECT_TRUE(total_file_crc32_accumulate(path.c_str(), &crc));
    EXPECT_EQ(crc, crc32_accumulate(0, data.data(), data.size()));
    // Unreadable: missing, a folder, no name. The value is then 0.
    for (const std::string &bad : {dir + "/missing", dir, std::string()}) {
        crc = 1;
        EXPECT_FALSE(total_file_crc32_accumulate(bad.c_str(), &crc)) << bad;
        EXPECT_EQ(crc, 0u) << bad;
    }
}

} // namespace
