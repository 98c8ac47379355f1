// The control and reporting family: every request's bytes as the modem receives them, every
// answer's record through the receive dispatch, and the simulator's answers where a modem
// would give them.
#include "sim_request_fixture.h"

#include <array>
#include <functional>
#include <utility>

using namespace mk;
using namespace mk::test;

namespace {

using bytes = std::vector<uint8_t>;

// Codes the tests below route on: requests go out as kPsControl, answers come back as
// kPsControlAnswer, and unsolicited reports arrive as kPsControlInd.
constexpr uint16_t kPsControl = 0x3155;
constexpr uint16_t kPsControlAnswer = 0xB156;
constexpr uint16_t kPsControlInd = 0xB164;

// Copies a record's raw bytes, padding included, so expected and delivered records can be compared
// byte for byte.
template <typename T> bytes record_bytes(const T &rec) {
    const auto *b = reinterpret_cast<const uint8_t *>(&rec);
    return bytes(b, b + sizeof rec);
}

// memset rather than value-initialisation, so padding bytes are zero too; the byte-for-byte
// comparisons through record_bytes depend on that.
template <typename T> T zeroed() {
    T rec;
    std::memset(&rec, 0, sizeof rec);
    return rec;
}

// {result, type, value length, ctrl_status, value}
bytes ps_answer(uint16_t result, uint16_t type, uint16_t status, const bytes &value) {
    bytes p;
    put16(p, result);
    put16(p, type);
    // The length is taken from value itself, so it always matches what follows the 8-byte header;
    // cut answers are made by resizing the result afterwards.
    put16(p, static_cast<uint16_t>(value.size()));
    put16(p, status);
    p.insert(p.end(), value.begin(), value.end());
    return p;
}

// Sets only the listed flag indices to 1; every other flag stays zero. Each index must lie below
// the flag array's size.
INDICATION_MASK_CTRL_INFO flags_of(std::initializer_list<int> set) {
    auto f = zeroed<INDICATION_MASK_CTRL_INFO>();
    for (int i : set)
        f.flag[i] = 1;
    return f;
}

// A log line's head: the function's name padded to 25 columns, then the text.
std::string tagged(const char *name, const std::string &text) {
    // %-25s left-aligns the name in 25 columns, as the SDK's own log heads do; for example
    // "hci_rsp_ps_control" (18 characters) gets 7 spaces before the closing bracket.
    char head[64];
    std::snprintf(head, sizeof head, "[%-25s] ", name);
    return head + text;
}

// Returns the indices whose flag byte is set, and fails on any byte other than 0 or 1. The unary
// plus makes EXPECT print the byte as a number, not a character.
std::vector<int> set_flags(const uint8_t *flag) {
    std::vector<int> set;
    for (int i = 0; i < LAPI_INDICATION_MASK_FLAGS; ++i) {
        EXPECT_LE(+flag[i], 1);
        if (flag[i])
            set.push_back(i);
    }
    return set;
}

// ---- Answers through the receive dispatch --------------------------------------------------

class control_decoder_test : public network_device_test {
  protected:
    // Reads the last record delivered to id as 128 bytes and keeps only its first size bytes, the
    // part a record of that size fills.
    bytes delivered(int id, size_t size) {
        const auto raw = cb.last<std::array<uint8_t, 128>>(id);
        return bytes(raw.begin(), raw.begin() + static_cast<long>(size));
    }
};

TEST_F(control_decoder_test, each_ps_control_answer_reaches_its_callback_with_its_record) {
    // Expected record for the type 0 answer. Payload bytes 0x01, 0x02 and 0x10 set bit 0 of byte
    // 0, bit 1 of byte 1 and bit 4 of byte 2, which are flags 0, 9 and 20. The 0xFF fourth byte
    // leaves no flag set in this record.
    auto mask = zeroed<INDICATION_MASK_CTRL_RSP>();
    mask.ctrl_status = 0x0102;
    for (int i : {0, 9, 20})
        mask.flag[i] = 1;
    // Fields in order: result, status, then the four values that rf_value packs below.
    const RF_STATUS_REPORT_RSP rf{0, 1, 2, -100, -95, -110};
    const DEBUG_LOG_CTRL_RSP debug{0, 3, 7};
    const PS_CTRL_STATUS_RSP saved{4, 0x0504};
    const RF_EVENT_CTRL_RSP event{0, 6, {1, 2, 3, 4, 5, 6, 7}};
    const PS_CTRL_STATUS_RSP measure{0, 8};
    const PS_CTRL_STATUS_RSP host_ip{1, 9};

    // The value bytes are built from the same numbers the expected records hold, two bytes each,
    // so a mismatch points at the decoder's unpacking.
    bytes rf_value, event_value;
    for (int16_t v : {2, -100, -95, -110})
        put16(rf_value, static_cast<uint16_t>(v));
    for (uint16_t v = 1; v <= 7; ++v)
        put16(event_value, v);
    event_value.push_back(0xEE); // past the seven values: not taken

    const struct {
        uint16_t type;
        bytes payload;
        int callback;
        bytes record;
    } cases[] = {
        {0, ps_answer(0, 0, 0x0102, {0x01, 0x02, 0x10, 0xFF}), LAPI_CB_INDICATION_MASK_CTRL,
         record_bytes(mask)},
        {1, ps_answer(0, 1, 1, rf_value), LAPI_CB_RF_STATUS_REPORT, record_bytes(rf)},
        {2, ps_answer(0, 2, 3, {7}), LAPI_CB_DEBUG_LOG_CTRL, record_bytes(debug)},
        {3, ps_answer(4, 3, 0x0504, {}), LAPI_CB_SAVE_EPSNSC_NV, record_bytes(saved)},
        {4, ps_answer(0, 4, 6, event_value), LAPI_CB_RF_EVENT_CTRL, record_bytes(event)},
        {5, ps_answer(0, 5, 8, {}), LAPI_CB_RF_MEASURE_REPORT, record_bytes(measure)},
        {6, ps_answer(1, 6, 9, {}), LAPI_CB_HOST_IP_CONNECT, record_bytes(host_ip)},
    };
    // Each case listens with the expected record's size, sends one answer, and checks for exactly
    // one call with exactly that record. ASSERT stops at the first type that misses its callback,
    // because delivered would have nothing to read.
    for (const auto &c : cases) {
        cb.listen(api, c.callback, c.record.size());
        receive(kPsControlAnswer, c.payload);
        ASSERT_EQ(cb.count(c.callback), 1) << "type " << c.type;
        EXPECT_EQ(delivered(c.callback, c.record.size()), c.record) << "type " << c.type;
    }
    // The mask is also read back as a typed record, so the flag layout is checked apart from the
    // raw bytes.
    EXPECT_EQ(set_flags(cb.last<INDICATION_MASK_CTRL_RSP>(LAPI_CB_INDICATION_MASK_CTRL).flag),
              (std::vector<int>{0, 9, 20}));
}

TEST_F(control_decoder_test, short_answers_leave_what_they_do_not_carry_zero) {
    cb.listen(api, LAPI_CB_RF_EVENT_CTRL, sizeof(RF_EVENT_CTRL_RSP));
    cb.listen(api, LAPI_CB_RF_STATUS_REPORT, sizeof(RF_STATUS_REPORT_RSP));
    // The header claims 14 value bytes. The resize keeps the 8 header bytes and three value bytes
    // (1, 0, 2), so the first value decodes as 1, the lone byte 2 is dropped, and six values stay
    // zero.
    bytes cut = ps_answer(0, 4, 6, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0});
    cut.resize(8 + 3); // one value and a half
    receive(kPsControlAnswer, cut);
    const RF_EVENT_CTRL_RSP event{0, 6, {1, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(record_bytes(cb.last<RF_EVENT_CTRL_RSP>(LAPI_CB_RF_EVENT_CTRL)), record_bytes(event));
    // Five bytes: result 5, type 1 and one byte of the length field. The record gets result 5 and
    // zero in every other field.
    receive(kPsControlAnswer, {0x05, 0x00, 0x01, 0x00, 0x00}); // no status, no value
    const RF_STATUS_REPORT_RSP rf{5, 0, 0, 0, 0, 0};
    EXPECT_EQ(record_bytes(cb.last<RF_STATUS_REPORT_RSP>(LAPI_CB_RF_STATUS_REPORT)),
              record_bytes(rf));
}

TEST_F(control_decoder_test, only_the_rf_measure_report_is_indicated) {
    // All three callbacks are listened to, so a wrong route would show up in cb.order().
    for (int id :
         {LAPI_CB_RF_MEASURE_REPORT_IND, LAPI_CB_RF_STATUS_REPORT, LAPI_CB_RF_MEASURE_REPORT})
        cb.listen(api, id, 12);
    bytes value;
    for (int16_t v : {-95, -10, 12, -65})
        put16(value, static_cast<uint16_t>(v));
    // Status 0x0201, sent low byte first, lands as value6 = 0x01 and value7 = 0x02. The four
    // values follow as signed 16-bit numbers.
    receive(kPsControlInd, ps_answer(0, 5, 0x0201, value));
    // Type 1 arrives as an indication, but only type 5 is decoded there, so it is logged as
    // unknown and reaches no callback.
    receive(kPsControlInd, ps_answer(0, 1, 0, value));
    EXPECT_EQ(cb.order(), (std::vector<int>{LAPI_CB_RF_MEASURE_REPORT_IND}));
    const auto r = cb.last<RF_MEASURE_REPORT_IND>(LAPI_CB_RF_MEASURE_REPORT_IND);
    EXPECT_EQ(r.value6, 0x01);
    EXPECT_EQ(r.value7, 0x02);
    EXPECT_EQ(static_cast<int16_t>(r.value[0]), -95);
    EXPECT_EQ(static_cast<int16_t>(r.value[3]), -65);
    EXPECT_TRUE(log.contains(tagged("hci_rsp_ps_control_ind", "Unknown PS CONTROL TYPE(1)")));

    // Unknown answer types and answers too short for a type reach nobody either.
    receive(kPsControlAnswer, ps_answer(0, 7, 0, {}));
    // Three bytes cannot hold both the result and type fields, so the decoder logs the length and
    // stops.
    receive(kPsControlAnswer, {0, 0, 5});
    EXPECT_EQ(cb.total(), 1);
    EXPECT_TRUE(log.contains(tagged("hci_rsp_ps_control", "Unknown PS CONTROL TYPE(7)")));
    EXPECT_TRUE(log.contains(tagged("hci_rsp_ps_control", "answer of 3 byte(s) has no type")));
}

TEST_F(control_decoder_test, pass_through_answers_keep_the_payload_and_its_length) {
    for (int id : {LAPI_CB_PLMN_SEARCH_INDEX, LAPI_CB_AUTOMATIC_CELL_SEARCH, LAPI_CB_CBS_ETWS})
        cb.listen(api, id, LAPI_RAW_RESPONSE_MIN);
    const bytes payload = {0xAA, 0xBB, 0xCC};
    bytes as_received = payload;
    as_received.resize(LAPI_RAW_RESPONSE_MIN, 0);
    const struct {
        uint16_t code;
        int callback;
        bytes record;
    } cases[] = {
        {0xB154, LAPI_CB_PLMN_SEARCH_INDEX, as_received},
        {0xB163, LAPI_CB_AUTOMATIC_CELL_SEARCH, as_received},
        {0xB16B, LAPI_CB_CBS_ETWS, as_received},
    };
    for (const auto &c : cases) {
        receive(c.code, payload);
        ASSERT_EQ(cb.count(c.callback), 1) << std::hex << c.code;
        EXPECT_EQ(delivered(c.callback, c.record.size()), c.record) << std::hex << c.code;
    }
    // The dump head carries the decoder's name and the 3-byte payload length, in the
    // "[name:length]" form the log dump tests pin.
    EXPECT_TRUE(log.contains("[hci_rsp_automatic_cell_search:3]"));
}

// The debug print's record points at the text for the length of the call.
bytes g_printed;
// Copies length bytes from payload into g_printed while the call lasts, so the check after receive
// compares the modem's text itself.
void copy_print(void *record) {
    DEBUG_PRINT_INFO info;
    std::memcpy(&info, record, sizeof info);
    g_printed.assign(info.payload, info.payload + info.length);
}

TEST_F(control_decoder_test, a_debug_print_points_at_the_modems_text) {
    cb.listen(api, LAPI_CB_DEBUG_PRINT, sizeof(DEBUG_PRINT_INFO));
    cb.on(LAPI_CB_DEBUG_PRINT, copy_print);
    // 0xB327 reaches hci_debug_print_to_host, as the table in the next test shows.
    receive(0xB327, bytes_of("rrc: idle"));
    ASSERT_EQ(cb.count(LAPI_CB_DEBUG_PRINT), 1);
    EXPECT_EQ(g_printed, bytes_of("rrc: idle"));
}

TEST_F(control_decoder_test, without_a_callback_each_decoder_logs_its_own_line) {
    const struct {
        uint16_t code;
        bytes payload;
        const char *decoder;
        const char *text;
    } cases[] = {
        {kPsControlAnswer, ps_answer(0, 0, 0, {}), "indication_mask_rsp",
         "There is no inidcation mask control response callback"},
        {kPsControlAnswer, ps_answer(0, 1, 0, {}), "rf_status_report_rsp",
         "There is no rf status report control response callback"},
        {kPsControlAnswer, ps_answer(0, 2, 0, {}), "debug_log_control_rsp",
         "There is no debug log control response callback"},
        {kPsControlAnswer, ps_answer(0, 3, 0, {}), "save_epsnsc_nv",
         "There is no save epsnsc nv response callback"},
        {kPsControlAnswer, ps_answer(0, 4, 0, {}), "rf_event_control_rsp",
         "There is no rf event control response callback"},
        {kPsControlAnswer, ps_answer(0, 5, 0, {}), "rf_measure_report_rsp",
         "There is no rf measure report response callback"},
        {kPsControlAnswer, ps_answer(0, 6, 0, {}), "host_ip_connect_rsp",
         "There is no host ip connect response callback"},
        {kPsControlInd, ps_answer(0, 5, 0, {}), "rf_measure_report_ind",
         "There is no rf measure report indication callback"},
        {0xB154,
         {1},
         "hci_rsp_plmn_search_index_info",
         "There is no plmn search index change response callback"},
        {0xB163,
         {1},
         "hci_rsp_automatic_cell_search",
         "There is no automatic cell search response callback"},
        {0xB327, {1}, "hci_debug_print_to_host", "There is no debug print to host callback"},
        {0xB16B, {1}, "hci_ind_cbs_etws", "There is no CBS ETWS Indication callback"},
    };
    for (const auto &c : cases) {
        // Clearing before each packet means every line is found from its own packet, not from an
        // earlier one.
        log.clear();
        receive(c.code, c.payload);
        EXPECT_TRUE(log.contains(tagged(c.decoder, c.text))) << c.text;
    }
    // A registration without a function is logged the same for every decoder.
    ASSERT_EQ(LAPI_RegisterCallbackResponse(api, LAPI_CB_CBS_ETWS, nullptr, nullptr), LAPI_OK);
    receive(0xB16B, {1});
    EXPECT_TRUE(log.contains(tagged("hci_ind_cbs_etws", "callback Func NULL")));
}

// Two packets of one read reach their decoders in order.
TEST_F(control_decoder_test, an_indication_and_a_warning_in_one_read) {
    cb.listen(api, LAPI_CB_RF_MEASURE_REPORT_IND, sizeof(RF_MEASURE_REPORT_IND));
    cb.listen(api, LAPI_CB_CBS_ETWS, LAPI_RAW_RESPONSE_MIN);
    // Packet head: code 0xB164 (kPsControlInd), low byte first, then length 16, which is the
    // 8-byte answer header plus four 2-byte values.
    bytes read = {0x64, 0xB1, 16, 0};
    const bytes ind = ps_answer(0, 5, 0, {1, 0, 2, 0, 3, 0, 4, 0});
    read.insert(read.end(), ind.begin(), ind.end());
    // The second packet in the same buffer: code 0xB16B with a 2-byte payload.
    for (uint8_t b : {0x6B, 0xB1, 2, 0, 0x11, 0x22})
        read.push_back(b);
    // Feeds the whole buffer straight to the packet decoder, so splitting one read into packets is
    // what gets checked.
    decode_hci_packet(&dev, read.data(), read.size());
    EXPECT_EQ(cb.order(), (std::vector<int>{LAPI_CB_RF_MEASURE_REPORT_IND, LAPI_CB_CBS_ETWS}));
}

// ---- Requests as the modem receives them, and its answers ----------------------------------

class control_request_test : public sim_request_test {};

TEST_F(control_request_test, each_request_sends_its_bytes) {
    // Requests use the same bit packing: flags 0, 9 and 20 become 0x01, 0x02, 0x10, 0x00 after the
    // 4-byte header {type 0, length 4}.
    const auto mask = flags_of({0, 9, 20});
    // Five 16-bit values are sent low byte first: 0x0104 becomes 4, 1 and 0xFFFF becomes 0xFF,
    // 0xFF, for a length of 10.
    const RF_STATUS_REPORT_CTRL_INFO rf{{1, 2, 3, 0x0104, 0xFFFF}};
    const RF_EVENT_CTRL_INFO event{{1, 2, 3, 4, 5, 0x0600}};
    const uint8_t seven = 7, one = 1, zero = 0;
    const uint16_t index = 0x0102;
    const struct {
        const char *what;
        std::function<int()> send;
        uint16_t code;
        bytes payload;
    } cases[] = {
        {"indication mask",
         [&] { return LAPI_IndicationMaskControlRequest(api(), kDev, &mask); },
         kPsControl,
         {0, 0, 4, 0, 0x01, 0x02, 0x10, 0x00}},
        {"RF status report",
         [&] { return LAPI_RFStatusReportControlRequest(api(), kDev, &rf); },
         kPsControl,
         {1, 0, 10, 0, 1, 0, 2, 0, 3, 0, 4, 1, 0xFF, 0xFF}},
        {"debug log",
         [&] { return LAPI_DebugLogControlRequest(api(), kDev, &seven); },
         kPsControl,
         {2, 0, 1, 0, 7}},
        {"save EPS NSC", [&] { return LAPI_SaveEPSNSCNV(api(), kDev); }, kPsControl, {3, 0, 0, 0}},
        {"RF event",
         [&] { return LAPI_RFEventControlRequest(api(), kDev, &event); },
         kPsControl,
         {4, 0, 12, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 6}},
        {"RF measure report",
         [&] { return LAPI_RFMeasureReportRequest(api(), kDev, &zero); },
         kPsControl,
         {5, 0, 1, 0, 0}},
        {"host IP connect",
         [&] { return LAPI_HostIPConnectRequest(api(), kDev, &one); },
         kPsControl,
         {6, 0, 1, 0, 1}},
        {"PLMN search index",
         [&] { return LAPI_PLMNSearchIndexChangeRequest(api(), kDev, &index); },
         0x3153,
         {0x02, 0x01}},
        {"cell search",
         [&] { return LAPI_AutomaticCellSearchStartRequest(api(), kDev); },
         0x3162,
         {}},
    };
    // Requests carry only type, length and value, with no result or status field, unlike answers.
    // Each case compares what arrived for its code with packet() built from the expected payload.
    for (const auto &c : cases) {
        ASSERT_EQ(c.send(), LAPI_OK) << c.what;
        EXPECT_EQ(received(c.code), packet(c.code, c.payload)) << c.what;
    }

    // A missing argument or an unknown device: nothing is sent.
    EXPECT_EQ(LAPI_IndicationMaskControlRequest(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_RFEventControlRequest(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_PLMNSearchIndexChangeRequest(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_SaveEPSNSCNV(api(), 9), LAPI_FAIL);
    // Seven of the cases above go out as kPsControl; the four failing calls add none.
    EXPECT_EQ(received_count(kPsControl), 7u);
}

// What a modem answers: the mask it keeps (read back through the protocol item too), the RF
// reports, and the pass-through answers.
TEST_F(control_request_test, the_modem_answers_and_keeps_the_indication_mask) {
    // Each callback is listened to with the size of the record it delivers; the pass-through
    // answers use the raw minimum.
    const std::pair<int, size_t> listened[] = {
        {LAPI_CB_INDICATION_MASK_CTRL, sizeof(INDICATION_MASK_CTRL_RSP)},
        {LAPI_CB_INDICATION_MASK_READ, sizeof(INDICATION_MASK_READ_INFO)},
        {LAPI_CB_RF_MEASURE_REPORT, sizeof(PS_CTRL_STATUS_RSP)},
        {LAPI_CB_RF_MEASURE_REPORT_IND, sizeof(RF_MEASURE_REPORT_IND)},
        {LAPI_CB_PLMN_SEARCH_INDEX, LAPI_RAW_RESPONSE_MIN},
        {LAPI_CB_AUTOMATIC_CELL_SEARCH, LAPI_RAW_RESPONSE_MIN},
        {LAPI_CB_SAVE_EPSNSC_NV, sizeof(PS_CTRL_STATUS_RSP)},
    };
    for (const auto &[id, size] : listened)
        cb.listen(api(), id, size);
    const auto mask = flags_of({1, 8, 17});
    ASSERT_EQ(LAPI_IndicationMaskControlRequest(api(), kDev, &mask), LAPI_OK);
    // The simulator answers on its own schedule, so the record is read only after wait_calls sees
    // the call.
    ASSERT_TRUE(wait_calls(LAPI_CB_INDICATION_MASK_CTRL, 1));
    const auto answer = cb.last<INDICATION_MASK_CTRL_RSP>(LAPI_CB_INDICATION_MASK_CTRL);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(set_flags(answer.flag), (std::vector<int>{1, 8, 17}));
    // Reading the mask back shows the modem kept the flags the request set: 1, 8 and 17.
    ASSERT_EQ(LAPI_IndicationMaskReadRequest(api(), kDev), LAPI_OK);
    ASSERT_TRUE(wait_calls(LAPI_CB_INDICATION_MASK_READ, 1));
    EXPECT_EQ(set_flags(cb.last<INDICATION_MASK_READ_INFO>(LAPI_CB_INDICATION_MASK_READ).flag),
              (std::vector<int>{1, 8, 17}));

    // A measure report switched on is answered, then indicated.
    const uint8_t on = 1;
    // Only the indication is waited for; the answer comes first, so by then its count is already
    // 1.
    ASSERT_EQ(LAPI_RFMeasureReportRequest(api(), kDev, &on), LAPI_OK);
    ASSERT_TRUE(wait_calls(LAPI_CB_RF_MEASURE_REPORT_IND, 1));
    EXPECT_EQ(cb.count(LAPI_CB_RF_MEASURE_REPORT), 1);
    EXPECT_LT(static_cast<int16_t>(
                  cb.last<RF_MEASURE_REPORT_IND>(LAPI_CB_RF_MEASURE_REPORT_IND).value[0]),
              0);

    const uint16_t index = 3;
    ASSERT_EQ(LAPI_PLMNSearchIndexChangeRequest(api(), kDev, &index), LAPI_OK);
    ASSERT_EQ(LAPI_AutomaticCellSearchStartRequest(api(), kDev), LAPI_OK);
    ASSERT_EQ(LAPI_SaveEPSNSCNV(api(), kDev), LAPI_OK);
    // The waits run in a different order from the sends, since each one only needs its own call to
    // have arrived.
    ASSERT_TRUE(wait_calls(LAPI_CB_SAVE_EPSNSC_NV, 1));
    ASSERT_TRUE(wait_calls(LAPI_CB_AUTOMATIC_CELL_SEARCH, 1));
    ASSERT_TRUE(wait_calls(LAPI_CB_PLMN_SEARCH_INDEX, 1));
    // The first four bytes of the pass-through answer.
    const auto idx = cb.last<std::array<uint8_t, 4>>(LAPI_CB_PLMN_SEARCH_INDEX);
    EXPECT_EQ(idx, (std::array<uint8_t, 4>{0, 0, 3, 0})); // result 0, the index set
}

} // namespace
