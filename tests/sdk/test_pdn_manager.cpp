// The PDN manager driven directly: slot states, one event, the next state and the
// notifications that follow (and those that must not).
#include "network_fixture.h"

#include <gmock/gmock.h>

using namespace mk;
using namespace mk::test;

namespace {

// Key used by every single-PDN test. send_event builds each record with it, and the readiness
// cases seed slot 0 with it, so the event lands in that slot instead of taking a free one.
constexpr uint16_t kKey = 5;

class pdn_manager_test : public network_device_test {
  protected:
    // Records both interface notifications, each with a NicInfo-sized payload, so tests can count
    // them, check their order and read the last one back as a NicInfo.
    void SetUp() override {
        network_device_test::SetUp();
        cb.listen(api, LAPI_CB_INTERFACE_READY, sizeof(NicInfo));
        cb.listen(api, LAPI_CB_INTERFACE_RELEASE, sizeof(NicInfo));
    }
    void send(int event, const std::vector<uint8_t> &record) {
        pdn_manager_event_notify(&dev, event, record.data(), record.size());
    }
    void send_attach(int event, const ATTACH_RSP_INFO &r) {
        pdn_manager_event_notify(&dev, event, &r, sizeof r);
    }
    // Any event of the readiness table, for key kKey and the given PDN type.
    void send_event(int event, uint8_t pdn_type, uint16_t icmpv6_state = 0) {
        switch (event) {
        case PDN_EVT_PDN_TABLE:
            send(event, pdn_table_record(kKey, 1, pdn_type));
            break;
        case PDN_EVT_IPV6_PREFIX:
            send(event, ipv6_prefix_record(kKey));
            break;
        case PDN_EVT_ICMPV6_FORMATION:
            send(event, icmpv6_record(kKey, icmpv6_state));
            break;
        case PDN_EVT_ATTACH:
            send_attach(event, attach_record(kKey, pdn_type));
            break;
        case PDN_EVT_PDN_CONN: {
            PDN_CONN_RSP_INFO r;
            // Zeroing first makes every field the case does not set read as zero, including the
            // PDN addressing.
            std::memset(&r, 0, sizeof r);
            r.result = 1;
            r.bearer_id = kKey;
            r.pdn_info.pdn_type = pdn_type;
            pdn_manager_event_notify(&dev, event, &r, sizeof r);
            break;
        }
        case PDN_EVT_ATTACH_EXT: {
            ATTACH_EXT_RSP_INFO r;
            std::memset(&r, 0, sizeof r);
            r.bearer_id = kKey;
            r.nic_kind = 2;
            r.pdn_info.pdn_type = pdn_type;
            pdn_manager_event_notify(&dev, event, &r, sizeof r);
            break;
        }
        case PDN_EVT_PDN_CONN_EXT: {
            PDN_CONN_EXT_RSP_INFO r;
            std::memset(&r, 0, sizeof r);
            r.result = 1;
            r.bearer_id = kKey;
            r.nic_kind = 2;
            r.pdn_info.pdn_type = pdn_type;
            pdn_manager_event_notify(&dev, event, &r, sizeof r);
            break;
        }
        default:
            FAIL() << "event " << event;
        }
    }
};

// One row seeds slot 0 (mask, active flag, PDN type, ready_on_response, ready) and sends one
// event. It then states the ready flag and how many ready and release notifications must follow.
struct readiness_case {
    const char *name;
    uint32_t mask; // events the slot already received
    uint8_t pdn_active;
    uint8_t pdn_type;
    uint8_t ready_on_response;
    uint8_t ready;
    int event;
    uint16_t icmpv6_state;
    uint8_t ready_after;
    int ready_notifications;
    int release_notifications;
};

constexpr uint32_t A = PDN_EVT_ATTACH, AX = PDN_EVT_ATTACH_EXT, T = PDN_EVT_PDN_TABLE,
                   P = PDN_EVT_IPV6_PREFIX, I = PDN_EVT_ICMPV6_FORMATION, C = PDN_EVT_PDN_CONN,
                   CX = PDN_EVT_PDN_CONN_EXT;

// Example, v4_table_after_response: the slot already has A, type 0 and is inactive; send_event
// sends an active table for kKey. The slot ends with mask A|T, ready 1, one ready notification and
// no release.
const readiness_case kReadiness[] = {
    // IPv4: the response and an active PDN table, in either order.
    {"v4_response_before_table", 0, 0, 0, 0, 0, A, 0, 0, 0, 0},
    {"v4_table_after_response", A, 0, 0, 0, 0, T, 0, 1, 1, 0},
    {"v4_response_after_table", T, 1, 0, 0, 0, A, 0, 1, 1, 0},
    {"v4_pdn_connect_after_table", T, 1, 0, 0, 0, C, 0, 1, 1, 0},
    {"v4_extended_response_after_table", T, 1, 0, 0, 0, AX, 0, 1, 1, 0},
    // Ready on response: no table needed, but a response is.
    {"ready_on_response_table_only", 0, 0, 0, 1, 0, T, 0, 0, 0, 0},
    {"ready_on_response_with_table_seen", T, 1, 1, 1, 0, PDN_EVT_IPV6_PREFIX, 0, 0, 0, 0},
    // IPv6: plain responses take the prefix or the ICMPv6 formation; extended ones only the
    // ICMPv6 formation.
    {"v6_plain_prefix_last", A | T, 1, 1, 0, 0, P, 0, 1, 1, 0},
    {"v6_plain_table_last", A | P, 0, 1, 0, 0, T, 0, 1, 1, 0},
    {"v6_pdn_connect_icmpv6_last", C | T, 1, 1, 0, 0, I, 0, 1, 1, 0},
    {"v6_plain_without_v6_information", 0, 0, 1, 0, 0, A, 0, 0, 0, 0},
    {"v6_extended_prefix_only", AX | T, 1, 1, 0, 0, P, 0, 0, 0, 0},
    {"v6_extended_icmpv6_last", AX | T | P, 1, 1, 0, 0, I, 0, 1, 1, 0},
    {"v6_pdn_connect_ext_icmpv6_last", CX | T, 1, 1, 0, 0, I, 0, 1, 1, 0},
    // IPv4v6 needs both conditions.
    {"v4v6_without_v6_part", A, 0, 2, 0, 0, T, 0, 0, 0, 0},
    {"v4v6_prefix_completes", A | T, 1, 2, 0, 0, P, 0, 1, 1, 0},
    {"v4v6_extended_prefix_is_not_enough", AX | T, 1, 2, 0, 0, P, 0, 0, 0, 0},
    // Other PDN types never become ready.
    {"unknown_pdn_type", A | P, 0, 3, 0, 0, T, 0, 0, 0, 0},
    // A ready slot is refined without a second notification.
    {"ready_slot_refined", A | T, 1, 0, 0, 1, A, 0, 1, 0, 0},
    // ICMPv6 state 1 is only recorded.
    {"icmpv6_state_1_recorded", A | T, 1, 1, 0, 0, I, 1, 1, 1, 0},
    // Withdrawal of the address: released, and at once ready again while still complete.
    {"icmpv6_withdraw_complete_slot", A | T | P, 1, 1, 0, 1, I, 3, 1, 1, 1},
    {"icmpv6_withdraw_of_an_inactive_pdn", A | T | P, 0, 1, 0, 1, I, 3, 0, 0, 1},
};

class readiness_test : public pdn_manager_test,
                       public ::testing::WithParamInterface<readiness_case> {};

// Each case starts from a slot already holding kKey, so the event must match it by key.
TEST_P(readiness_test, next_state_and_notifications) {
    const readiness_case &c = GetParam();
    NicInfo &s = slot(0);
    s.default_eps_id = kKey;
    s.event_mask = c.mask;
    s.pdn_active = c.pdn_active;
    s.pdn_type = c.pdn_type;
    s.ready_on_response = c.ready_on_response;
    s.ready = c.ready;

    send_event(c.event, c.pdn_type, c.icmpv6_state);

    // The key must survive the event, which shows the seeded slot was updated rather than reset.
    EXPECT_EQ(+s.default_eps_id, kKey);
    EXPECT_EQ(+s.event_mask, c.mask | static_cast<uint32_t>(c.event));
    EXPECT_EQ(+s.ready, c.ready_after);
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_READY), c.ready_notifications);
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_RELEASE), c.release_notifications);
    // With a withdrawal on a complete slot, the release must come before the new ready
    // notification.
    if (c.release_notifications && c.ready_notifications) {
        EXPECT_EQ(cb.order(),
                  (std::vector<int>{LAPI_CB_INTERFACE_RELEASE, LAPI_CB_INTERFACE_READY}));
    }
    // The ready notification must carry the slot's key, not an empty or reserved one.
    if (c.ready_notifications) {
        EXPECT_EQ(+cb.last<NicInfo>(LAPI_CB_INTERFACE_READY).default_eps_id, kKey);
    }
}

