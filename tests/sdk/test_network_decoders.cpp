// Decoders of the network family through the receive dispatch: records, callbacks, and the
// PDN-manager notifications that follow or must not follow.
#include "hci_decoders.h"
#include "network_fixture.h"

#include <array>
#include <set>

using namespace mk;
using namespace mk::test;

namespace {

// An attach response: fixed part, APN item, then the two containers.
std::vector<uint8_t> attach_payload(uint16_t result1, uint16_t result2, uint16_t key,
                                    uint8_t ready_on_response = 1) {
    // The fixed part is 15 bytes: result1, result2, key and 0x1234 as two bytes each, then the
    // ready flag, 0x33 and the five bytes B0 to B4. Then come the APN item of type 0x99 and the
    // containers 0xF2 and 0xF0. Each item is one type byte and one length byte before its value,
    // as the offsets used below bear out.
    std::vector<uint8_t> p;
    put16(p, result1);
    put16(p, result2);
    put16(p, key);
    put16(p, 0x1234);
    p.push_back(ready_on_response);
    p.push_back(0x33);
    for (uint8_t b : {0xB0, 0xB1, 0xB2, 0xB3, 0xB4})
        p.push_back(b);
    put_tlv(p, 0x99, bytes_of("internet"));
    // The first container holds 0x05 with one zero byte, 0x07 (the IPv4 address) and 0x08 (the
    // primary DNS). The second holds the secondary DNS, an eight-byte interface id, and 0x40 with
    // 9.
    std::vector<uint8_t> first;
    put_tlv(first, 0x05, {0});
    put_tlv(first, 0x07, {10, 20, 30, 40});
    put_tlv(first, 0x08, {8, 8, 8, 8});
    std::vector<uint8_t> second;
    put_tlv(second, 0x09, {8, 8, 4, 4});
    put_tlv(second, 0x0C, {1, 2, 3, 4, 5, 6, 7, 8});
    put_tlv(second, 0x40, {9, 0, 0, 0});
    put_tlv(p, 0xF2, first);
    put_tlv(p, 0xF0, second);
    return p;
}

// Every test also listens for the interface ready and release notifications, which show what
// reached the PDN manager.
class network_decoder_test : public network_device_test {
  protected:
    void SetUp() override {
        network_device_test::SetUp();
        cb.listen(api, LAPI_CB_INTERFACE_READY, sizeof(NicInfo));
        cb.listen(api, LAPI_CB_INTERFACE_RELEASE, sizeof(NicInfo));
    }
};

TEST_F(network_decoder_test, attach_response_walks_both_containers_then_notifies) {
    cb.listen(api, LAPI_CB_ATTACH, sizeof(ATTACH_RSP_INFO));
    // Results 0 and 0, key 5, ready byte 1.
    receive(0xB102, attach_payload(0, 0, 5));

    ASSERT_EQ(cb.count(LAPI_CB_ATTACH), 1);
    const auto r = cb.last<ATTACH_RSP_INFO>(LAPI_CB_ATTACH);
    // bearer_id comes from the key field at bytes 4 and 5.
    EXPECT_EQ(+r.bearer_id, 5);
    EXPECT_EQ(+r.value6, 0x1234);
    EXPECT_EQ(+r.ready_on_response, 1);
    EXPECT_EQ(+r.rsp_flag, 0x33);
    EXPECT_EQ(+r.value10[0], 0xB0);
    EXPECT_EQ(+r.value10[4], 0xB4);
    EXPECT_EQ(+r.apn_len, 8);
    EXPECT_EQ(std::memcmp(r.apn, "internet", 8), 0);
    EXPECT_EQ(+r.pdn_info.ipv4_addr[3], 40);
    EXPECT_EQ(+r.pdn_info.ipv4_pri_dns_addr[0], 8);
    EXPECT_EQ(+r.pdn_info.ipv4_sec_dns_addr[2], 4) << "second container";
    // ipv6_int_id[7] is the eighth byte of the 0x0C item, 8. The same byte lands in
    // slot(0).v6address[15] below.
    EXPECT_EQ(+r.pdn_info.ipv6_int_id[7], 8);
    EXPECT_EQ(+r.pdn_info.qos_class_id, 9u);

    // The record reached the manager after the callback: ready on response.
    EXPECT_EQ(cb.order(), (std::vector<int>{LAPI_CB_ATTACH, LAPI_CB_INTERFACE_READY}));
    EXPECT_EQ(+slot(0).default_eps_id, 5);
    EXPECT_EQ(+slot(0).v4address[0], 10);
    EXPECT_EQ(+slot(0).v6address[15], 8);
}

TEST_F(network_decoder_test, attach_notification_follows_register_result2_only) {
    cb.listen(api, LAPI_CB_ATTACH, sizeof(ATTACH_RSP_INFO));
    // result2 133 keeps slot 0 empty even though the callback still gets the record.
    receive(0xB102, attach_payload(0, 133, 5));
    EXPECT_EQ(+slot(0).default_eps_id, 0) << "a rejected attach reaches no slot";
    // result1 7 with result2 0 and key 6 fills slot 0, so only result2 decides.
    receive(0xB102, attach_payload(7, 0, 6));
    EXPECT_EQ(+slot(0).default_eps_id, 6) << "result1 does not decide";
    EXPECT_EQ(cb.count(LAPI_CB_ATTACH), 2);
}

TEST_F(network_decoder_test, without_a_callback_nothing_reaches_the_manager) {
    // With no attach callback registered, the answer is logged and dropped: the manager gets
    // nothing and no callback of any kind runs.
    receive(0xB102, attach_payload(0, 0, 5));
    EXPECT_TRUE(log.contains("There is no attach response callback"));
    EXPECT_EQ(+slot(0).default_eps_id, 0);
    EXPECT_EQ(cb.total(), 0);
}

TEST_F(network_decoder_test, wrong_containers_keep_what_was_decoded) {
    cb.listen(api, LAPI_CB_ATTACH, sizeof(ATTACH_RSP_INFO));
    auto p = attach_payload(0, 0, 5);
    // 15 + 10 is the first container's type byte, since the APN item takes 2 header bytes plus the
    // 8 of "internet". The walk stops there and logs 1 and the type in hex. bearer_id from the
    // fixed part survives, and the addresses stay zero.
    p[15 + 10] = 0xAA; // the first container's type, after the fixed part and the APN item
    receive(0xB102, p);
    EXPECT_TRUE(log.contains("wrong TLV 1 aa"));
    auto r = cb.last<ATTACH_RSP_INFO>(LAPI_CB_ATTACH);
    EXPECT_EQ(+r.bearer_id, 5);
    EXPECT_EQ(+r.pdn_info.ipv4_addr[0], 0);

    // An unknown TLV inside the first container stops its walk; the next container is looked
    // for right there.
    cb.clear();
    p = attach_payload(0, 0, 5);
    // Two more bytes pass the container's header and three more pass the 0x05 item, landing on the
    // 0x07 item's type.
    p[15 + 10 + 2 + 3] = 0x77; // the ipv4_addr TLV's type inside the first container
    receive(0xB102, p);
    EXPECT_TRUE(log.contains("wrong TLV 2 77"));
    r = cb.last<ATTACH_RSP_INFO>(LAPI_CB_ATTACH);
    // The 0x77 byte is not 0xF0, so the second container is not found either and ipv6_int_id stays
    // zero.
    EXPECT_EQ(+r.pdn_info.pdn_type, 0);
    EXPECT_EQ(+r.pdn_info.ipv4_addr[0], 0);
    EXPECT_EQ(+r.pdn_info.ipv6_int_id[0], 0);
}

TEST_F(network_decoder_test, short_and_overlong_payloads_stay_in_bounds) {
    cb.listen(api, LAPI_CB_ATTACH, sizeof(ATTACH_RSP_INFO));
    cb.listen(api, LAPI_CB_PDN_CONN_EXT, sizeof(PDN_CONN_EXT_RSP_INFO));
    const auto full = attach_payload(0, 0, 5);
    // Cuts fall inside the key (0, 3), inside the APN item (16, 20) and inside the last container.
    // Each still delivers exactly one callback.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{16}, size_t{20}, full.size() - 3}) {
        cb.clear();
        receive(0xB102, std::vector<uint8_t>(full.begin(), full.begin() + cut));
        ASSERT_EQ(cb.count(LAPI_CB_ATTACH), 1) << cut;
        const auto r = cb.last<ATTACH_RSP_INFO>(LAPI_CB_ATTACH);
        // Below 6 bytes the key at bytes 4 and 5 is incomplete, so bearer_id stays 0.
        if (cut < 6) {
            EXPECT_EQ(+r.bearer_id, 0) << cut;
        }
        // The APN item starts at byte 15 and ends at byte 25. A cut at 16 or 20 leaves it
        // incomplete, so apn_len stays 0.
        if (cut < 20) {
            EXPECT_EQ(+r.apn_len, 0) << "a cut item stores no length " << cut;
        }
    }
    // A container that claims more than the payload holds, and an APN above 64 bytes.
    std::vector<uint8_t> p(15, 0);
    p[4] = 9;
    put_tlv(p, 0, std::vector<uint8_t>(100, 'a'));
    p.push_back(0xF0);
    p.push_back(200);
    put_tlv(p, 0x07, {10, 0, 0, 1});
    cb.clear();
    receive(0xB102, p);
    const auto r = cb.last<ATTACH_RSP_INFO>(LAPI_CB_ATTACH);
    EXPECT_EQ(+r.apn_len, 64);
    EXPECT_EQ(+r.pdn_info.ipv4_addr[0], 10);

