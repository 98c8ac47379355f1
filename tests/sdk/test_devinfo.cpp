// Version conversion and the driver file.
#include "devinfo.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace mk;

// Both converters return the number of leading digits read and store a value only for one to four
// digits. "3.7" reads 1 and stores 3; "1234" stores 1234, or 210 when cut to 8 bits; "12345" reads
// 5 and stores nothing; ".5" and "" read 0.
TEST(DevInfoVersions, ComponentConversion) {
    struct row {
        const char *text;
        int consumed;
        uint32_t value32; // 0xFFFFFFFF: not stored
        uint8_t value8;
    };
    const row rows[] = {
        {"3.7", 1, 3, 3},
        {"14.0", 2, 14, 14},
        {"1234", 4, 1234, 1234 % 256},
        {"12345", 5, 0xFFFFFFFF, 0xFF},
        {".5", 0, 0xFFFFFFFF, 0xFF},
        {"", 0, 0xFFFFFFFF, 0xFF},
    };
    for (const row &r : rows) {
        // Sentinels that stay in place when a converter stores nothing.
        uint32_t v32 = 0xFFFFFFFF;
        uint8_t v8 = 0xFF;
        EXPECT_EQ(get_ver_32(r.text, &v32), r.consumed) << r.text;
        EXPECT_EQ(get_ver_8(r.text, &v8), r.consumed) << r.text;
        EXPECT_EQ(v32, r.value32) << r.text;
        EXPECT_EQ(v8, r.value8) << r.text;
    }
    uint8_t sdk[4] = {};
    get_sdk_ver(sdk);
    EXPECT_EQ(sdk[0], 3);
    EXPECT_EQ(sdk[1], 7);
    EXPECT_EQ(sdk[2], 14);
    EXPECT_EQ(sdk[3], 0);
}

// Each output starts at 9, so a 9 in the result means that component was not set from the file.
TEST(DevInfoVersions, DriverVersionFromTheDriverFile) {
    test::isolated_env env;
    const std::string drivers = env.driver_dir + "/drivers";
    std::filesystem::create_directories(drivers);
    struct row {
        const char *contents; // null: no file
        uint32_t expect[4];
    };
    const row rows[] = {
        {"ProductVersion=1.0.12.3\n", {1, 0, 12, 3}},
        {"Other=1\nProductVersion=2.5\n", {2, 5, 9, 9}}, // fields not given keep their value
        {"ProductVersion=1.99999.3.4\n", {1, 9, 9, 9}},  // a component of 5 digits ends it
        {"Nothing here\n", {9, 9, 9, 9}},
        {nullptr, {9, 9, 9, 9}},
    };
    for (const row &r : rows) {
        // The file is deleted before each row so no earlier contents remain, and the null row
        // tests a missing file.
        std::filesystem::remove(drivers + "/brimLNic.sys");
        if (r.contents)
            std::ofstream(drivers + "/brimLNic.sys") << r.contents;
        uint32_t v[4] = {9, 9, 9, 9};
        get_driver_ver(v);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v[i], r.expect[i]) << (r.contents ? r.contents : "(no file)") << " #" << i;
    }
}

// A file read once is remembered; changing it in place (same size) or replacing it by a
// rename is still seen by the next call.
TEST(DevInfoVersions, ChangedDriverFileIsReadAgain) {
    // "ProductVersion=" is 15 characters, so the write at offset 15 turns the leading 1 into 5
    // without changing the size. The rename then swaps in a different file at the same path.
    test::isolated_env env;
    const std::string drivers = env.driver_dir + "/drivers";
    const std::string file = drivers + "/brimLNic.sys";
    std::filesystem::create_directories(drivers);
    // The lambda starts from zeros on every call, so the "6.7" file leaves its last two components
    // at 0.
    auto version = [] {
        uint32_t v[4] = {};
        get_driver_ver(v);
        return std::vector<uint32_t>(v, v + 4);
    };
    std::ofstream(file) << "ProductVersion=1.2.3.4\n";
    EXPECT_EQ(version(), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(version(), (std::vector<uint32_t>{1, 2, 3, 4}));
    {
        std::fstream f(file, std::ios::in | std::ios::out);
        f.seekp(15);
        f << '5';
    }
    EXPECT_EQ(version(), (std::vector<uint32_t>{5, 2, 3, 4}));
    std::ofstream(file + ".new") << "ProductVersion=6.7\n";
    std::filesystem::rename(file + ".new", file);
    EXPECT_EQ(version(), (std::vector<uint32_t>{6, 7, 0, 0}));
}
