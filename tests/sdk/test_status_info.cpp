// The status-information indication through the receive dispatch: each item reaches its
// callback with the record it should, the walk ends where it must, and the PDN manager hears
// of an item only after its callback was called.
#include "hci_status_info.h"
#include "network_fixture.h"

using namespace mk;
using namespace mk::test;

namespace {

using bytes = std::vector<uint8_t>;

// Each item is a 16-bit type, a 16-bit length and then the value. For example, type 5 with value
// {1} takes 2 + 2 + 1 = 5 bytes, which is why a second item starts at offset 5 in the walk cases.
void put_item(bytes &p, uint16_t type, const bytes &value) {
    put16(p, type);
    put16(p, static_cast<uint16_t>(value.size()));
    p.insert(p.end(), value.begin(), value.end());
}

// Concatenates the items in list order; an empty list gives an empty payload.
bytes items(std::initializer_list<std::pair<uint16_t, bytes>> list) {
    bytes p;
    for (const auto &[type, value] : list)
        put_item(p, type, value);
    return p;
}

// The record each callback is expected to receive: the item value zero-filled to
// LAPI_STATUS_ITEM_MIN, no record at all, a single byte 1, a single byte 0, or the first 199 bytes
// of a formation value.
enum class shape { value, plain, one, zero, formation };

// One deliverable item: its type, the callback number it must reach, the record shape that
// callback gets, and the decoder's log line when that callback is not registered.
struct item_case {
    uint16_t type;
    int callback;
    shape record;
    const char *missing; // the line when no callback is registered
};

// Three-byte value used for every non-formation item; the value-shape checks expect it followed by
// zeros up to LAPI_STATUS_ITEM_MIN.
const bytes kValue = {0x11, 0x22, 0x33};

// Every item type the walk delivers (21 and 22 are skipped).
const item_case kItems[] = {
    {0, 37, shape::value, "There is no nas emm status change indication callback"},
    {1, 38, shape::plain, "There is no service loss indication callback"},
    {2, 39, shape::value, "There is no emm error status indication callback"},
    {3, 40, shape::value, "There is no esm error status indication callback"},
    {4, 41, shape::value, "There is no rrc disconnected notify indication callback"},
    {5, 42, shape::value, "There is no rrc connect notify indication callback"},
    {6, 43, shape::value, "There is no cell change notify indication callback"},
    {7, 44, shape::value, "There is no Attach Fail Status indication callback"},
    {8, 45, shape::value, "There is no TAU Status indication callback"},
    {9, 46, shape::value, "There is no refresh indication callback"},
    {10, 47, shape::one, "There is no UICC activate indication callback"},
    {11, 48, shape::zero, "There is no UICC activate indication callback"},
    {12, 81, shape::value, "There is no ROHC status indication callback"},
    {13, 82, shape::plain, "There is no PS Deactivate indication callback"},
    {14, 83, shape::plain, "There is no SERVICE REQUEST START NOTIFY IND callback"},
    {15, 84, shape::value, "There is no USIM Authentication Response Error Indication callback"},
    {16, 85, shape::plain, "There is no RRC Setup Indication callback"},
    {17, 86, shape::plain, "There is no RRC reject Indication callback"},
    {18, 90, shape::value, "There is no TC Looback mode indication callback"},
    {19, 91, shape::value, "There is no EMM information indication callback"},
    {20, 92, shape::formation, "There is no ICMPv6 formation indication callback"},
    {23, 49, shape::plain, "There is no UICC No AID deactivate indication callback"},
};

// A formation value longer than the record: 210 bytes, byte i holding i.
bytes formation_value() {
    // 210 bytes exceeds the 199 the formation callback is registered for, so a record that is cut
    // rather than overrun shows up; byte i holding i makes any shift visible.
    bytes v(210);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(i);
    return v;
}

// Formation items get the long value; every other item gets kValue, including plain items, whose
// value must then be ignored.
bytes value_for(const item_case &c) {
    return c.record == shape::formation ? formation_value() : kValue;
}

// ready_pdn leaves slot 0 ready and the callback log empty, so later checks see only what the
// test's own indications cause.
class status_info_test : public network_device_test {
  protected:
    // An IPv4 PDN that is ready at once (ready-on-response), key 5.
    void ready_pdn() {
        cb.listen(api, LAPI_CB_INTERFACE_READY, sizeof(NicInfo));
        cb.listen(api, LAPI_CB_INTERFACE_RELEASE, sizeof(NicInfo));
        // An attach answer with key 5, fed straight to the PDN manager without going through the
        // receive dispatch.
        const ATTACH_RSP_INFO a = attach_record(5, 0, {10, 20, 30, 40}, 1);
        pdn_manager_event_notify(&dev, PDN_EVT_ATTACH, &a, sizeof a);
        // Unary plus turns the uint8_t field into an int so a failure prints a number rather than
        // a character.
        ASSERT_EQ(+slot(0).ready, 1);
        cb.clear();
    }
};

TEST_F(status_info_test, every_item_reaches_its_callback_with_its_record) {
    // Unregistered first: each decoder logs its own line and nothing is called.
    for (const item_case &c : kItems) {
        // Each item goes alone in its own indication while nothing is registered, so each
        // missing-callback line can be checked separately.
        receive(0xB149, items({{c.type, value_for(c)}}));
        EXPECT_TRUE(log.contains(c.missing)) << "type " << c.type;
    }
    // The callback log stays empty, so no item was delivered without a registration.
    EXPECT_EQ(cb.total(), 0);

    // Registered: all items in one indication, each delivered once, in order.
    bytes all;
    for (const item_case &c : kItems) {
        // Registration sizes follow the shape: no record for plain items, 199 bytes for the
        // formation, LAPI_STATUS_ITEM_MIN for value items and one byte for items 10 and 11.
        if (c.record == shape::plain)
            cb.listen_plain(api, c.callback);
        else
            cb.listen(api, c.callback,
                      c.record == shape::formation ? 199
                      : c.record == shape::value   ? LAPI_STATUS_ITEM_MIN
                                                   : 1);
        // All items are packed into one payload in kItems order, which puts type 23 after type 20.
        put_item(all, c.type, value_for(c));
    }
    receive(0xB149, all);
    std::vector<int> expected;
    for (const item_case &c : kItems)
        expected.push_back(c.callback);
    // Callbacks firing in kItems order shows the walk delivers each item once, in payload order.
    EXPECT_EQ(cb.order(), expected);

    for (const item_case &c : kItems) {
        SCOPED_TRACE(c.type);
        const bytes got = cb.last_bytes(c.callback);
        switch (c.record) {
        case shape::plain:
            EXPECT_TRUE(got.empty());
            break;
        case shape::one:
            // Item 10 reports 1 even though its value starts with 0x11.
            EXPECT_EQ(got, bytes{1}) << "whatever the item carried";
            break;
        case shape::zero:
            EXPECT_EQ(got, bytes{0});
            break;
        case shape::formation: {
            const bytes value = formation_value();
            EXPECT_EQ(got, bytes(value.begin(), value.begin() + 199));
            break;
        }
        case shape::value: {
            // Expected value record: the three bytes of kValue, then zeros to
            // LAPI_STATUS_ITEM_MIN.
            bytes want(LAPI_STATUS_ITEM_MIN, 0);
            std::copy(kValue.begin(), kValue.end(), want.begin());
            EXPECT_EQ(got, want) << "the value, zero-filled";
            break;
        }
        }
    }
}

TEST_F(status_info_test, the_walk_skips_21_and_22_and_ends_at_an_unknown_type_or_a_cut_item) {
    cb.listen(api, LAPI_CB_RRC_CONNECT, LAPI_STATUS_ITEM_MIN);
    cb.listen(api, LAPI_CB_CELL_CHANGE, LAPI_STATUS_ITEM_MIN);
    struct walk_case {
        const char *what;
        bytes payload;
        std::vector<int> delivered;
        const char *logged;
    };
    // The second item's header claims ten bytes while only three follow, so the walk stops at
    // offset 5, where that item begins, after delivering the first item.
    bytes cut = items({{5, {1}}});
    put16(cut, 6);
    put16(cut, 10); // ten bytes claimed, three follow
    cut.insert(cut.end(), {1, 2, 3});
    // The two trailing bytes cannot hold a four-byte item header, so this is also reported as a
    // truncation at offset 5.
    bytes stray = items({{5, {1}}});
    stray.insert(stray.end(), {6, 0});
    // Types 21 and 22 are stepped over together with their values, and the walk goes on. An
    // unknown type (30, or 24, logged in hex as 0x001e and 0x0018) ends the walk, and nothing
    // after it is delivered.
    const walk_case cases[] = {
        {"22 between two items", items({{5, {1}}, {22, {9, 9}}, {6, {2}}}), {42, 43}, nullptr},
        {"21 and 22 without values", items({{21, {}}, {22, {}}, {6, {2}}}), {43}, nullptr},
        {"type 30 ends the walk",
         items({{5, {1}}, {30, {}}, {6, {2}}}),
         {42},
         "Ignoring status info type 0x001e"},
        {"type 24, the first past the last",
         items({{24, {}}, {6, {2}}}),
         {},
         "Ignoring status info type 0x0018"},
        {"an item longer than the message", cut, {42}, "Truncated status info item at offset 5"},
        {"two stray bytes at the end", stray, {42}, "Truncated status info item at offset 5"},
        {"empty", {}, {}, nullptr},
    };
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Callbacks and log are both cleared, so each case's order and log line depend only on its
        // own payload.
        cb.clear();
        log.clear();
        receive(0xB149, c.payload);
        EXPECT_EQ(cb.order(), c.delivered);
        // A null logged entry means the case checks no particular line.
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
}

TEST_F(status_info_test, tau_reason_10_and_emm_status_0_release_every_pdn_once) {
    ready_pdn();
    cb.listen(api, LAPI_CB_TAU_STATUS, LAPI_STATUS_ITEM_MIN);
    cb.listen(api, LAPI_CB_NAS_EMM_STATUS, LAPI_STATUS_ITEM_MIN);
    // The TAU item's second byte is the reason 10 that triggers the release; the EMM item carries
    // status 0.
    receive(0xB149, items({{8, {0, 10, 0, 1}}, {0, {0}}}));
    // The second release finds nothing left to report.
    EXPECT_EQ(cb.order(), (std::vector<int>{LAPI_CB_TAU_STATUS, LAPI_CB_INTERFACE_RELEASE,
                                            LAPI_CB_NAS_EMM_STATUS}));
    // The release record names every PDN at once rather than key 5.
    EXPECT_EQ(+cb.last<NicInfo>(LAPI_CB_INTERFACE_RELEASE).default_eps_id, NIC_KEY_ALL_PDN);
    EXPECT_EQ(+slot(0).default_eps_id, 0);
    const auto tau = cb.last<TAU_STATUS_INFO>(LAPI_CB_TAU_STATUS);
    EXPECT_EQ(+tau.result, 0);
    EXPECT_EQ(+tau.reason, 10);
    EXPECT_EQ(+tau.attempt_count, 1);
}

TEST_F(status_info_test, no_release_without_a_callback_or_without_the_deciding_field) {
    ready_pdn();
    struct release_case {
        const char *what;
        // Zero means the case registers nothing, so the deciding callback is absent.
        int register_id; // 0: none
        bytes payload;
    };
    const release_case cases[] = {
        {"EMM status 0, no callback 37", 0, items({{0, {0}}})},
        {"TAU reason 10, no callback 45", 0, items({{8, {1, 10, 0, 1}}})},
        {"EMM status 1", LAPI_CB_NAS_EMM_STATUS, items({{0, {1}}})},
        {"EMM status item without its byte", LAPI_CB_NAS_EMM_STATUS, items({{0, {}}})},
        {"TAU reason 11", LAPI_CB_TAU_STATUS, items({{8, {0, 11, 0, 1}}})},
        {"TAU item cut inside its reason", LAPI_CB_TAU_STATUS, items({{8, {0, 10}}})},
    };
    for (const release_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Registrations carry over between cases, so earlier cases' callbacks stay registered for
        // later ones.
        if (c.register_id != 0 && cb.count(c.register_id) == 0)
            cb.listen(api, c.register_id, LAPI_STATUS_ITEM_MIN);
        receive(0xB149, c.payload);
        // Release count and ready flag are checked after every case; any single case releasing
        // would fail every later check too.
        EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_RELEASE), 0);
        EXPECT_EQ(+slot(0).ready, 1);
    }
}

