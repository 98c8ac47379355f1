// The network family against the in-process simulator: the exact bytes of every request as the
// modem received them, the credentials masked in the packet dump, and one connection with the
// notifications that follow it.
#include "fake_netsh.h"
#include "log_capture.h"
#include "network_fixture.h"
#include "sdk_session.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

using namespace mk;
using namespace mk::test;
using modemsim::Bytes;
using ::testing::ElementsAre;

namespace {

// Drives the SDK's network request calls against the in-process modem simulator and compares, byte
// for byte, the packet the modem received with one rebuilt here from `packet` and `tlv`. Each test
// starts from `SetUp`: a recording netsh is created, then a session that is initialized, plugs
// `kModem` as device `kDev` and waits until the simulator reports its I/O open; only then are
// requests issued and read back through `received`. The attach tests also check the debug packet
// dump and the netsh lines the plain attach produces. `network_session_test` adds a callback
// recorder and a polling wait, so a whole attach, ready, configure, detach and release sequence
// can be followed through the notifications the receive thread delivers.
constexpr const char *kModem = "021122_334455";
constexpr int kDev = 1;

class network_request_test : public ::testing::Test {
  protected:
    // A non-empty `unusable()` text skips the test with that reason. The later asserts require
    // device number 1, because every request below addresses `kDev`, and an open I/O path, so that
    // requests have a modem to reach.
    void SetUp() override {
        netsh = std::make_unique<fake_netsh>();
        s = std::make_unique<sdk_session>();
        if (!s->unusable().empty())
            GTEST_SKIP() << s->unusable();
        s->initialize();
        ASSERT_EQ(s->plug_and_wait(kModem), kDev);
        ASSERT_TRUE(s->sim().wait_io_open(kModem, true, milliseconds(2000)));
    }
    void TearDown() override { s.reset(); }

    // The packet the modem received for this request code (header and payload).
    Bytes received(uint16_t code) {
        // Waits up to three seconds for the first packet with this code. On timeout it returns
        // empty bytes, so a missing request fails the comparison with the expected packet instead
        // of dereferencing an empty optional.
        auto p = s->sim().wait_for_request(kModem, code, milliseconds(3000));
        return p ? *p : Bytes{};
    }
    // Header {code, length} then the payload.
    static Bytes packet(uint16_t code, Bytes payload) {
        // The code and the payload length are each written low byte first. For example,
        // `packet(0x3101, {0})` is 01 31 01 00 00, the five bytes the plain attach test expects.
        Bytes b = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                   static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }
    // One type byte, one length byte, then the value. An empty value still yields the two-byte
    // element, which is how blank credentials appear in the expected packets.
    static void tlv(Bytes &b, uint8_t type, Bytes value) {
        b.push_back(type);
        b.push_back(static_cast<uint8_t>(value.size()));
        b.insert(b.end(), value.begin(), value.end());
    }
    // The bytes of the text without its terminating NUL, as the requests carry strings.
    static Bytes text(const char *t) { return Bytes(t, t + std::strlen(t)); }

