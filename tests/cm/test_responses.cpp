// The engine's handlers for the SDK's answers and indications: the events they post, the
// records they build and the device status they keep; and the request procedures that go
// with them (device information, DM log, profile, subscriber number).
#include "cm_test_support.h"
#include "ui_flags.h"

#include <gtest/gtest.h>

using namespace cm;
using cmtest::cm_logged;
using cmtest::EngineHarness;

namespace {

// One dequeued engine message: its event, its device index and a copy of its payload bytes. The
// defaulted == lets whole vectors of them be compared.
struct Posted {
    int evt;
    int dev;
    std::vector<uint8_t> payload;
    bool operator==(const Posted &) const = default;
};

// Prints the event's name, or "?" when EventName has none, so failed comparisons are readable.
std::ostream &operator<<(std::ostream &o, const Posted &p) {
    o << "{" << (EventName(p.evt) != nullptr ? EventName(p.evt) : "?") << ", dev " << p.dev << ", "
      << p.payload.size() << " bytes}";
    return o;
}

// Drains the engine queue, so each call returns only what was posted since the call before it.
std::vector<Posted> posted(EngineHarness &h) {
    std::vector<Posted> out;
    CmMsg m;
    while (Dequeue(h.engine->Queue(), m))
        out.push_back({m.evt, m.device_idx, std::vector<uint8_t>(m.data, m.data + m.len)});
    return out;
}

// A record of `size` bytes with little-endian values put at offsets.
struct Record {
    std::vector<uint8_t> bytes;
    explicit Record(size_t size) : bytes(size, 0) {}
    Record &u8(size_t at, uint8_t v) {
        bytes[at] = v;
        return *this;
    }
    // Low byte first, as are the other multi-byte setters.
    Record &u16(size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Record &u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    // Copies v starting at offset at, which needs the record to be long enough for all of v.
    Record &put(size_t at, std::vector<uint8_t> v) {
        std::copy(v.begin(), v.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return *this;
    }
    const void *data() const { return bytes.data(); }
};

// An attach answer: both register results at offsets 0 and 2, 5 at offset 4 (read back as the
// default EPS id), the IPv4 address and two DNS entries from offset 208, and 32 bytes counting up
// from 0xA0 at 220 for the two 16-byte IPv6 DNS entries.
Record attach_answer(uint16_t r1, uint16_t r2) {
    Record r(sizeof(ATTACH_RSP_INFO));
    r.u16(0, r1).u16(2, r2).u16(4, 5);
    r.put(208, {10, 20, 30, 40}).put(212, {8, 8, 8, 8}).put(216, {8, 8, 4, 4});
    for (size_t i = 0; i < 32; ++i)
        r.u8(220 + i, static_cast<uint8_t>(0xA0 + i));
    return r;
}

// Every fixture starts with device 1 in the given state and its SDK status set to attach
// requested, so handlers that look for a pending attach find one.
struct Fixture {
    EngineHarness h;
    Fixture(int state = STATE_CONNECTING) {
        h.set_state(state, 1);
        h.sdk.status[1] = DEVSTAT_ATTACH_REQUESTED;
    }
    // Answers are passed with a record and indications with null; id is the SDK message number,
    // such as 2 for the attach answer.
    void respond(int id, const Record &r, int dev = 1) { h.engine->OnResponse(dev, id, r.data()); }
    void indicate(int id, int dev = 1) { h.engine->OnResponse(dev, id, nullptr); }
    // Reads device 1's status from the fake SDK, which is where the engine sets it.
    int status() { return h.sdk.GetDeviceStatus(1); }
};

TEST(Responses, AttachSuccessBuildsTheAdapterRecord) {
    Fixture f;
    f.h.engine->m_LastDetachResult = 2;
    f.respond(2, attach_answer(0, 0));
    EXPECT_EQ(posted(f.h),
              (std::vector<Posted>{{EVT_ATTACH_SUCCESS, 1, {}}, {EVT_CONN_SUCCESS, 1, {}}}));
    EXPECT_EQ(f.status(), DEVSTAT_ATTACHED);
    EXPECT_EQ(f.h.engine->m_LastDetachResult, 0);
    const NicInfo nic = f.h.engine->m_NicInfo;
    EXPECT_EQ(nic.nic_kind, 3);
    EXPECT_EQ(+nic.default_eps_id, 5); // packed: read by value
    auto ip = [](const uint8_t *a) {
        return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
               "." + std::to_string(a[3]);
    };
    EXPECT_EQ(ip(nic.v4address), "10.20.30.40");
    EXPECT_EQ(ip(nic.v4netmask), "255.255.255.0");
    EXPECT_EQ(ip(nic.v4gateway), "10.20.30.1");
    EXPECT_EQ(ip(nic.v4dns_pri), "8.8.8.8");
    EXPECT_EQ(ip(nic.v4dns_sec), "8.8.4.4");
    EXPECT_EQ(nic.v6dns_pri[0], 0xA0);
    EXPECT_EQ(nic.v6dns_sec[15], 0xA0 + 31);
    // The three fields are summed, so a single check shows all of them at zero.
    EXPECT_EQ(nic.pdn_type + nic.v6address[0] + nic.name[0], 0) << "the rest stays zero";
    for (const char *l : {"CLteCmMgr::AttachRsp , Device Index=1", "register_result1=0",
                          "register_result2=0", "AttachRsp Success, Device Index=1"})
        EXPECT_TRUE(cm_logged(l)) << l;
}

TEST(Responses, AttachAnswersByResultAndState) {
    // Already attached: both events, the adapter record kept.
    {
        Fixture f;
        f.h.sdk.status[1] = DEVSTAT_ATTACHED;
        f.h.engine->m_NicInfo.v4address[0] = 99;
        f.respond(2, attach_answer(0, 0));
        EXPECT_EQ(posted(f.h).size(), 2u);
        EXPECT_EQ(f.h.engine->m_NicInfo.v4address[0], 99);
    }
    // Attach already in progress: nothing.
    {
        Fixture f;
        // Result 1 with second result 133 is taken as an attach already in progress: no events and
        // no status change.
        f.respond(2, attach_answer(1, 133));
        EXPECT_TRUE(posted(f.h).empty());
        EXPECT_EQ(f.status(), DEVSTAT_ATTACH_REQUESTED);
        EXPECT_TRUE(cm_logged("CLteCmMgr::AttachRsp , Did=1, ATTACH_IS_ALREADY_IN_PROGRESS "));
    }
    // Refused: the first 369 bytes of the answer go with the event.
    {
        // Any other refusal posts a connection failure with the first 369 bytes of the answer,
        // keeps the second result as the EMM cause and sets the device idle.
        Fixture f;
        const Record r = attach_answer(1, 7);
        f.respond(2, r);
        const auto p = posted(f.h);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].evt, EVT_CONN_FAIL);
        EXPECT_EQ(p[0].payload, std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + 369));
        EXPECT_EQ(f.h.engine->m_EmmCause, 7);
        EXPECT_EQ(f.status(), DEVSTAT_IDLE);
    }
    // During USIM provisioning only the events, nothing else.
    {
        // In the BIP open state, success posts only attach success and a refusal only the failure.
        // The status and NicInfo are left as they were.
        Fixture f(STATE_BIP_OPEN);
        f.respond(2, attach_answer(0, 0));
        EXPECT_EQ(posted(f.h), (std::vector<Posted>{{EVT_ATTACH_SUCCESS, 1, {}}}));
        EXPECT_EQ(f.status(), DEVSTAT_ATTACH_REQUESTED);
        EXPECT_EQ(f.h.engine->m_NicInfo.v4address[0], 0);
        f.respond(2, attach_answer(1, 17));
        EXPECT_EQ(posted(f.h)[0].evt, EVT_CONN_FAIL);
        EXPECT_EQ(f.status(), DEVSTAT_ATTACH_REQUESTED);
    }
}