TEST_F(status_info_test, icmpv6_formation_completes_an_ipv6_pdn_after_its_callback) {
    cb.listen(api, LAPI_CB_INTERFACE_READY, sizeof(NicInfo));
    // An IPv6 PDN from an extended attach: table and prefix are not enough.
    ATTACH_EXT_RSP_INFO a;
    std::memset(&a, 0, sizeof a);
    a.bearer_id = 5;
    a.nic_kind = 5;
    a.pdn_info.pdn_type = 1;
    pdn_manager_event_notify(&dev, PDN_EVT_ATTACH_EXT, &a, sizeof a);
    receive(0xB142, ipv6_prefix_record(5));
    receive(0xB143, pdn_table_record(5, 1, 1));
    const bytes formation = icmpv6_record(5, 0);

    // With no formation callback registered the item is only logged, and the PDN is not completed.
    receive(0xB149, items({{20, formation}}));
    EXPECT_TRUE(log.contains("There is no ICMPv6 formation indication callback"));
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_READY), 0) << "no callback, no formation";

    cb.listen(api, LAPI_CB_ICMPV6_FORMATION, sizeof(ICMPV6_FORMATION_INFO));
    receive(0xB149, items({{20, formation}}));
    // The interface-ready callback fires only after the formation callback.
    EXPECT_EQ(cb.order(), (std::vector<int>{LAPI_CB_ICMPV6_FORMATION, LAPI_CB_INTERFACE_READY}));
    const auto f = cb.last<ICMPV6_FORMATION_INFO>(LAPI_CB_ICMPV6_FORMATION);
    EXPECT_EQ(+f.default_eps_id, 5);
    EXPECT_EQ(+f.v6address[0], 0x20);
    EXPECT_EQ(+f.v6gateway[0], 0xfe);
    const NicInfo ready = cb.last<NicInfo>(LAPI_CB_INTERFACE_READY);
    // The ready record's address and gateway are the 16 bytes at offsets 135 and 151 of the
    // formation value.
    EXPECT_EQ(std::memcmp(ready.v6address, formation.data() + 135, 16), 0);
    EXPECT_EQ(std::memcmp(ready.v6gateway, formation.data() + 151, 16), 0);

    // A short formation item reads as zero-filled: state 0 and an all-zero address.
    cb.clear();
    // A two-byte formation item still reaches the callback; the missing bytes read as zero, so
    // slot 0's address stays zero.
    receive(0xB149, items({{20, {5, 0}}}));
    EXPECT_EQ(cb.count(LAPI_CB_ICMPV6_FORMATION), 1);
    EXPECT_EQ(+slot(0).v6address[0], 0);
}

// The table has 24 rows, types 0 to 23. Only 21 and 22 lack a decoder, and type 24 has no row,
// which matches where the walk stops.
TEST(status_info_table, rows_name_their_decoders_and_skip_only_21_and_22) {
    ASSERT_EQ(status_item_rows(), 24u);
    for (uint16_t type = 0; type < 24; ++type) {
        const status_item_row *row = status_item_of(type);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->decoder == nullptr, type == 21 || type == 22) << type;
    }
    EXPECT_EQ(status_item_of(24), nullptr);
}

} // namespace