    std::unique_ptr<fake_netsh> netsh;
    std::unique_ptr<sdk_session> s;
};

// A zeroed record leaves `with_pdn` at 0, so the payload is that single flag byte. This attach is
// also expected to issue exactly one netsh command removing every gateway of the modem's link.
TEST_F(network_request_test, attach_without_pdn_is_five_bytes_after_the_gateway_removal) {
    ATTACH_REQ_INFO req{};
    ASSERT_EQ(LAPI_AttachRequest(s->api(), kDev, &req), LAPI_OK);
    EXPECT_EQ(received(0x3101), (Bytes{0x01, 0x31, 0x01, 0x00, 0x00}));
    const std::string link = s->sim().link_of(kModem);
    EXPECT_THAT(netsh->lines(), ElementsAre(fake_netsh::canonical("interface ip del addr \"" +
                                                                  link + "\" gateway=all")));
}

// The TLVs are not sent in the order the record's fields are set: credentials 02 and 03 come
// first, then APN 04, option 1E, PDN type 05 and option 01 last. Debug logging is captured so the
// packet dump can be checked.
TEST_F(network_request_test, attach_with_pdn_sends_its_tlvs_in_order_and_masks_credentials) {
    log_capture log(LAPI_LOG_DEBUG);
    ATTACH_REQ_INFO req{};
    req.with_pdn = 1;
    std::strcpy(req.apn, "internet");
    req.pdn_type = 2;
    req.option_01 = 0x11;
    std::strcpy(req.credential_02, "ab");
    std::strcpy(req.credential_03, "cd");
    req.option_1e = 0x1E;
    ASSERT_EQ(LAPI_AttachRequest(s->api(), kDev, &req), LAPI_OK);
    // The leading 1 is the `with_pdn` flag that precedes the TLVs.
    Bytes p = {1};
    tlv(p, 0x02, text("ab"));
    tlv(p, 0x03, text("cd"));
    tlv(p, 0x04, text("internet"));
    tlv(p, 0x1E, {0x1E});
    tlv(p, 0x05, {2});
    tlv(p, 0x01, {0x11});
    EXPECT_EQ(received(0x3101), packet(0x3101, p));
    // In the dump, the flag and each credential's type and length stay visible, but both value
    // bytes of each credential are starred out. The APN value that follows is printed in clear.
    EXPECT_TRUE(log.contains("01 02 02 ** ** 03 02 ** ** 04 08 69"));
    // The unmasked bytes of "ab" after type 02 and length 02 must never appear in the log.
    EXPECT_FALSE(log.contains("02 02 61 62"));
}

// The extended attach (code 0x3165) writes each of its two groups as the same eight TLVs in a
// fixed order: 01, 20, 04, 05, 02, 03, 1E and 21.
TEST_F(network_request_test, extended_attach_sends_both_groups) {
    ATTACH_EXT_REQ_INFO req{};
    req.with_pdn = 1;
    for (int g = 0; g < 2; ++g) {
        req.group[g].option_01 = static_cast<uint8_t>(0x10 + g);
        req.group[g].option_20 = static_cast<uint8_t>(0x20 + g);
        std::snprintf(req.group[g].apn, sizeof req.group[g].apn, "apn%d", g);
        req.group[g].pdn_type = static_cast<uint8_t>(g);
        req.group[g].option_1e = 0x1E;
        // Only byte 8 of the block is set, so the expected element checks the full nine-byte
        // block, leading zeros included.
        req.group[g].option_block_21[8] = static_cast<uint8_t>(0x90 + g);
    }
    std::strcpy(req.group[1].credential_02, "u");
    ASSERT_EQ(LAPI_AttachRequestEXT(s->api(), kDev, &req), LAPI_OK);
    Bytes p = {1};
    for (int g = 0; g < 2; ++g) {
        tlv(p, 0x01, {static_cast<uint8_t>(0x10 + g)});
        tlv(p, 0x20, {static_cast<uint8_t>(0x20 + g)});
        tlv(p, 0x04, text(g == 0 ? "apn0" : "apn1"));
        tlv(p, 0x05, {static_cast<uint8_t>(g)});
        // Group 0 has no credential, yet its 02 element is still sent with length 0. The same
        // holds for 03 in both groups.
        tlv(p, 0x02, g == 0 ? Bytes{} : text("u"));
        tlv(p, 0x03, {});
        tlv(p, 0x1E, {0x1E});
        tlv(p, 0x21, {0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(0x90 + g)});
    }
    EXPECT_EQ(received(0x3165), packet(0x3165, p));
    // The extended attach must leave netsh untouched, unlike the plain attach.
    EXPECT_TRUE(netsh->lines().empty()) << "only the plain attach removes gateways";

    // With the flag cleared, the filled-in groups are ignored and the payload shrinks to the
    // single 0 byte.
    req.with_pdn = 0;
    ASSERT_EQ(LAPI_AttachRequestEXT(s->api(), kDev, &req), LAPI_OK);
    EXPECT_EQ(received(0x3165), packet(0x3165, {0}));
}

// A PDN connect payload starts with `first_byte` and the `with_settings` flag. Without settings,
// only the APN element follows, even though the other fields are filled.
TEST_F(network_request_test, pdn_connect_requests_with_and_without_settings) {
    PDN_CONN_REQ_INFO req{};
    req.first_byte = 7;
    std::strcpy(req.apn, "ims");
    req.pdn_type = 1;
    req.option_01 = 0x11;
    std::strcpy(req.credential_02, "user");
    req.option_1e = 0x1E;
    ASSERT_EQ(LAPI_PDNConnRequest(s->api(), kDev, &req), LAPI_OK);
    Bytes p = {7, 0};
    tlv(p, 0x04, text("ims"));
    // Here 07 00 is `first_byte` and `with_settings` = 0, followed by just the "ims" APN element.
    EXPECT_EQ(received(0x3105), packet(0x3105, p));

    // With settings, the order becomes APN 04, credentials 02 and 03 (03 empty), type 05, option
    // 1E and option 01.
    req.with_settings = 1;
    ASSERT_EQ(LAPI_PDNConnRequest(s->api(), kDev, &req), LAPI_OK);
    p = {7, 1};
    tlv(p, 0x04, text("ims"));
    tlv(p, 0x02, text("user"));
    tlv(p, 0x03, {});
    tlv(p, 0x05, {1});
    tlv(p, 0x1E, {0x1E});
    tlv(p, 0x01, {0x11});
    EXPECT_EQ(received(0x3105), packet(0x3105, p));

    // The extended connect (code 0x3167) adds 20 after the APN and the nine-byte 21 block at the
    // end. Option 01 still comes after 1E.
    PDN_CONN_EXT_REQ_INFO ext{};
    ext.first_byte = 3;
    ext.with_settings = 1;
    std::strcpy(ext.apn, "ims");
    ext.option_01 = 1;
    ext.option_20 = 2;
    ext.pdn_type = 2;
    std::strcpy(ext.credential_03, "pw");
    ext.option_1e = 4;
    ext.option_block_21[0] = 0x21;
    ASSERT_EQ(LAPI_PDNConnRequestEXT(s->api(), kDev, &ext), LAPI_OK);
    p = {3, 1};
    tlv(p, 0x04, text("ims"));
    tlv(p, 0x20, {2});
    tlv(p, 0x02, {});
    tlv(p, 0x03, text("pw"));
    tlv(p, 0x05, {2});
    tlv(p, 0x1E, {4});
    tlv(p, 0x01, {1});
    tlv(p, 0x21, {0x21, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(received(0x3167), packet(0x3167, p));
}

// The mode byte is followed by three bytes packing two three-digit groups as nibbles. Tracing
// {0,0,1} and {0,1,F}: (0<<4|0)=00, (F<<4|1)=F1, (1<<4|0)=10.
TEST_F(network_request_test, plmn_search_encodes_the_identity) {
    PLMN_SEARCH_REQ_INFO req{1, {0, 0, 1}, {0, 1, 0xF}};
    ASSERT_EQ(LAPI_PLMNSearchRequest(s->api(), kDev, &req), LAPI_OK);
    EXPECT_EQ(received(0x3109), packet(0x3109, {1, 0x00, 0xF1, 0x10}));
    // With mode 0 the identity is replaced by FF FF FF, whatever digits the record holds.
    PLMN_SEARCH_REQ_INFO automatic{0, {4, 5, 0}, {0, 8, 0xF}};
    ASSERT_EQ(LAPI_PLMNSearchRequest(s->api(), kDev, &automatic), LAPI_OK);
    EXPECT_EQ(received(0x3109), packet(0x3109, {0, 0xFF, 0xFF, 0xFF}));
}

// Request values are sent low byte first at their own width. Detach and suspend take four bytes
// (0x04030201 becomes 01 02 03 04), the offline extension two, and PLMN search stop and resume
// one.
TEST_F(network_request_test, fixed_value_and_empty_requests) {
    ASSERT_EQ(LAPI_DetachRequest(s->api(), kDev, 0x04030201), LAPI_OK);
    EXPECT_EQ(received(0x3103), packet(0x3103, {1, 2, 3, 4}));
    ASSERT_EQ(LAPI_SuspendRequest(s->api(), kDev, 0x0A0B0C0D), LAPI_OK);
    EXPECT_EQ(received(0x3113), packet(0x3113, {0x0D, 0x0C, 0x0B, 0x0A}));
    ASSERT_EQ(LAPI_OfflineRequestExtension(s->api(), kDev, 0x0102), LAPI_OK);
    EXPECT_EQ(received(0x3169), packet(0x3169, {2, 1}));
    ASSERT_EQ(LAPI_PLMNSearchStopRequest(s->api(), kDev, 9), LAPI_OK);
    EXPECT_EQ(received(0x3127), packet(0x3127, {9}));
    ASSERT_EQ(LAPI_ResumeRequest(s->api(), kDev, 3), LAPI_OK);
    EXPECT_EQ(received(0x314A), packet(0x314A, {3}));

    PDN_DISCONN_REQ_INFO disc{};
    disc.value = 6;
    disc.data_len = 2;
    disc.data[0] = 0xAA;
    disc.data[1] = 0xBB;
    ASSERT_EQ(LAPI_PDNDisconnRequest(s->api(), kDev, &disc), LAPI_OK);
    // For the disconnect, the value, a zero byte and a fixed byte come before the data length and
    // the `data_len` data bytes.
    EXPECT_EQ(received(0x3107), packet(0x3107, {6, 0, 0x57, 2, 0xAA, 0xBB}));

    // These requests carry no payload, so each must arrive as a bare four-byte header with length
    // 0.
    struct {
        int (*send)(LAPI_HANDLE, int);
        uint16_t code;
    } empties[] = {
        {LAPI_PLMNListRequest, 0x310B},          {LAPI_PLMNListAbortRequest, 0x310E},
        {LAPI_QuerySelectedPLMNRequest, 0x310F}, {LAPI_OnlineRequest, 0x3121},
        {LAPI_OfflineRequest, 0x3123},           {LAPI_PSInitRequest, 0x312E},
        {LAPI_ServiceRequest, 0x314C},
    };
    for (const auto &e : empties) {
        // The code is streamed into each failure so the message names the request that broke.
        ASSERT_EQ(e.send(s->api(), kDev), LAPI_OK) << e.code;
        EXPECT_EQ(received(e.code), packet(e.code, {})) << e.code;
    }
}

// The band record is zeroed with memset because it is value-filled piecemeal below, and unset
// fields must go out as zeros.
TEST_F(network_request_test, band_search_elements_and_limits) {
    auto req = std::make_unique<PLMN_SEARCH_WITH_BAND_REQ_INFO>();
    std::memset(req.get(), 0, sizeof *req);
    req->value = 1;
    req->value2[0] = 2;
    req->value2[1] = 3;
    req->band_count = 2;
    req->bands[0] = {3, 2, {1850, 1851}};
    req->bands[1] = {7, 0, {}};
    ASSERT_EQ(LAPI_PLMNSearchWithBandRequest(s->api(), kDev, req.get()), LAPI_OK);
    // The fixed part is `value` as four bytes, `value2[0]`, `value2[1]` and `band_count` as two
    // bytes each. Each band element is 0x15, a two-byte length of 4 + 2·count, band, count and
    // values. Band 3 gives 15 08 00 03 00 02 00 3A 07 3B 07; band 7 gives 15 04 00 07 00 00 00.
    EXPECT_EQ(received(0x3125), packet(0x3125, {1,    0, 0, 0, 2, 0, 3, 0,    2, 0,       //
                                                0x15, 8, 0, 3, 0, 2, 0, 0x3A, 7, 0x3B, 7, //
                                                0x15, 4, 0, 7, 0, 0, 0}));

    // 4 + 10 + 5 * (7 + 2 * 200) bytes would not fit one request; neither would a value
    // count beyond the record.
    req->band_count = 5;
    // 14 + 5 × (7 + 400) = 2049 bytes, one over the 2048-byte packet limit, so the call fails
    // without sending.
    for (int i = 0; i < 5; ++i)
        req->bands[i].count = 200;
    EXPECT_EQ(LAPI_PLMNSearchWithBandRequest(s->api(), kDev, req.get()), LAPI_FAIL);
    req->band_count = 1;
    // A single band with 201 values is refused even though its packet would fit.
    req->bands[0].count = 201;
    EXPECT_EQ(LAPI_PLMNSearchWithBandRequest(s->api(), kDev, req.get()), LAPI_FAIL);
    // Neither refused call may have reached the modem. A short wait is enough to see that nothing
    // arrived.
    EXPECT_FALSE(s->sim().wait_for_request(kModem, 0x3125, milliseconds(300)));
}

// A band list longer than the plain record, in a record allocated for it, is sent whole as
// long as its packet fits 2048 bytes: 14 bytes, then 7 per band and 2 per value.
TEST_F(network_request_test, band_lists_beyond_the_plain_record_are_sent_while_they_fit) {
    struct row {
        int bands;
        int values_on_first; // values of band 0; the others carry none
        bool sent;
    };
    const row rows[] = {
        {9, 3, true},    // one more than the plain record holds
        {290, 2, true},  // 14 + 290 * 7 + 4 = 2048
        {290, 3, false}, // 2050
        {291, 0, false}, // 2051
    };
    for (const row &r : rows) {
        // A zero-filled buffer sized for `r.bands` bands stands in for the record. Every field not
        // set below stays 0.
        std::vector<uint8_t> storage(LAPI_BAND_REQ_SIZE(r.bands));
        auto *req = reinterpret_cast<PLMN_SEARCH_WITH_BAND_REQ_INFO *>(storage.data());
        req->band_count = static_cast<uint16_t>(r.bands);
        for (int i = 0; i < r.bands; ++i) {
            BAND_INFO b{};
            b.band = static_cast<uint16_t>(i + 1);
            b.count = static_cast<uint16_t>(i == 0 ? r.values_on_first : 0);
            for (int v = 0; v < b.count; ++v)
                b.values[v] = static_cast<uint16_t>(100 + v);
            // Band i goes at offset `LAPI_BAND_REQ_SIZE(i)`, where a record of i bands ends, so
            // the bands lie contiguously past the fixed part even beyond the plain record's array.
            std::memcpy(storage.data() + LAPI_BAND_REQ_SIZE(i), &b, sizeof b);
        }
        const int result = LAPI_PLMNSearchWithBandRequest(s->api(), kDev, req);
        EXPECT_EQ(result, r.sent ? LAPI_OK : LAPI_FAIL) << r.bands << " bands";
        const auto got =
            s->sim().wait_for_request(kModem, 0x3125, milliseconds(r.sent ? 2000 : 200));
        ASSERT_EQ(got.has_value(), r.sent) << r.bands << " bands";
        if (!got)
            continue;
        // Fourteen header and fixed bytes, seven per band and two per value. For 290 bands with 2
        // values: 14 + 2030 + 4 = 2048.
        const size_t expected = 14 + 7 * static_cast<size_t>(r.bands) + 2 * r.values_on_first;
        ASSERT_EQ(got->size(), expected);
        // The band count sits at offset 12, after the four-byte header, the four-byte value and
        // the two two-byte `value2` entries.
        EXPECT_EQ(simtest::u16_at(*got, 12), r.bands);
        // The last band element: type, length 4, band number, no values.
        const size_t last = expected - 7;
        EXPECT_EQ((*got)[last], 0x15);
        // The band number follows the type byte and the two-byte length. Bands are numbered from
        // 1, so the last one equals the count.
        EXPECT_EQ(simtest::u16_at(*got, last + 3), r.bands);
    }
}

// Unknown device 9, null records and a disconnect `data_len` of 65 must all fail before any byte
// or netsh command is produced. The 200 ms sleep gives a stray request time to show up in the
// simulator's list.
TEST_F(network_request_test, unknown_devices_and_missing_records_send_nothing) {
    ATTACH_REQ_INFO req{};
    EXPECT_EQ(LAPI_AttachRequest(s->api(), 9, &req), LAPI_FAIL);
    EXPECT_EQ(LAPI_OnlineRequest(s->api(), 9), LAPI_FAIL);
    EXPECT_EQ(LAPI_AttachRequest(s->api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_PDNConnRequest(s->api(), kDev, nullptr), LAPI_FAIL);
    PDN_DISCONN_REQ_INFO disc{};
    disc.data_len = 65;
    EXPECT_EQ(LAPI_PDNDisconnRequest(s->api(), kDev, &disc), LAPI_FAIL);
    EXPECT_TRUE(netsh->lines().empty());
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(s->sim().requests(kModem).empty());
}

// ---- A connection, with the real receive thread ----

class network_session_test : public network_request_test {
  protected:
    // Polls every 10 ms for up to five seconds. The final recount means a callback that lands just
    // at the deadline still counts.
    bool wait_for(int id, int count) {
        const auto deadline = steady::now() + milliseconds(5000);
        while (cb.count(id) < count && steady::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        return cb.count(id) >= count;
    }
    cb_recorder cb;
};

// The registered sizes are the record sizes each notification is expected to copy to the recorder.
TEST_F(network_session_test, attach_ready_connection_info_apply_detach_release) {
    cb.listen(s->api(), LAPI_CB_ATTACH, sizeof(ATTACH_RSP_INFO));
    cb.listen(s->api(), LAPI_CB_DETACH, LAPI_RAW_RESPONSE_MIN);
    cb.listen(s->api(), LAPI_CB_INTERFACE_READY, sizeof(NicInfo));
    cb.listen(s->api(), LAPI_CB_INTERFACE_RELEASE, sizeof(NicInfo));

    ATTACH_REQ_INFO req{};
    ASSERT_EQ(LAPI_AttachRequest(s->api(), kDev, &req), LAPI_OK);
    ASSERT_TRUE(wait_for(LAPI_CB_INTERFACE_READY, 1));
    // The attach response is delivered before the ready notification for the same PDN.
    EXPECT_EQ(cb.order(), (std::vector<int>{LAPI_CB_ATTACH, LAPI_CB_INTERFACE_READY}))
        << "the response first, then the table made the PDN ready";
    const NicInfo ready = cb.last<NicInfo>(LAPI_CB_INTERFACE_READY);
    // The address, gateway and bearer 5 are what the simulator's default attach supplies.
    const uint8_t addr[4] = {192, 168, 7, 9}, gw[4] = {192, 168, 7, 246};
    EXPECT_EQ(std::memcmp(ready.v4address, addr, 4), 0);
    EXPECT_EQ(std::memcmp(ready.v4gateway, gw, 4), 0);
    EXPECT_EQ(+ready.default_eps_id, 5);

    LAPI_CONNECTION_INFO info{};
    ASSERT_EQ(LAPI_GetConnectionInfo(s->api(), kDev, &info), LAPI_OK);
    // A zeroed count on input comes back as the one live connection.
    ASSERT_EQ(info.count, 1u);
    EXPECT_EQ(+info.nic[0].default_eps_id, 5);
    // With 4 set by the caller, the count must come back as 4.
    info.count = 4;
    ASSERT_EQ(LAPI_GetConnectionInfo(s->api(), kDev, &info), LAPI_OK);
    EXPECT_EQ(info.count, 4u) << "never written past the fourth record";

    netsh->clear();
    NicInfo apply = ready;
    // A count of 1 with the ready record is applied as one static-address netsh command on the
    // modem's link.
    ASSERT_EQ(LAPI_ConfigureNetworkInterface(s->api(), kDev, &apply, 1), LAPI_OK);
    const std::string link = s->sim().link_of(kModem);
    EXPECT_THAT(netsh->lines(),
                ElementsAre(fake_netsh::canonical("interface ip set addr \"" + link +
                                                  "\" static 192.168.7.9 255.255.255.0 "
                                                  "192.168.7.246 1")));
    EXPECT_EQ(LAPI_ConfigureNetworkInterface(s->api(), kDev, nullptr, 1), LAPI_FAIL);
    // A null record or a count of 2 for a single record is refused.
    EXPECT_EQ(LAPI_ConfigureNetworkInterface(s->api(), kDev, &apply, 2), LAPI_FAIL);

    ASSERT_EQ(LAPI_DetachRequest(s->api(), kDev, 0), LAPI_OK);
    // The detach ends in one release notification carrying the all-PDN key, after which no
    // connection remains.
    ASSERT_TRUE(wait_for(LAPI_CB_INTERFACE_RELEASE, 1));
    EXPECT_EQ(+cb.last<NicInfo>(LAPI_CB_INTERFACE_RELEASE).default_eps_id, NIC_KEY_ALL_PDN);
    info.count = 0;
    ASSERT_EQ(LAPI_GetConnectionInfo(s->api(), kDev, &info), LAPI_OK);
    EXPECT_EQ(info.count, 0u);
}

TEST_F(network_session_test, rejected_attach_reaches_the_application_but_no_slot) {
    // The simulator is configured so the attach response reports a rejection.
    s->sim().configure(kModem, [](modemsim::ModemConfig &m) {
        m.attach.result1 = 1;
        m.attach.result2 = 7;
    });
    cb.listen(s->api(), LAPI_CB_ATTACH, sizeof(ATTACH_RSP_INFO));
    cb.listen(s->api(), LAPI_CB_INTERFACE_READY, sizeof(NicInfo));
    ATTACH_REQ_INFO req{};
    ASSERT_EQ(LAPI_AttachRequest(s->api(), kDev, &req), LAPI_OK);
    ASSERT_TRUE(wait_for(LAPI_CB_ATTACH, 1));
    EXPECT_EQ(+cb.last<ATTACH_RSP_INFO>(LAPI_CB_ATTACH).register_result2, 7);
    // Waits 200 ms after the response to confirm that no ready notification follows the rejection.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_READY), 0);
    LAPI_CONNECTION_INFO info{};
    ASSERT_EQ(LAPI_GetConnectionInfo(s->api(), kDev, &info), LAPI_OK);
    EXPECT_EQ(info.count, 0u);
}

} // namespace
