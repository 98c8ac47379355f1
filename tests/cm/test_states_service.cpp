// The sleep, airplane, out-of-service and provisioning states row by row, then the paths
// through them as the dispatcher runs them: no network for three minutes and the radio's
// minute off, a lost online answer asked again, airplane mode on and off, a service loss and
// the reconnection it leads to, and the whole provisioning sequence.
#include "apn_table.h"
#include "state_table.h"

using namespace cm;
using namespace cmtest;

namespace {

// Front-end message that every removal row in this file expects, whatever state the modem was
// removed in.
const char *kRemovedMsg = "send 21032 0 0";
// Front-end message that each provisioning failure row expects, and that rows which must stay
// silent list under not_lines or leave out.
const char *kOtaFail = "send 21030 0 0";
// Expected remaining time per timer id, with all eight ids at 0; rows that say the timers are
// stopped pass this map.
const std::map<int, int> kAllKilled = {{0, 0}, {1, 0}, {2, 0}, {3, 0},
                                       {4, 0}, {5, 0}, {6, 0}, {7, 0}};
// Four timer ids at 777777, which rows that must leave the timers alone pass; compare the two
// removal rows in Sleep, where only the managed modem's removal gets kAllKilled.
const std::map<int, int> kNoneKilled = {{0, 777777}, {1, 777777}, {4, 777777}, {7, 777777}};

// Writes the engine's UICC status before the event runs, so a row can pick the provisioning phase
// the handler will see.
void uicc(EngineHarness &h, int code) {
    h.engine->m_UiccStatus = code;
}

// ---- Out of service ----------------------------------------------------------------------

TEST(ServiceStates, OutOfService) {
    // Rows that leave dev out expect log lines ending in Device Index=1, while dev = 0 rows log
    // Device Index=0. The scan time-out row expects the STATE_NETWORK_SCAN prefix even though the
    // state is out of service.
    const StateRow rows[] = {
        {.what = "entry: a new scan at once, no notification, the sleep timer kept",
         .state = STATE_OUT_OF_SERVICE,
         .evt = EVT_STATE_ENTER,
         .next = STATE_NETWORK_SCAN,
         .lines = {"STATE_OUT_OF_SERVICE Enter"},
         .timers = kNoneKilled},
        {.what = "removal",
         .state = STATE_OUT_OF_SERVICE,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_OUT_OF_SERVICE, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "scan time-out",
         .state = STATE_OUT_OF_SERVICE,
         .evt = EVT_SCAN_TOUT,
         .dev = 0,
         .next = STATE_NETWORK_NOTFOUND,
         .lines = {"STATE_NETWORK_SCAN, EVT_SCAN_TOUT, Device Index=0"}},
        {.what = "USIM deactivated",
         .state = STATE_OUT_OF_SERVICE,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
        {.what = "airplane mode",
         .state = STATE_OUT_OF_SERVICE,
         .evt = EVT_AIRPLAIN_ON_REQ,
         .dev = 0,
         .next = STATE_AIRPLANE,
         .sdk = kForcedDetach},
        {.what = "an event the state does not list",
         .state = STATE_OUT_OF_SERVICE,
         .evt = EVT_SVC_LOSS,
         .lines = {unlisted(STATE_OUT_OF_SERVICE, EVT_SVC_LOSS)}},
    };
    // Each row goes through run_row on its own: state and device set, the event sent, then the
    // expected next state, SDK calls, front messages, log lines and timers checked.
    for (const StateRow &r : rows)
        run_row(r);
    // What a service loss may find queued behind it is dropped without a word.
    const int dropped[] = {1,  3,  4,   9,   10,  11,  15,  16,  18,  20,  21,  22,  23,  24, 25,
                           26, 27, 100, 101, 102, 104, 105, 106, 107, 109, 110, 200, 202, 203};
    // Unlike EVT_SVC_LOSS in the table above, which logs the unlisted line, each of these ids must
    // log nothing and leave timers 0, 1, 4 and 7 at 777777.
    for (const int evt : dropped)
        run_row({.what = "dropped silently",
                 .state = STATE_OUT_OF_SERVICE,
                 .evt = evt,
                 .not_lines = {unlisted(STATE_OUT_OF_SERVICE, evt)},
                 .timers = kNoneKilled});
}

// ---- Sleep ---------------------------------------------------------------------------------

TEST(ServiceStates, Sleep) {
    // Entry stops every timer and then arms only the wake-up. This copy of kAllKilled sets
    // TIMER_WAKEUP to 60000 ms, the radio's minute off.
    std::map<int, int> entry_timers = kAllKilled;
    entry_timers[TIMER_WAKEUP] = 60000;
    // Sleep is the only state here whose entry sends an SDK call, taking the radio offline before
    // the minute starts.
    const StateRow rows[] = {
        {.what = "entry: every timer stopped, the radio off for a minute",
         .state = STATE_SLEEP,
         .evt = EVT_STATE_ENTER,
         .sdk = {"OfflineRequest(1)"},
         .front = {"notify 0 1 20"},
         .lines = {"STATE_SLEEP Enter"},
         .timers = entry_timers},
        {.what = "removal stops the timers",
         .state = STATE_SLEEP,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_SLEEP, EVT_MODEM_REMOVE, Device Index=1"},
         .timers = kAllKilled},
        {.what = "removal of another modem leaves the timers",
         .state = STATE_SLEEP,
         .evt = EVT_MODEM_REMOVE,
         .dev = 2,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .timers = kNoneKilled},
        {.what = "online again: the bring-up starts over",
         .state = STATE_SLEEP,
         .evt = EVT_MODEM_ONLINE_SUCCESS,
         .next = STATE_UICC_CHECK,
         .lines = {"STATE_SLEEP, EVT_MODEM_ONLINE_SUCCESS, Device Index=1"},
         .timers = {{TIMER_WAKEUP, 0}}},
        {.what = "another modem online",
         .state = STATE_SLEEP,
         .evt = EVT_MODEM_ONLINE_SUCCESS,
         .dev = 2,
         .lines = {unlisted(STATE_SLEEP, EVT_MODEM_ONLINE_SUCCESS, 2)}},
        {.what = "the radio is off",
         .state = STATE_SLEEP,
         .evt = EVT_MODEM_OFFLINE_SUCCESS,
         .lines = {"STATE_SLEEP, EVT_MODEM_OFFLINE_SUCCESS, Device Index=1"}},
        {.what = "the minute is over: online, asked again a minute later if no answer comes",
         .state = STATE_SLEEP,
         .evt = EVT_WAKEUP_TOUT,
         .dev = 0,
         .given =
             [](EngineHarness &) {
                 // Both flags are set true first, so the then-check can show that the wake-up
                 // time-out clears them while it asks to go online.
                 g_bConnecting = true;
                 g_bDisconnecting = true;
             },
         .sdk = {"OnlineRequest(1)"},
         .lines = {"STATE_SLEEP, EVT_WAKEUP_TOUT, Device Index=0"},
         .timers = {{TIMER_WAKEUP, 60000}},
         .pauses = {300},
         .then =
             [](EngineHarness &) {
                 // Both flags must be false once the row has run, including the 300 ms pause
                 // listed in pauses.
                 EXPECT_FALSE(g_bConnecting);
                 EXPECT_FALSE(g_bDisconnecting);
             }},
        {.what = "woken before the minute is over",
         .state = STATE_SLEEP,
         .evt = EVT_SLEEP_WAKEUP_REQ,
         .sdk = {"OnlineRequest(1)"},
         .lines = {"STATE_SLEEP, EVT_SLEEP_WAKEUP_REQ, Device Index=1"},
         .timers = {{TIMER_WAKEUP, 60000}},
         .pauses = {300}},
        {.what = "USIM deactivated",
         .state = STATE_SLEEP,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
        {.what = "airplane mode: the radio stays off",
         .state = STATE_SLEEP,
         .evt = EVT_AIRPLAIN_ON_REQ,
         .dev = 0,
         .next = STATE_AIRPLANE,
         .sdk = kForcedDetach,
         .timers = {{TIMER_WAKEUP, 0}}},
        {.what = "a connect request",
         .state = STATE_SLEEP,
         .evt = EVT_CONN_REQ,
         .dev = 0,
         .lines = {unlisted(STATE_SLEEP, EVT_CONN_REQ, 0)}},
    };
    // The unlisted connect request for device 0 shows that sleep handles no connect attempt until
    // the radio is back online.
    for (const StateRow &r : rows)
        run_row(r);
}

// ---- Airplane mode -------------------------------------------------------------------------

TEST(ServiceStates, Airplane) {
    // Sets m_bAirplane before the event, for rows where the mode is still on and the event must
    // bring nothing online.
    auto on = [](EngineHarness &h) { h.engine->m_bAirplane = true; };
    // Kept as its own copy so the attach-undone row's timer expectation can differ from kAllKilled
    // without touching the shared constant.
    std::map<int, int> killed = kAllKilled;
    // Leaving airplane mode and its wake-up time-out both send OnlineRequest and re-arm the 60000
    // ms wake-up. Only EVT_MODEM_ONLINE_SUCCESS with the mode off moves on to STATE_UICC_CHECK.
    const StateRow rows[] = {
        {.what = "entry",
         .state = STATE_AIRPLANE,
         .evt = EVT_STATE_ENTER,
         .front = {"notify 0 1 21"},
         .lines = {"STATE_AIRPLANE Enter"},
         .timers = kNoneKilled},
        {.what = "removal stops the timers",
         .state = STATE_AIRPLANE,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_AIRPLANE, EVT_MODEM_REMOVE, Device Index=1"},
         .timers = kAllKilled},
        {.what = "airplane mode off: online, asked again a minute later if no answer comes",
         .state = STATE_AIRPLANE,
         .evt = EVT_AIRPLAIN_OFF_REQ,
         .sdk = {"OnlineRequest(1)"},
         .lines = {"STATE_AIRPLANE, EVT_AIRPLAIN_OFF_REQ, Device Index=1"},
         .timers = {{TIMER_WAKEUP, 60000}},
         .pauses = {300}},
        {.what = "no answer to airplane mode's end",
         .state = STATE_AIRPLANE,
         .evt = EVT_WAKEUP_TOUT,
         .dev = 0,
         .sdk = {"OnlineRequest(1)"},
         .lines = {"STATE_AIRPLANE, EVT_WAKEUP_TOUT, Device Index=0"},
         .timers = {{TIMER_WAKEUP, 60000}},
         .pauses = {300}},
        {.what = "the wake-up timer while airplane mode is on brings nothing online",
         .state = STATE_AIRPLANE,
         .evt = EVT_WAKEUP_TOUT,
         .dev = 0,
         .given = on,
         .not_lines = {"STATE_AIRPLANE, EVT_WAKEUP_TOUT, Device Index=0"}},
        {.what = "online after airplane mode's end",
         .state = STATE_AIRPLANE,
         .evt = EVT_MODEM_ONLINE_SUCCESS,
         .next = STATE_UICC_CHECK,
         .lines = {"STATE_AIRPLANE, EVT_MODEM_ONLINE_SUCCESS, Device Index=1"},
         .timers = {{TIMER_WAKEUP, 0}}},
        {.what = "online while airplane mode is still on is ignored",
         .state = STATE_AIRPLANE,
         .evt = EVT_MODEM_ONLINE_SUCCESS,
         .given = on,
         .lines = {unlisted(STATE_AIRPLANE, EVT_MODEM_ONLINE_SUCCESS)}},
        {.what = "another modem online",
         .state = STATE_AIRPLANE,
         .evt = EVT_MODEM_ONLINE_SUCCESS,
         .dev = 2,
         .lines = {unlisted(STATE_AIRPLANE, EVT_MODEM_ONLINE_SUCCESS, 2)}},
        {.what = "offline",
         .state = STATE_AIRPLANE,
         .evt = EVT_MODEM_OFFLINE_SUCCESS,
         .lines = {"STATE_AIRPLANE, EVT_MODEM_OFFLINE_SUCCESS, Device Index=1"}},
        {.what = "an attach that was on its way is undone",
         .state = STATE_AIRPLANE,
         .evt = EVT_CONN_SUCCESS,
         .sdk = kForcedDetach,
         .lines = {"STATE_AIRPLANE, EVT_CONN_SUCCESS, Device Index=1"},
         .timers = killed},
        {.what = "another modem's attach",
         .state = STATE_AIRPLANE,
         .evt = EVT_CONN_SUCCESS,
         .dev = 2,
         .lines = {unlisted(STATE_AIRPLANE, EVT_CONN_SUCCESS, 2)},
         .timers = kNoneKilled},
        {.what = "detached",
         .state = STATE_AIRPLANE,
         .evt = EVT_DISCONN_SUCCESS,
         .lines = {"STATE_AIRPLANE, EVT_DISCONN_SUCCESS, Device Index=1"}},
        {.what = "USIM deactivated",
         .state = STATE_AIRPLANE,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
    };
    // The USIM row ends in STATE_ERROR, as it does in sleep and out of service.
    for (const StateRow &r : rows)
        run_row(r);
}

// ---- Provisioning ----------------------------------------------------------------------------

// The saved table the modem had before provisioning.
void saved_table(EngineHarness &h) {
    // m_Profile is only written while m_DataLock is held, so the table is never seen half written.
    std::lock_guard<std::mutex> g(h.engine->m_DataLock);
    // One enabled entry. The success row later expects exactly these two strings in the table
    // written back after provisioning.
    h.engine->m_Profile.apn_count = 1;
    h.engine->m_Profile.apn_table[0].enabled = 1;
    std::strcpy(h.engine->m_Profile.apn_table[0].text1, "internet");
    std::strcpy(h.engine->m_Profile.apn_table[0].ni, "internet.velmora.net");
}

// Entry 0 of a written APN table record, and whether the seven others are empty.
EngineApnEntry first_entry(const std::vector<uint8_t> &record, bool *rest_empty) {
    // A written record must be exactly kApnTableRecordSize bytes, with header bytes 2, 0 and 255
    // in front of the entries.
    EXPECT_EQ(record.size(), kApnTableRecordSize);
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[2], 255);
    EngineApnEntry e{};
    // Entry 0 is decoded from offset 3, right after the header. Entry 0 takes kModemApnEntrySize
    // bytes, and every byte after it, to the record's end, must be zero for rest_empty to be true.
    ApnEntryFromModem(record.data() + 3, e);
    *rest_empty = std::all_of(record.begin() + 3 + kModemApnEntrySize, record.end(),
                              [](uint8_t b) { return b == 0; });
    return e;
}

TEST(ServiceStates, ProvisioningSequence) {
    // Status 13 is the value the entry row needs before it posts EVT_BIP_RETRY to itself.
    auto required = [](EngineHarness &h) { uicc(h, 13); };
    // Builds a given step for a start status, 13 or 16, and stores nonzero signal values. Their
    // sum, 5 + -90 + 7 = -78, must drop to 0 once the start has run.
    auto starting = [](int code) {
        return [code](EngineHarness &h) {
            uicc(h, code);
            h.engine->m_SignalA = 5;
            h.engine->m_SignalB = -90;
            h.engine->m_SignalC = 7;
        };
    };
    // The start must move the status to 14, clear the signals and write a one-entry table. That
    // entry is enabled, with text1 "ota", the carrier provisioning APN and zero flags. The band
    // search must ask for band 2600 first.
    auto provisioning_table_written = [](EngineHarness &h) {
        EXPECT_EQ(h.engine->m_UiccStatus, 14);
        EXPECT_EQ(h.engine->m_SignalA + h.engine->m_SignalB + h.engine->m_SignalC, 0);
        bool rest_empty = false;
        const EngineApnEntry e = first_entry(h.sdk.last_set_protocol, &rest_empty);
        EXPECT_EQ(e.enabled, 1u);
        EXPECT_EQ(e.second_flag, 0u);
        EXPECT_STREQ(e.text1, "ota");
        EXPECT_STREQ(e.ni, kCarrierProvisioningApn);
        EXPECT_EQ(e.pdn_type, 0u);
        EXPECT_TRUE(rest_empty);
        const uint16_t band = h.sdk.last_scan.bands[0].values[0]; // packed: read by value
        EXPECT_EQ(band, 2600);
    };
    // The table is written before the band search starts, so the search runs with the provisioning
    // APN already in place.
    const std::vector<std::string> table_then_scan = {"SetProtocolInfoRequest(1)",
                                                      "PLMNSearchWithBandRequest(1)"};
    // Only statuses 13 and 16 start the sequence. 14 and 15 leave it alone with the timers
    // untouched, and the start arms a 30000 ms scan time-out beside a 180000 ms provisioning
    // time-out.
    const StateRow rows[] = {
        {.what = "entry: the sequence is started by an event to itself",
         .state = STATE_BIP_OPEN,
         .evt = EVT_STATE_ENTER,
         .given = required,
         .front = {"notify 0 1 24"},
         .lines = {"STATE_BIP_OPEN Enter"},
         .then = [](EngineHarness &h) { EXPECT_EQ(h.queued(), std::vector<int>{EVT_BIP_RETRY}); }},
        {.what = "start: provisioning APN table, band search, both time-outs",
         .state = STATE_BIP_OPEN,
         .evt = EVT_BIP_RETRY,
         .dev = 0,
         .given = starting(13),
         .sdk = table_then_scan,
         .front = {"notify 0 1 24", "notify 0 1 24"},
         .timers = {{TIMER_SCAN, 30000}, {TIMER_BIP, 180000}},
         .pauses = {100},
         .then = provisioning_table_written},
        {.what = "start again after a failure (the user's retry)",
         .state = STATE_BIP_OPEN,
         .evt = EVT_BIP_RETRY,
         .dev = 0,
         .given = starting(16),
         .sdk = table_then_scan,
         .front = {"notify 0 1 24", "notify 0 1 24"},
         .timers = {{TIMER_SCAN, 30000}, {TIMER_BIP, 180000}},
         .pauses = {100},
         .then = provisioning_table_written},
        {.what = "no start while in progress",
         .state = STATE_BIP_OPEN,
         .evt = EVT_BIP_RETRY,
         .dev = 0,
         .given = [](EngineHarness &h) { uicc(h, 14); },
         .timers = kNoneKilled},
        {.what = "no start after success",
         .state = STATE_BIP_OPEN,
         .evt = EVT_BIP_RETRY,
         .dev = 0,
         .given = [](EngineHarness &h) { uicc(h, 15); },
         .timers = kNoneKilled},
        {.what = "network found: attach to the provisioning APN",
         .state = STATE_BIP_OPEN,
         .evt = EVT_SCAN_SUCCESS,
         .given = [](EngineHarness &h) { uicc(h, 14); },
         .sdk = {"AttachRequest(1)"},
         .lines = {"STATE_BIP_OPEN, EVT_SCAN_SUCCESS, Device Index=1",
                   "STATE_BIP_OPEN, Attach Request Success"},
         .timers = {{TIMER_SCAN, 0}, {TIMER_BIP, 777777}},
         .then =
             [](EngineHarness &h) {
                 // The struct is zeroed first because memcmp compares every byte, padding
                 // included; only the APN may differ from zero in the attach the engine sent.
                 ATTACH_REQ_INFO expected;
                 std::memset(&expected, 0, sizeof expected);
                 std::strcpy(expected.apn, kCarrierProvisioningApn);
                 EXPECT_EQ(std::memcmp(&h.sdk.last_attach, &expected, sizeof expected), 0);
                 // A successful attach request leaves the status at 14; only the refused attach in
                 // the next row moves it to 16.
                 EXPECT_EQ(h.engine->m_UiccStatus, 14);
             }},
        {.what = "the attach refused: failure at once",
         .state = STATE_BIP_OPEN,
         .evt = EVT_SCAN_SUCCESS,
         .given =
             [](EngineHarness &h) {
                 // sdk.result = 1 makes the SDK answer the attach request with a failure, which
                 // the engine reports at once with kOtaFail and status 16.
                 uicc(h, 14);
                 h.sdk.result = 1;
             },
         .sdk = {"AttachRequest(1)"},
         .front = {kOtaFail},
         .lines = {"STATE_BIP_OPEN, EVT_SCAN_SUCCESS, Device Index=1",
                   "STATE_BIP_OPEN, Attach Request Fail"},
         .then = [](EngineHarness &h) { EXPECT_EQ(h.engine->m_UiccStatus, 16); }},
        {.what = "another modem's network",
         .state = STATE_BIP_OPEN,
         .evt = EVT_SCAN_SUCCESS,
         .dev = 2,
         .timers = {{TIMER_SCAN, 0}}},
        {.what = "attached: the provisioning starts",
         .state = STATE_BIP_OPEN,
         .evt = EVT_ATTACH_SUCCESS,
         .sdk = {"VendorSpecificHCI(1)"},
         .lines = {"STATE_BIP_OPEN, EVT_ATTACH_SUCCESS, Device Index=1"},
         .then =
             [](EngineHarness &h) {
                 // The exact eight-byte payload handed to the vendor-specific call once the
                 // provisioning attach succeeds.
                 EXPECT_EQ(h.sdk.last_vendor, (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0}));
             }},
        {.what = "provisioned: the saved table back, the modem reset",
         .state = STATE_BIP_OPEN,
         .evt = EVT_USER_REG_SUCCESS,
         .given =
             [](EngineHarness &h) {
                 // The saved table is set up first because success writes it back in place of the
                 // provisioning table.
                 uicc(h, 14);
                 saved_table(h);
             },
         .sdk = {"SetProtocolInfoRequest(1)", "PLMNSearchStopRequest(1)", "DeviceReset(1)"},
         .lines = {"UICC_BIP_OPENING_SUCCESS, Device Index=1",
                   "LteModemReset() start, Device Index=1"},
         .timers = {{TIMER_BIP, 0}},
         .pauses = {100, 2000},
         .then =
             [](EngineHarness &h) {
                 // Success sets status 15. The record written last is the saved table again, read
                 // through first_entry.
                 EXPECT_EQ(h.engine->m_UiccStatus, 15);
                 bool rest_empty = false;
                 const EngineApnEntry e = first_entry(h.sdk.last_set_protocol, &rest_empty);
                 EXPECT_STREQ(e.ni, "internet.velmora.net");
                 EXPECT_STREQ(e.text1, "internet");
             }},
        {.what = "removal: no line for the managed modem",
         .state = STATE_BIP_OPEN,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .not_lines = {"STATE_BIP_OPEN, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "online (after the reset)",
         .state = STATE_BIP_OPEN,
         .evt = EVT_MODEM_ONLINE_SUCCESS,
         .next = STATE_UICC_CHECK,
         .lines = {"STATE_MODEM_INIT, EVT_MODEM_ONLINE_SUCCESS, Device Index=1"}},
        {.what = "the card restarts: the time-outs start again",
         .state = STATE_BIP_OPEN,
         .evt = EVT_UICC_DEACTIVE,
         .lines = {"STATE_BIP_OPEN, EVT_UICC_DEACTIVE, Device Index=1"},
         .timers = {{TIMER_SCAN, 30000}, {TIMER_BIP, 180000}}},
    };
    // The removal row lists the managed modem's line under not_lines, unlike removal in the other
    // states. Online success here logs the STATE_MODEM_INIT prefix.
    for (const StateRow &r : rows)
        run_row(r);
}

TEST(ServiceStates, ProvisioningFailures) {
    // Status 14, the in-progress value that every failure row except the last starts from.
    auto in_progress = [](EngineHarness &h) { uicc(h, 14); };
    auto failed = [](EngineHarness &h) { EXPECT_EQ(h.engine->m_UiccStatus, 16); };
    // Builds a check that the status kept the value the row started with, for rows that must not
    // report a failure.
    auto unchanged = [](int code) {
        return [code](EngineHarness &h) { EXPECT_EQ(h.engine->m_UiccStatus, code); };
    };
    // Copied so the post-success time-out row can list its own expected SDK calls: the forced
    // detach and nothing after it.
    std::vector<std::string> detach_then_nothing = kForcedDetach;
    // Scan failure, scan time-out, the card's refusal, the attach failure and the three-minute
    // time-out each move status 14 to 16 and send kOtaFail. Another modem's events do neither.
    const StateRow rows[] = {
        {.what = "no network",
         .state = STATE_BIP_OPEN,
         .evt = EVT_SCAN_FAIL,
         .given = in_progress,
         .sdk = {"PLMNSearchStopRequest(1)"},
         .front = {kOtaFail},
         .lines = {"STATE_BIP_OPEN, EVT_SCAN_FAIL, Device Index=1"},
         .timers = {{TIMER_SCAN, 0}, {TIMER_BIP, 0}},
         .then = failed},
        {.what = "another modem's scan failure",
         .state = STATE_BIP_OPEN,
         .evt = EVT_SCAN_FAIL,
         .dev = 2,
         .given = in_progress,
         .lines = {unlisted(STATE_BIP_OPEN, EVT_SCAN_FAIL, 2)},
         .timers = kNoneKilled,
         .then = unchanged(14)},
        {.what = "no network within 30 s",
         .state = STATE_BIP_OPEN,
         .evt = EVT_SCAN_TOUT,
         .dev = 0,
         .given = in_progress,
         .sdk = {"PLMNSearchStopRequest(1)"},
         .front = {kOtaFail},
         .lines = {"STATE_BIP_OPEN, EVT_SCAN_TOUT, Device Index=0"},
         .timers = {{TIMER_SCAN, 0}, {TIMER_BIP, 0}},
         .then = failed},
        {.what = "the provisioning attach failed",
         .state = STATE_BIP_OPEN,
         .evt = EVT_CONN_FAIL,
         .given = in_progress,
         .sdk = kForcedDetach,
         .front = {kOtaFail},
         .lines = {"STATE_BIP_OPEN, EVT_CONN_FAIL, Device Index=1"},
         .timers = {{TIMER_BIP, 0}, {TIMER_SCAN, 777777}},
         .then = failed},
        {.what = "another modem's attach failed: detached, no report",
         .state = STATE_BIP_OPEN,
         .evt = EVT_CONN_FAIL,
         .dev = 2,
         .given = in_progress,
         .sdk = kForcedDetach,
         .not_lines = {"STATE_BIP_OPEN, EVT_CONN_FAIL, Device Index=2"},
         .timers = {{TIMER_BIP, 0}},
         .then = unchanged(14)},
        {.what = "the card refused the provisioning",
         .state = STATE_BIP_OPEN,
         .evt = EVT_USER_REG_FAIL,
         .given = in_progress,
         .sdk = {"PLMNSearchStopRequest(1)"},
         .front = {kOtaFail},
         .lines = {"EVT_BIPOPENING_FAIL, Device Index=1"},
         .timers = {{TIMER_BIP, 0}},
         .then = failed},
        {.what = "three minutes without an end",
         .state = STATE_BIP_OPEN,
         .evt = EVT_BIP_TOUT,
         .dev = 0,
         .given = in_progress,
         .sdk = kForcedDetach,
         .front = {kOtaFail},
         .lines = {"EVT_BIP_TOUT, Device Index=0"},
         .timers = {{TIMER_BIP, 0}},
         .then = failed},
        {.what = "the time-out after success detaches and reports nothing",
         .state = STATE_BIP_OPEN,
         .evt = EVT_BIP_TOUT,
         .dev = 0,
         .given = [](EngineHarness &h) { uicc(h, 15); },
         .sdk = detach_then_nothing,
         .not_lines = {"EVT_BIP_TOUT, Device Index=0"},
         .timers = {{TIMER_BIP, 0}},
         .then = unchanged(15)},
    };
    // The last row shows the provisioning time-out still detaches after success but leaves status
    // 15 and logs nothing.
    for (const StateRow &r : rows)
        run_row(r);
}

// ---- Paths through the dispatcher ------------------------------------------------------------

// Runs every queued event; returns how many.
int settle(EngineHarness &h) {
    // EventProcess returns 0 each time it handled an event. The loop stops at the first nonzero
    // return, which is not counted.
    int n = 0;
    while (h.engine->EventProcess() == 0)
        ++n;
    return n;
}

// Moves the clock in one-second steps, firing timers and handling what they post.
void pass_time(EngineHarness &h, int seconds) {
    // Each one-second step fires due timers and then drains the queue. So a 180000 ms timer fires
    // on the 180th step, and what it posts is handled before the next second.
    for (int i = 0; i < seconds; ++i) {
        h.clock.advance(std::chrono::seconds(1));
        h.engine->Timer().Poll();
        settle(h);
    }
}

// Counts exact matches, so a call with other arguments, such as DetachRequest(1,1) against
// DetachRequest(1), counts separately.
size_t count(const std::vector<std::string> &calls, const std::string &what) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
}

TEST(ServicePaths, NoNetworkForThreeMinutesTurnsTheRadioOffForAMinute) {
    EngineHarness h;
    h.set_state(STATE_NETWORK_SCAN, 1);
    // Three minutes on the sleep timer, the time after which the scan state gives up and sleeps.
    h.engine->ArmTimer(TIMER_SLEEP, 180000); // armed when the IMSI was accepted
    h.engine->SendEvent(EVT_STATE_ENTER, 1);
    settle(h);
    // One second short of 180000 ms the state must not be sleep. The 30000 ms scan time-out has
    // meanwhile led to more than one band search.
    pass_time(h, 179);
    EXPECT_NE(h.engine->m_state, STATE_SLEEP);
    EXPECT_GT(count(h.sdk.calls(), "PLMNSearchWithBandRequest(1)"), 1u) << "scans repeated";
    // The 180th second fires the sleep timer, and sleep's entry ends with OfflineRequest as the
    // last SDK call.
    pass_time(h, 1);
    ASSERT_EQ(h.engine->m_state, STATE_SLEEP);
    EXPECT_EQ(h.sdk.calls().back(), "OfflineRequest(1)");

    h.sdk.clear();
    // The offline answer changes nothing in sleep. The next 59 seconds must bring no SDK call,
    // since the wake-up timer holds 60000 ms.
    h.engine->SendEvent(EVT_MODEM_OFFLINE_SUCCESS, 1);
    pass_time(h, 59);
    EXPECT_TRUE(h.sdk.calls().empty()) << "nothing while the radio is off";
    // The 60th second fires the wake-up timer, which sends a single OnlineRequest and re-arms the
    // timer for another minute.
    pass_time(h, 1);
    EXPECT_EQ(h.sdk.calls(), std::vector<std::string>{"OnlineRequest(1)"});
    // The answer is lost: a minute later the engine asks again instead of staying asleep.
    pass_time(h, 60);
    EXPECT_EQ(count(h.sdk.calls(), "OnlineRequest(1)"), 2u);
    // The online answer takes the engine to STATE_UICC_CHECK and stops the wake-up timer, so no
    // further OnlineRequest follows.
    h.engine->SendEvent(EVT_MODEM_ONLINE_SUCCESS, 1);
    settle(h);
    EXPECT_EQ(h.engine->m_state, STATE_UICC_CHECK);
    EXPECT_EQ(h.engine->TimerRemaining(TIMER_WAKEUP), 0);
}

TEST(ServicePaths, WakeUpRequestsEachSendAnOnlineRequest) {
    EngineHarness h;
    h.set_state(STATE_SLEEP, 1);
    // Two requests queued back to back each reach the SDK; sleep neither merges them nor leaves on
    // its own.
    h.engine->SendEvent(EVT_SLEEP_WAKEUP_REQ, 1);
    h.engine->SendEvent(EVT_SLEEP_WAKEUP_REQ, 1);
    settle(h);
    EXPECT_EQ(h.sdk.calls(), (std::vector<std::string>{"OnlineRequest(1)", "OnlineRequest(1)"}));
    EXPECT_EQ(h.engine->m_state, STATE_SLEEP);
}

TEST(ServicePaths, AirplaneModeOnAndOff) {
    EngineHarness h;
    h.set_state(STATE_CONNECTED, 1);
    h.engine->m_bAirplane = true; // as the control socket sets it before posting
    h.engine->SendEvent(EVT_AIRPLAIN_ON_REQ, 1);
    settle(h);
    ASSERT_EQ(h.engine->m_state, STATE_AIRPLANE);
    // Exactly one forced detach, taken from the connection that airplane mode cut.
    EXPECT_EQ(count(h.sdk.calls(), "DetachRequest(1,1)"), 1u);

    h.engine->SendEvent(EVT_MODEM_ONLINE_SUCCESS, 1); // not for us while the mode is on
    settle(h);
    EXPECT_EQ(h.engine->m_state, STATE_AIRPLANE);
    // Two minutes pass, longer than the 60000 ms wake-up timer, and the radio still gets no
    // OnlineRequest while m_bAirplane is set.
    pass_time(h, 120);
    EXPECT_EQ(count(h.sdk.calls(), "OnlineRequest(1)"), 0u) << "the radio stays off";

    h.sdk.clear();
    // The flag is cleared before the off request is posted, the same order the control socket
    // follows when it turns the mode on.
    h.engine->m_bAirplane = false;
    h.engine->SendEvent(EVT_AIRPLAIN_OFF_REQ, 1);
    settle(h);
    EXPECT_EQ(h.sdk.calls(), std::vector<std::string>{"OnlineRequest(1)"});
    pass_time(h, 60); // the answer is lost: asked again
    EXPECT_EQ(count(h.sdk.calls(), "OnlineRequest(1)"), 2u);
    // Airplane mode ends the way sleep does: online success leads to STATE_UICC_CHECK.
    h.engine->SendEvent(EVT_MODEM_ONLINE_SUCCESS, 1);
    settle(h);
    EXPECT_EQ(h.engine->m_state, STATE_UICC_CHECK);
}

TEST(ServicePaths, AServiceLossRescansAndReconnectsEvenWithoutAutoConnect) {
    // Resets the UI flags, g_bReconnectAfterSvcLoss among them, so no earlier test's value leaks
    // in. The last line of the test resets them again for the tests after it.
    ClearUiFlags();
    EngineHarness h;
    // Auto-connect is off, so the attach at the end can only come from the flag the service loss
    // set.
    h.settings.auto_connect = 0;
    h.set_state(STATE_CONNECTED, 1);
    h.engine->SendEvent(EVT_SVC_LOSS, 1);
    h.engine->SendEvent(EVT_CONN_SUCCESS, 1); // already queued behind the loss
    // Handles only the service loss. The connect success behind it stays queued.
    h.engine->EventProcess();
    ASSERT_EQ(h.engine->m_state, STATE_OUT_OF_SERVICE);
    EXPECT_TRUE(g_bReconnectAfterSvcLoss);
    // The loss sets the reconnect flag and arms the three-minute sleep timer at 180000 ms, so out
    // of service falls asleep like the scan state does.
    EXPECT_EQ(h.engine->TimerRemaining(TIMER_SLEEP), 180000);
    h.engine->EventProcess(); // the queued event, dropped without a word
    EXPECT_FALSE(cm_logged(unlisted(STATE_OUT_OF_SERVICE, EVT_CONN_SUCCESS)));
    h.engine->EventProcess(); // the entry: a new scan at once
    EXPECT_EQ(h.engine->m_state, STATE_NETWORK_SCAN);
    settle(h);
    const auto events = h.front.events();
    // Out of service's entry sends no notification, so notify 0 1 19 must not appear among the
    // front-end events.
    EXPECT_EQ(std::count(events.begin(), events.end(), "notify 0 1 19"), 0)
        << "out of service is never notified";
    // One band search, started by the entry, with no repeat before the scan answers.
    EXPECT_EQ(count(h.sdk.calls(), "PLMNSearchWithBandRequest(1)"), 1u);

    h.sdk.status[1] = DEVSTAT_NETWORK_FOUND; // as the scan's answer leaves it
    h.engine->SendEvent(EVT_SCAN_SUCCESS, 1);
    settle(h);
    // Ready again: the flag asks for the connection the loss took, once.
    EXPECT_FALSE(g_bReconnectAfterSvcLoss);
    // With the network found the engine moves to STATE_CONNECTING and sends one attach request,
    // though auto_connect is 0.
    EXPECT_EQ(h.engine->m_state, STATE_CONNECTING);
    EXPECT_EQ(count(h.sdk.calls(), "AttachRequest(1)"), 1u);
    ClearUiFlags();
}

TEST(ServicePaths, ProvisioningFromStartToReset) {
    EngineHarness h;
    // The saved table is stored before the sequence starts, so success has a table to write back.
    saved_table(h);
    h.set_state(STATE_BIP_OPEN, 1);
    // Status 13 makes the entry post EVT_BIP_RETRY, which writes the provisioning table and starts
    // the band search.
    h.engine->m_UiccStatus = 13;
    h.engine->SendEvent(EVT_STATE_ENTER, 1);
    settle(h);
    EXPECT_EQ(h.sdk.calls(), (std::vector<std::string>{"SetProtocolInfoRequest(1)",
                                                       "PLMNSearchWithBandRequest(1)"}));
    h.engine->SendEvent(EVT_SCAN_SUCCESS, 1);
    settle(h);
    h.engine->SendEvent(EVT_ATTACH_SUCCESS, 1);
    settle(h);
    h.engine->SendEvent(EVT_USER_REG_SUCCESS, 1);
    settle(h);
    // The full order: provisioning table, band search, attach, vendor call, the saved table back,
    // search stopped, modem reset.
    EXPECT_EQ(h.sdk.calls(),
              (std::vector<std::string>{"SetProtocolInfoRequest(1)", "PLMNSearchWithBandRequest(1)",
                                        "AttachRequest(1)", "VendorSpecificHCI(1)",
                                        "SetProtocolInfoRequest(1)", "PLMNSearchStopRequest(1)",
                                        "DeviceReset(1)"}));
    // The reset leaves the state in STATE_BIP_OPEN; only the online answer after it moves to
    // STATE_UICC_CHECK.
    EXPECT_EQ(h.engine->m_state, STATE_BIP_OPEN);
    uint8_t status[kStatusSize];
    h.engine->CopyStatus(status);
    // The copied status block holds the success text as a C string starting at byte offset 199.
    EXPECT_STREQ(reinterpret_cast<const char *>(status + 199), "UICC BIP Opening Success");
    // The provisioning time-out no longer runs: nothing more happens.
    h.sdk.clear();
    // Two hundred seconds is past the 180000 ms provisioning time-out. Success stopped that timer,
    // so no detach or other SDK call follows.
    pass_time(h, 200);
    EXPECT_TRUE(h.sdk.calls().empty());
}

} // namespace