// The generator uses each case's name as the test name.
INSTANTIATE_TEST_SUITE_P(pdn_manager, readiness_test, ::testing::ValuesIn(kReadiness),
                         [](const auto &p) { return std::string(p.param.name); });

// An attach, then an inactive table, then the same active table twice. Readiness is reported on
// the first active table only, and the repeat adds no second notification.
TEST_F(pdn_manager_test, ipv4_attach_then_table_reports_ready_once_with_the_addressing) {
    send_attach(PDN_EVT_ATTACH, attach_record(kKey, 0, {10, 20, 30, 40}));
    EXPECT_EQ(cb.total(), 0);
    send(PDN_EVT_PDN_TABLE, pdn_table_record(kKey, 0, 0));
    EXPECT_EQ(cb.total(), 0) << "an inactive PDN is not ready";
    send(PDN_EVT_PDN_TABLE, pdn_table_record(kKey, 1, 0, {10, 20, 30, 40}, 0x21));
    send(PDN_EVT_PDN_TABLE, pdn_table_record(kKey, 1, 0, {10, 20, 30, 40}, 0x21));
    ASSERT_EQ(cb.count(LAPI_CB_INTERFACE_READY), 1);

    const NicInfo n = cb.last<NicInfo>(LAPI_CB_INTERFACE_READY);
    EXPECT_STREQ(n.name, "lte0pdn1");
    EXPECT_EQ(+n.nic_type, 0x21u);
    EXPECT_EQ(+n.nic_kind, 5);
    EXPECT_EQ(+n.rsp_flag, 0x33);
    EXPECT_EQ(+n.apn_len, 8);
    EXPECT_EQ(std::memcmp(n.apn, "internet", 8), 0);
    const uint8_t addr[4] = {10, 20, 30, 40}, mask[4] = {255, 0, 0, 0}, gw[4] = {10, 0, 0, 215},
                  dns1[4] = {8, 8, 8, 8}, dns2[4] = {8, 8, 4, 4};
    EXPECT_EQ(std::memcmp(n.v4address, addr, 4), 0);
    EXPECT_EQ(std::memcmp(n.v4netmask, mask, 4), 0);
    EXPECT_EQ(std::memcmp(n.v4gateway, gw, 4), 0);
    EXPECT_EQ(std::memcmp(n.v4dns_pri, dns1, 4), 0);
    EXPECT_EQ(std::memcmp(n.v4dns_sec, dns2, 4), 0);
    EXPECT_EQ(+n.v6address[8], 0xA0) << "the table's interface identifier came last";
    EXPECT_EQ(+n.pdn_active, 1);
    EXPECT_EQ(+n.event_mask, static_cast<uint32_t>(PDN_EVT_ATTACH | PDN_EVT_PDN_TABLE));
}

