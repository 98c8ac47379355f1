// Protocol configuration records, both ways: what a set request carries for each caller's
// record (the bytes the modem receives), and what callback 71 holds for each answer. The
// conversion drops what a record does not carry: the PSB and search records' first byte,
// values past a block's count, bytes after an operator kind that has none.
#include "hci_config.h"
#include "sim_request_fixture.h"

#include <optional>

using namespace mk;
using namespace mk::test;

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint16_t kGetRequest = 0x314F;
constexpr uint16_t kSetRequest = 0x3151;
constexpr uint16_t kGetAnswer = 0xB150;
constexpr uint16_t kSetAnswer = 0xB152;

template <typename T> bytes record_bytes(const T &rec) {
    const auto *b = reinterpret_cast<const uint8_t *>(&rec);
    return bytes(b, b + sizeof rec);
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

APN_ENTRY apn_entry(uint8_t seed) {
    APN_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.enabled = 1;
    e.flag1 = seed;
    e.text1_len = 3;
    std::memcpy(e.text1, "ota", 3);
    const std::string apn = "apn" + std::to_string(seed) + ".example.net";
    e.ni_len = static_cast<uint8_t>(apn.size());
    std::memcpy(e.ni, apn.data(), apn.size());
    e.pdnType = 2;
    e.flag_a = 1;
    e.flag_b = 2;
    e.flag_c = 3;
    e.value16 = static_cast<uint16_t>(0x1200 + seed);
    e.text2_len = 4;
    std::memcpy(e.text2, "user", 4);
    e.text3_len = 64; // a text that fills its field
    std::memset(e.text3, 'p', 64);
    return e;
}

bytes apn_table(uint8_t index) {
    bytes b = {index};
    const int entries = index == LAPI_APN_INDEX_ALL ? 8 : 1;
    for (int i = 0; i < entries; ++i) {
        const bytes e = record_bytes(apn_entry(static_cast<uint8_t>(index == 255 ? i : index)));
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// A PSB record as a careless caller or modem fills it: byte 0 set, and every value slot
// filled whatever the count; and the same record as it must travel.
struct psb_pair {
    bytes noisy, clean;
};
psb_pair psb_records() {
    PSB_INFO noisy;
    std::memset(&noisy, 0xEE, sizeof noisy);
    noisy.zero = 0x55;
    noisy.value1 = 7;
    noisy.value2 = 8;
    const uint8_t counts[4] = {3, 0, 50, 60};
    for (int b = 0; b < 4; ++b) {
        noisy.block[b].value0 = static_cast<uint8_t>(0x11 * (b + 1));
        noisy.block[b].count = counts[b];
        for (int i = 0; i < counts[b] && i < 50; ++i)
            noisy.block[b].values[i] = static_cast<uint16_t>(1000 * b + i + 1);
    }
    PSB_INFO clean;
    std::memset(&clean, 0, sizeof clean);
    clean.value1 = 7;
    clean.value2 = 8;
    for (int b = 0; b < 4; ++b) {
        clean.block[b].value0 = noisy.block[b].value0;
        clean.block[b].count = std::min<uint8_t>(counts[b], 50); // 60 is cut to the room
        for (int i = 0; i < clean.block[b].count; ++i)
            clean.block[b].values[i] = noisy.block[b].values[i];
    }
    return {record_bytes(noisy), record_bytes(clean)};
}

psb_pair search_records() {
    SEARCH_INFO s;
    s.zero = 0x77;
    for (int i = 0; i < 10; ++i) {
        s.values[i] = static_cast<uint16_t>(0x0100 * i + 9);
        s.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    }
    psb_pair p{record_bytes(s), {}};
    s.zero = 0;
    p.clean = record_bytes(s);
    return p;
}

const bytes kImeiDigits = {4, 9, 0, 1, 5, 4, 2, 0, 3, 2, 3, 7, 5, 1};
const bytes kImeiIdentity = {0x08, 0x4A, 0x09, 0x51, 0x24, 0x30, 0x32, 0x57, 0x81};

// One record type both ways. The set side and the get side number the operator-specific
// record and the IMEI differently, so each side has its own type.
struct conversion {
    const char *what;
    std::optional<uint16_t> set_type;
    bytes record; // the caller's record
    bytes wire;   // the data the set request carries
    std::optional<uint16_t> get_type;
    bytes answered; // the data of the modem's answer
    bytes decoded;  // what callback 71's record holds after result and type
};

std::vector<conversion> conversions() {
    const psb_pair psb = psb_records();
    const psb_pair search = search_records();
    const bytes op1 = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const bytes op2_noisy = {2, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const bytes op4_noisy = {4, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    return {
        {"attach configuration", 0, {0, 1, 0, 0}, {0, 1, 0, 0}, 0, {0, 1, 0, 0}, {0, 1, 0, 0}},
        {"type 1", 1, {9, 8, 7, 6}, {9, 8, 7, 6}, 1, {9, 8, 7, 6}, {9, 8, 7, 6}},
        {"one APN entry", 2, apn_table(3), apn_table(3), 2, apn_table(3), apn_table(3)},
        {"whole APN table", 2, apn_table(255), apn_table(255), 2, apn_table(255), apn_table(255)},
        {"PSB information", 3, psb.noisy, psb.clean, 3, psb.noisy, psb.clean},
        {"search information", 4, search.noisy, search.clean, 4, search.noisy, search.clean},
        {"operator kind 1", 5, op1, op1, 6, op1, op1},
        {"operator kind 2", 5, op2_noisy, {2}, 6, op2_noisy, {2}},
        {"operator kind 4", 5, op4_noisy, {4}, 6, op4_noisy, {4}},
        {"IMEI", 6, concat({{0x99}, kImeiDigits}), kImeiIdentity, 7, kImeiIdentity,
         concat({{8}, kImeiDigits})},
        {"get type 5", std::nullopt, {}, {}, 5, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    };
}

bytes head(uint16_t a, uint16_t b) {
    bytes p;
    put16(p, a);
    put16(p, b);
    return p;
}

// {result, type, length, data}
bytes answer(uint16_t result, uint16_t type, const bytes &data) {
    bytes p = head(result, type);
    put16(p, static_cast<uint16_t>(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

PROTOCOL_INFO_SET_REQ set_request(uint16_t type, const bytes &record) {
    PROTOCOL_INFO_SET_REQ req;
    std::memset(&req, 0, sizeof req);
    req.type = type;
    if (!record.empty()) // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(req.data, record.data(), std::min(record.size(), sizeof req.data));
    return req;
}

// ---- Answers through the receive dispatch --------------------------------------------------

class protocol_config_decoder_test : public network_device_test {
  protected:
    void SetUp() override {
        network_device_test::SetUp();
        cb.listen(api, LAPI_CB_GET_PROTOCOL_INFO, sizeof(PROTOCOL_INFO_GET_RSP));
        cb.listen(api, LAPI_CB_SET_PROTOCOL_INFO, sizeof(PROTOCOL_INFO_SET_RSP));
    }
    PROTOCOL_INFO_GET_RSP got() {
        return cb.last<PROTOCOL_INFO_GET_RSP>(LAPI_CB_GET_PROTOCOL_INFO);
    }
};

TEST_F(protocol_config_decoder_test, each_answer_type_reaches_callback_71_converted) {
    for (const conversion &c : conversions()) {
        if (!c.get_type)
            continue;
        cb.clear();
        receive(kGetAnswer, answer(0, *c.get_type, c.answered));
        ASSERT_EQ(cb.count(LAPI_CB_GET_PROTOCOL_INFO), 1) << c.what;
        const auto r = got();
        EXPECT_EQ(r.result, 0) << c.what;
        EXPECT_EQ(r.type, *c.get_type) << c.what;
        bytes expected = c.decoded;
        expected.resize(sizeof r.data, 0); // nothing written past the record
        EXPECT_EQ(bytes(r.data, r.data + sizeof r.data), expected) << c.what;
    }
    EXPECT_TRUE(log.contains("[hci_rsp_get_protocol_info] Unknown operator type : 4"));
}

TEST_F(protocol_config_decoder_test, failures_unknown_types_and_short_answers) {
    // A failed read carries its type and no data, even when the modem sent some.
    receive(kGetAnswer, answer(1, 2, apn_table(255)));
    ASSERT_EQ(cb.count(LAPI_CB_GET_PROTOCOL_INFO), 1);
    auto r = got();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(bytes(r.data, r.data + sizeof r.data), bytes(sizeof r.data, 0));

    // A type the get side does not know reaches nobody.
    receive(kGetAnswer, answer(0, 8, {1, 2, 3}));
    EXPECT_EQ(cb.count(LAPI_CB_GET_PROTOCOL_INFO), 1);
    EXPECT_TRUE(log.contains("[hci_rsp_get_protocol_info] Unknown protocol type : 8"));

    // A length past the payload: what is there is decoded, the rest of the table stays 0.
    bytes cut = answer(0, 2, apn_table(255));
    cut.resize(6 + 1 + 214 + 10);
    receive(kGetAnswer, cut);
    ASSERT_EQ(cb.count(LAPI_CB_GET_PROTOCOL_INFO), 2);
    r = got();
    const bytes full = apn_table(255);
    EXPECT_EQ(bytes(r.data, r.data + 225), bytes(full.begin(), full.begin() + 225));
    EXPECT_EQ(bytes(r.data + 225, r.data + sizeof r.data), bytes(sizeof r.data - 225, 0));
    EXPECT_TRUE(log.contains("data length 1713 cut to 225"));

    // Too short to name a type: dropped.
    receive(kGetAnswer, {0, 0, 2});
    EXPECT_EQ(cb.count(LAPI_CB_GET_PROTOCOL_INFO), 2);
}

TEST_F(protocol_config_decoder_test, set_answer_carries_result_type_and_first_data_byte) {
    const struct {
        bytes payload;
        PROTOCOL_INFO_SET_RSP record;
    } cases[] = {
        {answer(0, 2, {0x2A, 0x2B}), {0, 2, 0x2A}},
        {answer(1, 6, {}), {1, 6, 0}},
        {concat({head(0, 3), {5, 0}}), {0, 3, 0}}, // a length with no data behind it
        {{1, 0}, {1, 0, 0}},                       // cut after the result
    };
    for (const auto &c : cases) {
        cb.clear();
        receive(kSetAnswer, c.payload);
        ASSERT_EQ(cb.count(LAPI_CB_SET_PROTOCOL_INFO), 1);
        EXPECT_EQ(record_bytes(cb.last<PROTOCOL_INFO_SET_RSP>(LAPI_CB_SET_PROTOCOL_INFO)),
                  record_bytes(c.record));
    }
}

TEST_F(protocol_config_decoder_test, without_a_callback_each_answer_logs_its_own_line) {
    LAPI_AllCallbackUnRegister(api);
    receive(kGetAnswer, answer(0, 0, {0, 1, 0, 0}));
    receive(kSetAnswer, answer(0, 0, {}));
    EXPECT_TRUE(log.contains(
        "[hci_rsp_get_protocol_info] There is no get protocol info response callback"));
    EXPECT_TRUE(log.contains(
        "[hci_rsp_set_protocol_info] There is no set protocol info response callback"));
    EXPECT_EQ(cb.total(), 0);
}

TEST(imei_check_digit, luhn_over_the_fourteen_digits) {
    const struct {
        bytes digits;
        uint8_t check;
    } cases[] = {
        {kImeiDigits, 8},
        {{3, 5, 2, 0, 9, 9, 0, 0, 1, 7, 6, 1, 4, 8}, 1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(imei_check_digit(c.digits.data()), c.check);
}

// ---- Requests as the modem receives them ----------------------------------------------------

class protocol_config_request_test : public sim_request_test {};

TEST_F(protocol_config_request_test, get_names_the_type_and_only_the_apn_table_an_entry) {
    const struct {
        PROTOCOL_INFO_GET_REQ req;
        bytes payload;
    } cases[] = {
        {{2, 255}, {2, 0, 1, 0, 255}},
        {{2, 4}, {2, 0, 1, 0, 4}},
        {{0, 9}, {0, 0, 0, 0}},
        {{7, 0}, {7, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(LAPI_GetProtocolInfoRequest(api(), kDev, &c.req), LAPI_OK);
        EXPECT_EQ(received(kGetRequest), packet(kGetRequest, c.payload));
    }
    EXPECT_EQ(LAPI_GetProtocolInfoRequest(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_GetProtocolInfoRequest(api(), 9, &cases[0].req), LAPI_FAIL);
    EXPECT_EQ(received_count(kGetRequest), 4u);
}

TEST_F(protocol_config_request_test, set_carries_each_record_converted) {
    for (const conversion &c : conversions()) {
        if (!c.set_type)
            continue;
        const PROTOCOL_INFO_SET_REQ req = set_request(*c.set_type, c.record);
        ASSERT_EQ(LAPI_SetProtocolInfoRequest(api(), kDev, &req), LAPI_OK) << c.what;
        EXPECT_EQ(received(kSetRequest),
                  packet(kSetRequest,
                         concat({head(*c.set_type, static_cast<uint16_t>(c.wire.size())), c.wire})))
            << c.what;
    }
}

TEST_F(protocol_config_request_test,
       records_that_cannot_be_meant_are_refused_unknown_types_sent_empty) {
    // An APN index that is neither an entry nor the whole table, an IMEI digit above 9.
    const PROTOCOL_INFO_SET_REQ bad_index = set_request(2, apn_table(8));
    bytes digits = concat({{0}, kImeiDigits});
    digits[5] = 10;
    const PROTOCOL_INFO_SET_REQ bad_digit = set_request(6, digits);
    EXPECT_EQ(LAPI_SetProtocolInfoRequest(api(), kDev, &bad_index), LAPI_FAIL);
    EXPECT_EQ(LAPI_SetProtocolInfoRequest(api(), kDev, &bad_digit), LAPI_FAIL);
    EXPECT_EQ(LAPI_SetProtocolInfoRequest(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(received_count(kSetRequest), 0u);

    // Types the set side does not know (the get side's IMEI number among them) go out with
    // their type and no data.
    for (uint16_t type : {7, 0x1234}) {
        const PROTOCOL_INFO_SET_REQ req = set_request(type, {1, 2, 3});
        ASSERT_EQ(LAPI_SetProtocolInfoRequest(api(), kDev, &req), LAPI_OK);
        EXPECT_EQ(received(kSetRequest), packet(kSetRequest, head(type, 0)));
    }
}

// The refusals and the unknown type say why in the log (a device outside the device list:
// nothing is sent).
TEST_F(protocol_config_decoder_test, set_refusals_are_logged) {
    const PROTOCOL_INFO_SET_REQ bad_index = set_request(2, apn_table(9));
    const PROTOCOL_INFO_SET_REQ bad_digit = set_request(6, {0, 12});
    const PROTOCOL_INFO_SET_REQ unknown = set_request(7, {});
    LAPI_SetProtocolInfoRequest(api, dev.dev_idx, &bad_index);
    LAPI_SetProtocolInfoRequest(api, dev.dev_idx, &bad_digit);
    LAPI_SetProtocolInfoRequest(api, dev.dev_idx, &unknown);
    EXPECT_TRUE(log.contains("[LAPI_SetProtocolInfoRequest] Invalid APN table index : 9"));
    EXPECT_TRUE(log.contains("[LAPI_SetProtocolInfoRequest] IMEI digits must be 0 to 9"));
    EXPECT_TRUE(log.contains("[LAPI_SetProtocolInfoRequest] Unknown protocol info index :7"));
}

} // namespace

namespace {

// What is written comes back from the modem as the application wrote it, converted.
TEST_F(protocol_config_request_test, records_written_are_read_back_from_the_modem) {
    cb.listen(api(), LAPI_CB_GET_PROTOCOL_INFO, sizeof(PROTOCOL_INFO_GET_RSP));
    cb.listen(api(), LAPI_CB_SET_PROTOCOL_INFO, sizeof(PROTOCOL_INFO_SET_RSP));
    const psb_pair psb = psb_records();
    const bytes new_imei = {3, 5, 2, 0, 9, 9, 0, 0, 1, 7, 6, 1, 4, 8};
    const struct {
        uint16_t set_type;
        bytes record;
        PROTOCOL_INFO_GET_REQ get;
        bytes read_back;
    } cases[] = {
        {2, apn_table(6), {2, 6}, apn_table(6)},
        {3, psb.noisy, {3, 0}, psb.clean},
        {5, {1, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {6, 0}, {1, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {6, concat({{0}, new_imei}), {7, 0}, concat({{1}, new_imei})},
    };
    int answers = 0;
    for (const auto &c : cases) {
        const PROTOCOL_INFO_SET_REQ req = set_request(c.set_type, c.record);
        ASSERT_EQ(LAPI_SetProtocolInfoRequest(api(), kDev, &req), LAPI_OK);
        ASSERT_TRUE(wait_calls(LAPI_CB_SET_PROTOCOL_INFO, ++answers));
        const auto set = cb.last<PROTOCOL_INFO_SET_RSP>(LAPI_CB_SET_PROTOCOL_INFO);
        EXPECT_EQ(set.result, 0) << c.set_type;
        EXPECT_EQ(set.type, c.set_type);
        ASSERT_EQ(LAPI_GetProtocolInfoRequest(api(), kDev, &c.get), LAPI_OK);
        ASSERT_TRUE(wait_calls(LAPI_CB_GET_PROTOCOL_INFO, answers));
        const auto got = cb.last<PROTOCOL_INFO_GET_RSP>(LAPI_CB_GET_PROTOCOL_INFO);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(bytes(got.data, got.data + c.read_back.size()), c.read_back) << c.set_type;
    }
    // The IMEI written is the modem's identity from now on.
    EXPECT_EQ(s->sim().config(kModem)->usim.second_id, "352099001761481");

    // A whole table: entry 6 as written, entry 0 as the modem had it.
    const PROTOCOL_INFO_GET_REQ all{2, LAPI_APN_INDEX_ALL};
    ASSERT_EQ(LAPI_GetProtocolInfoRequest(api(), kDev, &all), LAPI_OK);
    ASSERT_TRUE(wait_calls(LAPI_CB_GET_PROTOCOL_INFO, ++answers));
    APN_TABLE_INFO t;
    std::memcpy(&t, cb.last<PROTOCOL_INFO_GET_RSP>(LAPI_CB_GET_PROTOCOL_INFO).data, sizeof t);
    EXPECT_EQ(t.index, LAPI_APN_INDEX_ALL);
    EXPECT_EQ(record_bytes(t.apn[6]), record_bytes(apn_entry(6)));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t.apn[0].ni), t.apn[0].ni_len), "internet");
}

} // namespace