    // A two-byte extended PDN connect answer still yields its result, 1.
    receive(0xB168, {1, 0});
    EXPECT_EQ(+cb.last<PDN_CONN_EXT_RSP_INFO>(LAPI_CB_PDN_CONN_EXT).result, 1);
}

TEST_F(network_decoder_test, extended_attach_reads_three_items) {
    cb.listen(api, LAPI_CB_ATTACH_EXT, sizeof(ATTACH_EXT_RSP_INFO));
    // The fixed part is 0x0102, the result, key 9, two more bytes, 1, 0 and five zero bytes. Then
    // come items 1 (kind 2), 2 (the APN) and 3 (two bytes), the 0xF0 container and an empty 0xF2.
    std::vector<uint8_t> p;
    put16(p, 0x0102);
    put16(p, 0); // result
    put16(p, 9); // key
    put16(p, 0);
    p.push_back(1);
    p.push_back(0);
    p.insert(p.end(), 5, 0);
    put_tlv(p, 1, {2});
    put_tlv(p, 2, bytes_of("ims"));
    put_tlv(p, 3, {0xC0, 0xC1});
    std::vector<uint8_t> c;
    put_tlv(c, 0x07, {172, 16, 0, 9});
    put_tlv(p, 0xF0, c);
    put_tlv(p, 0xF2, {});
    receive(0xB166, p);

    const auto r = cb.last<ATTACH_EXT_RSP_INFO>(LAPI_CB_ATTACH_EXT);
    EXPECT_EQ(+r.value0, 0x0102);
    EXPECT_EQ(+r.nic_kind, 2);
    EXPECT_EQ(+r.apn_len, 3);
    EXPECT_EQ(std::memcmp(r.apn, "ims", 3), 0);
    EXPECT_EQ(+r.item3_len, 2);
    EXPECT_EQ(+r.item3[1], 0xC1);
    EXPECT_EQ(+r.pdn_info.ipv4_addr[0], 172);
    // Result 0 passes the record on to slot 0 with its key, kind and ready flag.
    EXPECT_EQ(+slot(0).default_eps_id, 9);
    EXPECT_EQ(+slot(0).nic_kind, 2);
    EXPECT_EQ(+slot(0).ready, 1);

    // Byte 2 is the result's low byte and byte 4 the key's, so the repeat has result 1 and key 10,
    // and slot 1 stays empty.
    p[2] = 1; // result 1: no notification
    p[4] = 10;
    receive(0xB166, p);
    EXPECT_EQ(+slot(1).default_eps_id, 0);
}