TEST_F(pdn_manager_test, class_c_address_and_multicast_address_derivation) {
    send_attach(PDN_EVT_ATTACH, attach_record(kKey, 0, {192, 168, 7, 9}));
    const uint8_t mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 7, 246};
    EXPECT_EQ(std::memcmp(slot(0).v4netmask, mask, 4), 0);
    EXPECT_EQ(std::memcmp(slot(0).v4gateway, gw, 4), 0);

    send_attach(PDN_EVT_ATTACH, attach_record(kKey, 0, {224, 1, 2, 3}));
    const uint8_t zero[4] = {};
    EXPECT_EQ(std::memcmp(slot(0).v4netmask, zero, 4), 0) << "no stale netmask survives";
    EXPECT_EQ(std::memcmp(slot(0).v4gateway, zero, 4), 0);
    EXPECT_TRUE(log.contains("Invalid IP address 224.1.2.3"));
}

// The prefix record fills the first 8 bytes of v6address with the prefix and sets the gateway to
// fe80::1. The trailing argument becomes nic_type.
TEST_F(pdn_manager_test, ipv6_prefix_and_icmpv6_fill_the_v6_fields) {
    send(PDN_EVT_IPV6_PREFIX, ipv6_prefix_record(kKey, 0x42));
    const uint8_t prefix[8] = {0x20, 0x01, 0x0d, 0xb8, 0x00, 0x01, 0x00, 0x02};
    const uint8_t link_local_one[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(+slot(0).nic_type, 0x42u);
    EXPECT_EQ(std::memcmp(slot(0).v6address, prefix, 8), 0);
    EXPECT_EQ(std::memcmp(slot(0).v6gateway, link_local_one, 16), 0);

    // State 1 is stored in icmpv6_state. State 2 carries nic_kind 3 and fills the full address and
    // gateway, but leaves the stored state at 1.
    send(PDN_EVT_ICMPV6_FORMATION, icmpv6_record(kKey, 1));
    EXPECT_EQ(+slot(0).icmpv6_state, 1);
    send(PDN_EVT_ICMPV6_FORMATION, icmpv6_record(kKey, 2, 3));
    EXPECT_EQ(+slot(0).nic_kind, 3);
    EXPECT_EQ(+slot(0).v6address[0], 0x20);
    EXPECT_EQ(+slot(0).v6address[15], 0x09);
    EXPECT_EQ(+slot(0).v6gateway[0], 0xfe);
    EXPECT_EQ(+slot(0).v6gateway[15], 0x01);
    EXPECT_EQ(+slot(0).icmpv6_state, 1) << "states 0 and 2 leave the recorded state";
}

// Only names shaped like the lte…pdn… form are rewritten: wwan0 comes back unchanged. A formed
// name longer than 11 characters falls back to the input name.
TEST_F(pdn_manager_test, connection_name_follows_the_device_name) {
    char name[256];
    pdn_connection_name("lte3pdn0", 0x12, name, sizeof name);
    EXPECT_STREQ(name, "lte3pdn2");
    pdn_connection_name("wwan0", 0x12, name, sizeof name);
    EXPECT_STREQ(name, "wwan0");
    pdn_connection_name("lte123456789pdn0", 1, name, sizeof name);
    EXPECT_STREQ(name, "lte123456789pdn0") << "a formed name above 11 characters is not used";
}

// Keys 5 to 8 fill the four slots in order. The fifth key is logged and dropped, with no slot
// overwritten.
TEST_F(pdn_manager_test, fifth_key_is_dropped) {
    for (uint16_t key = 5; key < 9; ++key)
        send(PDN_EVT_PDN_TABLE, pdn_table_record(key, 1, 0));
    send(PDN_EVT_PDN_TABLE, pdn_table_record(9, 1, 0));
    EXPECT_TRUE(log.contains("No nic info available"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(+slot(i).default_eps_id, 5 + i);
    // A known key still finds its slot while all four are in use.
    send_attach(PDN_EVT_ATTACH, attach_record(7, 0));
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_READY), 1);
    EXPECT_EQ(+slot(2).ready, 1);
}

// With the trailing 1 an attach alone makes a PDN ready, as release_test's SetUp relies on. Key 0
// and the reserved keys still take no slot and raise no notification.
TEST_F(pdn_manager_test, keys_that_name_no_pdn_take_no_slot) {
    for (uint16_t key : {uint16_t{0}, uint16_t{NIC_KEY_ALL_PDN}, uint16_t{NIC_KEY_RESET_ADAPTER},
                         uint16_t{NIC_KEY_FLUSH_DNS}})
        send_attach(PDN_EVT_ATTACH, attach_record(key, 0, {10, 0, 0, 1}, 1));
    EXPECT_EQ(cb.total(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(+slot(i).event_mask, 0u);
}

// 512 is an event value outside the handled set. It is logged, and slot 0 keeps key 0.
TEST_F(pdn_manager_test, unknown_event_is_logged_and_changes_nothing) {
    const auto r = pdn_table_record(kKey, 1, 0);
    pdn_manager_event_notify(&dev, 512, r.data(), r.size());
    EXPECT_TRUE(log.contains("Unknown pdn event"));
    EXPECT_EQ(+slot(0).default_eps_id, 0);
}

// A three-byte table record is read as if zero-filled: key and active flag are set, nic_type stays
// 0. A null attach record names key 0 and so takes no slot.
TEST_F(pdn_manager_test, short_records_read_as_zero_filled) {
    const std::vector<uint8_t> table = {1, kKey, 0};
    send(PDN_EVT_PDN_TABLE, table);
    EXPECT_EQ(+slot(0).default_eps_id, kKey);
    EXPECT_EQ(+slot(0).pdn_active, 1);
    EXPECT_EQ(+slot(0).nic_type, 0u);
    pdn_manager_event_notify(&dev, PDN_EVT_ATTACH, nullptr, 0);
    EXPECT_EQ(cb.total(), 0) << "a missing response record names no PDN";
}

// ---- Release ----

class release_test : public pdn_manager_test {
  protected:
    // Two PDNs ready (keys 5 and 6), one collecting (key 7).
    void SetUp() override {
        // Keys 5 and 6 become ready from their attach alone; key 7 only collects. The recorder is
        // cleared so each test counts from zero.
        pdn_manager_test::SetUp();
        send_attach(PDN_EVT_ATTACH, attach_record(5, 0, {10, 0, 0, 5}, 1));
        send_attach(PDN_EVT_ATTACH, attach_record(6, 0, {10, 0, 0, 6}, 1));
        send_attach(PDN_EVT_ATTACH, attach_record(7, 0, {10, 0, 0, 7}));
        ASSERT_EQ(cb.count(LAPI_CB_INTERFACE_READY), 2);
        cb.clear();
    }
    // The disconnect record names the PDN only by bearer_id.
    void disconnect(uint16_t key) {
        PDN_DISCONN_RSP_INFO r;
        std::memset(&r, 0, sizeof r);
        r.value0 = 101;
        r.bearer_id = key;
        pdn_manager_event_notify(&dev, PDN_EVT_PDN_DISCONN, &r, sizeof r);
    }
    // A freed slot must equal a value-initialized NicInfo byte for byte, not just have key 0.
    static bool zeroed(const NicInfo &n) {
        static const NicInfo kZero{};
        return std::memcmp(&n, &kZero, sizeof n) == 0;
    }
};

// Only the ready PDN gets a release notification, yet both disconnected slots end fully zeroed. An
// unknown key leaves the other slots as they were.
TEST_F(release_test, disconnect_of_a_ready_pdn_releases_and_frees_only_its_slot) {
    disconnect(6);
    ASSERT_EQ(cb.count(LAPI_CB_INTERFACE_RELEASE), 1);
    EXPECT_EQ(+cb.last<NicInfo>(LAPI_CB_INTERFACE_RELEASE).default_eps_id, 6);
    EXPECT_TRUE(zeroed(slot(1)));
    EXPECT_EQ(+slot(0).default_eps_id, 5);
    EXPECT_EQ(+slot(2).default_eps_id, 7);

    disconnect(7);
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_RELEASE), 1) << "a PDN never ready is not released";
    EXPECT_TRUE(zeroed(slot(2)));

    disconnect(9);
    EXPECT_EQ(+slot(0).default_eps_id, 5) << "an unknown key takes and frees nothing";
}

// The lambda captures nothing, so it reaches the device through the statics. Reading slot 0 inside
// the callback shows the slots are still filled while the single release runs, and are zeroed only
// afterwards.
TEST_F(release_test, all_down_sends_one_release_before_the_slots_are_zeroed) {
    static dev_record *seen_dev;
    static uint16_t key_during_callback;
    seen_dev = &dev;
    cb.on(LAPI_CB_INTERFACE_RELEASE,
          [](void *) { key_during_callback = seen_dev->pdn_slots[0]->default_eps_id; });

    pdn_manager_event_notify(&dev, PDN_EVT_ALL_DOWN, nullptr, 0);
    ASSERT_EQ(cb.count(LAPI_CB_INTERFACE_RELEASE), 1);
    EXPECT_EQ(+cb.last<NicInfo>(LAPI_CB_INTERFACE_RELEASE).default_eps_id, NIC_KEY_ALL_PDN);
    EXPECT_EQ(key_during_callback, 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(zeroed(slot(i)));

    // A second all-down finds no ready slot and sends no release.
    pdn_manager_event_notify(&dev, PDN_EVT_ALL_DOWN, nullptr, 0);
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_RELEASE), 1) << "nothing ready, nothing released";
}

