// The bring-up states row by row: modem search and not-found, initialisation, the USIM and
// PIN checks, the IMSI decision, the invalid-card and error states.
#include "state_table.h"

using namespace cm;
using namespace cmtest;

namespace {

// SDK calls expected, in this order, when a modem with device index 1 is inserted: device
// information, then the MAC address, then the PS init request. The row for index 3 spells out its
// own list with the index changed.
const std::vector<std::string> kInsertion = {"GetDeviceInformation(1)", "GetMacAddress(1)",
                                             "PSInitRequest(1)"};
// Pause sequence run_row expects on an insertion row. It has four entries against three SDK calls
// in kInsertion, so the pauses do not line up one per call.
const std::vector<int> kInsertionPauses = {100, 100, 100, 200};
// Timer ids 0, 1, 3 and 4, each expected to read 0 after the row. Rows that stop their timers use
// this map, for example an insertion, or an attach that moves on to the address allocation.
const std::map<int, int> kAllKilled = {{0, 0}, {1, 0}, {3, 0}, {4, 0}};
// Front-end message every row expects when removal of the managed modem sends the engine to
// STATE_MODEM_NOTFOUND. The bring-up and connection files keep identical copies.
const char *kRemovedMsg = "send 21032 0 0";

// Sets the current device index to 0 so that no modem is managed. The second-modem row has no
// given and expects index 1, so rows without this start with index 1 managed.
void no_modem(EngineHarness &h) {
    h.engine->m_CurDeviceIndex = 0;
}
// Raises the airplane flag before the event. Success events in that case are expected to divert to
// STATE_AIRPLANE instead of continuing the bring-up.
void airplane(EngineHarness &h) {
    h.engine->m_bAirplane = true;
}

TEST(BringUpStates, ModemSearchAndNotFound) {
    // Timer-driven events such as the time-outs and retries are sent with dev 0. The index-3
    // insertion proves the engine adopts the new index, because then checks m_CurDeviceIndex is 3
    // and the SDK calls carry 3. With index 1 already managed, an index-2 insertion leaves the
    // index at 1 and logs neither the handled line nor the unlisted line.
    const StateRow rows[] = {
        {.what = "search entry",
         .state = STATE_MODEM_SEARCH,
         .evt = EVT_STATE_ENTER,
         .given = no_modem,
         .front = {"notify 0 0 1"},
         .lines = {"STATE_MODEM_SEARCH Enter"},
         .timers = {{TIMER_MODEM_FIND, 10000}}},
        {.what = "a modem found",
         .state = STATE_MODEM_SEARCH,
         .evt = EVT_MODEM_INSERT,
         .dev = 3,
         .given = no_modem,
         .next = STATE_MODEM_INIT,
         .sdk = {"GetDeviceInformation(3)", "GetMacAddress(3)", "PSInitRequest(3)"},
         .lines = {"STATE_MODEM_SEARCH, EVT_MODEM_INSERT, Device Index=3",
                   "CLteCmMgr::GetLteDeviceInfo, Device Index=3"},
         .timers = kAllKilled,
         .pauses = kInsertionPauses,
         .then = [](EngineHarness &h) { EXPECT_EQ(h.engine->m_CurDeviceIndex, 3); }},
        {.what = "a second modem while one is managed",
         .state = STATE_MODEM_SEARCH,
         .evt = EVT_MODEM_INSERT,
         .dev = 2,
         .not_lines = {"STATE_MODEM_SEARCH, EVT_MODEM_INSERT, Device Index=2",
                       unlisted(STATE_MODEM_SEARCH, EVT_MODEM_INSERT, 2)},
         .then = [](EngineHarness &h) { EXPECT_EQ(h.engine->m_CurDeviceIndex, 1); }},
        {.what = "search time-out",
         .state = STATE_MODEM_SEARCH,
         .evt = EVT_MODEM_FIND_TOUT,
         .dev = 0,
         .given = no_modem,
         .next = STATE_MODEM_NOTFOUND,
         .lines = {"STATE_MODEM_SEARCH, EVT_MODEM_FIND_TOUT"}},
        {.what = "search, USIM deactivated",
         .state = STATE_MODEM_SEARCH,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
        {.what = "search, removal is not listed",
         .state = STATE_MODEM_SEARCH,
         .evt = EVT_MODEM_REMOVE,
         .lines = {unlisted(STATE_MODEM_SEARCH, EVT_MODEM_REMOVE)}},
        {.what = "not-found entry",
         .state = STATE_MODEM_NOTFOUND,
         .evt = EVT_STATE_ENTER,
         .given = no_modem,
         .front = {"notify 0 0 2"},
         .lines = {"STATE_MODEM_NOTFOUND Enter"},
         .timers = {{TIMER_RETRY, 5000}}},
        {.what = "not found, a modem found",
         .state = STATE_MODEM_NOTFOUND,
         .evt = EVT_MODEM_INSERT,
         .given = no_modem,
         .next = STATE_MODEM_INIT,
         .sdk = kInsertion,
         .lines = {"STATE_MODEM_NOTFOUND, EVT_MODEM_INSERT, Device Index=1"},
         .timers = kAllKilled,
         .pauses = kInsertionPauses},
        {.what = "not found, retry",
         .state = STATE_MODEM_NOTFOUND,
         .evt = EVT_RETRY_TOUT,
         .dev = 0,
         .next = STATE_MODEM_SEARCH},
        {.what = "not found, USIM deactivated",
         .state = STATE_MODEM_NOTFOUND,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
    };
    // Each row is run through run_row on its own; no row relies on the state another row left
    // behind.
    for (const StateRow &r : rows)
        run_row(r);
    // Airplane on/off and wake-up requests are checked in both states only for the absence of the
    // unlisted-event log. No transition, SDK call or front event is specified for them.
    for (const int state : {STATE_MODEM_SEARCH, STATE_MODEM_NOTFOUND})
        for (const int evt : {EVT_AIRPLAIN_ON_REQ, EVT_AIRPLAIN_OFF_REQ, EVT_SLEEP_WAKEUP_REQ})
            run_row({.what = "requests left alone",
                     .state = state,
                     .evt = evt,
                     .dev = 0,
                     .not_lines = {unlisted(state, evt, 0)}});
}

TEST(BringUpStates, ModemInit) {
    // Log line expected whenever timer 98 is killed. The removal, airplane, online-success and
    // USIM-deactivated rows all expect it.
    const std::string kill_line = "STATE_MODEM_INIT Kill Modem Init Timer";
    // On removal the front events list kill_timer 98 before the removed message, so the order is
    // part of the check. The plain init-success row issues OnlineRequest with a 300 pause but sets
    // no next state and kills nothing: timer 98 keeps running until the online answer or a
    // diversion stops it.
    const StateRow rows[] = {
        {.what = "entry arms the main window's timer",
         .state = STATE_MODEM_INIT,
         .evt = EVT_STATE_ENTER,
         .front = {"notify 0 1 3", "set_timer 98 30000"},
         .lines = {"STATE_MODEM_INIT Enter",
                   "STATE_MODEM_INIT Start Modem Init Timer : Elapse=30000"}},
        {.what = "removal kills timer 98 before the main window is told",
         .state = STATE_MODEM_INIT,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {"kill_timer 98", kRemovedMsg},
         .lines = {"STATE_MODEM_INIT, EVT_MODEM_REMOVE, Device Index=1", kill_line}},
        {.what = "initialised, online next",
         .state = STATE_MODEM_INIT,
         .evt = EVT_MODEM_INIT_SUCCESS,
         .sdk = {"OnlineRequest(1)"},
         .lines = {"STATE_MODEM_INIT, EVT_MODEM_INIT_SUCCESS, Device Index=1"},
         .pauses = {300}},
        {.what = "initialised in airplane mode",
         .state = STATE_MODEM_INIT,
         .evt = EVT_MODEM_INIT_SUCCESS,
         .given = airplane,
         .next = STATE_AIRPLANE,
         .front = {"kill_timer 98"},
         .lines = {"STATE_MODEM_INIT, EVT_MODEM_INIT_SUCCESS, Device Index=1", kill_line}},
        {.what = "initialisation of another modem",
         .state = STATE_MODEM_INIT,
         .evt = EVT_MODEM_INIT_SUCCESS,
         .dev = 2,
         .lines = {unlisted(STATE_MODEM_INIT, EVT_MODEM_INIT_SUCCESS, 2)}},
        {.what = "online: forced detach, then the USIM",
         .state = STATE_MODEM_INIT,
         .evt = EVT_MODEM_ONLINE_SUCCESS,
         .next = STATE_UICC_CHECK,
         .sdk = kForcedDetach,
         .front = {"kill_timer 98"},
         .lines = {"STATE_MODEM_INIT, EVT_MODEM_ONLINE_SUCCESS, Device Index=1",
                   "STATE_MODEM_INIT, DetachRequest, Device Index=1", kill_line}},
        {.what = "USIM deactivated",
         .state = STATE_MODEM_INIT,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR,
         .front = {"kill_timer 98"},
         .lines = {kill_line}},
    };
    // The entry, removal, success and failure rows all use the default managed index 1.
    for (const StateRow &r : rows)
        run_row(r);
    // The type-9 card response and the three requests are sent without a dev, so they carry the
    // managed index. They still must not produce the unlisted-event log for STATE_MODEM_INIT.
    for (const int evt :
         {EVT_UICC_TYPE9_RSP, EVT_AIRPLAIN_ON_REQ, EVT_AIRPLAIN_OFF_REQ, EVT_SLEEP_WAKEUP_REQ})
        run_row({.what = "left alone",
                 .state = STATE_MODEM_INIT,
                 .evt = evt,
                 .not_lines = {unlisted(STATE_MODEM_INIT, evt)}});
}

TEST(BringUpStates, UsimCheckAndItsFailure) {
    // The card status is not the raw payload byte. Payload {1} leaves m_UiccStatus at 1, while
    // payload {0} on failure leaves 3. Removal here is expected without its own state line, unlike
    // STATE_MODEM_INIT. A self-made attach goes straight to STATE_IP_ALLOC with the timers
    // stopped, or in airplane mode to a forced detach. The failure state arms a 2000 retry whose
    // expiry goes to STATE_ERROR.
    const StateRow rows[] = {
        {.what = "entry reads the card status",
         .state = STATE_UICC_CHECK,
         .evt = EVT_STATE_ENTER,
         .sdk = {"UICCStatusRequest(1)"},
         .front = {"notify 0 1 5"}},
        {.what = "removal: no line for the managed modem",
         .state = STATE_UICC_CHECK,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .not_lines = {"STATE_UICC_CHECK, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "card present",
         .state = STATE_UICC_CHECK,
         .evt = EVT_UICC_CHECK_SUCCESS,
         .payload = {1},
         .next = STATE_PIN_CHECK,
         .lines = {"STATE_UICC_CHECK, EVT_UICC_CHECK_SUCCESS, Device Index=1"},
         .then = [](EngineHarness &h) { EXPECT_EQ(h.engine->m_UiccStatus, 1); }},
        {.what = "no card",
         .state = STATE_UICC_CHECK,
         .evt = EVT_UICC_CHECK_FAIL,
         .payload = {0},
         .next = STATE_UICC_CHECK_FAIL,
         .lines = {"STATE_UICC_CHECK, EVT_UICC_CHECK_FAIL, Device Index=1"},
         .then = [](EngineHarness &h) { EXPECT_EQ(h.engine->m_UiccStatus, 3); }},
        {.what = "another modem's card answer",
         .state = STATE_UICC_CHECK,
         .evt = EVT_UICC_CHECK_SUCCESS,
         .dev = 2,
         .lines = {unlisted(STATE_UICC_CHECK, EVT_UICC_CHECK_SUCCESS, 2)}},
        {.what = "attached by itself",
         .state = STATE_UICC_CHECK,
         .evt = EVT_ATTACH_SUCCESS,
         .next = STATE_IP_ALLOC,
         .timers = kAllKilled},
        {.what = "attached by itself in airplane mode",
         .state = STATE_UICC_CHECK,
         .evt = EVT_ATTACH_SUCCESS,
         .given = airplane,
         .next = STATE_AIRPLANE,
         .sdk = kForcedDetach},
        {.what = "airplane mode asked",
         .state = STATE_UICC_CHECK,
         .evt = EVT_AIRPLAIN_ON_REQ,
         .dev = 0,
         .next = STATE_AIRPLANE,
         .sdk = kForcedDetach},
        {.what = "USIM deactivated",
         .state = STATE_UICC_CHECK,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
        {.what = "failure entry",
         .state = STATE_UICC_CHECK_FAIL,
         .evt = EVT_STATE_ENTER,
         .front = {"notify 0 1 6"},
         .timers = {{TIMER_RETRY, 2000}}},
        {.what = "failure, 2 s later the error state",
         .state = STATE_UICC_CHECK_FAIL,
         .evt = EVT_RETRY_TOUT,
         .dev = 0,
         .next = STATE_ERROR},
        {.what = "failure, USIM deactivated",
         .state = STATE_UICC_CHECK_FAIL,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
        {.what = "failure, removal",
         .state = STATE_UICC_CHECK_FAIL,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .not_lines = {"STATE_UICC_CHECK_FAIL, EVT_MODEM_REMOVE, Device Index=1"}},
    };
    // Each row gets its own run_row call.
    for (const StateRow &r : rows)
        run_row(r);
    // Only airplane-off and wake-up are checked here because airplane-on is a handled event in
    // STATE_UICC_CHECK (see the forced-detach row above).
    for (const int evt : {EVT_AIRPLAIN_OFF_REQ, EVT_SLEEP_WAKEUP_REQ})
        run_row({.what = "left alone",
                 .state = STATE_UICC_CHECK,
                 .evt = evt,
                 .dev = 0,
                 .not_lines = {unlisted(STATE_UICC_CHECK, evt, 0)}});
    // In the failure state all three requests, airplane-on included, are expected to pass without
    // the unlisted log.
    for (const int evt : {EVT_AIRPLAIN_ON_REQ, EVT_AIRPLAIN_OFF_REQ, EVT_SLEEP_WAKEUP_REQ})
        run_row({.what = "left alone",
                 .state = STATE_UICC_CHECK_FAIL,
                 .evt = evt,
                 .dev = 0,
                 .not_lines = {unlisted(STATE_UICC_CHECK_FAIL, evt, 0)}});
}

TEST(BringUpStates, InvalidCardAndErrorAreLeftOnlyByRemoval) {
    // The invalid-card retry only produces the unlisted log, so the engine stays in
    // STATE_INVALID_UICC, and removal is the only row here that leaves it. Its removal is expected
    // to log the STATE_ERROR text. Removal of index 4 in STATE_ERROR logs a line naming
    // STATE_CONNECTED with cur 1 and rcv 4 and still reaches STATE_MODEM_NOTFOUND. Error entry is
    // logged with no notify on the front end. An insertion of index 2 is neither taken nor logged
    // as unlisted.
    const StateRow rows[] = {
        {.what = "invalid card entry",
         .state = STATE_INVALID_UICC,
         .evt = EVT_STATE_ENTER,
         .front = {"notify 0 1 7"},
         .timers = {{TIMER_RETRY, 5000}}},
        {.what = "invalid card, its retry only logged",
         .state = STATE_INVALID_UICC,
         .evt = EVT_RETRY_TOUT,
         .dev = 0,
         .lines = {unlisted(STATE_INVALID_UICC, EVT_RETRY_TOUT, 0)}},
        {.what = "invalid card, removal logged as the error state's",
         .state = STATE_INVALID_UICC,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_ERROR, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "error entry: logged, not notified",
         .state = STATE_ERROR,
         .evt = EVT_STATE_ENTER,
         .lines = {"STATE_ERROR Enter"}},
        {.what = "error, removal",
         .state = STATE_ERROR,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_ERROR, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "error, removal of another index",
         .state = STATE_ERROR,
         .evt = EVT_MODEM_REMOVE,
         .dev = 4,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .lines = {"STATE_CONNECTED, EVT_MODEM_REMOVE, Device Index Diff (cur:1, rcv:4)"}},
        {.what = "error, a new modem is not taken",
         .state = STATE_ERROR,
         .evt = EVT_MODEM_INSERT,
         .dev = 2,
         .not_lines = {unlisted(STATE_ERROR, EVT_MODEM_INSERT, 2)}},
        {.what = "error, a connect request",
         .state = STATE_ERROR,
         .evt = EVT_CONN_REQ,
         .dev = 0,
         .lines = {unlisted(STATE_ERROR, EVT_CONN_REQ, 0)}},
    };
    // Each row runs on its own through run_row.
    for (const StateRow &r : rows)
        run_row(r);
}

TEST(BringUpStates, PinCheckEvents) {
    // A second init success sends the engine back to STATE_MODEM_INIT. A failed PIN status read
    // changes nothing and is not logged as unlisted. The retry time-out here guards the IMSI wait
    // armed after a PIN status that reads the IMSI (see PinStatusResults), and its expiry goes to
    // STATE_ERROR.
    const StateRow rows[] = {
        {.what = "entry reads the PIN status",
         .state = STATE_PIN_CHECK,
         .evt = EVT_STATE_ENTER,
         .sdk = {"UICCPinStatusRequest(1)"},
         .front = {"notify 0 1 8"}},
        {.what = "removal",
         .state = STATE_PIN_CHECK,
         .evt = EVT_MODEM_REMOVE,
         .next = STATE_MODEM_NOTFOUND,
         .front = {kRemovedMsg},
         .not_lines = {"STATE_PIN_CHECK, EVT_MODEM_REMOVE, Device Index=1"}},
        {.what = "initialisation starts over",
         .state = STATE_PIN_CHECK,
         .evt = EVT_MODEM_INIT_SUCCESS,
         .next = STATE_MODEM_INIT},
        {.what = "a failed PIN status read waits",
         .state = STATE_PIN_CHECK,
         .evt = EVT_PIN_CHECK_FAIL,
         .not_lines = {unlisted(STATE_PIN_CHECK, EVT_PIN_CHECK_FAIL)}},
        {.what = "a connection: handed on to the address allocation",
         .state = STATE_PIN_CHECK,
         .evt = EVT_CONN_SUCCESS,
         .next = STATE_IP_ALLOC,
         .timers = kAllKilled,
         .then =
             [](EngineHarness &h) {
                 // The queue holds EVT_CONN_SUCCESS and then EVT_STATE_ENTER, so the success is
                 // handed on for STATE_IP_ALLOC to handle rather than consumed here.
                 EXPECT_EQ(h.queued(), (std::vector<int>{EVT_CONN_SUCCESS, EVT_STATE_ENTER}));
             }},
        {.what = "a connection in airplane mode",
         .state = STATE_PIN_CHECK,
         .evt = EVT_CONN_SUCCESS,
         .given = airplane,
         .next = STATE_AIRPLANE,
         .sdk = kForcedDetach},
        {.what = "airplane mode asked",
         .state = STATE_PIN_CHECK,
         .evt = EVT_AIRPLAIN_ON_REQ,
         .dev = 0,
         .next = STATE_AIRPLANE,
         .sdk = kForcedDetach},
        {.what = "USIM deactivated",
         .state = STATE_PIN_CHECK,
         .evt = EVT_UICC_DEACTIVE,
         .next = STATE_ERROR},
        {.what = "the IMSI asked for never came",
         .state = STATE_PIN_CHECK,
         .evt = EVT_RETRY_TOUT,
         .dev = 0,
         .next = STATE_ERROR,
         .lines = {"STATE_PIN_CHECK, EVT_RETRY_TOUT, no IMSI, Goto STATE_ERROR, Device Index=1"}},
    };
    // Each row runs on its own through run_row.
    for (const StateRow &r : rows)
        run_row(r);
    // The braced list must hold a single type for its std::initializer_list to be deduced. The
    // enumerators are wrapped in int{} so they match the plain number 103.
    for (const int evt :
         {int{EVT_MOBILE_ID2_READ}, 103, int{EVT_AIRPLAIN_OFF_REQ}, int{EVT_SLEEP_WAKEUP_REQ}})
        run_row({.what = "left alone",
                 .state = STATE_PIN_CHECK,
                 .evt = evt,
                 .not_lines = {unlisted(STATE_PIN_CHECK, evt)}});
}

TEST(BringUpStates, PinStatusResults) {
    // One PIN status answer and the engine state it must leave behind.
    struct row {
        // Payload sent with EVT_PIN_CHECK_SUCCESS. The first byte selects the PIN state, and the
        // second and third are the PIN and PUK retry counts that appear in the retries log line.
        std::vector<uint8_t> payload;
        // Suffix of the state log line appended to p, or nullptr when no state line is expected.
        const char *line;
        int uicc;      // m_UiccStatus after (it starts at 1)
        bool required; // m_bPinRequired after (it starts false)
        // State the engine must be in after the event.
        int next;
        // Whether MobileIDReadRequest is issued and the 5000 IMSI-wait timer armed. When false,
        // the front end also gets message 21033.
        bool reads_imsi;
    };
    // Shared prefix of every state log line. For example, state 4 expects p followed by ": PIN
    // BLOCKED, Device Index=1".
    const std::string p = "STATE_PIN_CHECK, EVT_PIN_CHECK_SUCCESS";
    // For PIN states 1 to 5 the status becomes the state plus 5: state 1 gives 6 and state 5 gives
    // 10. An empty payload gives 4, and state 0 leaves 1 and goes to STATE_ERROR. Only states 1
    // and 4 set m_bPinRequired, and states 0, 1 and 4 skip the IMSI read. State 6 has no state
    // line and no retries line, and it leaves the status at 1 while still reading the IMSI.
    const row rows[] = {
        {{}, ":No PIN, Device Index=1", 4, false, STATE_PIN_CHECK, true},
        {{0, 3, 10}, ":PIN NOT INITIALIZED, Device Index=1", 1, false, STATE_ERROR, false},
        {{1, 3, 10}, ":PIN ENABLED NOT VERIFIED, Device Index=1", 6, true, STATE_PIN_CHECK, false},
        {{2, 3, 10},
         ":PIN_ENABLED_VERIFIED or PIN_DISABLED, Device Index=1",
         7,
         false,
         STATE_PIN_CHECK,
         true},
        {{3, 3, 10},
         ":PIN_ENABLED_VERIFIED or PIN_DISABLED, Device Index=1",
         8,
         false,
         STATE_PIN_CHECK,
         true},
        {{4, 0, 10}, ": PIN BLOCKED, Device Index=1", 9, true, STATE_PIN_CHECK, false},
        // A permanently blocked card does not stop the bring-up: the IMSI is asked for.
        {{5, 0, 0}, ": PIN PERMANENTLY BLOCKED, Device Index=1", 10, false, STATE_PIN_CHECK, true},
        {{6, 1, 1}, nullptr, 1, false, STATE_PIN_CHECK, true},
    };
    for (const row &r : rows) {
        // Log lines built per row from its fields rather than written out.
        std::vector<std::string> lines;
        // Only a recognised PIN state expects its state line.
        if (r.line != nullptr)
            lines.push_back(p + r.line);
        // The retries line is expected only for a first byte from 0 to 5. For example, {4, 0, 10}
        // expects "Retries left of PIN=0 , Retries left of PUK=10", while state 6 gets none
        // despite its three-byte payload.
        if (!r.payload.empty() && r.payload[0] <= 5)
            lines.push_back("Retries left of PIN=" + std::to_string(r.payload[1]) +
                            " , Retries left of PUK=" + std::to_string(r.payload[2]));
        // The notify length follows the payload size. Every non-empty payload here has three
        // bytes, so len=3 is written out directly.
        std::vector<std::string> front = {r.payload.empty() ? "notify 2 1 len=0"
                                                            : "notify 2 1 len=3"};
        // An empty payload sends nothing to the PIN dialog.
        if (!r.payload.empty())
            front.push_back("send 21025 ptr 0"); // the PIN dialog gets the status
        // Rows that stop short of the IMSI read expect message 21033 as the last front event.
        if (!r.reads_imsi)
            front.push_back("send 21033 0 0");
        // The given resets m_UiccStatus to 1 so each expected status is measured from the same
        // start. The row is captured by copy into then.
        run_row({.what = r.line != nullptr ? r.line : "PIN state 6",
                 .state = STATE_PIN_CHECK,
                 .evt = EVT_PIN_CHECK_SUCCESS,
                 .payload = r.payload,
                 .given = [](EngineHarness &h) { h.engine->m_UiccStatus = 1; },
                 .next = r.next,
                 .sdk = r.reads_imsi ? std::vector<std::string>{"MobileIDReadRequest(1)"}
                                     : std::vector<std::string>{},
                 .front = front,
                 .lines = lines,
                 .then =
                     [r](EngineHarness &h) {
                         // Status checked against the row's expected value, for example 9 for a
                         // blocked PIN.
                         EXPECT_EQ(h.engine->m_UiccStatus, r.uicc);
                         // Only the PIN-enabled-not-verified and blocked rows leave m_bPinRequired
                         // set.
                         EXPECT_EQ(h.engine->m_bPinRequired, r.required);
                         // While the IMSI is awaited, a time-out guards the wait.
                         EXPECT_EQ(h.engine->TimerRemaining(TIMER_RETRY),
                                   r.reads_imsi ? 5000 : 777777);
                     }});
    }
}

TEST(BringUpStates, ImsiDecision) {
    // One IMSI answer, the modem-reported APN, and the outcome they must give.
    struct row {
        // IMSI string copied into the engine before the event.
        const char *imsi;
        // APN the modem reports, copied into m_ModemApn.
        const char *modem_apn;
        // State the engine must reach.
        int next;
        // m_UiccStatus expected after the decision.
        int uicc;
        // Whether SetProtocolInfoRequest is sent, followed by one 100 pause.
        bool writes_table;
    };
    // With the same IMSI, an empty modem APN or one matching the profile's leads to a scan without
    // a write, and only the ".ota" modem APN also rewrites the table. A different digit in the
    // IMSI with that same APN goes to STATE_BIP_OPEN with status 13. The "450080" IMSI and the
    // four-digit IMSI both reach STATE_INVALID_UICC with status 2.
    const row rows[] = {
        {"001010123456789", "", STATE_NETWORK_SCAN, 1, false},
        {"001010123456789", "lte.velmora.net", STATE_NETWORK_SCAN, 1, false},
        {"001010123456789", "velmora.ota", STATE_NETWORK_SCAN, 1, true},
        {"001019123456789", "velmora.ota", STATE_BIP_OPEN, 13, false},
        {"450080123456789", "", STATE_INVALID_UICC, 2, false},
        {"0010", "", STATE_INVALID_UICC, 2, false},
    };
    for (const row &r : rows) {
        // Whether the row expects the network scan, which decides the sleep timer.
        const bool scans = r.next == STATE_NETWORK_SCAN;
        // The retry timer armed at 5000 in the given must read 0 afterwards, so every IMSI answer
        // stops the wait, whatever the outcome.
        std::map<int, int> timers = {{TIMER_RETRY, 0}};
        // Only the way to the scan arms the 180000 sleep timer.
        timers[TIMER_SLEEP] = scans ? 180000 : 777777;
        // The row is named by its IMSI.
        run_row({.what = r.imsi,
                 .state = STATE_PIN_CHECK,
                 .evt = EVT_IMSI_READ,
                 .given =
                     [r](EngineHarness &h) {
                         // Status reset to 1 so the expected status is compared from a fixed
                         // start.
                         h.engine->m_UiccStatus = 1;
                         // m_Imsi and m_ModemApn are char arrays filled with strcpy. The IMSIs
                         // here have at most 15 digits.
                         std::strcpy(h.engine->m_Imsi, r.imsi);
                         std::strcpy(h.engine->m_ModemApn, r.modem_apn);
                         h.engine->ArmTimer(TIMER_RETRY, 5000); // the IMSI wait
                     },
                 .next = r.next,
                 .sdk = r.writes_table ? std::vector<std::string>{"SetProtocolInfoRequest(1)"}
                                       : std::vector<std::string>{},
                 .lines = {"STATE_UICC_CHECK, EVT_IMSI_READ, Device Index=1, IMSI[" +
                           std::string(r.imsi) + "]"},
                 .timers = timers,
                 .pauses = r.writes_table ? std::vector<int>{100} : std::vector<int>{},
                 .then = [r](EngineHarness &h) { EXPECT_EQ(h.engine->m_UiccStatus, r.uicc); }});
    }
}

// Drives one EVT_IMSI_READ by hand instead of through run_row, so that the record handed to the
// SDK can be inspected byte by byte.
TEST(BringUpStates, TheSavedApnTableIsWhatTheModemGets) {
    EngineHarness h;
    // The engine is put in STATE_PIN_CHECK with index 1 managed.
    h.set_state(STATE_PIN_CHECK, 1);
    std::strcpy(h.engine->m_Imsi, "001010123456789");
    // This modem APN differs from the table-writing row in ImsiDecision, yet it also leads to a
    // record, as the size assertion shows.
    std::strcpy(h.engine->m_ModemApn, "ota.velmora");
    h.engine->SendEvent(EVT_IMSI_READ, 1);
    // A single EventProcess handles the one queued event.
    h.engine->EventProcess();
    // The bytes the fake SDK kept from the last SetProtocolInfoRequest.
    const std::vector<uint8_t> &rec = h.sdk.last_set_protocol;
    // ASSERT stops the test if the size is wrong, so the indexed reads below stay inside the
    // record.
    ASSERT_EQ(rec.size(), kApnTableRecordSize);
    // The record starts with a three-byte header that the test pins as 2, 0 and 255.
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(rec[1], 0);
    EXPECT_EQ(rec[2], 255);
    // The profile's entry: enabled, "isp", the profile's APN; the other seven empty.
    EXPECT_EQ(rec[3], 1);
    // The entry starts at offset 3, with its enabled flag at +0. The name length is at +2 and the
    // name at +3: 3 and "isp".
    EXPECT_EQ(rec[3 + 2], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rec[3 + 3]), 3), "isp");
    // The APN length is at +13 and the APN at +14: 15 bytes for the profile's APN, not the
    // modem-reported one set above.
    EXPECT_EQ(rec[3 + 13], 15);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&rec[3 + 14]), 15), "lte.velmora.net");
    // Every byte from offset 3 + 214 to the end must be zero, so the first entry spans 214 bytes
    // and the rest stay empty.
    EXPECT_TRUE(std::all_of(rec.begin() + 3 + 214, rec.end(), [](uint8_t b) { return b == 0; }));
}

} // namespace