// Answer 4 posts disconnect success, sets the device idle, clears the connection record and keeps
// the answer's first 32-bit value as the last detach result.
TEST(Responses, DetachAnswerClearsTheConnection) {
    Fixture f(STATE_DISCONNECTING);
    f.h.sdk.status[1] = DEVSTAT_DETACH_REQUESTED;
    f.h.engine->m_NicInfo.v4address[0] = 10;
    f.respond(4, Record(64).u32(0, 2));
    EXPECT_EQ(posted(f.h), (std::vector<Posted>{{EVT_DISCONN_SUCCESS, 1, {}}}));
    EXPECT_EQ(f.status(), DEVSTAT_IDLE);
    EXPECT_EQ(f.h.engine->m_NicInfo.v4address[0], 0);
    EXPECT_EQ(f.h.engine->m_LastDetachResult, 2);
}

// Each row sends one message and checks the events posted, the device status left behind, the SDK
// calls made and the clock pauses taken. Status values are compared as raw numbers.
TEST(Responses, NetworkAnswersAndIndications) {
    struct row {
        const char *what;
        int id;
        std::vector<uint8_t> record; // empty: no record
        std::vector<int> events;
        int status_after;
        // Defaulted, so most rows can leave out calls and pauses.
        std::vector<std::string> calls = {};
        std::vector<int> pauses = {};
    };
    // Search answer 9 and band search 17 map result 0 to scan success; a failed band search also
    // stops the PLMN search. Online pauses 300. PS init posts init success, requests all protocol
    // info and pauses 1500.
    const row rows[] = {
        {"search found", 9, Record(383).u32(0, 0).bytes, {EVT_SCAN_SUCCESS}, 4},
        {"search result 4", 9, Record(383).u32(0, 4).bytes, {EVT_SCAN_RESULT4}, 4},
        {"search failed", 9, Record(383).u32(0, 2).bytes, {EVT_SCAN_FAIL}, 1},
        {"band search found", 17, Record(64).u32(0, 0).u32(8, 1850).bytes, {EVT_SCAN_SUCCESS}, 4},
        {"band search failed",
         17,
         Record(64).u32(0, 1).bytes,
         {EVT_SCAN_FAIL},
         1,
         {"PLMNSearchStopRequest(1)"}},
        {"online", 15, Record(64).bytes, {EVT_MODEM_ONLINE_SUCCESS}, 1, {}, {300}},
        {"offline", 16, Record(64).bytes, {EVT_MODEM_OFFLINE_SUCCESS}, 1},
        {"PS init",
         19,
         Record(64).bytes,
         {EVT_MODEM_INIT_SUCCESS},
         5,
         {"GetAllProtocolInfo(1)"},
         {1500}},
        {"PDN connect", 6, Record(64).bytes, {}, 8},
        {"PDN disconnect", 8, Record(64).bytes, {}, 8},
        {"EMM status change", 37, Record(64).bytes, {}, 1},
        {"service loss", 38, {}, {EVT_SVC_LOSS}, 5},
        {"PLMN list: nothing", 10, Record(64).bytes, {}, 5},
        {"TAU status: nothing", 45, Record(64).bytes, {}, 5},
    };
    for (const row &r : rows) {
        Fixture f;
        // Building the fixture may pause too, so pauses are cleared before the message, and only
        // those the handler takes are compared.
        f.h.clock.clear_pauses();
        // An empty record in a row is sent as null, the way indications arrive.
        f.h.engine->OnResponse(1, r.id, r.record.empty() ? nullptr : r.record.data());
        std::vector<int> events;
        for (const Posted &p : posted(f.h))
            events.push_back(p.evt);
        EXPECT_EQ(events, r.events) << r.what;
        EXPECT_EQ(f.status(), r.status_after) << r.what;
        EXPECT_EQ(f.h.sdk.calls(), r.calls) << r.what;
        EXPECT_EQ(f.h.clock.pauses(), r.pauses) << r.what;
    }
    // The band answer's frequency at offset 8 only reaches the log.
    Fixture f;
    f.respond(17, Record(64).u32(0, 0).u32(8, 1850));
    for (const char *l :
         {"CLteCmMgr::PlmnSearchWithBandRsp device_index[1]",
          "PLMN_SEARCH_WITH_BAND_RSP_INFO.result[0]", "PLMN_SEARCH_WITH_BAND_RSP_INFO.freq[1850]"})
        EXPECT_TRUE(cm_logged(l)) << l;
}