// The result, 2, 4 and the key as two bytes each, then 1 and 0. The extended form adds 0x0A0B and
// a kind item 1 before the APN item 4, and an empty item 3 after it. An address container follows,
// then an empty one.
std::vector<uint8_t> pdn_conn_payload(uint16_t result, uint16_t key, bool extended) {
    std::vector<uint8_t> p;
    put16(p, result);
    put16(p, 2);
    put16(p, 4);
    put16(p, key);
    p.push_back(1);
    p.push_back(0);
    if (extended) {
        put16(p, 0x0A0B);
        put_tlv(p, 1, {1});
    }
    put_tlv(p, 4, bytes_of("ims"));
    if (extended)
        put_tlv(p, 3, {});
    std::vector<uint8_t> c;
    put_tlv(c, 0x07, {192, 168, 7, 10});
    put_tlv(p, 0xF0, c);
    put_tlv(p, 0xF0, {});
    return p;
}

TEST_F(network_decoder_test, pdn_connect_responses_notify_when_connected) {
    cb.listen(api, LAPI_CB_PDN_CONN, sizeof(PDN_CONN_RSP_INFO));
    cb.listen(api, LAPI_CB_PDN_CONN_EXT, sizeof(PDN_CONN_EXT_RSP_INFO));
    // Unlike an attach, a PDN connect with result 0 notifies nothing, and result 1 does.
    receive(0xB106, pdn_conn_payload(0, 6, false));
    EXPECT_EQ(+slot(0).default_eps_id, 0);
    receive(0xB106, pdn_conn_payload(1, 6, false));
    const auto r = cb.last<PDN_CONN_RSP_INFO>(LAPI_CB_PDN_CONN);
    EXPECT_EQ(+r.bearer_id, 6);
    EXPECT_EQ(+r.value4, 4);
    EXPECT_EQ(+r.apn_len, 3);
    EXPECT_EQ(+r.pdn_info.ipv4_addr[3], 10);
    EXPECT_EQ(+slot(0).default_eps_id, 6);
    // The plain answer carries no kind item, and the slot gets kind 5. The extended answer's item
    // 1 gives kind 1.
    EXPECT_EQ(+slot(0).nic_kind, 5);

    // Key 7 goes to slot 1, while slot 0 keeps key 6.
    receive(0xB168, pdn_conn_payload(1, 7, true));
    const auto x = cb.last<PDN_CONN_EXT_RSP_INFO>(LAPI_CB_PDN_CONN_EXT);
    EXPECT_EQ(+x.value10, 0x0A0B);
    EXPECT_EQ(+x.nic_kind, 1);
    EXPECT_EQ(+x.apn_len, 3);
    EXPECT_EQ(+x.pdn_info.ipv4_addr[0], 192);
    EXPECT_EQ(+slot(1).default_eps_id, 7);
    EXPECT_EQ(+slot(1).nic_kind, 1);
}

