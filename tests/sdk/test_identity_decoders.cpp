// Answers of the identity and status reads through the receive dispatch: one callback and
// record per item, the walk's stops, and the cuts that keep every copy inside the item and
// the record.
#include "network_fixture.h"

#include <array>

using namespace mk;
using namespace mk::test;

namespace {

using bytes = std::vector<uint8_t>;

// Receive codes of the device information answer and the protocol information answer.
constexpr uint16_t kDeviceAnswer = 0xB146;
constexpr uint16_t kProtocolAnswer = 0xB148;

void put_item(bytes &p, uint16_t type, const bytes &value) {
    // An item is a type and a length, each written with put16, followed by the value.
    put16(p, type);
    put16(p, static_cast<uint16_t>(value.size()));
    p.insert(p.end(), value.begin(), value.end());
}

// {result, items...}
bytes answer(uint16_t result, std::initializer_list<std::pair<uint16_t, bytes>> items) {
    // The 16-bit result comes first, and the items follow with nothing between them.
    bytes p;
    put16(p, result);
    for (const auto &[type, value] : items)
        put_item(p, type, value);
    return p;
}

bytes text(const char *t) {
    return bytes_of(t);
}

bytes repeat(uint8_t b, size_t n) {
    return bytes(n, b);
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <typename T> bytes record_bytes(const T &rec) {
    // The bytes include any padding, which is why records are built with zeroed().
    const auto *b = reinterpret_cast<const uint8_t *>(&rec);
    return bytes(b, b + sizeof rec);
}

template <typename T> T zeroed() {
    // memset clears padding too, so two records with equal fields compare equal as bytes.
    T rec;
    std::memset(&rec, 0, sizeof rec);
    return rec;
}

class identity_decoder_test : public network_device_test {
  protected:
    // The record the callback received, as bytes.
    bytes delivered(int id, size_t size) {
        // Up to 1024 bytes of the last record are read, and the first size of them are kept.
        const auto raw = cb.last<std::array<uint8_t, 1024>>(id);
        return bytes(raw.begin(), raw.begin() + static_cast<long>(size));
    }
};

// Every device item with the record its callback must receive.
TEST_F(identity_decoder_test, each_device_item_reaches_its_callback_with_its_record) {
    auto hkadc = zeroed<HKADC_READ_INFO>();
    hkadc.channel = 3;
    // The item {3, 0x0B, 0x0A} gives channel 3 and value 0x0A0B, low byte first.
    hkadc.value = 0x0A0B;
    auto id = zeroed<MOBILE_ID_READ_INFO>();
    id.id_type = 0;
    id.value1 = 9;
    id.digit_count = 15;
    const uint8_t imsi[15] = {0, 0, 1, 0, 1, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(id.digits, imsi, 15);
    auto iccid = zeroed<ICCID_READ_INFO>();
    iccid.value0 = 10;
    for (int i = 0; i < 10; ++i)
        iccid.iccid[i] = static_cast<uint8_t>(0x98 - i);
    auto msisdn = zeroed<MSISDN_READ_INFO>();
    msisdn.value0 = 1;
    msisdn.count = 2;
    std::memcpy(msisdn.entry[0], "0101", 4);
    std::memcpy(msisdn.entry[1], "0102", 4);
    auto temp = zeroed<TEMPERATURE_READ_INFO>();
    temp.value0 = 38;
    temp.value1 = 5;

    bytes msisdn_value = {1, 2};
    // Two 256-byte MSISDN entries follow the two leading bytes; each record entry keeps only the
    // text.
    msisdn_value.resize(2 + 512, 0);
    std::memcpy(&msisdn_value[2], "0101", 4);
    std::memcpy(&msisdn_value[2 + 256], "0102", 4);

    const struct {
        uint16_t type;
        bytes value;
        int callback;
        bytes record;
    } cases[] = {
        {0, {3, 0x0B, 0x0A}, LAPI_CB_HKADC_READ, record_bytes(hkadc)},
        {1, concat({{0, 9, 15}, bytes(imsi, imsi + 15)}), LAPI_CB_MOBILE_ID_READ, record_bytes(id)},
        {2,
         {10, 0x98, 0x97, 0x96, 0x95, 0x94, 0x93, 0x92, 0x91, 0x90, 0x8F},
         LAPI_CB_ICCID_READ,
         record_bytes(iccid)},
        {3, msisdn_value, LAPI_CB_MSISDN_READ, record_bytes(msisdn)},
        {4, {38, 5}, LAPI_CB_TEMPERATURE_READ, record_bytes(temp)},
    };
    bytes p;
    put16(p, 0);
    // All five items share one answer with result 0, and every callback is listened for first.
    for (const auto &c : cases) {
        cb.listen(api, c.callback, c.record.size());
        put_item(p, c.type, c.value);
    }
    receive(kDeviceAnswer, p);
    // One answer yields one callback per item, fired in item order.
    ASSERT_EQ(cb.order(), (std::vector<int>{22, 23, 24, 25, 26}));
    for (const auto &c : cases)
        EXPECT_EQ(delivered(c.callback, c.record.size()), c.record) << "item " << c.type;
}

TEST_F(identity_decoder_test, each_protocol_item_reaches_its_callback_with_its_record) {
    auto nid = zeroed<NID_READ_INFO>();
    nid.value0 = 0x0201;
    nid.value2 = 7;
    nid.count = 2;
    // The entries come from the value's 3/1/"LTE" and 2/0/"VM" groups that follow 01 02 07 02.
    nid.entry[0] = {3, 1, "LTE"};
    nid.entry[1] = {2, 0, "VM"};
    auto tz = zeroed<TZ_READ_INFO>();
    tz.value0 = 0x0102;
    tz.value3 = 36;
    for (int i = 0; i < 8; ++i)
        tz.values[i] = static_cast<uint16_t>(2024 + i);
    auto apn = zeroed<APN_NAME_READ_INFO>();
    apn.value0 = 4;
    std::memcpy(apn.apn, "internet", 8);
    auto status = zeroed<PLMN_SEARCH_STATUS_READ_INFO>();
    status.status = 0x0302;
    auto freq = zeroed<SERVING_CELL_FREQ_READ_INFO>();
    freq.value0 = 1;
    freq.value2 = 1850;
    auto interval = zeroed<PLMN_SEARCH_INTERVAL_READ_INFO>();
    interval.value[0] = 10;
    interval.value[1] = 20;
    interval.value[2] = 40;
    interval.value6 = 3;
    interval.value7 = 1;
    auto pmax = zeroed<SIB1_PMAX_READ_INFO>();
    pmax.value0 = 23;
    pmax.value2 = 0xFFFE;
    auto emm = zeroed<EMM_INFO_READ_INFO>();
    emm.value0 = 0x0504;
    emm.full_name_len = 11;
    std::memcpy(emm.full_name, "Velmora LTE", 11);
    emm.short_name_len = 2;
    std::memcpy(emm.short_name, "VM", 2);
    for (int i = 0; i < 12; ++i)
        emm.tail[i] = static_cast<uint8_t>(i + 1);
    auto mode = zeroed<PLMN_SEARCH_MODE_READ_INFO>();
    mode.value0 = 1;
    mode.value1 = 0x0302;
    mode.value3 = 4;

    // The third byte, 0xEE, does not show up in the expected record, which sets only value0 and
    // value3 before the eight 16-bit values.
    bytes tz_value = {0x02, 0x01, 0xEE, 36};
    for (int i = 0; i < 8; ++i)
        put16(tz_value, static_cast<uint16_t>(2024 + i));
    // The names sit in 255-byte fields whose bytes past the length are not taken.
    bytes emm_value = {0x04, 0x05, 11};
    // The expected record holds zeros past the 11 name bytes, so the 0xCC filler past the length
    // must not be copied.
    const bytes full = concat({text("Velmora LTE"), repeat(0xCC, 255 - 11)});
    const bytes short_name = concat({text("VM"), repeat(0xCC, 253)});
    emm_value = concat({emm_value, full, {2}, short_name});
    for (int i = 0; i < 12; ++i)
        emm_value.push_back(static_cast<uint8_t>(i + 1));
    // 3 leading bytes + 255 + 1 length byte + 255 + 12 tail bytes = 526.
    ASSERT_EQ(emm_value.size(), 526u);

    const struct {
        uint16_t type;
        bytes value;
        int callback;
        bytes record;
    } cases[] = {
        {0, concat({{0x01, 0x02, 7, 2, 3, 1}, text("LTE"), {2, 0}, text("VM")}), LAPI_CB_NID_READ,
         record_bytes(nid)},
        {1, tz_value, LAPI_CB_TZ_READ, record_bytes(tz)},
        {2, concat({{4, 0, 8}, text("internet")}), LAPI_CB_APN_NAME_READ, record_bytes(apn)},
        {3, {0x02, 0x03}, LAPI_CB_PLMN_SEARCH_STATUS_READ, record_bytes(status)},
        {5, {1, 0, 0x3A, 0x07}, LAPI_CB_SERVING_CELL_FREQ_READ, record_bytes(freq)},
        {6, {10, 0, 20, 0, 40, 0, 3, 1}, LAPI_CB_PLMN_SEARCH_INTERVAL_READ, record_bytes(interval)},
        {7, {23, 0, 0xFE, 0xFF}, LAPI_CB_SIB1_PMAX_READ, record_bytes(pmax)},
        {8, emm_value, LAPI_CB_EMM_INFO_READ, record_bytes(emm)},
        {9, {1, 0x02, 0x03, 4}, LAPI_CB_PLMN_SEARCH_MODE_READ, record_bytes(mode)},
    };
    // Each protocol item arrives in its own answer and must fire its callback exactly once.
    for (const auto &c : cases) {
        cb.listen(api, c.callback, c.record.size());
        receive(kProtocolAnswer, answer(0, {{c.type, c.value}}));
        ASSERT_EQ(cb.count(c.callback), 1) << "item " << c.type;
        EXPECT_EQ(delivered(c.callback, c.record.size()), c.record) << "item " << c.type;
    }
}

TEST_F(identity_decoder_test, indication_mask_flags_are_taken_least_significant_bit_first) {
    cb.listen(api, LAPI_CB_INDICATION_MASK_READ, sizeof(INDICATION_MASK_READ_INFO));
    // 0x05 sets flags 0 and 2, 0x80 sets flag 15, and 0x1F sets flags 16..20, reading each byte
    // from its lowest bit.
    receive(kProtocolAnswer, answer(0, {{4, {0x05, 0x80, 0x1F}}}));
    const auto r = cb.last<INDICATION_MASK_READ_INFO>(LAPI_CB_INDICATION_MASK_READ);
    std::vector<int> set;
    for (int i = 0; i < LAPI_INDICATION_MASK_FLAGS; ++i) {
        // Every flag is stored as a byte of 0 or 1; the unary plus makes gtest print it as a
        // number.
        ASSERT_LE(+r.flag[i], 1);
        if (r.flag[i])
            set.push_back(i);
    }
    EXPECT_EQ(set, (std::vector<int>{0, 2, 15, 16, 17, 18, 19, 20}));
}

TEST_F(identity_decoder_test, the_walk_goes_on_past_a_missing_callback_in_item_order) {
    cb.listen(api, LAPI_CB_PLMN_SEARCH_MODE_READ, sizeof(PLMN_SEARCH_MODE_READ_INFO));
    // Item 3 has no callback, which is logged, and the walk still reaches item 9.
    receive(kProtocolAnswer, answer(0, {{3, {1, 0}}, {9, {1, 2, 0, 3}}}));
    EXPECT_TRUE(log.contains("[plmn_search_status_read_response] There is no PLMN search status "
                             "read response callback"));
    EXPECT_EQ(cb.order(), (std::vector<int>{LAPI_CB_PLMN_SEARCH_MODE_READ}));

    cb.listen(api, LAPI_CB_PLMN_SEARCH_STATUS_READ, sizeof(PLMN_SEARCH_STATUS_READ_INFO));
    cb.clear();
    receive(kProtocolAnswer, answer(0, {{3, {1, 0}}, {9, {1, 2, 0, 3}}}));
    EXPECT_EQ(cb.order(),
              (std::vector<int>{LAPI_CB_PLMN_SEARCH_STATUS_READ, LAPI_CB_PLMN_SEARCH_MODE_READ}));

    // A registration without a function is logged and skipped like a missing one.
    ASSERT_EQ(LAPI_RegisterCallbackResponse(api, LAPI_CB_TEMPERATURE_READ, nullptr, nullptr),
              LAPI_OK);
    cb.listen(api, LAPI_CB_HKADC_READ, sizeof(HKADC_READ_INFO));
    // The temperature item comes first, and its null callback must not keep the HKADC item after
    // it from being delivered.
    receive(kDeviceAnswer, answer(0, {{4, {1, 2}}, {0, {1, 2, 3}}}));
    EXPECT_TRUE(log.contains("[temperature_read_response] callback Func NULL"));
    EXPECT_EQ(cb.count(LAPI_CB_HKADC_READ), 1);
}

TEST_F(identity_decoder_test, an_unknown_item_or_a_failed_result_ends_the_answer) {
    // Every id from HKADC through PLMN search mode is listened for, so any delivery would show in
    // order().
    for (int id = LAPI_CB_HKADC_READ; id <= LAPI_CB_PLMN_SEARCH_MODE_READ; ++id)
        cb.listen(api, id, 4);
    const struct {
        uint16_t code;
        bytes payload;
        const char *line;
        std::vector<int> delivered; // the items before the stop
    } cases[] = {
        {kProtocolAnswer,
         answer(0, {{12, {0}}, {3, {1, 0}}}),
         "[hci_rsp_protocol_information] Ignoring protocol info type 0x000c",
         {}},
        {kDeviceAnswer,
         answer(0, {{0, {1, 2, 0}}, {7, {0}}, {4, {1, 2}}}),
         "[hci_rsp_device_information] Ignoring device info type 0x0007",
         {LAPI_CB_HKADC_READ}},
        {kProtocolAnswer,
         answer(5, {{3, {1, 0}}}),
         "[hci_rsp_protocol_information] Get Protocol Information Failed : 5",
         {}},
        {kDeviceAnswer,
         answer(0x8001, {{4, {1, 2}}}),
         "[hci_rsp_device_information] Get Device INFO Failed : 32769",
         {}},
    };
    // An unknown type stops the walk at that item, keeping the items before it, and a nonzero
    // result (32769 for 0x8001, printed in decimal) stops it before any item.
    for (const auto &c : cases) {
        cb.clear();
        log.clear();
        receive(c.code, c.payload);
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(cb.order(), c.delivered) << c.line;
    }
    // Without a result there is nothing to walk.
    cb.clear();
    // One byte is too short for the 16-bit result, and an empty answer has none, so neither fires
    // a callback.
    receive(kDeviceAnswer, {0});
    receive(kProtocolAnswer, {});
    EXPECT_EQ(cb.total(), 0);
}

// Counts and lengths larger than the item or the record are cut to them; nothing from outside
// the item reaches a record.
TEST_F(identity_decoder_test, counts_and_lengths_are_cut_to_the_item_and_the_record) {
    cb.listen(api, LAPI_CB_MOBILE_ID_READ, sizeof(MOBILE_ID_READ_INFO));
    cb.listen(api, LAPI_CB_MSISDN_READ, sizeof(MSISDN_READ_INFO));
    cb.listen(api, LAPI_CB_NID_READ, sizeof(NID_READ_INFO));
    cb.listen(api, LAPI_CB_APN_NAME_READ, sizeof(APN_NAME_READ_INFO));
    cb.listen(api, LAPI_CB_EMM_INFO_READ, sizeof(EMM_INFO_READ_INFO));

    // 20 digits announced and sent: the record keeps 16.
    receive(kDeviceAnswer, answer(0, {{1, concat({{0, 0, 20}, repeat(7, 20)})}}));
    auto id = cb.last<MOBILE_ID_READ_INFO>(LAPI_CB_MOBILE_ID_READ);
    EXPECT_EQ(+id.digit_count, 16);
    EXPECT_EQ(+id.digits[15], 7);
    // 15 announced, 4 present (the item ends there): 4 kept.
    receive(kDeviceAnswer, answer(0, {{1, {0, 0, 15, 1, 2, 3, 4}}}));
    id = cb.last<MOBILE_ID_READ_INFO>(LAPI_CB_MOBILE_ID_READ);
    EXPECT_EQ(+id.digit_count, 4);
    EXPECT_EQ(+id.digits[4], 0);

    // Five MSISDN entries announced and sent: three kept, the rest never copied.
    bytes five = {0, 5};
    for (uint8_t e = 1; e <= 5; ++e) {
        bytes entry(256, 0);
        entry[0] = static_cast<uint8_t>('0' + e);
        five.insert(five.end(), entry.begin(), entry.end());
    }
    receive(kDeviceAnswer, answer(0, {{3, five}}));
    auto m = cb.last<MSISDN_READ_INFO>(LAPI_CB_MSISDN_READ);
    EXPECT_EQ(+m.count, 3);
    EXPECT_EQ(+m.entry[2][0], '3');
    EXPECT_TRUE(log.contains("MSISDN count 5 cut to 3"));
    // Two announced, one and a half present.
    receive(kDeviceAnswer, answer(0, {{3, concat({{0, 2}, repeat('9', 384)})}}));
    m = cb.last<MSISDN_READ_INFO>(LAPI_CB_MSISDN_READ);
    EXPECT_EQ(+m.count, 2);
    EXPECT_EQ(+m.entry[1][127], '9');
    EXPECT_EQ(+m.entry[1][128], 0);

    // Six NID entries announced; the second's text runs past the item's end.
    receive(kProtocolAnswer,
            answer(0, {{0, concat({{0, 0, 0, 6, 2, 1}, text("ab"), {50, 2}, text("cdef")})}}));
    auto nid = cb.last<NID_READ_INFO>(LAPI_CB_NID_READ);
    EXPECT_EQ(+nid.count, 2);
    EXPECT_EQ(+nid.entry[0].length, 2);
    EXPECT_EQ(+nid.entry[1].length, 4);
    EXPECT_EQ(std::string(nid.entry[1].text, 4), "cdef");
    EXPECT_EQ(+nid.entry[1].text[4], 0);
    EXPECT_TRUE(log.contains("NID count 6 cut to 2"));
    // Six complete entries: four kept, texts above 100 bytes cut to 100.
    bytes six = {0, 0, 0, 6};
    for (int e = 0; e < 6; ++e)
        six = concat({six, {120, 0}, repeat(static_cast<uint8_t>('a' + e), 120)});
    receive(kProtocolAnswer, answer(0, {{0, six}}));
    nid = cb.last<NID_READ_INFO>(LAPI_CB_NID_READ);
    EXPECT_EQ(+nid.count, 4);
    EXPECT_EQ(+nid.entry[3].length, 100);
    EXPECT_EQ(+nid.entry[3].text[99], 'd');

    // An APN name longer than its field.
    receive(kProtocolAnswer, answer(0, {{2, concat({{0, 0, 200}, repeat('x', 200)})}}));
    EXPECT_EQ(cb.last<APN_NAME_READ_INFO>(LAPI_CB_APN_NAME_READ).apn[99], 'x');

    // An EMM item cut inside its full name: the name keeps the bytes present.
    receive(kProtocolAnswer, answer(0, {{8, concat({{0, 0, 11}, text("Velmo")})}}));
    const auto emm = cb.last<EMM_INFO_READ_INFO>(LAPI_CB_EMM_INFO_READ);
    EXPECT_EQ(+emm.full_name_len, 5);
    EXPECT_EQ(+emm.short_name_len, 0);
}

TEST_F(identity_decoder_test, an_item_running_past_the_answer_is_decoded_from_what_is_there) {
    cb.listen(api, LAPI_CB_HKADC_READ, sizeof(HKADC_READ_INFO));
    cb.listen(api, LAPI_CB_TEMPERATURE_READ, sizeof(TEMPERATURE_READ_INFO));
    bytes p = answer(0, {{4, {1, 2}}});
    put16(p, 0);   // HKADC item
    // Only one byte follows this header, so the HKADC record gets channel 9 and value 0, and the
    // length is logged as cut to 1.
    put16(p, 300); // claims 300 bytes
    p.push_back(9);
    receive(kDeviceAnswer, p);
    EXPECT_EQ(cb.order(), (std::vector<int>{LAPI_CB_TEMPERATURE_READ, LAPI_CB_HKADC_READ}));
    const auto h = cb.last<HKADC_READ_INFO>(LAPI_CB_HKADC_READ);
    EXPECT_EQ(+h.channel, 9);
    EXPECT_EQ(+h.value, 0);
    EXPECT_TRUE(log.contains("item length 300 cut to 1"));
    // A header cut in the middle ends the walk after the items before it.
    cb.clear();
    // The three trailing bytes cannot form a 4-byte item header, so the walk ends after the
    // temperature item.
    receive(kDeviceAnswer, concat({answer(0, {{4, {1, 2}}}), {0, 0, 1}}));
    EXPECT_EQ(cb.order(), (std::vector<int>{LAPI_CB_TEMPERATURE_READ}));
    EXPECT_TRUE(log.contains("item header cut"));
}

} // namespace