// Indication 86 counts RRC rejects and posts its event only when the count reaches exactly 4. The
// fifth reject posts nothing, and answer 42 sets the count back to 0.
TEST(Responses, RrcRejectsCountToFourOnce) {
    Fixture f;
    for (int i = 0; i < 3; ++i)
        f.indicate(86);
    EXPECT_TRUE(posted(f.h).empty());
    f.indicate(86);
    EXPECT_EQ(posted(f.h), (std::vector<Posted>{{EVT_RRC_REJECT4, 1, {}}}));
    EXPECT_TRUE(cm_logged("CLteCmMgr::RrcConnectionRejectRcvdInd, RRC Reject Count[4]"));
    f.indicate(86);
    EXPECT_TRUE(posted(f.h).empty()) << "the fifth posts nothing";
    f.respond(42, Record(64)); // an RRC connection starts the count over
    EXPECT_EQ(f.h.engine->m_RrcRejectCount, 0);
}

// Byte 2 picks the identity. For 0 (IMSI), byte 4 is the digit count and the digits follow one per
// byte from offset 5, which gives "001010123456789". Kind 1 posts the second-identity event, and
// kind 7 posts nothing.
TEST(Responses, MobileIdentity) {
    Fixture f(STATE_PIN_CHECK);
    Record imsi(sizeof(MOBILE_ID_READ_INFO));
    imsi.u8(2, 0).u8(4, 15).put(5, {0, 0, 1, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    f.respond(23, imsi);
    EXPECT_EQ(posted(f.h), (std::vector<Posted>{{EVT_IMSI_READ, 1, {}}}));
    EXPECT_STREQ(f.h.engine->m_Imsi, "001010123456789");

    f.respond(23, Record(sizeof(MOBILE_ID_READ_INFO)).u8(2, 1));
    EXPECT_EQ(posted(f.h), (std::vector<Posted>{{EVT_MOBILE_ID2_READ, 1, {}}}));
    f.respond(23, Record(sizeof(MOBILE_ID_READ_INFO)).u8(2, 7));
    EXPECT_TRUE(posted(f.h).empty());
}

// Empty while no IMSI is stored. For this IMSI the number is "010" followed by the IMSI from its
// seventh digit.
TEST(Responses, SubscriberNumberFromTheImsi) {
    Fixture f;
    EXPECT_EQ(f.h.engine->GetCtn(), "");
    std::strcpy(f.h.engine->m_Imsi, "001011012345678");
    EXPECT_EQ(f.h.engine->GetCtn(), "010012345678");
}

// Indications 47 and 48 act alike: a first byte of 1 is ignored, while 0 posts UICC deactive with
// payload {0} and sets the UICC status to 12.
TEST(Responses, UsimActivationIndications) {
    for (const int id : {47, 48}) {
        Fixture f;
        f.h.engine->m_UiccStatus = 7;
        f.respond(id, Record(64).u8(0, 1));
        EXPECT_TRUE(posted(f.h).empty());
        EXPECT_EQ(f.h.engine->m_UiccStatus, 7);
        f.respond(id, Record(64).u8(0, 0));
        EXPECT_EQ(posted(f.h), (std::vector<Posted>{{EVT_UICC_DEACTIVE, 1, {0}}}));
        EXPECT_EQ(f.h.engine->m_UiccStatus, 12);
        EXPECT_TRUE(cm_logged(std::string(id == 47 ? "UICC_ACTIVATE_IND" : "UICC_DEACTIVATE_IND") +
                              " Device Index=1 , status=0"));
    }
}

// Answer 61 carries the result at 0, the data length at 2, the type at 4 and the data from 6; a
// nonzero result posts nothing. For type 7, the second data byte picks the group: 1 or 3 take data
// bytes 2 to 4, 2 takes bytes 5 to 7, and 0 sends no payload. A type 6 answer posts a PIN failure,
// with the first byte as payload, only when the engine's own verify is pending, the first byte is
// nonzero and the third is 0.
TEST(Responses, UsimAnswers) {
    struct row {
        const char *what;
        uint16_t result, type;
        std::vector<uint8_t> data;
        bool verify_pending;
        std::vector<Posted> events;
        bool notifies_pin_operation;
    };
    const row rows[] = {
        {"card present", 0, 0, {1}, false, {{EVT_UICC_CHECK_SUCCESS, 1, {1}}}, false},
        {"another network's card", 0, 0, {2}, false, {{EVT_UICC_CHECK_SUCCESS, 1, {2}}}, false},
        {"no card", 0, 0, {0}, false, {{EVT_UICC_CHECK_FAIL, 1, {0}}}, false},
        {"a failed answer is not used", 1, 0, {1}, false, {}, false},
        {"PIN status: no PIN", 0, 7, {0, 0}, false, {{EVT_PIN_CHECK_SUCCESS, 1, {}}}, false},
        {"PIN status: first group",
         0,
         7,
         {0, 1, 1, 3, 10},
         false,
         {{EVT_PIN_CHECK_SUCCESS, 1, {1, 3, 10}}},
         false},
        {"PIN status: selector 3",
         0,
         7,
         {0, 3, 2, 3, 10},
         false,
         {{EVT_PIN_CHECK_SUCCESS, 1, {2, 3, 10}}},
         false},
        {"PIN status: second group",
         0,
         7,
         {0, 2, 9, 9, 9, 3, 2, 9},
         false,
         {{EVT_PIN_CHECK_SUCCESS, 1, {3, 2, 9}}},
         false},
        {"PIN status failed", 0, 7, {1}, false, {{EVT_PIN_CHECK_FAIL, 1, {}}}, false},
        {"engine's verify failed",
         0,
         6,
         {1, 0, 0, 2, 10},
         true,
         {{EVT_PIN_CHECK_FAIL, 1, {1}}},
         true},
        {"engine's verify done", 0, 6, {0, 0, 0, 3, 10}, true, {}, true},
        {"a dialog's lock change", 0, 6, {1, 0, 3, 2, 10}, true, {}, true},
        {"a dialog's verify", 0, 6, {1, 0, 0, 2, 10}, false, {}, true},
        {"type 9", 0, 9, {4, 5, 6, 7}, false, {{EVT_UICC_TYPE9_RSP, 1, {4, 5, 6}}}, false},
        {"other type", 0, 3, {1}, false, {}, false},
    };
    for (const row &r : rows) {
        Fixture f(STATE_PIN_CHECK);
        f.h.engine->m_bPinVerifyPending = r.verify_pending;
        Record rec(sizeof(UICC_RSP_INFO));
        // The length written is the row's data size, and the data follows at offset 6.
        rec.u16(0, r.result).u16(2, static_cast<uint16_t>(r.data.size())).u16(4, r.type);
        rec.put(6, r.data);
        f.respond(61, rec);
        EXPECT_EQ(posted(f.h), r.events) << r.what;
        const auto front = f.h.front.events();
        // Every type 6 answer sends this one front notification, pending verify or not.
        EXPECT_EQ(std::count(front.begin(), front.end(), "notify 3 1 len=5"),
                  r.notifies_pin_operation ? 1 : 0)
            << r.what;
        // A type 6 answer always clears the pending-verify flag, whatever its data.
        if (r.type == 6) {
            EXPECT_FALSE(f.h.engine->m_bPinVerifyPending) << r.what;
        }
    }
}

// Answer 69 with item 0 at offset 0 and report 8 at offset 2: the signed 16-bit values at offsets
// 6, 8 and 12 become the three signal fields. Another report or item leaves them alone, and none
// of these post an event.
TEST(Responses, SignalValuesFromTheDmLogReport) {
    Fixture f(STATE_CONNECTED);
    f.respond(69, Record(64)
                      .u16(0, 0)
                      .u16(2, 8)
                      .u16(6, static_cast<uint16_t>(-60))
                      .u16(8, static_cast<uint16_t>(-95))
                      .u16(12, 13));
    EXPECT_EQ(f.h.engine->m_SignalA, -60);
    EXPECT_EQ(f.h.engine->m_SignalB, -95);
    EXPECT_EQ(f.h.engine->m_SignalC, 13);
    f.respond(69, Record(64).u16(0, 0).u16(2, 9).u16(6, 1)); // another report
    f.respond(69, Record(64).u16(0, 1).u16(2, 8).u16(6, 1)); // not item 0
    EXPECT_EQ(f.h.engine->m_SignalA, -60);
    EXPECT_TRUE(posted(f.h).empty());
}

// A get-protocol-info answer with the whole APN table (kind 2, index 255).
Record apn_table_answer(const std::string &first_apn, uint8_t index = 255) {
    // A 5-byte header (result, kind 2, index) and then 8 entries of 214 bytes each. Only the first
    // two entries are filled, and the rest stay zero, so entry 7 logs PDN type 0.
    Record r(5 + 8 * 214);
    r.u16(0, 0).u16(2, 2).u8(4, index);
    // Entry layout as written here: enabled at 0, a 3-byte text at 3 with its length at 2, the APN
    // length at 13 and its text at 14, the PDN type at 78, and a 16-bit value at 82.
    auto entry = [&](size_t i, const std::string &apn, uint8_t pdn_type) {
        const size_t e = 5 + i * 214;
        r.u8(e, 1).u8(e + 2, 3).put(e + 3, {'i', 's', 'p'});
        r.u8(e + 13, static_cast<uint8_t>(apn.size()));
        r.put(e + 14, std::vector<uint8_t>(apn.begin(), apn.end()));
        r.u8(e + 78, pdn_type).u16(e + 82, 0x1234);
    };
    entry(0, first_apn, 2);
    entry(1, "ims", 1);
    return r;
}

// The first entry's APN becomes both the modem APN and the attach APN, all 8 entries fill the
// profile table, and the APN is confirmed once.
TEST(Responses, TheModemsApnTableBecomesTheProfiles) {
    Fixture f(STATE_MODEM_INIT);
    f.h.confirmed.clear();
    f.respond(71, apn_table_answer("internet.example"));
    EXPECT_STREQ(f.h.engine->m_ModemApn, "internet.example");
    const EngineProfile &p = f.h.engine->m_Profile;
    EXPECT_STREQ(p.attach.apn, "internet.example");
    EXPECT_STREQ(p.apn, "lte.velmora.net") << "the profile parameters keep theirs";
    EXPECT_EQ(p.apn_count, 8u);
    EXPECT_STREQ(p.apn_table[1].ni, "ims");
    EXPECT_EQ(p.apn_table[1].pdn_type, 1u);
    EXPECT_EQ(p.apn_table[1].value16, 0x1234u);
    EXPECT_STREQ(p.apn_table[0].text1, "isp");
    EXPECT_EQ(f.h.confirmed, std::vector<std::string>{"internet.example"});
    for (const char *l :
         {"GET_PS_INFO_RSP ps_info_type=2",
          "GET_PS_INFO_RSP:GET_APN_TABLE, "
          "apn->index=ff,",
          "apnTable.apn[0].enabled = 1", "apnTable.apn[1].ni = ims", "apnTable.apn[7].pdnType = 0"})
        EXPECT_TRUE(cm_logged(l)) << l;
}

// With this first APN, only the modem APN changes; the attach APN, the table and the confirmations
// stay as they were.
TEST(Responses, AProvisioningTableOnlyUpdatesTheModemsApn) {
    Fixture f(STATE_MODEM_INIT);
    f.h.confirmed.clear();
    f.respond(71, apn_table_answer("velmora.ota"));
    EXPECT_STREQ(f.h.engine->m_ModemApn, "velmora.ota");
    EXPECT_STREQ(f.h.engine->m_Profile.attach.apn, "lte.velmora.net");
    EXPECT_EQ(f.h.engine->m_Profile.apn_count, 0u);
    EXPECT_TRUE(f.h.confirmed.empty());
    // Other kinds and single entries are only logged.
    f.respond(71, apn_table_answer("x", 3));
    f.respond(71, Record(64).u16(2, 0));
    EXPECT_STREQ(f.h.engine->m_ModemApn, "velmora.ota");
    EXPECT_TRUE(cm_logged("GET_PS_INFO_RSP ps_info_type=0"));
}

// An APN length of 200 is cut to the 64-byte field, so ni holds exactly 64 characters. An ordinary
// entry read and written back with ApnEntryToModem matches the modem's bytes exactly.
TEST(Responses, ApnEntriesSurviveTheRoundTripAndOverlongLengthsAreCut) {
    Record answer = apn_table_answer("internet");
    answer.u8(5 + 13, 200); // a length past its field, whose 64 bytes are all text
    answer.put(5 + 14, std::vector<uint8_t>(64, 'a'));
    EngineApnEntry e;
    ApnEntryFromModem(answer.bytes.data() + 5, e);
    EXPECT_EQ(std::strlen(e.ni), 64u);
    uint8_t back[kModemApnEntrySize];
    ApnEntryFromModem(answer.bytes.data() + 5 + 214, e);
    ApnEntryToModem(e, back);
    EXPECT_TRUE(std::equal(back, back + kModemApnEntrySize, answer.bytes.begin() + 5 + 214));
}

// Answer 94 in the BIP open state posts success only when both the result at offset 4 and the try
// status at offset 12 are 0. Either one nonzero posts the failure.
TEST(Responses, UserRegistrationConfirm) {
    struct row {
        uint16_t result;
        uint8_t try_status;
        int evt;
    };
    for (const row r : {row{0, 0, EVT_USER_REG_SUCCESS}, row{0, 1, EVT_USER_REG_FAIL},
                        row{3, 0, EVT_USER_REG_FAIL}}) {
        Fixture f(STATE_BIP_OPEN);
        f.respond(94, Record(64).u16(4, r.result).u16(8, 6).u8(10, 2).u8(12, r.try_status));
        EXPECT_EQ(posted(f.h), (std::vector<Posted>{{r.evt, 1, {}}}));
        // Exactly one front event, the send of the record, alongside the posted event.
        EXPECT_EQ(f.h.front.events(), std::vector<std::string>{"send 21029 ptr 0"})
            << "the main window sees the record first";
        EXPECT_TRUE(cm_logged("Try Status = [0x0" + std::to_string(r.try_status) + "]"));
    }
}

// Answer 44 with a reason of 17 at offset 0 and byte 2 set to 1, in the connecting state, records
// the reject cause. The ready fixture and the connecting fixture without byte 2 both keep 0.
TEST(Responses, AttachFailStatusRecordsTheRejectCauseOnlyWhileConnecting) {
    Fixture connecting(STATE_CONNECTING);
    connecting.respond(44, Record(64).u16(0, 17).u8(2, 1));
    EXPECT_EQ(connecting.h.engine->m_RejectCause, 17);
    EXPECT_TRUE(cm_logged("ATTACH_FAIL_STATUS_IND reason:17"));
    Fixture ready(STATE_CONNECT_READY);
    ready.respond(44, Record(64).u16(0, 19));
    EXPECT_EQ(ready.h.engine->m_RejectCause, 0);
    Fixture other(STATE_CONNECTING);
    other.respond(44, Record(64).u16(0, 7));
    EXPECT_EQ(other.h.engine->m_RejectCause, 0);
}

// A null record for an answer that needs one is logged and posts nothing. After Stop, neither
// answers nor indications post anything.
TEST(Responses, NothingAfterShutdownBeganAndNoMissingRecords) {
    Fixture f;
    f.h.engine->OnResponse(1, 2, nullptr);
    EXPECT_TRUE(posted(f.h).empty());
    const auto lines = cmtest::cm_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        return l.find("NULL detect!!") != std::string::npos;
    })) << "a missing record is reported";
    f.h.engine->Stop();
    f.respond(2, attach_answer(0, 0));
    f.indicate(38);
    EXPECT_TRUE(posted(f.h).empty());
}