TEST_F(network_decoder_test, pdn_disconnect_releases_only_for_101_and_108) {
    cb.listen(api, LAPI_CB_PDN_CONN, sizeof(PDN_CONN_RSP_INFO));
    cb.listen(api, LAPI_CB_PDN_DISCONN, sizeof(PDN_DISCONN_RSP_INFO));
    receive(0xB106, pdn_conn_payload(1, 6, false));
    ASSERT_EQ(+slot(0).ready, 1);

    // A disconnect answer: the first field, two zero fields, key 6 at bytes 6 and 7, then a
    // two-byte 0x57 data item.
    auto disconnect = [&](uint16_t first) {
        std::vector<uint8_t> p;
        put16(p, first);
        put16(p, 0);
        put16(p, 0);
        put16(p, 6);
        put_tlv(p, 0x57, {0xD0, 0xD1});
        receive(0xB108, p);
    };
    // 100 leaves slot 0 up and sends no release, though the callback still gets the bearer, the
    // data length and the data.
    disconnect(100);
    EXPECT_EQ(+slot(0).default_eps_id, 6);
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_RELEASE), 0);
    const auto r = cb.last<PDN_DISCONN_RSP_INFO>(LAPI_CB_PDN_DISCONN);
    EXPECT_EQ(+r.bearer_id, 6);
    EXPECT_EQ(+r.data_len, 2);
    EXPECT_EQ(+r.data[1], 0xD1);

    disconnect(101);
    EXPECT_EQ(+slot(0).default_eps_id, 0);
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_RELEASE), 1);

    // Slot 0 is filled again so that 108 can be shown to release it too.
    receive(0xB106, pdn_conn_payload(1, 6, false));
    disconnect(108);
    EXPECT_EQ(+slot(0).default_eps_id, 0);
}