// After all-down, a new key takes slot 0 with a mask holding only the attach bit, so nothing from
// key 5 carries over.
TEST_F(release_test, a_freed_slot_collects_a_new_pdn_from_scratch) {
    pdn_manager_event_notify(&dev, PDN_EVT_ALL_DOWN, nullptr, 0);
    send_attach(PDN_EVT_ATTACH, attach_record(8, 0));
    EXPECT_EQ(+slot(0).default_eps_id, 8);
    EXPECT_EQ(+slot(0).event_mask, static_cast<uint32_t>(PDN_EVT_ATTACH));
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_READY), 0);
}

// With no callbacks registered, the slot still becomes ready and is still cleared; each missing
// callback is logged instead.
TEST_F(pdn_manager_test, missing_notification_callbacks_change_the_slot_all_the_same) {
    LAPI_AllCallbackUnRegister(api);
    send_attach(PDN_EVT_ATTACH, attach_record(kKey, 0, {10, 0, 0, 1}, 1));
    EXPECT_EQ(+slot(0).ready, 1);
    EXPECT_TRUE(log.contains("there is no interface ready indication callback"));
    pdn_manager_event_notify(&dev, PDN_EVT_ALL_DOWN, nullptr, 0);
    EXPECT_TRUE(log.contains("there is no interface release indication callback"));
    EXPECT_EQ(+slot(0).default_eps_id, 0);
}

} // namespace