// Only progress for the current device, 1, reaches the front as one notification; the call for
// device 2 leaves no trace.
TEST(Responses, DownloadProgressReachesTheFrontForTheCurrentModemOnly) {
    Fixture f;
    f.h.engine->OnDownloadProgress(1, 1, 50);
    f.h.engine->OnDownloadProgress(2, 1, 60);
    EXPECT_EQ(f.h.front.events(), std::vector<std::string>{"notify 9 1 len=8"});
}

// The texts sit in fixed slots: the MAC at 0, then 21-byte slots for chip, SDK, firmware, driver
// and CM versions. The chip version keeps only its first two parts, and the reads pause 100 twice.
TEST(RequestProcedures, DeviceInformationTexts) {
    EngineHarness h;
    h.sdk.device_info =
        LAPI_DEVICE_INFO{{1, 2, 30, 4}, {5, 6, 0, 0, 0, 0}, {3, 7, 14, 0}, {1, 0, 12, 3}};
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(h.sdk.mac, mac, 6);
    h.engine->GetLteDeviceInfo(1);
    const char *t = h.engine->m_DevInfoText;
    EXPECT_STREQ(t + 0, "02:11:22:33:44:55");
    EXPECT_STREQ(t + 18, "5.6");
    EXPECT_STREQ(t + 39, "3.7.14.0");
    EXPECT_STREQ(t + 60, "1.2.30.4");
    EXPECT_STREQ(t + 81, "1.0.12.3");
    EXPECT_STREQ(t + 102, "3.6.14.0");
    EXPECT_EQ(h.clock.pauses(), (std::vector<int>{100, 100}));
    for (const char *l :
         {"CLteCmMgr::GetLteDeviceInfo, Device Index=1", "MAC[02:11:22:33:44:55]", "Chip Ver[5.6]",
          "FW Ver[1.2.30.4]", "SDK Ver[3.7.14.0]", "Driver Ver[1.0.12.3]", "CM Ver[3.6.14.0]"})
        EXPECT_TRUE(cm_logged(l)) << l;
    // UpdateStatus puts the firmware text into the status block at offset 84.
    h.engine->UpdateStatus();
    uint8_t status[kStatusSize];
    h.engine->CopyStatus(status);
    EXPECT_STREQ(reinterpret_cast<char *>(status + 84), "1.2.30.4");

    // A failed read leaves the texts empty and stops there.
    h.sdk.result = 1;
    h.sdk.clear();
    h.engine->GetLteDeviceInfo(1);
    EXPECT_STREQ(h.engine->m_DevInfoText + 60, "");
    EXPECT_EQ(h.sdk.calls(), std::vector<std::string>{"GetDeviceInformation(1)"});
}

