// Answers and indications of the USIM family through the receive dispatch: the UICC record
// and its type table, the raw carriers with their own callback shapes, the missing-callback
// lines, and the cuts that keep every copy inside the payload and the record.
#include "network_fixture.h"

#include <string>

using namespace mk;
using namespace mk::test;

namespace {

using bytes = std::vector<uint8_t>;

// Writes result, type and length with put16, then appends the data. The length is independent of
// data.size(), so tests can claim more bytes than the payload carries.
bytes uicc_answer(uint16_t result, uint16_t type, uint16_t length, const bytes &data) {
    bytes p;
    put16(p, result);
    put16(p, type);
    put16(p, length);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// What the four-argument callbacks (58, 59) and the AT callbacks (50, 51) were given.
struct payload_call {
    int dev_idx = 0;
    std::string payload;
    // -1 is left in length only if a callback never records one.
    int length = -1;
    // -1 marks callback shapes that carry no channel: on_payload and on_at.
    int channel = -1;
};

// The string is built from exactly length bytes, so embedded zeros and empty payloads keep their
// size.
int on_payload(int dev_idx, const uint8_t *payload, int length, void *user) {
    auto *calls = static_cast<std::vector<payload_call> *>(user);
    calls->push_back(
        {dev_idx, std::string(reinterpret_cast<const char *>(payload), length), length, -1});
    return 0;
}

// The record is copied into a local struct before use, so its alignment does not matter.
int on_at(int dev_idx, void *record, void *user) {
    AT_CMD_RSP_INFO r;
    std::memcpy(&r, record, sizeof r);
    static_cast<std::vector<payload_call> *>(user)->push_back(
        {dev_idx, std::string(reinterpret_cast<const char *>(r.payload), r.length),
         static_cast<int>(r.length), -1});
    return 0;
}

int on_at_ext(int dev_idx, void *record, void *user) {
    AT_CMD_EXT_RSP_INFO r;
    std::memcpy(&r, record, sizeof r);
    static_cast<std::vector<payload_call> *>(user)->push_back(
        {dev_idx, std::string(reinterpret_cast<const char *>(r.payload), r.length),
         static_cast<int>(r.length), r.channel});
    return 0;
}

class uicc_decoder_test : public network_device_test {};

// The answer has type 6 and five data bytes. The record keeps length and type as separate fields,
// and the data bytes are read back through UICC_PIN_OP_RSP.
TEST_F(uicc_decoder_test, a_pin_operation_answer_reaches_callback_61_with_length_before_type) {
    cb.listen(api, LAPI_CB_UICC, sizeof(UICC_RSP_INFO));
    receive(0xB505, uicc_answer(0, 6, 5, {1, 0, 0, 2, 10}));
    ASSERT_EQ(cb.count(LAPI_CB_UICC), 1);
    const auto r = cb.last<UICC_RSP_INFO>(LAPI_CB_UICC);
    // Unary plus turns byte-sized fields into ints, so gtest prints them as numbers.
    EXPECT_EQ(+r.result, 0);
    EXPECT_EQ(+r.length, 5);
    EXPECT_EQ(+r.type, 6);
    UICC_PIN_OP_RSP op;
    std::memcpy(&op, r.data, sizeof op);
    EXPECT_EQ(+op.uicc_ret, 1);
    EXPECT_EQ(+op.pin_retry_cnt, 2);
    EXPECT_EQ(+op.puk_retry_cnt, 10);
    // Byte 5 lies just past the five bytes received and must still be zero.
    EXPECT_EQ(+r.data[5], 0);
}

// Which answers reach callback 61, and with which data.
TEST_F(uicc_decoder_test, uicc_type_table) {
    cb.listen(api, LAPI_CB_UICC, sizeof(UICC_RSP_INFO));
    const struct {
        uint16_t result;
        uint16_t type;
        bool delivered;
        bool with_data;
    } cases[] = {
        {0, 0, true, true},  {0, 6, true, true},  {0, 7, true, true},    {0, 8, false, false},
        {0, 9, true, true},  {0, 14, true, true}, {0, 15, false, false}, {0, 0xFFFF, false, false},
        {3, 6, true, false}, {3, 8, true, false}, {1, 15, true, false},
    };
    for (const auto &c : cases) {
        // Clearing per case makes the count refer to this answer alone.
        cb.clear();
        receive(0xB505, uicc_answer(c.result, c.type, 3, {0xA1, 0xA2, 0xA3}));
        ASSERT_EQ(cb.count(LAPI_CB_UICC), c.delivered ? 1 : 0)
            << "result " << c.result << " type " << c.type;
        if (!c.delivered)
            continue;
        const auto r = cb.last<UICC_RSP_INFO>(LAPI_CB_UICC);
        EXPECT_EQ(+r.result, c.result);
        EXPECT_EQ(+r.type, c.type);
        // The length is passed on as received even when the data is withheld.
        EXPECT_EQ(+r.length, 3) << "the length as received";
        EXPECT_EQ(+r.data[0], c.with_data ? 0xA1 : 0) << "type " << c.type;
        EXPECT_EQ(+r.data[2], c.with_data ? 0xA3 : 0) << "type " << c.type;
    }
}

TEST_F(uicc_decoder_test, uicc_data_is_cut_to_the_payload_and_to_the_record) {
    cb.listen(api, LAPI_CB_UICC, sizeof(UICC_RSP_INFO));
    // The length claims more than the payload carries.
    receive(0xB505, uicc_answer(0, 7, 100, {0, 1, 1, 3, 10}));
    auto r = cb.last<UICC_RSP_INFO>(LAPI_CB_UICC);
    EXPECT_EQ(+r.length, 5);
    EXPECT_EQ(+r.data[3], 3);
    EXPECT_EQ(+r.data[5], 0);
    EXPECT_TRUE(log.contains("UICC data length 100 cut to 5"));
    // More data than the record's 2042 bytes.
    receive(0xB505, uicc_answer(0, 1, 3000, bytes(3000, 0x5A)));
    r = cb.last<UICC_RSP_INFO>(LAPI_CB_UICC);
    EXPECT_EQ(+r.length, LAPI_UICC_RSP_DATA_MAX);
    EXPECT_EQ(+r.data[LAPI_UICC_RSP_DATA_MAX - 1], 0x5A);
    // Without the six head bytes nothing is delivered.
    cb.clear();
    // Five bytes are one short of the six-byte head of result, type and length, so the answer is
    // dropped with a log line.
    receive(0xB505, {0, 0, 6, 0, 5});
    EXPECT_EQ(cb.total(), 0);
    EXPECT_TRUE(log.contains("UICC answer of 5 byte(s) has no head"));
}

TEST_F(uicc_decoder_test, sim_lock_answer_is_copied_and_cut_to_its_2048_byte_record) {
    cb.listen(api, LAPI_CB_SIM_LOCK, sizeof(SIM_LOCK_RSP_INFO));
    // The expectations read this payload as value0 = 2, length = 3 and data bytes 7, 8, 9; data[3]
    // stays zero.
    receive(0xB508, {2, 0, 0, 0, 3, 0, 7, 8, 9});
    auto r = cb.last<SIM_LOCK_RSP_INFO>(LAPI_CB_SIM_LOCK);
    EXPECT_EQ(+r.value0, 2);
    EXPECT_EQ(+r.length, 3);
    EXPECT_EQ(+r.data[2], 9);
    EXPECT_EQ(+r.data[3], 0);

    // The markers sit either side of the 2048-byte limit. 0x22 at index 2047 must be the record's
    // last data byte; 0x33 at index 2048 must be cut off.
    bytes big(3000, 0x11);
    big[2047] = 0x22;
    big[2048] = 0x33;
    receive(0xB508, big);
    r = cb.last<SIM_LOCK_RSP_INFO>(LAPI_CB_SIM_LOCK);
    EXPECT_EQ(r.data[sizeof r.data - 1], 0x22);
    EXPECT_TRUE(log.contains("SIM lock answer of 3000 bytes cut to 2048"));
}

TEST_F(uicc_decoder_test, sms_and_ims_callbacks_take_the_payload_and_its_length) {
    std::vector<payload_call> sms, ims;
    ASSERT_EQ(LAPI_RegisterCallbackResponse(api, LAPI_CB_SMS, reinterpret_cast<void *>(&on_payload),
                                            &sms),
              LAPI_OK);
    ASSERT_EQ(LAPI_RegisterCallbackResponse(api, LAPI_CB_IMS_CONTROL,
                                            reinterpret_cast<void *>(&on_payload), &ims),
              LAPI_OK);
    receive(0xB503, bytes_of("sms!"));
    receive(0xB501, bytes_of("ims"));
    // An empty payload still reaches the callback, with length 0.
    receive(0xB501, {});
    ASSERT_EQ(sms.size(), 1u);
    // 7 is the device index the fixture's receive helper delivers under.
    EXPECT_EQ(+sms[0].dev_idx, 7);
    EXPECT_EQ(sms[0].payload, "sms!");
    EXPECT_EQ(+sms[0].length, 4);
    ASSERT_EQ(ims.size(), 2u);
    EXPECT_EQ(ims[0].payload, "ims");
    EXPECT_EQ(+ims[1].length, 0);
}

TEST_F(uicc_decoder_test, at_answers_carry_the_text_and_the_extended_form_its_channel) {
    std::vector<payload_call> at, ext;
    ASSERT_EQ(LAPI_RegisterCallbackResponse(api, LAPI_CB_AT_COMMAND,
                                            reinterpret_cast<void *>(&on_at), &at),
              LAPI_OK);
    ASSERT_EQ(LAPI_RegisterCallbackResponse(api, LAPI_CB_AT_COMMAND_EXT,
                                            reinterpret_cast<void *>(&on_at_ext), &ext),
              LAPI_OK);
    receive(0xB308, bytes_of("\r\nOK\r\n"));
    // The extended form starts with a channel byte (3 here) followed by the text, so the reported
    // length is 6, not 7.
    bytes p = {3};
    const bytes ok = bytes_of("\r\nOK\r\n");
    p.insert(p.end(), ok.begin(), ok.end());
    receive(0xB324, p);
    receive(0xB324, {}); // no channel byte: nothing to read, and no length below zero
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].payload, "\r\nOK\r\n");
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(+ext[0].channel, 3);
    EXPECT_EQ(ext[0].payload, "\r\nOK\r\n");
    EXPECT_EQ(+ext[0].length, 6);
    // With no channel byte, channel and length are both reported as 0.
    EXPECT_EQ(+ext[1].channel, 0);
    EXPECT_EQ(+ext[1].length, 0);
}