std::vector<uint8_t> plmn_tlvs(int count) {
    std::vector<uint8_t> p;
    for (int i = 0; i < count; ++i) {
        // Triples of 0x12 (three bytes ending 0x10 + n), 0x13 (n) and 0x14 (n + 1), where n is the
        // triple's number. count need not be a multiple of 3.
        const uint8_t n = static_cast<uint8_t>(i / 3);
        switch (i % 3) {
        case 0:
            put_tlv(p, 0x12, {0x00, 0xF1, static_cast<uint8_t>(0x10 + n)});
            break;
        case 1:
            put_tlv(p, 0x13, {n, 0, 0, 0});
            break;
        default:
            put_tlv(p, 0x14, {static_cast<uint8_t>(n + 1), 0, 0, 0});
        }
    }
    return p;
}

TEST_F(network_decoder_test, plmn_lists_count_complete_triples) {
    cb.listen(api, LAPI_CB_PLMN_LIST, sizeof(PLMN_LIST_RSP_INFO));
    cb.listen(api, LAPI_CB_PLMN_LIST_IND, sizeof(PLMN_LIST_IND_INFO));
    cb.listen(api, LAPI_CB_PLMN_SEARCH, sizeof(PLMN_SEARCH_RSP_INFO));

    std::vector<uint8_t> p = {3};
    // Seven items make two full triples and a lone 0x12. Only full triples count, but the lone
    // identity is still written into entry 2.
    auto tlvs = plmn_tlvs(7);
    p.insert(p.end(), tlvs.begin(), tlvs.end());
    receive(0xB10C, p);
    auto list = cb.last<PLMN_LIST_RSP_INFO>(LAPI_CB_PLMN_LIST);
    EXPECT_EQ(+list.result, 3);
    EXPECT_EQ(+list.plmn_count, 2u);
    EXPECT_EQ(+list.plmn[1].plmn_identity[2], 0x11);
    // Entry 1's status is its 0x14 value, n + 1 = 2.
    EXPECT_EQ(+list.plmn[1].plmn_status, 2u);
    EXPECT_EQ(+list.plmn[2].plmn_identity[2], 0x12) << "the seventh value is kept";

    // 120 items make 40 triples. The indication stops at 32, and entry 31's priority is its 0x13
    // value, 31.
    receive(0xB10D, plmn_tlvs(40 * 3));
    const auto ind = cb.last<PLMN_LIST_IND_INFO>(LAPI_CB_PLMN_LIST_IND);
    EXPECT_EQ(+ind.plmn_count, 32u);
    EXPECT_EQ(+ind.plmn[31].plmn_priority, 31u);

    std::vector<uint8_t> s;
    // Search answer: a four-byte result, the selection mode, 22 bytes of value5, then the items.
    // The unknown 0x55 item ends the walk, so the triple after it is not counted.
    put32(s, 0x11223344);
    s.push_back(1);
    for (int i = 0; i < 22; ++i)
        s.push_back(static_cast<uint8_t>(i));
    tlvs = plmn_tlvs(3);
    s.insert(s.end(), tlvs.begin(), tlvs.end());
    put_tlv(s, 0x55, {1}); // unknown type ends the walk
    tlvs = plmn_tlvs(3);
    s.insert(s.end(), tlvs.begin(), tlvs.end());
    receive(0xB10A, s);
    const auto search = cb.last<PLMN_SEARCH_RSP_INFO>(LAPI_CB_PLMN_SEARCH);
    EXPECT_EQ(+search.result, 0x11223344u);
    EXPECT_EQ(+search.selection_mode, 1);
    EXPECT_EQ(+search.value5[21], 21);
    EXPECT_EQ(+search.plmn_count, 1u);
}