// Remove sends nothing while no read request is active and only logs. After DmLogReadReq, it sends
// the stop request and clears the requested flag.
TEST(RequestProcedures, DmLogRequestsAreStoppedOnlyWhenAsked) {
    EngineHarness h;
    h.engine->m_CurDeviceIndex = 2;
    h.engine->LteDmLogReadReqRemove();
    EXPECT_TRUE(h.sdk.calls().empty());
    EXPECT_TRUE(cm_logged("DmLogReadReqRemove Sent<-E, Device Index=2"));
    h.engine->DmLogReadReq(2);
    h.engine->LteDmLogReadReqRemove();
    EXPECT_EQ(h.sdk.calls(), (std::vector<std::string>{"DMLogReadRequest(2,08000002ff)",
                                                       "DMLogReadRequest(2,0800010000)"}));
    for (const char *l : {"LteDmLogReadReqRemove() S->", "DmLogReadReqRemove S->, Device Index=2",
                          "DmLogReadReqRemove <-E, Device Index=2", "LteDmLogReadReqRemove() <-E"})
        EXPECT_TRUE(cm_logged(l)) << l;
    EXPECT_FALSE(h.engine->m_bDmLogRequested);
}

// BuildProfile takes the APN from the profile store and sets with-PDN 1 and PDN type 2 in both the
// parameters and the attach copy. It enables only the first table entry, with "isp", leaves
// apn_count at 0 and confirms the APN once.
TEST(RequestProcedures, TheProfileComesFromTheProfileStore) {
    EngineHarness h;
    h.profile_apn = "internet.example";
    h.confirmed.clear();
    h.engine->BuildProfile();
    const EngineProfile &p = h.engine->m_Profile;
    EXPECT_EQ(p.with_pdn, 1u);
    EXPECT_EQ(p.pdn_type, 2u);
    EXPECT_STREQ(p.apn, "internet.example");
    EXPECT_EQ(p.attach.with_pdn, 1);
    EXPECT_STREQ(p.attach.apn, "internet.example");
    EXPECT_EQ(p.attach.pdn_type, 2);
    EXPECT_EQ(p.apn_count, 0u);
    EXPECT_EQ(p.apn_table[0].enabled, 1u);
    EXPECT_STREQ(p.apn_table[0].text1, "isp");
    EXPECT_STREQ(p.apn_table[0].ni, "internet.example");
    EXPECT_EQ(p.apn_table[1].enabled, 0u);
    EXPECT_EQ(h.confirmed, std::vector<std::string>{"internet.example"});
}

} // namespace
