// The network and connection states row by row, the connect request by device status, the
// EMM-cause check, and the connection path through the dispatcher.
#include "state_table.h"

using namespace cm;
using namespace cmtest;

namespace {

// Adds timer id 6 to the timers the bring-up file expects at 0, so the connection rows also cover
// that timer.
const std::map<int, int> kAllKilled = {{0, 0}, {1, 0}, {3, 0}, {4, 0}, {6, 0}};
// Same front message as in the bring-up file for removal of the managed modem.
const char *kRemovedMsg = "send 21032 0 0";
// The user's detach runs a one-shot test-and-set, the detach, then two adapter configurations with
// op 0. The first uses the engine's default EPS id, 0 unless a given sets it (5 in the row at
// 1001), and the second uses 65279.
const std::vector<std::string> kUserDetach = {"TestAndSetOneShot(1)", "DetachRequest(1,0)",
                                              "ConfigureNetworkInterface(1,eps=0,op=0)",
                                              "ConfigureNetworkInterface(1,eps=65279,op=0)"};

// Raises the airplane flag so success events divert to STATE_AIRPLANE with a forced detach.
void airplane(EngineHarness &h) {
    h.engine->m_bAirplane = true;
}
// Sets the fake SDK's device status for index 1, which the connect request reads.
void status(EngineHarness &h, int value) {
    h.sdk.status[1] = value;
}

// Rows every connection state shares: USIM deactivation to the error state, airplane mode
// (forced detach) and the two requests left alone.
void common_rows(int state, bool airplane_listed = true) {
    // Every state passed here is expected to go to STATE_ERROR on USIM deactivation. The airplane
    // row runs only when airplane_listed is true; every call in this file uses the default.
    run_row({.what = "USIM deactivated",
             .state = state,
             .evt = EVT_UICC_DEACTIVE,
             .next = STATE_ERROR});
    if (airplane_listed)
        run_row({.what = "airplane mode",
                 .state = state,
                 .evt = EVT_AIRPLAIN_ON_REQ,
                 .dev = 0,
                 .next = STATE_AIRPLANE,
                 .sdk = kForcedDetach});
    // Airplane-off and wake-up must not produce the unlisted log in any connection state.
    for (const int evt : {EVT_AIRPLAIN_OFF_REQ, EVT_SLEEP_WAKEUP_REQ})
        run_row({.what = "left alone",
                 .state = state,
                 .evt = evt,
                 .dev = 0,
                 .not_lines = {unlisted(state, evt, 0)}});
}

TEST(ConnectionStates, NetworkScan) {
    // On a successful scan the DM log read is requested with two log lines around it and
    // m_bDmLogRequested set. The scan timer is not stopped, so its time-out can still reach
    // STATE_CONNECT_READY. A failed scan stops the search and kills the scan timer. A connection
    // reported for index 2 is only logged here, not the unlisted log.
    const StateRow rows[] = {
        {.what = "entry: band search and its time-out",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_STATE_ENTER,
         .sdk = {"PLMNSearchWithBandRequest(1)"},
         .front = {"notify 0 1 10"},
         .timers = {{TIMER_SCAN, 30000}},
         .then =
             [](EngineHarness &h) {
                 // A packed record: its fields are read by value.
                 const PLMN_SEARCH_WITH_BAND_REQ_INFO &r = h.sdk.last_scan;
                 // EXPECT_EQ binds its arguments by reference, and a packed member cannot be bound
                 // that way. Unary plus turns each field into a promoted value first.
                 EXPECT_EQ(+r.value, 10u);
                 EXPECT_EQ(+r.value2[0], 1);
                 EXPECT_EQ(+r.value2[1], 0);
                 EXPECT_EQ(+r.band_count, 1);
                 EXPECT_EQ(+r.bands[0].band, 5);
                 EXPECT_EQ(+r.bands[0].count, 1);
                 EXPECT_EQ(+r.bands[0].values[0], 2600);
             }},
        {.what = "removal",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_NETWORK_SCAN, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "found: DM log reports asked for; the scan time-out stays armed",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_SCAN_SUCCESS,
         .next = STATE_CONNECT_READY,
         .sdk = {"DMLogReadRequest(1,08000002ff)"},
         .lines = {"STATE_NETWORK_SCAN, EVT_SCAN_SUCCESS, Device Index=1",
                   "DmLogReadReq S->, Device Index=1", "DmLogReadReq <-E, Device Index=1"},
         .timers = {{TIMER_SCAN, 777777}},
         .then = [](EngineHarness &h) { EXPECT_TRUE(h.engine->m_bDmLogRequested); }},
        {.what = "another modem's scan",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_SCAN_SUCCESS,
         .dev = 2,
         .lines = {unlisted(STATE_NETWORK_SCAN, EVT_SCAN_SUCCESS, 2)}},
        {.what = "not found",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_SCAN_FAIL,
         .next = STATE_NETWORK_NOTFOUND,
         .sdk = {"PLMNSearchStopRequest(1)"},
         .lines = {"STATE_NETWORK_SCAN, EVT_SCAN_FAIL, Device Index=1"},
         .timers = {{TIMER_SCAN, 0}, {TIMER_SLEEP, 777777}}},
        {.what = "a connection: handed on to the address allocation",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_CONN_SUCCESS,
         .next = STATE_IP_ALLOC,
         .lines = {"STATE_NETWORK_SCAN, EVT_CONN_SUCCESS, Device Index=1"},
         .timers = kAllKilled,
         .then =
             [](EngineHarness &h) {
                 // The success is reposted ahead of the entry event so STATE_IP_ALLOC handles it,
                 // as in the PIN check.
                 EXPECT_EQ(h.queued(), (std::vector<int>{EVT_CONN_SUCCESS, EVT_STATE_ENTER}));
             }},
        {.what = "a connection in airplane mode",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_CONN_SUCCESS,
         .given = airplane,
         .next = STATE_AIRPLANE,
         .sdk = kForcedDetach,
         .lines = {"STATE_NETWORK_SCAN, EVT_CONN_SUCCESS, Device Index=1"}},
        {.what = "another modem's connection: logged only",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_CONN_SUCCESS,
         .dev = 2,
         .lines = {"STATE_NETWORK_SCAN, EVT_CONN_SUCCESS, Device Index=2"}},
        {.what = "scan time-out",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_SCAN_TOUT,
         .dev = 0,
         .next = STATE_NETWORK_NOTFOUND,
         .lines = {"STATE_NETWORK_SCAN, EVT_SCAN_TOUT, Device Index=0"}},
        {.what = "sleep time-out",
         .state = STATE_NETWORK_SCAN,
         .evt = EVT_SEEP_TOUT,
         .dev = 0,
         .next = STATE_SLEEP,
         .lines = {"STATE_NETWORK_SCAN, EVT_SEEP_TOUT, Device Index=0"},
         .timers = {{TIMER_SCAN, 0}}},
    };
    // Each row runs on its own.
    for (const StateRow &r : rows)
        run_row(r);
    // Adds the shared deactivation, airplane and left-alone rows for the scan state.
    common_rows(STATE_NETWORK_SCAN);
}

TEST(ConnectionStates, NetworkNotFound) {
    // Entry arms a 5000 retry whose expiry starts a new scan. The sleep time-out goes to
    // STATE_SLEEP and stops that retry.
    const StateRow rows[] = {
        {.what = "entry",
         .state = STATE_NETWORK_NOTFOUND,
         .evt = EVT_STATE_ENTER,
         .front = {"notify 0 1 11"},
         .lines = {"STATE_NETWORK_NOTFOUND Enter"},
         .timers = {{TIMER_RETRY, 5000}}},
        {.what = "removal",
         .state = STATE_NETWORK_NOTFOUND,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_NETWORK_NOTFOUND, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "retry",
         .state = STATE_NETWORK_NOTFOUND,
         .evt = EVT_RETRY_TOUT,
         .dev = 0,
         .next = STATE_NETWORK_SCAN},
        {.what = "sleep time-out",
         .state = STATE_NETWORK_NOTFOUND,
         .evt = EVT_SEEP_TOUT,
         .dev = 0,
         .next = STATE_SLEEP,
         .lines = {"STATE_NETWORK_NOTFOUND, EVT_SEEP_TOUT, Device Index=0"},
         .timers = {{TIMER_RETRY, 0}}},
    };
    // Each row runs on its own.
    for (const StateRow &r : rows)
        run_row(r);
    // Shared rows for the not-found state.
    common_rows(STATE_NETWORK_NOTFOUND);
}

TEST(ConnectionStates, ConnectReady) {
    // With auto_connect set to 1, entry only queues EVT_CONN_REQ and does not attach itself. A
    // last detach result of 2 makes the connect request be ignored with its own log line. A scan
    // time-out arriving here, left armed by the scan state, is only logged as unlisted.
    const StateRow rows[] = {
        {.what = "entry runs auto-connect",
         .state = STATE_CONNECT_READY,
         .evt = EVT_STATE_ENTER,
         .given = [](EngineHarness &h) { h.settings.auto_connect = 1; },
         .front = {"notify 0 1 12"},
         .then = [](EngineHarness &h) { EXPECT_EQ(h.queued(), std::vector<int>{EVT_CONN_REQ}); }},
        {.what = "removal",
         .state = STATE_CONNECT_READY,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .not_lines = {"STATE_CONNECT_READY, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "connect: attach",
         .state = STATE_CONNECT_READY,
         .evt = EVT_CONN_REQ,
         .dev = 0,
         .given = [](EngineHarness &h) { status(h, DEVSTAT_NETWORK_FOUND); },
         .next = STATE_CONNECTING,
         .sdk = {"AttachRequest(1)"},
         .lines = {"STATE_CONNECT_READY, EVT_CONN_REQ, Device Index=0"},
         .then =
             [](EngineHarness &h) {
                 // The connect request moves the device status to DEVSTAT_ATTACH_REQUESTED.
                 EXPECT_EQ(h.sdk.GetDeviceStatus(1), DEVSTAT_ATTACH_REQUESTED);
                 const ATTACH_REQ_INFO &a = h.sdk.last_attach;
                 // The attach carries a PDN, the profile's APN, PDN type 2 and an empty
                 // credential.
                 EXPECT_EQ(a.with_pdn, 1);
                 EXPECT_STREQ(a.apn, "lte.velmora.net");
                 EXPECT_EQ(a.pdn_type, 2);
                 EXPECT_STREQ(a.credential_02, "");
             }},
        {.what = "connect after a detach result of 2: ignored",
         .state = STATE_CONNECT_READY,
         .evt = EVT_CONN_REQ,
         .dev = 0,
         .given = [](EngineHarness &h) { h.engine->m_LastDetachResult = 2; },
         .lines = {"STATE_CONNECT_READY,m_LastDetachResult=2, EVT_CONN_REQ ignore, Device "
                   "Index=0"}},
        {.what = "a scan time-out left armed is only logged",
         .state = STATE_CONNECT_READY,
         .evt = EVT_SCAN_TOUT,
         .dev = 0,
         .lines = {unlisted(STATE_CONNECT_READY, EVT_SCAN_TOUT, 0)}},
    };
    // Each row runs on its own.
    for (const StateRow &r : rows)
        run_row(r);
    // Shared rows for the connect-ready state.
    common_rows(STATE_CONNECT_READY);
}

TEST(ConnectionStates, ConnectRequestByDeviceStatus) {
    // One device status at the time of the connect request and what the request must do with it.
    struct row {
        // Status set in the fake SDK for index 1 before the request.
        int status;
        // Whether the fake SDK reports self-attach mode.
        bool self_attach;
        // Result the fake SDK returns from AttachRequest.
        int attach_result;
        // Log line expected, or nullptr when none is checked.
        const char *line;
        // Whether AttachRequest is the one SDK call.
        bool attaches;
        // Device status expected afterwards, as a raw number.
        int status_after;
    };
    // Only a found network outside self-attach mode attaches, and a refusal (result 1) leaves
    // status 1 where success leaves 5. Every other status makes no SDK call and logs its reason.
    // The undefined status 7 stays 7 and is logged as invalid.
    const row rows[] = {
        {DEVSTAT_IDLE, false, 0, "[001] PLMN Search is not request before", false, 1},
        {DEVSTAT_SEARCHING, false, 0, "[001] PLMN Searching now", false, 3},
        {DEVSTAT_NETWORK_FOUND, true, 0, "[001] Current attach mode is self attach", false, 4},
        {DEVSTAT_NETWORK_FOUND, false, 0, nullptr, true, 5},
        {DEVSTAT_NETWORK_FOUND, false, 1, nullptr, true, 1}, // the request was refused
        {DEVSTAT_ATTACH_REQUESTED, false, 0, "[001] Connecting to Network now", false, 5},
        {DEVSTAT_ATTACHED, false, 0, "[001] Already Attached", false, 8},
        {7, false, 0, "[001] Invalid Device Status : 7", false, 7},
    };
    for (const row &r : rows) {
        // A fresh harness for each row, so no status or count carries over.
        EngineHarness h;
        h.set_state(STATE_CONNECT_READY, 1);
        h.sdk.status[1] = r.status;
        h.sdk.self_attach = r.self_attach;
        h.sdk.result = r.attach_result;
        // The reject count is preset to 3 so the check below proves every connect request clears
        // it, whatever branch it takes.
        h.engine->m_RrcRejectCount = 3;
        // Index 0, as the user's request carries no modem index.
        h.engine->SendEvent(EVT_CONN_REQ, 0);
        h.engine->EventProcess();
        EXPECT_EQ(h.engine->m_state, STATE_CONNECTING) << "it waits there whatever was sent";
        EXPECT_EQ(h.sdk.calls(), r.attaches ? std::vector<std::string>{"AttachRequest(1)"}
                                            : std::vector<std::string>{})
            << r.status;
        // Rows with no expected text check no log line.
        if (r.line != nullptr) {
            EXPECT_TRUE(cm_logged(r.line)) << r.line;
        }
        // The status is read back through the fake SDK after the request.
        EXPECT_EQ(h.sdk.GetDeviceStatus(1), r.status_after) << r.status;
        EXPECT_EQ(h.engine->m_RrcRejectCount, 0);
    }
}

TEST(ConnectionStates, Connecting) {
    // Removal of the managed index kills every timer, while removal of index 2 keeps the scan
    // timer, yet both reach STATE_MODEM_NOTFOUND. A fourth RRC reject stops the scan and sleep
    // timers and arms T12MIN at 720000, whose expiry ends the attempt. A second connect request,
    // or a refusal from index 2, logs the invalid-event line with the raw event number.
    const StateRow rows[] = {
        {.what = "entry",
         .state = STATE_CONNECTING,
         .evt = EVT_STATE_ENTER,
         .front = {"notify 0 1 13"}},
        {.what = "removal stops the timers first",
         .state = STATE_CONNECTING,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_CONNECTING, EVT_MODEM_REMOVE, Device Index=1"},
         .timers = kAllKilled},
        {.what = "removal of another index keeps the timers",
         .state = STATE_CONNECTING,
         .evt = EVT_MODEM_REMOVE,
         .dev = 2,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .timers = {{TIMER_SCAN, 777777}}},
        {.what = "online answer",
         .state = STATE_CONNECTING,
         .evt = EVT_MODEM_ONLINE_SUCCESS,
         .lines = {"EVT_MODEM_ONLINE_SUCCESS"}},
        {.what = "offline answer",
         .state = STATE_CONNECTING,
         .evt = EVT_MODEM_OFFLINE_SUCCESS,
         .lines = {"EVT_MODEM_OFFLINE_SUCCESS"}},
        {.what = "attached",
         .state = STATE_CONNECTING,
         .evt = EVT_ATTACH_SUCCESS,
         .next = STATE_IP_ALLOC,
         .lines = {"STATE_CONNECTING, EVT_ATTACH_SUCCESS, Device Index=1"},
         .timers = kAllKilled},
        {.what = "refused",
         .state = STATE_CONNECTING,
         .evt = EVT_CONN_FAIL,
         .next = STATE_CONNECT_FAIL,
         .lines = {"STATE_CONNECTING, EVT_CONN_FAIL, Device Index=1"},
         .timers = kAllKilled},
        {.what = "another modem's refusal",
         .state = STATE_CONNECTING,
         .evt = EVT_CONN_FAIL,
         .dev = 2,
         .lines = {"STATE_CONNECTING_Process::InvalidEvent, msg->evt:21"}},
        {.what = "service lost",
         .state = STATE_CONNECTING,
         .evt = EVT_SVC_LOSS,
         .next = STATE_OUT_OF_SERVICE,
         .lines = {"STATE_CONNECTING, EVT_SVC_LOSS, Device Index=1"},
         .timers = {{TIMER_SLEEP, 180000}}},
        {.what = "fourth RRC reject: the T12MIN timer instead of the others",
         .state = STATE_CONNECTING,
         .evt = EVT_RRC_REJECT4,
         .lines = {"STATE_CONNECTING,EVT_RRC_REJECT4, T12MIN Timer Start"},
         .timers = {{TIMER_SCAN, 0}, {TIMER_SLEEP, 0}, {TIMER_T12MIN, 720000}}},
        {.what = "T12MIN expired: the attempt ends",
         .state = STATE_CONNECTING,
         .evt = EVT_T12MIN_TOUT,
         .dev = 0,
         .next = STATE_CONNECT_FAIL,
         .lines = {"STATE_CONNECTING, T12MIN Timer Expire"},
         .timers = kAllKilled},
        {.what = "airplane off only logged",
         .state = STATE_CONNECTING,
         .evt = EVT_AIRPLAIN_OFF_REQ,
         .dev = 0,
         .lines = {"EVT_AIRPLAIN_OFF_REQ"}},
        {.what = "wake-up only logged",
         .state = STATE_CONNECTING,
         .evt = EVT_SLEEP_WAKEUP_REQ,
         .dev = 0,
         .lines = {"EVT_SLEEP_WAKEUP_REQ"}},
        {.what = "the scan time-out ends the attempt",
         .state = STATE_CONNECTING,
         .evt = EVT_SCAN_TOUT,
         .dev = 0,
         .next = STATE_CONNECT_FAIL,
         .lines = {"EVT_SCAN_TOUT, Device Index=0"},
         .timers = kAllKilled},
        {.what = "USIM deactivated",
         .state = STATE_CONNECTING,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
        {.what = "airplane mode",
         .state = STATE_CONNECTING,
         .evt = EVT_AIRPLAIN_ON_REQ,
         .dev = 0,
         .next = STATE_AIRPLANE,
         .sdk = kForcedDetach},
        {.what = "a connect request while connecting",
         .state = STATE_CONNECTING,
         .evt = EVT_CONN_REQ,
         .dev = 0,
         .lines = {"STATE_CONNECTING_Process::InvalidEvent, msg->evt:100"}},
    };
    // Each row runs on its own.
    for (const StateRow &r : rows)
        run_row(r);
}

TEST(ConnectionStates, ConnectFailAndTheEmmCause) {
    // For each of these EMM causes, entry goes straight to STATE_ERROR with the cause logged. The
    // retry timer is not set to the 2000 that other causes get.
    for (const int cause : {3, 6, 7, 8, 12, 13, 15, 129})
        run_row({.what = "an unregistered terminal",
                 .state = STATE_CONNECT_FAIL,
                 .evt = EVT_STATE_ENTER,
                 .given = [cause](EngineHarness &h) { h.engine->m_EmmCause = cause; },
                 .next = STATE_ERROR,
                 .front = {"notify 0 1 15"},
                 .lines = {"STATE_CONNECT_FAIL Enter",
                           "STATE_CONNECT_FAIL, EMM Cause[" + std::to_string(cause) +
                               "] ==> 미등록 단말 ,Goto STATE_ERROR, Device Index=1"},
                 .timers = {{TIMER_RETRY, 777777}}});
    // Causes outside the list above, 0 included, stay in STATE_CONNECT_FAIL with a 2000 retry.
    for (const int cause : {0, 17, 19, 111, 133})
        run_row({.what = "another cause: a retry in 2 s",
                 .state = STATE_CONNECT_FAIL,
                 .evt = EVT_STATE_ENTER,
                 .given = [cause](EngineHarness &h) { h.engine->m_EmmCause = cause; },
                 .front = {"notify 0 1 15"},
                 .timers = {{TIMER_RETRY, 2000}}});
    // A late connection success is taken: the adapter is configured with the engine's EPS id 5 and
    // op 1 before STATE_CONNECTED. Both the retry expiry and the T12MIN expiry start a new scan
    // with a fresh 180000 sleep timer.
    const StateRow rows[] = {
        {.what = "removal stops the timers first",
         .state = STATE_CONNECT_FAIL,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .timers = kAllKilled},
        {.what = "a late success: the adapter is configured before the connection is up",
         .state = STATE_CONNECT_FAIL,
         .evt = EVT_CONN_SUCCESS,
         .given = [](EngineHarness &h) { h.engine->m_NicInfo.default_eps_id = 5; },
         .next = STATE_CONNECTED,
         .sdk = {"ConfigureNetworkInterface(1,eps=5,op=1)"},
         .lines = {"STATE_CONNECT_FAIL, EVT_CONN_SUCCESS, Device Index=1"},
         .timers = kAllKilled},
        {.what = "retry: a new scan and a new sleep timer",
         .state = STATE_CONNECT_FAIL,
         .evt = EVT_RETRY_TOUT,
         .dev = 0,
         .next = STATE_NETWORK_SCAN,
         .timers = {{TIMER_SLEEP, 180000}}},
        {.what = "T12MIN expired",
         .state = STATE_CONNECT_FAIL,
         .evt = EVT_T12MIN_TOUT,
         .dev = 0,
         .next = STATE_NETWORK_SCAN,
         .lines = {"STATE_CONNECT_FAIL, T12MIN Timer Expire"},
         .timers = {{TIMER_SLEEP, 180000}}},
        {.what = "USIM deactivated",
         .state = STATE_CONNECT_FAIL,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
    };
    // Each row runs on its own.
    for (const StateRow &r : rows)
        run_row(r);
    // None of the three requests may produce the unlisted log in the failure state.
    for (const int evt : {EVT_AIRPLAIN_ON_REQ, EVT_AIRPLAIN_OFF_REQ, EVT_SLEEP_WAKEUP_REQ})
        run_row({.what = "left alone",
                 .state = STATE_CONNECT_FAIL,
                 .evt = evt,
                 .dev = 0,
                 .not_lines = {unlisted(STATE_CONNECT_FAIL, evt, 0)}});
}

TEST(ConnectionStates, IpAllocation) {
    // Entry only notifies. The connection success configures the adapter and moves on, while a
    // success for index 2 is logged as unlisted.
    const StateRow rows[] = {
        {.what = "entry",
         .state = STATE_IP_ALLOC,
         .evt = EVT_STATE_ENTER,
         .front = {"notify 0 1 22"}},
        {.what = "removal stops the timers first",
         .state = STATE_IP_ALLOC,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .timers = kAllKilled},
        {.what = "the connection's addresses go to the adapter",
         .state = STATE_IP_ALLOC,
         .evt = EVT_CONN_SUCCESS,
         .given =
             [](EngineHarness &h) {
                 // EPS id 5 and a first address byte of 10 let then confirm the SDK received the
                 // engine's own adapter data.
                 h.engine->m_NicInfo.default_eps_id = 5;
                 h.engine->m_NicInfo.v4address[0] = 10;
             },
         .next = STATE_CONNECTED,
         .sdk = {"ConfigureNetworkInterface(1,eps=5,op=1)"},
         .lines = {"STATE_IP_ALLOC, EVT_CONN_SUCCESS, Device Index=1"},
         .timers = kAllKilled,
         .then = [](EngineHarness &h) { EXPECT_EQ(h.sdk.last_nic.v4address[0], 10); }},
        {.what = "another modem's connection",
         .state = STATE_IP_ALLOC,
         .evt = EVT_CONN_SUCCESS,
         .dev = 2,
         .lines = {unlisted(STATE_IP_ALLOC, EVT_CONN_SUCCESS, 2)}},
    };
    // Each row runs on its own.
    for (const StateRow &r : rows)
        run_row(r);
    // Shared rows for the address-allocation state.
    common_rows(STATE_IP_ALLOC);
}

TEST(ConnectionStates, Connected) {
    // Entry turns GPIO on and posts 21036 to start the data-usage worker. With a power-off detach
    // pending, entry instead runs the first three forced-detach calls and moves to
    // STATE_DISCONNECTING. A service loss sets g_bReconnectAfterSvcLoss and arms the 180000 sleep
    // timer. A power-off detach request without the pending flag logs nothing at all.
    const StateRow rows[] = {
        {.what = "entry: GPIO on, the data-usage worker started",
         .state = STATE_CONNECTED,
         .evt = EVT_STATE_ENTER,
         .sdk = {"SetGPIO(1,1)"},
         .front = {"notify 0 1 16", "post 21036 0 0"},
         .lines = {"STATE_CONNECTED Enter",
                   "SendMessage UWM_DATA_USAGE_OVER_THREAD_START, device_idx:1"}},
        {.what = "entry with a power-off detach pending",
         .state = STATE_CONNECTED,
         .evt = EVT_STATE_ENTER,
         .given = [](EngineHarness &h) { h.engine->m_bPowerOffPending = true; },
         .next = STATE_DISCONNECTING,
         .sdk = {"SetGPIO(1,1)", kForcedDetach[0], kForcedDetach[1], kForcedDetach[2]},
         .front = {"notify 0 1 16"},
         .lines = {"STATE_CONNECTED, EVT_POWEROFF_DETACH_REQ, Device Index=1"}},
        {.what = "removal: no detach, the adapter left to the SDK",
         .state = STATE_CONNECTED,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_CONNECTED, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "detached by the network",
         .state = STATE_CONNECTED,
         .evt = EVT_DISCONN_SUCCESS,
         .next = STATE_DISCONNECTED,
         .lines = {"STATE_CONNECTED, EVT_DISCONN_SUCCESS, Device Index=1"}},
        {.what = "another modem's detach is ignored",
         .state = STATE_CONNECTED,
         .evt = EVT_DISCONN_SUCCESS,
         .dev = 2,
         .lines = {unlisted(STATE_CONNECTED, EVT_DISCONN_SUCCESS, 2)}},
        {.what = "service lost: reconnect afterwards",
         .state = STATE_CONNECTED,
         .evt = EVT_SVC_LOSS,
         .next = STATE_OUT_OF_SERVICE,
         .lines = {"STATE_CONNECTED, EVT_SVC_LOSS, Device Index=1"},
         .timers = {{TIMER_SLEEP, 180000}},
         .then = [](EngineHarness &) { EXPECT_TRUE(g_bReconnectAfterSvcLoss); }},
        {.what = "the user's disconnect",
         .state = STATE_CONNECTED,
         .evt = EVT_DISCONN_REQ,
         .dev = 0,
         .given = [](EngineHarness &h) { status(h, DEVSTAT_ATTACHED); },
         .next = STATE_DISCONNECTING,
         .sdk = kUserDetach,
         .lines = {"STATE_CONNECTED, EVT_DISCONN_REQ, Device Index=0", "Detach command"}},
        {.what = "the user's disconnect answered before the engine goes on: the link is "
                 "still cleared of its address",
         .state = STATE_CONNECTED,
         .evt = EVT_DISCONN_REQ,
         .dev = 0,
         .given =
             [](EngineHarness &h) {
                 // The device must be attached for the user's disconnect to detach.
                 status(h, DEVSTAT_ATTACHED);
                 h.engine->m_NicInfo.default_eps_id = 5;
                 const uint8_t address[4] = {192, 168, 7, 9};
                 std::memcpy(h.engine->m_NicInfo.v4address, address, 4);
                 // The fake SDK calls this hook inside DetachRequest. The detach response
                 // therefore reaches OnResponse before the engine finishes handling the disconnect
                 // request. h is captured by reference.
                 h.sdk.on_detach = [&h](int dev) {
                     // A zero-filled response of the minimum raw size.
                     const uint8_t answer[LAPI_RAW_RESPONSE_MIN] = {};
                     h.engine->OnResponse(dev, 4, answer); // the detach response
                 };
             },
         .next = STATE_DISCONNECTING,
         .sdk = {"TestAndSetOneShot(1)", "DetachRequest(1,0)",
                 "ConfigureNetworkInterface(1,eps=5,op=0)",
                 "ConfigureNetworkInterface(1,eps=65279,op=0)"},
         .lines = {"STATE_CONNECTED, EVT_DISCONN_REQ, Device Index=0", "Detach command"},
         .then =
             [](EngineHarness &h) {
                 // The cleared adapter data still holds 192 and 9, so the early response did not
                 // erase the address before the first clearing call with EPS id 5.
                 EXPECT_EQ(h.sdk.cleared_nic.v4address[0], 192);
                 EXPECT_EQ(h.sdk.cleared_nic.v4address[3], 9);
             }},
        {.what = "power-off detach",
         .state = STATE_CONNECTED,
         .evt = EVT_POWEROFF_DETACH_REQ,
         .dev = 0,
         .given = [](EngineHarness &h) { h.engine->m_bPowerOffPending = true; },
         .next = STATE_DISCONNECTING,
         .sdk = kForcedDetach,
         .lines = {"STATE_CONNECTED, EVT_POWEROFF_DETACH_REQ, Device Index=0"}},
        {.what = "power-off detach not pending",
         .state = STATE_CONNECTED,
         .evt = EVT_POWEROFF_DETACH_REQ,
         .dev = 0,
         .not_lines = {"STATE_CONNECTED, EVT_POWEROFF_DETACH_REQ, Device Index=0",
                       unlisted(STATE_CONNECTED, EVT_POWEROFF_DETACH_REQ, 0)}},
    };
    // Each row runs on its own.
    for (const StateRow &r : rows)
        run_row(r);
    // Shared rows for the connected state.
    common_rows(STATE_CONNECTED);
}

TEST(ConnectionStates, DisconnectingAndDisconnected) {
    // A detach success from any index ends STATE_DISCONNECTING. Disconnected entry turns GPIO off,
    // posts 21037 and arms a 5000 retry, unless a power-off detach is pending or the last detach
    // result was 2. With the global bDetachResult2 set, entry goes to STATE_ERROR before the Enter
    // line is logged. The retry brings the modem online with a 300 pause, then starts a new scan
    // with a 180000 sleep timer.
    const StateRow rows[] = {
        {.what = "disconnecting entry",
         .state = STATE_DISCONNECTING,
         .evt = EVT_STATE_ENTER,
         .front = {"notify 0 1 17"}},
        {.what = "disconnecting, removal",
         .state = STATE_DISCONNECTING,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_DISCONNECTING, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "detached (any index is accepted)",
         .state = STATE_DISCONNECTING,
         .evt = EVT_DISCONN_SUCCESS,
         .dev = 2,
         .next = STATE_DISCONNECTED,
         .lines = {"STATE_DISCONNECTING, EVT_DISCONN_SUCCESS, Device Index=2"}},
        {.what = "disconnected entry: GPIO off, a retry in 5 s",
         .state = STATE_DISCONNECTED,
         .evt = EVT_STATE_ENTER,
         .sdk = {"SetGPIO(1,0)"},
         .front = {"notify 0 1 18", "post 21037 0 0"},
         .timers = {{TIMER_RETRY, 5000}}},
        {.what = "disconnected after a power-off detach: no retry",
         .state = STATE_DISCONNECTED,
         .evt = EVT_STATE_ENTER,
         .given = [](EngineHarness &h) { h.engine->m_bPowerOffPending = true; },
         .sdk = {"SetGPIO(1,0)"},
         .front = {"notify 0 1 18", "post 21037 0 0"},
         .timers = {{TIMER_RETRY, 777777}}},
        {.what = "disconnected with detach result 2: no retry",
         .state = STATE_DISCONNECTED,
         .evt = EVT_STATE_ENTER,
         .given = [](EngineHarness &h) { h.engine->m_LastDetachResult = 2; },
         .sdk = {"SetGPIO(1,0)"},
         .front = {"notify 0 1 18", "post 21037 0 0"},
         .timers = {{TIMER_RETRY, 777777}}},
        {.what = "disconnected with detach result 3: the error state",
         .state = STATE_DISCONNECTED,
         .evt = EVT_STATE_ENTER,
         .given = [](EngineHarness &) { bDetachResult2 = true; },
         .next = STATE_ERROR,
         .lines = {"STATE_DISCONNECTED, bDetachResult2=TRUE, nNextState = STATE_ERROR, Device "
                   "Index=1"},
         .not_lines = {"STATE_DISCONNECTED Enter"}},
        {.what = "disconnected, removal stops the timers first",
         .state = STATE_DISCONNECTED,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .timers = kAllKilled},
        {.what = "attached again after a service loss",
         .state = STATE_DISCONNECTED,
         .evt = EVT_ATTACH_SUCCESS,
         .next = STATE_IP_ALLOC,
         .lines = {"STATE_DISCONNECTED, EVT_ATTACH_SUCCESS, Device Index=1",
                   "No Svc후 CM에서 Network Scan성공후에 Attach Req를 보내면,",
                   "FW는 현재상태를보고 Attach Rsp(Success)를 응답한뒤,실제 망에 접속을 시도한다.",
                   "     이때 망은 이미 Deregi.상태이면, FW는 Detach Rsp를 CM에 응답한뒤,",
                   "     다시 Attach를 망에 요청하고, 성공이면 Attach Rsp(success)를 CM에 "
                   "보낸것을 처리"},
         .timers = kAllKilled},
        {.what = "retry: online, then a new scan",
         .state = STATE_DISCONNECTED,
         .evt = EVT_RETRY_TOUT,
         .dev = 0,
         .next = STATE_NETWORK_SCAN,
         .sdk = {"OnlineRequest(1)"},
         .timers = {{TIMER_SLEEP, 180000}},
         .pauses = {300}},
    };
    // Each row runs on its own.
    for (const StateRow &r : rows)
        run_row(r);
    // Both the disconnecting and the disconnected states get the shared rows.
    common_rows(STATE_DISCONNECTING);
    common_rows(STATE_DISCONNECTED);
}

// An attach answer posts EVT_ATTACH_SUCCESS and EVT_CONN_SUCCESS together: the engine passes
// through the address allocation and enters the connected state exactly once.
TEST(ConnectionStates, AnAttachAnswerEntersTheConnectedStateOnce) {
    EngineHarness h;
    // The engine starts in STATE_CONNECTING with index 1 managed.
    h.set_state(STATE_CONNECTING, 1);
    // Both answers are queued before any processing, as the attach answer posts them together.
    h.engine->SendEvent(EVT_ATTACH_SUCCESS, 1);
    h.engine->SendEvent(EVT_CONN_SUCCESS, 1);
    // EventProcess is called until it stops returning 0. This drains both answers and the entry
    // events the transitions add.
    while (h.engine->EventProcess() == 0) {
    }
    EXPECT_EQ(h.engine->m_state, STATE_CONNECTED);
    const auto calls = h.sdk.calls();
    // Exactly one GPIO-on call, one data-usage post and one connected notify: the entry effects of
    // STATE_CONNECTED each occur once.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetGPIO(1,1)"), 1);
    const auto front = h.front.events();
    EXPECT_EQ(std::count(front.begin(), front.end(), "post 21036 0 0"), 1);
    EXPECT_EQ(std::count(front.begin(), front.end(), "notify 0 1 16"), 1);
}

} // namespace