// One raw answer: its code, the callback that gets it, and whether it also takes every slot down.
struct raw_case {
    uint16_t code;
    int id;
    bool all_down;
};

TEST_F(network_decoder_test, raw_answers_reach_their_callbacks_and_all_down_follows) {
    const raw_case cases[] = {
        {0xB104, LAPI_CB_DETACH, true},
        {0xB124, LAPI_CB_OFFLINE, true},
        {0xB111, LAPI_CB_PLMN_LIST_ABORT, false},
        {0xB110, LAPI_CB_QUERY_SELECTED_PLMN, false},
        {0xB114, LAPI_CB_SUSPEND, false},
        {0xB122, LAPI_CB_ONLINE, false},
        {0xB126, LAPI_CB_PLMN_SEARCH_BAND, false},
        {0xB128, LAPI_CB_PLMN_SEARCH_STOP, false},
        {0xB12F, LAPI_CB_PS_INIT, false},
        {0xB14B, LAPI_CB_RESUME, false},
        {0xB14D, LAPI_CB_SERVICE, false},
    };
    for (const raw_case &c : cases)
        cb.listen(api, c.id, LAPI_RAW_RESPONSE_MIN);
    for (const raw_case &c : cases) {
        SCOPED_TRACE(c.code);
        // Before each answer, slot 0 is set up with key 5 through a PDN table event, so each case
        // shows whether the answer cleared it.
        pdn_manager_event_notify(&dev, PDN_EVT_PDN_TABLE, pdn_table_record(5, 1, 0).data(),
                                 kPdnTableRecordSize);
        receive(c.code, {0x21, 0x43, 0x65});
        ASSERT_EQ(cb.count(c.id), 1);
        // The record is read as LAPI_RAW_RESPONSE_MIN bytes. The three sent bytes are copied and
        // the rest are zero.
        const auto raw = cb.last<std::array<uint8_t, LAPI_RAW_RESPONSE_MIN>>(c.id);
        EXPECT_EQ(raw[2], 0x65);
        EXPECT_EQ(raw[3], 0) << "zero-filled past the payload";
        EXPECT_EQ(+slot(0).default_eps_id, c.all_down ? 0 : 5);
    }
    // Service: all down only for the value 10 at +2.
    receive(0xB14D, {0, 0, 10, 0});
    EXPECT_EQ(+slot(0).default_eps_id, 0);

    // The band answer's first four bytes, 21 43 65 and a zero fill, read little-endian, give
    // 0x654321.
    const auto band = cb.last<PLMN_SEARCH_WITH_BAND_RSP_INFO>(LAPI_CB_PLMN_SEARCH_BAND);
    EXPECT_EQ(+band.result, 0x654321u);
}

