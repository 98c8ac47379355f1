// Vendor-specific messages: the request carries the caller's bytes unchanged (the modem sees
// exactly them), and the modem's information and indications reach callbacks 94 and 95 as
// {payload length, payload}; without a callback each logs its own line.
#include "sim_request_fixture.h"

using namespace mk;
using namespace mk::test;

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint16_t kRequest = 0x3900;

// The caller's record: a 32-bit length, then the bytes.
bytes record(const bytes &payload, uint32_t declared) {
    bytes r(4);
    std::memcpy(r.data(), &declared, 4);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

class vendor_request_test : public sim_request_test {};

TEST_F(vendor_request_test, the_modem_receives_exactly_the_callers_bytes) {
    const bytes three = {'a', 'b', 'c'};
    ASSERT_EQ(LAPI_VendorSpecificHCI(api(), kDev, record(three, 3).data()), LAPI_OK);
    EXPECT_EQ(received(kRequest), packet(kRequest, three));
    // The user registration's start: a length of 4 and four zero bytes.
    const bytes start = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(LAPI_VendorSpecificHCI(api(), kDev, start.data()), LAPI_OK);
    EXPECT_EQ(received(kRequest), packet(kRequest, {0, 0, 0, 0}));
    ASSERT_EQ(LAPI_VendorSpecificHCI(api(), kDev, record({}, 0).data()), LAPI_OK);
    EXPECT_EQ(received(kRequest), packet(kRequest, {}));
}

TEST_F(vendor_request_test, refused_without_a_record_a_device_or_room_in_a_packet) {
    EXPECT_EQ(LAPI_VendorSpecificHCI(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_VendorSpecificHCI(api(), 9, record({1}, 1).data()), LAPI_FAIL);
    const bytes big(70000, 0x5A);
    EXPECT_EQ(LAPI_VendorSpecificHCI(api(), kDev, record(big, 70000).data()), LAPI_FAIL);
    const bytes some(2000, 0x5A);
    EXPECT_EQ(LAPI_VendorSpecificHCI(api(), kDev, record(some, 2000).data()), LAPI_OK);
    EXPECT_EQ(received(kRequest), packet(kRequest, some));
    EXPECT_EQ(received_count(kRequest), 1u) << "nothing sent for the refused ones";
}

class vendor_decoder_test : public network_device_test {};

TEST_F(vendor_decoder_test, information_and_indication_carry_length_and_payload) {
    cb.listen(api, LAPI_CB_VENDOR_SPECIFIC_INFO, 4 + 3);
    cb.listen(api, LAPI_CB_VENDOR_SPECIFIC_IND, 4 + 5);
    receive(0xB901, {'x', 'y', 'z'});
    receive(0xB902, {1, 2, 3, 4, 5});
    EXPECT_EQ(cb.last_bytes(LAPI_CB_VENDOR_SPECIFIC_INFO), (bytes{3, 0, 0, 0, 'x', 'y', 'z'}));
    EXPECT_EQ(cb.last_bytes(LAPI_CB_VENDOR_SPECIFIC_IND), (bytes{5, 0, 0, 0, 1, 2, 3, 4, 5}));
    // An empty payload: a zero length, and a record a reader of a fixed size stays inside.
    ASSERT_EQ(LAPI_UnRegisterCallbackResponse(api, LAPI_CB_VENDOR_SPECIFIC_INFO), LAPI_OK);
    cb.listen(api, LAPI_CB_VENDOR_SPECIFIC_INFO, LAPI_RAW_RESPONSE_MIN);
    receive(0xB901, {});
    ASSERT_EQ(cb.count(LAPI_CB_VENDOR_SPECIFIC_INFO), 2);
    EXPECT_EQ(cb.last_bytes(LAPI_CB_VENDOR_SPECIFIC_INFO), bytes(LAPI_RAW_RESPONSE_MIN, 0));
}

TEST_F(vendor_decoder_test, without_a_callback_each_logs_its_own_line) {
    receive(0xB901, {1});
    receive(0xB902, {1});
    EXPECT_TRUE(log.contains("[hci_vendor_specific_info ] There is no vendor specific "
                             "response callback"));
    EXPECT_TRUE(log.contains("[hci_vendor_specific_indication] There is no vendor specific "
                             "indication callback"));
}

} // namespace
