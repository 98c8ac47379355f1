// The exported time and address helpers.
#include "log_capture.h"
#include "modemkit.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <regex>
#include <string>

namespace {

using Addr = std::array<uint8_t, 4>;

std::string dotted(const uint8_t *a) {
    char buf[16];
    ipv4_ntoa(buf, a, 0);
    return buf;
}

TEST(Helpers, GatewayAndMaskByAddressClass) {
    struct Case {
        Addr address;
        int result;
        const char *mask;
        const char *gateway;
    } cases[] = {
        {{10, 20, 30, 40}, 0, "255.0.0.0", "10.0.0.215"},
        {{192, 168, 1, 7}, 0, "255.255.255.0", "192.168.1.248"},
        {{192, 168, 7, 9}, 0, "255.255.255.0", "192.168.7.246"},
        {{172, 16, 5, 0}, 0, "255.255.0.0", "172.16.0.255"},
        {{127, 0, 0, 1}, 0, "255.0.0.0", "127.0.0.254"},
        {{223, 1, 1, 255}, 0, "255.255.255.0", "223.1.1.0"},
    };
    for (const Case &c : cases) {
        uint8_t gw[4] = {}, mask[4] = {};
        EXPECT_EQ(c.result, ipv4_gateway_and_mask(c.address.data(), gw, mask));
        EXPECT_EQ(c.mask, dotted(mask)) << dotted(c.address.data());
        EXPECT_EQ(c.gateway, dotted(gw)) << dotted(c.address.data());
    }
}

// First bytes 224 and 255 are refused with -1; only the first address's log line is checked.
TEST(Helpers, GatewayAndMaskRejectsClassDAndE) {
    mk::test::isolated_env env;
    mk::test::log_capture log;
    for (Addr a : {Addr{224, 1, 2, 3}, Addr{255, 255, 255, 255}}) {
        uint8_t gw[4] = {}, mask[4] = {};
        EXPECT_EQ(-1, ipv4_gateway_and_mask(a.data(), gw, mask));
    }
    EXPECT_TRUE(
        log.contains("MODEMKIT [ipv4_gateway_and_mask    ] Invalid IP address 224.1.2.3\n"));
}

TEST(Helpers, Ipv4Text) {
    const uint8_t a[4] = {10, 0, 12, 255};
    char buf[16];
    EXPECT_EQ(0, ipv4_ntoa(buf, a, 0));
    EXPECT_STREQ("10.0.12.255", buf);
    // With 1, every byte is right-aligned in three columns, so 0 becomes "  0".
    EXPECT_EQ(0, ipv4_ntoa(buf, a, 1));
    EXPECT_STREQ(" 10.  0. 12.255", buf);
}

// count selects 16 or 8 bytes, and every group prints as four hex digits. With compress 1, the
// texts below fix where "::" stands in for zero groups.
TEST(Helpers, Ipv6Text) {
    struct Case {
        std::array<uint8_t, 16> bytes;
        int count;
        int compress;
        int result;
        const char *text;
    } cases[] = {
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 16, 1, 0, "fe80::0001"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         16,
         0,
         0,
         "fe80:0000:0000:0000:0000:0000:0000:0001"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         16,
         1,
         0,
         "2001:0db8::0001::0000"},
        {{0, 0, 0, 0, 0x12, 0x34, 0, 0}, 8, 1, 0, "0000::1234:0000"},
        {{0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}, 8, 0, 0, "0211:22ff:fe33:4455"},
    };
    for (const Case &c : cases) {
        char buf[40];
        EXPECT_EQ(c.result, ipv6_ntoa(buf, c.bytes.data(), c.count, c.compress));
        EXPECT_STREQ(c.text, buf);
    }
    char buf[40];
    const uint8_t any[16] = {};
    // A count of 4, and a count of 15 even with compression, both give -1.
    EXPECT_EQ(-1, ipv6_ntoa(buf, any, 4, 0));
    EXPECT_EQ(-1, ipv6_ntoa(buf, any, 15, 1));
}

TEST(Helpers, AddressValidity) {
    struct Case {
        Addr a;
        int valid;
    } cases[] = {{{0, 1, 2, 3}, 0},     {{127, 0, 0, 1}, 0},       {{127, 1, 0, 1}, 1},
                 {{169, 254, 1, 1}, 0}, {{224, 0, 0, 5}, 0},       {{224, 0, 1, 5}, 1},
                 {{240, 0, 0, 1}, 0},   {{255, 255, 255, 255}, 0}, {{10, 0, 0, 2}, 1},
                 {{192, 168, 7, 9}, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(c.valid, ipv4_address_valid(c.a.data())) << dotted(c.a.data());
    // Each IPv6 address differs from zero only in its first two bytes.
    const uint8_t v6_zero[16] = {0, 1};
    const uint8_t v6_set[16] = {0x20, 0x01};
    EXPECT_EQ(0, ipv6_address_valid(v6_zero));
    EXPECT_EQ(1, ipv6_address_valid(v6_set));
}

TEST(Helpers, TimeHelpers) {
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    const uint32_t sdk = get_time_sec();
    // time() is read first, so the SDK's second is never earlier and at most one later across a
    // tick.
    EXPECT_LE(now, sdk);
    EXPECT_LE(sdk - now, 1u);
    char buf[64];
    const int n = get_time_string(buf, sizeof buf);
    // 25 characters: two brackets, a 10-character date, a space, and "HH:MM:SS:mmm" of 12.
    EXPECT_EQ(25, n);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\])")))
        << buf;
}

} // namespace
