// Requests of the USIM family against the in-process simulator: the UICC packing of every
// type (with the cuts that keep reads inside the caller's record), SIM lock, SMS, IMS and AT
// commands byte for byte, and a PIN check through the simulated card.
#include "sim_request_fixture.h"

#include <string>

using namespace mk;
using namespace mk::test;
using modemsim::Bytes;

namespace {

class uicc_request_test : public sim_request_test {
  protected:
    // A caller's record {type, length, data}; the data bytes are 'a', 'b', ... unless given.
    static UICC_REQ_INFO uicc(uint16_t type, uint16_t length, const std::string &data = {}) {
        UICC_REQ_INFO r;
        std::memset(&r, 0, sizeof r);
        r.type = type;
        r.length = length;
        for (size_t i = 0; i < sizeof r.data; ++i)
            r.data[i] = static_cast<uint8_t>('a' + i % 26);
        std::memcpy(r.data, data.data(), data.size());
        return r;
    }
    Bytes sent_uicc(const UICC_REQ_INFO &r) {
        EXPECT_EQ(LAPI_UICCRequest(api(), kDev, &r), LAPI_OK);
        return received(0x3504);
    }
};

TEST_F(uicc_request_test, uicc_payload_is_packed_by_type) {
    const struct {
        UICC_REQ_INFO req;
        Bytes payload;
    } cases[] = {
        // Card and PIN status: no data, whatever the record holds.
        {uicc(0, 0), {0, 0, 0, 0}},
        {uicc(7, 0), {7, 0, 0, 0}},
        {uicc(7, 1), {7, 0, 0, 0, 0}},
        // Copied as given.
        {uicc(1, 3), {1, 0, 3, 0, 'a', 'b', 'c'}},
        {uicc(5, 0), {5, 0, 0, 0}},
        {uicc(6, 20,
              std::string("\0\0\4"
                          "1234\0\0\0\0\0",
                          12)),
         {6, 0, 20, 0, 0,   0,   4,   '1', '2', '3', '4', 0,
          0, 0, 0,  0, 'm', 'n', 'o', 'p', 'q', 'r', 's', 't'}},
        {uicc(10, 2), {10, 0, 2, 0, 'a', 'b'}},
        // First byte = length - 1, then the data after its first byte.
        {uicc(12, 5, "x1234"), {12, 0, 5, 0, 4, '1', '2', '3', '4'}},
        {uicc(11, 1), {11, 0, 1, 0, 0}},
        {uicc(13, 2), {13, 0, 2, 0, 1, 'b'}},
        // Two data bytes, whatever the length; the packet keeps the caller's length.
        {uicc(14, 4), {14, 0, 2, 0, 'a', 'b', 0, 0}},
        // Unknown types: type and length 0, zeros of the caller's length.
        {uicc(8, 2), {0, 0, 0, 0, 0, 0}},
        {uicc(9, 0), {0, 0, 0, 0}},
        {uicc(15, 1), {0, 0, 0, 0, 0}},
        {uicc(0xFFFF, 0), {0, 0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sent_uicc(c.req), packet(0x3504, c.payload)) << "type " << c.req.type;
}

// Lengths that would read or write outside a buffer are cut, and the cut is logged.
TEST_F(uicc_request_test, uicc_lengths_outside_the_buffers_are_cut) {
    log_capture log(LAPI_LOG_ERROR);
    // Type 14 below two bytes: only the bytes the caller gave.
    EXPECT_EQ(sent_uicc(uicc(14, 1)), packet(0x3504, {14, 0, 1, 0, 'a'}));
    EXPECT_EQ(sent_uicc(uicc(14, 0)), packet(0x3504, {14, 0, 0, 0}));
    EXPECT_EQ(log.count("UICC type 14 needs 2 data bytes"), 2);
    // Types 11 to 13 with no data: no length byte below zero.
    EXPECT_EQ(sent_uicc(uicc(12, 0)), packet(0x3504, {12, 0, 0, 0}));
    // A length beyond the record: the record's data only.
    const Bytes sent = sent_uicc(uicc(1, 3000));
    ASSERT_EQ(sent.size(), 4u + 4u + LAPI_UICC_REQ_DATA_MAX);
    EXPECT_EQ(sent[6], LAPI_UICC_REQ_DATA_MAX & 0xFF);
    EXPECT_EQ(sent[7], LAPI_UICC_REQ_DATA_MAX >> 8);
    EXPECT_EQ(sent.back(), 'a' + (LAPI_UICC_REQ_DATA_MAX - 1) % 26);
    EXPECT_TRUE(log.contains("data length 3000 exceeds the record's 1020 bytes"));
    // Unknown types are logged, and still sent.
    sent_uicc(uicc(9, 0));
    EXPECT_TRUE(log.contains("Unknown UICC request type : 9"));
    EXPECT_EQ(LAPI_UICCRequest(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(received_count(0x3504), 5u);
}

TEST_F(uicc_request_test, sim_lock_sms_and_ims_requests_carry_the_callers_bytes) {
    log_capture log(LAPI_LOG_ERROR);
    auto lock = std::make_unique<SIM_LOCK_REQ_INFO>();
    std::memset(lock.get(), 0, sizeof *lock);
    lock->type = 2;
    lock->length = 3;
    lock->data[0] = 1;
    lock->data[1] = 2;
    lock->data[2] = 3;
    lock->data[3] = 0xEE; // past the length: not sent
    ASSERT_EQ(LAPI_SIMLockRequest(api(), kDev, lock.get()), LAPI_OK);
    EXPECT_EQ(received(0x3507), packet(0x3507, {2, 0, 3, 0, 1, 2, 3}));
    lock->type = 5;
    ASSERT_EQ(LAPI_SIMLockRequest(api(), kDev, lock.get()), LAPI_OK);
    EXPECT_EQ(received(0x3507), packet(0x3507, {0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(log.contains("Unknown SIM Lock Control request type : 5"));
    lock->type = 4;
    lock->length = 0xFFFF;
    ASSERT_EQ(LAPI_SIMLockRequest(api(), kDev, lock.get()), LAPI_OK);
    EXPECT_EQ(received(0x3507).size(), 4u + 4u + LAPI_SIM_LOCK_DATA_MAX);

    auto submit = std::make_unique<SMS_SUBMIT_REQ_INFO>();
    std::memset(submit.get(), 0, sizeof *submit);
    submit->value = 0x0102;
    submit->length = 2;
    submit->data[0] = 'h';
    submit->data[1] = 'i';
    ASSERT_EQ(LAPI_SMSSubmitRequest(api(), kDev, submit.get()), LAPI_OK);
    EXPECT_EQ(received(0x3510), packet(0x3510, {2, 1, 2, 0, 'h', 'i'}));

    const uint8_t sms[] = {9, 8, 7};
    ASSERT_EQ(LAPI_SMSRequest(api(), kDev, sms, 3), LAPI_OK);
    EXPECT_EQ(received(0x3502), packet(0x3502, {9, 8, 7}));
    ASSERT_EQ(LAPI_IMSControlRequest(api(), kDev, sms, 2), LAPI_OK);
    EXPECT_EQ(received(0x3500), packet(0x3500, {9, 8}));
    EXPECT_EQ(LAPI_SMSRequest(api(), kDev, nullptr, 3), LAPI_FAIL);
    EXPECT_EQ(LAPI_IMSControlRequest(api(), kDev, sms, -1), LAPI_FAIL);
    EXPECT_EQ(LAPI_SMSRequest(api(), kDev, sms, 70000), LAPI_FAIL);
    EXPECT_EQ(received_count(0x3502), 1u);
}

TEST_F(uicc_request_test, at_commands_end_in_a_line_feed_and_are_answered) {
    std::vector<std::string> answers;
    auto on_at = [](int, void *record, void *user) -> int {
        AT_CMD_RSP_INFO r;
        std::memcpy(&r, record, sizeof r);
        static_cast<std::vector<std::string> *>(user)->emplace_back(
            reinterpret_cast<const char *>(r.payload), r.length);
        return 0;
    };
    ASSERT_EQ(LAPI_RegisterCallbackResponse(api(), LAPI_CB_AT_COMMAND,
                                            reinterpret_cast<void *>(+on_at), &answers),
              LAPI_OK);
    const AT_CMD_INFO at{"AT+CSQ", 6};
    ASSERT_EQ(LAPI_ATCommandToDevice(api(), kDev, &at), LAPI_OK);
    const Bytes sent = received(0x3307);
    EXPECT_EQ(sent, packet(0x3307, {'A', 'T', '+', 'C', 'S', 'Q', '\n'}));
    const AT_CMD_INFO empty{"", 0};
    ASSERT_EQ(LAPI_ATCommandToDevice(api(), kDev, &empty), LAPI_OK);
    EXPECT_EQ(received(0x3307), packet(0x3307, {'\n'}));

    const AT_CMD_EXT_INFO ext{2, "ATI", 3};
    ASSERT_EQ(LAPI_ATCommandToDeviceEXT(api(), kDev, &ext), LAPI_OK);
    EXPECT_EQ(received(0x3323), packet(0x3323, {2, 'A', 'T', 'I', '\n'}));

    const AT_CMD_INFO broken{nullptr, 4};
    EXPECT_EQ(LAPI_ATCommandToDevice(api(), kDev, &broken), LAPI_FAIL);
    EXPECT_EQ(LAPI_ATCommandToDeviceEXT(api(), kDev, nullptr), LAPI_FAIL);

    const auto end = steady::now() + milliseconds(3000);
    while (answers.size() < 2 && steady::now() < end)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(answers, (std::vector<std::string>{"\r\nOK\r\n", "\r\nERROR\r\n"}));
}

// The simulated card through the SDK: card status, PIN status, and a wrong PIN that costs
// exactly one try.
TEST_F(uicc_request_test, a_pin_check_through_the_card) {
    cb.listen(api(), LAPI_CB_UICC, sizeof(UICC_RSP_INFO));
    s->sim().configure(kModem, [](modemsim::ModemConfig &c) { c.usim.pin_enabled = true; });
    const UICC_REQ_INFO status = uicc(0, 0);
    const UICC_REQ_INFO pin_status = uicc(7, 0);
    ASSERT_EQ(LAPI_UICCRequest(api(), kDev, &status), LAPI_OK);
    ASSERT_EQ(LAPI_UICCRequest(api(), kDev, &pin_status), LAPI_OK);
    ASSERT_TRUE(wait_calls(LAPI_CB_UICC, 2));
    auto r = cb.last<UICC_RSP_INFO>(LAPI_CB_UICC);
    EXPECT_EQ(+r.type, 7);
    UICC_PIN_STATUS_RSP st;
    std::memcpy(&st, r.data, sizeof st);
    EXPECT_EQ(+st.error, 0);
    EXPECT_EQ(+st.selector, 1);
    EXPECT_EQ(+st.group[0].pin_state, LAPI_PIN_STATE_ENABLED_NOT_VERIFIED);
    EXPECT_EQ(+st.group[0].pin_retry_cnt, 3);
    EXPECT_EQ(+st.group[0].puk_retry_cnt, 10);

    UICC_REQ_INFO verify = uicc(6, sizeof(UICC_PIN_OP_INFO));
    UICC_PIN_OP_INFO op;
    std::memset(&op, 0, sizeof op);
    op.umm_pin_cmd = LAPI_PIN_VERIFY;
    op.code1_len = 4;
    std::memcpy(op.code1, "9999", 4);
    std::memcpy(verify.data, &op, sizeof op);
    ASSERT_EQ(LAPI_UICCRequest(api(), kDev, &verify), LAPI_OK);
    ASSERT_TRUE(wait_calls(LAPI_CB_UICC, 3));
    r = cb.last<UICC_RSP_INFO>(LAPI_CB_UICC);
    EXPECT_EQ(+r.type, 6);
    UICC_PIN_OP_RSP answer;
    std::memcpy(&answer, r.data, sizeof answer);
    EXPECT_NE(+answer.uicc_ret, 0);
    EXPECT_EQ(+answer.umm_pin_cmd, LAPI_PIN_VERIFY);
    EXPECT_EQ(+answer.pin_retry_cnt, 2);
    EXPECT_EQ(+answer.puk_retry_cnt, 10);
}

} // namespace
