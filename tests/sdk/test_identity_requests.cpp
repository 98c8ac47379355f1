// The identity and status reads against the in-process simulator: the exact bytes of every
// request as the modem received them, and the simulator's answers through the decoders.
#include "sim_request_fixture.h"

#include <functional>

using namespace mk;
using namespace mk::test;
using modemsim::Bytes;

namespace {

// Adds nothing to sim_request_test, so api(), kDev, received, received_count, packet, cb and
// wait_calls below all come from that fixture.
class identity_request_test : public sim_request_test {};

// Each row pairs a read request with the item code it must arrive under and its expected payload:
// two little-endian 16-bit fields, item type then argument length, followed by the argument bytes,
// as in {1, 0, 1, 0, 1} for the second identity with argument 1.
TEST_F(identity_request_test, each_read_sends_its_item_type_and_argument) {
    const uint8_t one = 1;
    const uint8_t channel = 5;
    // The NID bytes go out in the order given here, so the NID row's payload ends 0x34, 0x12.
    const uint8_t nid[2] = {0x34, 0x12};
    const uint8_t tz = 9;
    // std::function lets lambdas capturing different arguments share one table type.
    const struct {
        const char *what;
        std::function<int()> send;
        uint16_t code;
        Bytes payload;
    } cases[] = {
        {"HKADC",
         [&] { return LAPI_HKADCReadRequest(api(), kDev, &channel); },
         0x3145,
         {0, 0, 1, 0, 5}},
        {"second identity",
         [&] { return LAPI_MobileIDReadRequest(api(), kDev, &one); },
         0x3145,
         {1, 0, 1, 0, 1}},
        {"ICCID", [&] { return LAPI_ICCIDReadRequest(api(), kDev); }, 0x3145, {2, 0, 0, 0}},
        {"MSISDN", [&] { return LAPI_MSISDNReadRequest(api(), kDev); }, 0x3145, {3, 0, 0, 0}},
        {"temperature",
         [&] { return LAPI_TemperatureReadRequest(api(), kDev); },
         0x3145,
         {4, 0, 0, 0}},
        {"NID",
         [&] { return LAPI_NIDReadRequest(api(), kDev, nid); },
         0x3147,
         {0, 0, 2, 0, 0x34, 0x12}},
        {"TZ", [&] { return LAPI_TZReadRequest(api(), kDev, &tz); }, 0x3147, {1, 0, 1, 0, 9}},
        {"PLMN search status",
         [&] { return LAPI_PLMNSearchStatusReadRequest(api(), kDev); },
         0x3147,
         {3, 0, 0, 0}},
        {"indication mask",
         [&] { return LAPI_IndicationMaskReadRequest(api(), kDev); },
         0x3147,
         {4, 0, 0, 0}},
        {"serving cell",
         [&] { return LAPI_ServinigCellFreqReadRequest(api(), kDev); },
         0x3147,
         {5, 0, 0, 0}},
        {"search interval",
         [&] { return LAPI_PLMNSearchIntervalIndexReadRequest(api(), kDev); },
         0x3147,
         {6, 0, 0, 0}},
        {"SIB1 Pmax", [&] { return LAPI_SIB1PmaxReadRequest(api(), kDev); }, 0x3147, {7, 0, 0, 0}},
        {"EMM information",
         [&] { return LAPI_EMMInformationReadRequest(api(), kDev); },
         0x3147,
         {8, 0, 0, 0}},
        {"search mode",
         [&] { return LAPI_PLMNSearchModeReadRequest(api(), kDev); },
         0x3147,
         {9, 0, 0, 0}},
    };
    // ASSERT stops at the first send that fails, naming the row; the whole packet built from code
    // and payload is compared, so a wrong item, length or argument also fails.
    for (const auto &c : cases) {
        ASSERT_EQ(c.send(), LAPI_OK) << c.what;
        EXPECT_EQ(received(c.code), packet(c.code, c.payload)) << c.what;
    }

    // A missing argument or an unknown device sends nothing.
    EXPECT_EQ(LAPI_MobileIDReadRequest(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_NIDReadRequest(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_ICCIDReadRequest(api(), 9), LAPI_FAIL);
    // Five rows use 0x3145 and nine use 0x3147; the three failed calls above add none, so the
    // totals equal the table's rows.
    EXPECT_EQ(received_count(0x3145), 5u);
    EXPECT_EQ(received_count(0x3147), 9u);
}

TEST_F(identity_request_test, the_modems_identities_reach_their_callbacks) {
    // Each listener gets the size of the record its decoder fills, so cb.last can copy it back as
    // that struct.
    cb.listen(api(), LAPI_CB_MOBILE_ID_READ, sizeof(MOBILE_ID_READ_INFO));
    cb.listen(api(), LAPI_CB_ICCID_READ, sizeof(ICCID_READ_INFO));
    cb.listen(api(), LAPI_CB_MSISDN_READ, sizeof(MSISDN_READ_INFO));
    cb.listen(api(), LAPI_CB_EMM_INFO_READ, sizeof(EMM_INFO_READ_INFO));
    cb.listen(api(), LAPI_CB_NID_READ, sizeof(NID_READ_INFO));

    const uint8_t imsi = LAPI_MOBILE_ID_IMSI;
    ASSERT_EQ(LAPI_MobileIDReadRequest(api(), kDev, &imsi), LAPI_OK);
    ASSERT_TRUE(wait_calls(LAPI_CB_MOBILE_ID_READ, 1));
    const auto id = cb.last<MOBILE_ID_READ_INFO>(LAPI_CB_MOBILE_ID_READ);
    // The unary + promotes uint8_t fields so gtest prints numbers, not characters.
    EXPECT_EQ(+id.id_type, 0);
    ASSERT_EQ(+id.digit_count, 15);
    // The 15 IMSI digits arrive as values 0 to 9, one per byte, not as ASCII.
    const uint8_t expected[15] = {0, 0, 1, 0, 1, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(id.digits, expected, 15), 0) << "digit values of 001011012345678";

    ASSERT_EQ(LAPI_ICCIDReadRequest(api(), kDev), LAPI_OK);
    ASSERT_EQ(LAPI_MSISDNReadRequest(api(), kDev), LAPI_OK);
    ASSERT_EQ(LAPI_EMMInformationReadRequest(api(), kDev), LAPI_OK);
    // Only the last of the three callbacks is awaited; this relies on answers arriving in request
    // order, so the ICCID and MSISDN records are already there.
    ASSERT_TRUE(wait_calls(LAPI_CB_EMM_INFO_READ, 1));
    EXPECT_EQ(cb.last<ICCID_READ_INFO>(LAPI_CB_ICCID_READ).iccid[0], 0x98);
    const auto m = cb.last<MSISDN_READ_INFO>(LAPI_CB_MSISDN_READ);
    EXPECT_EQ(+m.count, 1);
    // EXPECT_STREQ needs the MSISDN entry to be NUL-terminated.
    EXPECT_STREQ(reinterpret_cast<const char *>(m.entry[0]), "01012345678");
    const auto emm = cb.last<EMM_INFO_READ_INFO>(LAPI_CB_EMM_INFO_READ);
    // The EMM name is read with its explicit length, so it needs no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(emm.full_name), emm.full_name_len),
              "Velmora LTE");

    // A locked card keeps its IMSI until the PIN is given; the failure is logged.
    log_capture log(LAPI_LOG_ERROR);
    s->sim().configure(kModem, [](modemsim::ModemConfig &c) { c.usim.pin_enabled = true; });
    // The send itself still succeeds; the locked card shows only as a missing callback and the log
    // line.
    ASSERT_EQ(LAPI_MobileIDReadRequest(api(), kDev, &imsi), LAPI_OK);
    const uint8_t nid[2] = {0, 0};
    ASSERT_EQ(LAPI_NIDReadRequest(api(), kDev, nid), LAPI_OK);
    // The NID answer serves as a marker that the IMSI request has been handled.
    ASSERT_TRUE(wait_calls(LAPI_CB_NID_READ, 1)); // answered after the IMSI read
    // Still one: the locked read delivered no second identity record.
    EXPECT_EQ(cb.count(LAPI_CB_MOBILE_ID_READ), 1);
    EXPECT_TRUE(log.contains("Get Device INFO Failed : 2"));
}

} // namespace