TEST_F(uicc_decoder_test, indications_and_sms_records_are_the_payload_as_received) {
    const struct {
        uint16_t code;
        int callback;
    } cases[] = {
        {0xB506, LAPI_CB_UICC_IND}, {0xB511, LAPI_CB_SMS_SUBMIT}, {0xB512, LAPI_CB_SMS_DELIVER}};
    for (const auto &c : cases) {
        // Each raw carrier is listened to with a record of LAPI_RAW_RESPONSE_MIN bytes, larger
        // than the three bytes sent.
        cb.listen(api, c.callback, LAPI_RAW_RESPONSE_MIN);
        receive(c.code, {1, 2, 3});
        const auto r = cb.last<std::array<uint8_t, LAPI_RAW_RESPONSE_MIN>>(c.callback);
        EXPECT_EQ(r[2], 3) << c.code;
        EXPECT_EQ(r[3], 0) << "zero-filled past the payload";
    }
}

TEST_F(uicc_decoder_test, each_decoder_logs_its_own_line_without_a_callback) {
    const struct {
        uint16_t code;
        bytes payload;
        const char *line;
    } cases[] = {
        {0xB505, uicc_answer(0, 0, 1, {1}), "There is no UICC From Device callback"},
        {0xB506, {1}, "There is no UICC Indication callback"},
        {0xB508, {1}, "There is no SIM lock control response callback"},
        {0xB503, {1}, "There is no SMS From Device callback"},
        {0xB501, {1}, "There is no IMS Control From Device callback"},
        {0xB511, {1}, "There is no SMS Submit From UE callback"},
        {0xB512, {1}, "There is no SMS Deliver From UE callback"},
        {0xB308, {1}, "There is no at command from device callback"},
        {0xB324, {1}, "There is no at command extension from device callback"},
    };
    for (const auto &c : cases) {
        // The log is cleared per case, so a count of 1 means exactly one line per packet.
        log.clear();
        receive(c.code, c.payload);
        EXPECT_EQ(log.count(c.line), 1) << c.line;
    }
}

} // namespace
