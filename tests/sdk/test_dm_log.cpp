// DM log: the index table, the records of the answer's plain items and extended blocks, the
// PDN information enriched from the PDN manager, and the requests with the simulator's answers.
#include "fake_netsh.h"
#include "sim_request_fixture.h"

#include <thread>

using namespace mk;
using namespace mk::test;

namespace {

using bytes = std::vector<uint8_t>;

// An item is a 6-byte header of type, data length and identifier, written with put16, followed by
// the data. Type 0 is a plain item.
bytes plain_item(uint16_t identifier, const bytes &data, uint16_t type = 0) {
    bytes b;
    put16(b, type);
    put16(b, static_cast<uint16_t>(data.size()));
    put16(b, identifier);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The first two bytes are the result, where zero means success, followed by a 16-bit kind. Kind 0
// carries plain items, kind 1 carries extended blocks, and kind 2 carries nothing the decoder
// reports.
bytes answer(uint16_t kind, std::initializer_list<bytes> parts) {
    bytes b = {0, 0};
    put16(b, kind);
    for (const bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A block is type (1 for a valid block), category byte, two zero bytes and a 16-bit body length.
// The body holds entries of an item byte, a 16-bit length and the data.
bytes ext_block(uint8_t category, std::initializer_list<std::pair<uint8_t, bytes>> entries,
                uint16_t type = 1) {
    bytes body;
    for (const auto &[item, data] : entries) {
        body.push_back(item);
        put16(body, static_cast<uint16_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
    }
    bytes b;
    put16(b, type);
    b.push_back(category);
    b.insert(b.end(), {0, 0});
    put16(b, static_cast<uint16_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Reads a little-endian 16-bit value; at() throws instead of reading past the end.
uint16_t u16(const bytes &b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// Plain indexes 0 to 21 map onto identifiers, for example 0 to 0x0100, 19 to 0x0106 and 21 to
// 0x0108. Extended indexes continue from 22: category 0x00 items 0 to 9 become 22 to 31, 0x20
// items 0 to 15 become 35 to 50, 0x21 item 3 becomes 54, and 0x50 item 4 reaches 88.
TEST(dm_log_index, plain_identifiers_and_extended_items_map_to_one_numbering) {
    const std::pair<int, uint16_t> plain[] = {
        {0, 0x0100},  {5, 0x0105},  {6, 0x0200},  {7, 0x0201},  {8, 0x0300},  {12, 0x0304},
        {13, 0x0400}, {16, 0x0403}, {17, 0x0500}, {18, 0x0600}, {19, 0x0106}, {21, 0x0108},
    };
    for (const auto &[index, id] : plain) {
        EXPECT_EQ(LAPI_DMLogIdOfIndex(index), id) << index;
        EXPECT_EQ(LAPI_DMLogIndexOfId(id), index) << index;
    }
    for (int index = 0; index < LAPI_DM_LOG_PLAIN_INDEXES; ++index)
        EXPECT_EQ(LAPI_DMLogIndexOfId(static_cast<uint16_t>(LAPI_DMLogIdOfIndex(index))), index);
    for (uint16_t unknown : {0x0000, 0x0109, 0x0305, 0x0501, 0xFFFF})
        EXPECT_EQ(LAPI_DMLogIndexOfId(unknown), -1) << unknown;
    // An index outside the plain range gives identifier 0, not an error code.
    for (int outside : {-1, 22, 88})
        EXPECT_EQ(LAPI_DMLogIdOfIndex(outside), 0) << outside;

    struct ext_case {
        uint8_t category, item;
        int index;
    };
    const ext_case ext[] = {
        {0x00, 0, 22},  {0x00, 9, 31},  {0x00, 10, -1}, {0x10, 2, 34},  {0x20, 0, 35},
        {0x20, 15, 50}, {0x21, 3, 54},  {0x21, 10, 61}, {0x21, 11, -1}, {0x30, 5, 67},
        {0x40, 0, 68},  {0x40, 15, 83}, {0x50, 4, 88},  {0x50, 5, -1},  {0x11, 0, -1},
    };
    for (const ext_case &c : ext) {
        SCOPED_TRACE(std::to_string(c.category) + "/" + std::to_string(c.item));
        EXPECT_EQ(LAPI_DMLogExtIndex(c.category, c.item), c.index);
        // Sentinels; the outputs are checked only for cases that have a valid index.
        uint8_t category = 0xEE, item = 0xEE;
        if (c.index >= 0) {
            EXPECT_EQ(LAPI_DMLogExtOfIndex(c.index, &category, &item), LAPI_OK);
            EXPECT_EQ(category, c.category);
            EXPECT_EQ(item, c.item);
        }
    }
    for (int index = LAPI_DM_LOG_PLAIN_INDEXES; index < LAPI_DM_LOG_INDEXES; ++index) {
        uint8_t category = 0, item = 0;
        ASSERT_EQ(LAPI_DMLogExtOfIndex(index, &category, &item), LAPI_OK) << index;
        EXPECT_EQ(LAPI_DMLogExtIndex(category, item), index);
    }
    // Index 21 is the last plain index and 89 lies past the last extended one, so both are
    // refused.
    EXPECT_EQ(LAPI_DMLogExtOfIndex(21, nullptr, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_DMLogExtOfIndex(89, nullptr, nullptr), LAPI_FAIL);
}

class dm_log_decoder_test : public network_device_test {};

TEST_F(dm_log_decoder_test, plain_items_become_records_with_their_index) {
    cb.listen(api, LAPI_CB_DM_LOG, LAPI_DM_LOG_RECORD_MIN);
    // The signal report: the engine reads signed values at 6, 8 and 12.
    bytes signal;
    for (int16_t v : {0, -65, -95, -10, 12, 0})
        put16(signal, static_cast<uint16_t>(v));
    // Both items produce a record, which is possible only if the walk steps over the 12 data bytes
    // of the first item to reach the second.
    receive(0xB319, answer(0, {plain_item(0x0300, signal),
                               plain_item(0x0108, {1, 2, 3, 4, 5, 6, 7, 8, 9})}));
    ASSERT_EQ(cb.count(LAPI_CB_DM_LOG), 2) << "the walk steps over each item's data";
    const DM_LOG_SIGNAL_RECORD r = cb.first<DM_LOG_SIGNAL_RECORD>(LAPI_CB_DM_LOG);
    EXPECT_EQ(+r.result, 0);
    EXPECT_EQ(+r.index, 8);
    EXPECT_EQ(+r.signal_a, -65);
    EXPECT_EQ(+r.rsrp, -95);
    EXPECT_EQ(+r.rssnr, 12);
    // Index 21: the 16-bit value at data offset 4 widened to 32 bits.
    bytes widened(LAPI_DM_LOG_RECORD_MIN, 0);
    // Byte 2 of a record holds its index and data starts at byte 4. Data bytes 5 and 6 become a
    // 32-bit value whose zero high bytes replace 7 and 8, while 9 stays at its own offset.
    widened[2] = 21;
    for (uint8_t i = 0; i < 9; ++i)
        widened[4 + i] = i + 1;
    widened[4 + 6] = widened[4 + 7] = 0;
    EXPECT_EQ(cb.last_bytes(LAPI_CB_DM_LOG), widened);
}

TEST_F(dm_log_decoder_test, bad_items_errors_and_other_kinds) {
    cb.listen(api, LAPI_CB_DM_LOG, LAPI_DM_LOG_RECORD_MIN);
    struct walk_case {
        const char *what;
        bytes payload;
        std::vector<uint16_t> indexes; // of the records delivered (result 0)
        const char *logged;
    };
    // The second item starts at offset 11: the 4-byte answer header plus the first item's 6-byte
    // header and 1 data byte. Its data runs past the end of the message.
    bytes cut = answer(0, {plain_item(0x0100, {1})});
    put16(cut, 0);
    put16(cut, 40); // forty data bytes claimed, three follow
    put16(cut, 0x0101);
    cut.insert(cut.end(), {1, 2, 3});
    // An unknown identifier stops the walk, so 0x0101 after it is never delivered. An item of type
    // 1 is logged but the walk continues. A truncated item still lets the items before it through.
    const walk_case cases[] = {
        {"identifier 0x0109 ends the message",
         answer(0, {plain_item(0x0100, {1}), plain_item(0x0109, {2}), plain_item(0x0101, {3})}),
         {0},
         "Invalid DM Log id(265)"},
        {"an item that is not plain is dropped",
         answer(0, {plain_item(0x0100, {1}, 1), plain_item(0x0101, {3})}),
         {1},
         "Invalid DM Log Type : 1"},
        {"data past the end", cut, {0}, "Truncated DM Log item at offset 11"},
        {"kind 2 carries nothing", answer(2, {plain_item(0x0100, {1})}), {}, nullptr},
        {"result without a kind", bytes{0, 0}, {}, nullptr},
    };
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both the callback recordings and the log are reset, so each case sees only its own
        // output.
        cb.clear();
        log.clear();
        receive(0xB319, c.payload);
        std::vector<uint16_t> got;
        for (const bytes &r : cb.calls_of(LAPI_CB_DM_LOG))
            got.push_back(u16(r, 2));
        EXPECT_EQ(got, c.indexes);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }

    // A non-zero result reaches the callback as a record holding only the result.
    cb.clear();
    // A non-zero result byte makes the decoder ignore the rest of the message and deliver a record
    // that holds only the two result bytes.
    receive(0xB319, {7, 1, 0, 0, 0, 0, 5, 0});
    bytes error(LAPI_DM_LOG_RECORD_MIN, 0);
    error[0] = 7;
    error[1] = 1;
    EXPECT_EQ(cb.last_bytes(LAPI_CB_DM_LOG), error);
}

// Only the plain callback is listened to, so a kind 1 answer finds no ext callback; neither answer
// produces a call.
TEST_F(dm_log_decoder_test, nothing_without_the_callbacks) {
    receive(0xB319, answer(0, {plain_item(0x0100, {1})}));
    EXPECT_TRUE(log.contains("There is no dm log callback"));
    cb.listen(api, LAPI_CB_DM_LOG, LAPI_DM_LOG_RECORD_MIN);
    receive(0xB319, answer(1, {ext_block(0x21, {{3, {1}}})}));
    EXPECT_TRUE(log.contains("There is no dm log ext callback"));
    EXPECT_EQ(cb.total(), 0);
}

TEST_F(dm_log_decoder_test, pdn_information_carries_the_slots_netmask_and_gateway) {
    cb.listen(api, LAPI_CB_DM_LOG, sizeof(DM_LOG_PDN_INFO_RECORD));
    const ATTACH_RSP_INFO a = attach_record(5, 0, {10, 20, 30, 40});
    // The attach gives the PDN manager a slot for bearer 5, the bearer that the first entry below
    // names.
    pdn_manager_event_notify(&dev, PDN_EVT_ATTACH, &a, sizeof a);

    // Two entries: bearer 5 (a slot) and bearer 9 (none); byte i of an entry holds i.
    bytes data = {0xA1, 0xA2, 0xA3, 0xA4, 2};
    for (uint16_t bearer : {5, 9}) {
        bytes entry(247);
        for (size_t i = 0; i < entry.size(); ++i)
            entry[i] = static_cast<uint8_t>(i);
        // Each entry is 247 bytes with its bearer at offset 101; byte 102 is zeroed next to it.
        entry[101] = static_cast<uint8_t>(bearer);
        entry[102] = 0;
        data.insert(data.end(), entry.begin(), entry.end());
    }
    receive(0xB319, answer(0, {plain_item(0x0500, data)}));
    ASSERT_EQ(cb.count(LAPI_CB_DM_LOG), 1);
    const auto r = cb.last<DM_LOG_PDN_INFO_RECORD>(LAPI_CB_DM_LOG);
    EXPECT_EQ(+r.index, 17);
    EXPECT_EQ(+r.value4, 0xA4A3A2A1u);
    EXPECT_EQ(+r.count, 2);
    // Mask and gateway are filled from the slot; the entry for bearer 9 has no slot, so its fields
    // stay zero.
    const uint8_t mask[4] = {255, 0, 0, 0}, gw[4] = {10, 0, 0, 215}, zero[4] = {};
    EXPECT_EQ(+r.entry[0].eps_bearer_id, 5);
    EXPECT_EQ(std::memcmp(r.entry[0].v4netmask, mask, 4), 0);
    EXPECT_EQ(std::memcmp(r.entry[0].v4gateway, gw, 4), 0);
    EXPECT_EQ(+r.entry[0].head[100], 100);
    EXPECT_EQ(+r.entry[0].value103[15], 118) << "bytes 0-118 in place";
    EXPECT_EQ(+r.entry[0].tail[0], 119) << "bytes 119-246 after the inserted eight";
    EXPECT_EQ(+r.entry[0].tail[127], 246);
    EXPECT_EQ(+r.entry[1].eps_bearer_id, 9);
    EXPECT_EQ(std::memcmp(r.entry[1].v4netmask, zero, 4), 0) << "no slot, no addressing";
    EXPECT_EQ(+r.entry[2].eps_bearer_id, 0);

    // More entries claimed than the record holds, and fewer bytes than claimed.
    data[4] = 7;
    data.resize(5 + 247 + 10);
    cb.clear();
    receive(0xB319, answer(0, {plain_item(0x0500, data)}));
    const auto cut = cb.last<DM_LOG_PDN_INFO_RECORD>(LAPI_CB_DM_LOG);
    EXPECT_EQ(+cut.count, LAPI_DM_LOG_PDN_ENTRIES);
    EXPECT_EQ(+cut.entry[1].head[9], 9);
    EXPECT_EQ(+cut.entry[1].head[10], 0);
}

// Every extended entry becomes its own record on the ext callback: a 16-bit index at byte 2, a
// 16-bit length at byte 4 and the data from byte 6.
TEST_F(dm_log_decoder_test, extended_blocks_give_one_record_per_entry) {
    cb.listen(api, LAPI_CB_DM_LOG, LAPI_DM_LOG_RECORD_MIN);
    cb.listen(api, LAPI_CB_DM_LOG_EXT, LAPI_DM_LOG_RECORD_MIN);
    // Item 5 of category 0x50 is unknown and ends that block, so its item 0 never arrives.
    // Category 0x11 and the type 2 block are skipped while the later 0x00 block still gives index
    // 31.
    receive(0xB319,
            answer(1, {ext_block(0x21, {{3, {0xAA, 0xBB}}, {10, {}}}),
                       ext_block(0x50, {{4, {1}}, {5, {2}}, {0, {3}}}), ext_block(0x11, {{0, {4}}}),
                       ext_block(0x00, {{1, {5}}}, 2), ext_block(0x00, {{9, {6, 7, 8}}})}));
    std::vector<std::pair<uint16_t, bytes>> got;
    for (const bytes &r : cb.calls_of(LAPI_CB_DM_LOG_EXT))
        got.emplace_back(u16(r, 2), bytes(r.begin() + 6, r.begin() + 6 + u16(r, 4)));
    const std::vector<std::pair<uint16_t, bytes>> want = {
        {54, {0xAA, 0xBB}}, {61, {}}, {88, {1}}, {31, {6, 7, 8}}};
    EXPECT_EQ(got, want) << "item 5 ends its block; category 0x11 and type 2 are skipped";
    EXPECT_TRUE(log.contains("Unknown DM Log Ext Item ID 0005"));
    EXPECT_TRUE(log.contains("Unknown DM Log Ext Category 0011"));
    EXPECT_TRUE(log.contains("Invalid DM Log Ext Type : 2"));
    EXPECT_EQ(cb.count(LAPI_CB_DM_LOG), 0);
}

// ---- Requests and the simulator's answers ----

class dm_log_request_test : public sim_request_test {
  protected:
    fake_netsh netsh; // the attach runs the gateway removal
};

TEST_F(dm_log_request_test, read_requests_carry_the_identifier_of_the_index) {
    DM_LOG_REQ_INFO req{17, {1, 2, 3}};
    ASSERT_EQ(LAPI_DMLogReadRequest(api(), kDev, &req), LAPI_OK);
    // Index 17 becomes identifier 0x0500, sent as 0x00, 0x05. The request starts with kind 0 and
    // length 5: two identifier bytes plus three argument bytes.
    EXPECT_EQ(received(0x3318), packet(0x3318, {0, 0, 5, 0, 0x00, 0x05, 1, 2, 3}));

    DM_LOG_EXT_REQ_INFO ext{};
    std::memcpy(ext.value, "\x21\x00\x00\x07", 4);
    ext.data_len = 2;
    ext.data[0] = 3;
    ext.data[1] = 10;
    // The extended request carries kind 1 and length 8: four value bytes, a two-byte data length
    // and two data bytes.
    ASSERT_EQ(LAPI_DMLogExtReadRequest(api(), kDev, &ext), LAPI_OK);
    EXPECT_EQ(received(0x3318), packet(0x3318, {1, 0, 8, 0, 0x21, 0, 0, 7, 2, 0, 3, 10}));

    // Index 22 is an extended index, which the plain read request refuses.
    req.index = 22;
    EXPECT_EQ(LAPI_DMLogReadRequest(api(), kDev, &req), LAPI_FAIL);
    ext.data_len = LAPI_DM_LOG_EXT_DATA_MAX + 1;
    EXPECT_EQ(LAPI_DMLogExtReadRequest(api(), kDev, &ext), LAPI_FAIL);
    EXPECT_EQ(LAPI_DMLogReadRequest(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(LAPI_DMLogExtReadRequest(api(), kDev, nullptr), LAPI_FAIL);
    req.index = 0;
    EXPECT_EQ(LAPI_DMLogReadRequest(api(), 9, &req), LAPI_FAIL);
    // The pause gives a wrongly sent request time to arrive before the count is taken.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(received_count(0x3318), 2u) << "refused requests send nothing";
}

TEST_F(dm_log_request_test, signal_reports_come_until_removed) {
    // The simulator sends a signal report every 30 ms with the configured values, so three calls
    // arrive quickly.
    s->sim().configure(kModem, [](modemsim::ModemConfig &c) {
        c.signal.period = milliseconds(30);
        c.signal.rsrp = -101;
        c.signal.rssnr = 9;
    });
    cb.listen(api(), LAPI_CB_DM_LOG, LAPI_DM_LOG_RECORD_MIN);
    const DM_LOG_REQ_INFO start{LAPI_DM_LOG_SIGNAL, {0, 2, 255}};
    ASSERT_EQ(LAPI_DMLogReadRequest(api(), kDev, &start), LAPI_OK);
    ASSERT_TRUE(wait_calls(LAPI_CB_DM_LOG, 3));
    const auto r = cb.last<DM_LOG_SIGNAL_RECORD>(LAPI_CB_DM_LOG);
    EXPECT_EQ(+r.index, 8);
    EXPECT_EQ(+r.rsrp, -101);
    EXPECT_EQ(+r.rssnr, 9);

    const DM_LOG_REQ_INFO stop{LAPI_DM_LOG_SIGNAL, {1, 0, 0}};
    ASSERT_EQ(LAPI_DMLogReadRequest(api(), kDev, &stop), LAPI_OK);
    // The first read takes the start request off the queue, so the next one must be the stop.
    received(0x3318); // the start
    ASSERT_FALSE(received(0x3318).empty()) << "the stop reached the modem";
    // Any report already on its way has time to land, so the count is fixed only after that and
    // must not grow over the next 200 ms.
    std::this_thread::sleep_for(milliseconds(100)); // a report already on its way
    const int after_stop = cb.count(LAPI_CB_DM_LOG);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(cb.count(LAPI_CB_DM_LOG), after_stop);
}

// The interface-ready wait lets the attach finish, so the PDN manager holds the slot before PDN
// information is read. The mask and gateway come from the simulator's addressing.
TEST_F(dm_log_request_test, pdn_information_of_an_attached_pdn_has_the_slots_addressing) {
    cb.listen(api(), LAPI_CB_ATTACH, sizeof(ATTACH_RSP_INFO));
    cb.listen(api(), LAPI_CB_INTERFACE_READY, sizeof(NicInfo));
    cb.listen(api(), LAPI_CB_DM_LOG, sizeof(DM_LOG_PDN_INFO_RECORD));
    ATTACH_REQ_INFO attach{};
    ASSERT_EQ(LAPI_AttachRequest(api(), kDev, &attach), LAPI_OK);
    ASSERT_TRUE(wait_calls(LAPI_CB_INTERFACE_READY, 1));

    const DM_LOG_REQ_INFO req{LAPI_DM_LOG_PDN_INFO, {0, 0, 0}};
    ASSERT_EQ(LAPI_DMLogReadRequest(api(), kDev, &req), LAPI_OK);
    ASSERT_TRUE(wait_calls(LAPI_CB_DM_LOG, 1));
    const auto r = cb.last<DM_LOG_PDN_INFO_RECORD>(LAPI_CB_DM_LOG);
    EXPECT_EQ(+r.index, 17);
    ASSERT_EQ(+r.count, 1);
    EXPECT_EQ(+r.entry[0].eps_bearer_id, 5);
    const uint8_t mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 7, 246};
    EXPECT_EQ(std::memcmp(r.entry[0].v4netmask, mask, 4), 0);
    EXPECT_EQ(std::memcmp(r.entry[0].v4gateway, gw, 4), 0);
}

} // namespace