TEST(raw_answer_table, codes_and_callback_ids_are_unique_and_dispatched) {
    std::set<uint16_t> codes;
    std::set<int> ids;
    // Each row of g_raw_answers must have its own code and callback id. The g_hci_dispatch row
    // found for its code, scanned up to the row with code 0, must have a decoder.
    for (size_t i = 0; i < raw_answer_rows(); ++i) {
        const raw_answer_row &row = g_raw_answers[i];
        SCOPED_TRACE(row.hci_cmd);
        EXPECT_TRUE(codes.insert(row.hci_cmd).second) << "duplicate code";
        EXPECT_TRUE(ids.insert(row.callback_id).second) << "duplicate callback id";
        const hci_dispatch_row *d = g_hci_dispatch;
        while (d->hci_cmd != 0 && d->hci_cmd != row.hci_cmd)
            ++d;
        EXPECT_NE(d->decoder, nullptr) << "the code has a decoder in the receive dispatch";
    }
}

TEST_F(network_decoder_test, detach_without_callback_leaves_the_slots) {
    pdn_manager_event_notify(&dev, PDN_EVT_PDN_TABLE, pdn_table_record(5, 1, 0).data(),
                             kPdnTableRecordSize);
    // Without a detach callback, the all-down that a detach answer brings does not happen, and
    // slot 0 keeps key 5.
    receive(0xB104, {0, 0});
    EXPECT_TRUE(log.contains("There is no detach response callback"));
    EXPECT_EQ(+slot(0).default_eps_id, 5);
}

TEST_F(network_decoder_test, detach_required_carries_its_value) {
    cb.listen(api, LAPI_CB_DETACH_REQUIRED, sizeof(DETACH_REQUIRED_INFO));
    // The value is the first two bytes, 34 12, read little-endian. The third byte does not change
    // it.
    receive(0xB16A, {0x34, 0x12, 0xFF});
    EXPECT_EQ(+cb.last<DETACH_REQUIRED_INFO>(LAPI_CB_DETACH_REQUIRED).value, 0x1234);
}

TEST_F(network_decoder_test, prefix_and_table_indications_go_to_the_manager) {
    log.clear();
    // The prefix record fills slot 0 with key 5. The log prints nic_type and the key as eight hex
    // digits and the prefix bytes in hex.
    receive(0xB142, ipv6_prefix_record(5, 0x12));
    EXPECT_TRUE(log.contains("nic_type : 00000012"));
    EXPECT_TRUE(log.contains("default_eps_id : 00000005"));
    EXPECT_TRUE(log.contains("prefix : 20:01:0D:B8:00:01:00:02"));
    EXPECT_EQ(+slot(0).default_eps_id, 5);
    // v6address[1] is the second prefix byte, 0x01.
    EXPECT_EQ(+slot(0).v6address[1], 0x01);

    // The table record for key 5 fills the same slot with the active flag, the type, the IPv4
    // address and the name lte0pdn3. event_mask now holds both event bits.
    receive(0xB143, pdn_table_record(5, 1, 1, {10, 9, 8, 7}, 3));
    EXPECT_EQ(+slot(0).pdn_active, 1);
    EXPECT_EQ(+slot(0).pdn_type, 1);
    EXPECT_EQ(+slot(0).v4address[0], 10);
    EXPECT_STREQ(slot(0).name, "lte0pdn3");
    EXPECT_EQ(+slot(0).event_mask, static_cast<uint32_t>(PDN_EVT_IPV6_PREFIX | PDN_EVT_PDN_TABLE));

    // A two-byte record with key 6 goes to slot 1, since slot 0 holds key 5.
    receive(0xB143, {1, 6}); // short: key 6, everything else zero
    EXPECT_EQ(+slot(1).default_eps_id, 6);
    EXPECT_EQ(+slot(1).pdn_active, 1);
}

} // namespace
