// The engine's dispatcher and its conventions: one event per step, entry events queued
// behind older ones, the removal rule, unhandled events, auto-connect, the status record,
// the listener's bookkeeping and the shutdown sequence.
#include "cm_test_support.h"
#include "ui_flags.h"

#include <gtest/gtest.h>

#include <thread>

using namespace cm;
using cmtest::cm_logged;
using cmtest::EngineHarness;

namespace {

bool contains(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Before Begin the status record still shows the loading state. Begin only queues EVT_STATE_ENTER,
// and the first EventProcess runs that entry in modem search. EventProcess returns 0 after running
// a handler and -1 when the queue is empty.
TEST(Engine, StartsWithTheEntryOfModemSearchAndTheStatusShowsIt) {
    EngineHarness h;
    // The refresh comes before each copy, so the copied record matches the engine's current
    // fields.
    h.engine->UpdateStatus();
    // The record holds the state number in byte 0 and the NUL-terminated state name from offset 1.
    uint8_t status[kStatusSize];
    h.engine->CopyStatus(status);
    EXPECT_EQ(status[0], STATE_LOADING);
    EXPECT_STREQ(reinterpret_cast<const char *>(status + 1), "LOADING");

    // Begin runs no handler by itself, so the state stays unchanged until EventProcess takes the
    // entry from the queue.
    h.engine->Begin();
    EXPECT_EQ(h.queued(), std::vector<int>{EVT_STATE_ENTER});
    ASSERT_EQ(h.engine->EventProcess(), 0);
    EXPECT_EQ(h.engine->m_state, STATE_MODEM_SEARCH);
    EXPECT_TRUE(cm_logged("STATE_MODEM_SEARCH Enter"));
    // The front records the state change first and the notification second, in the exact order it
    // received them.
    EXPECT_EQ(h.front.events(), (std::vector<std::string>{"state 0 1", "notify 0 0 1"}));
    h.engine->UpdateStatus();
    h.engine->CopyStatus(status);
    EXPECT_EQ(status[0], STATE_MODEM_SEARCH);
    EXPECT_STREQ(reinterpret_cast<const char *>(status + 1), "MODEM_SEARCH");
    EXPECT_EQ(h.engine->EventProcess(), -1) << "an empty queue runs no handler";
}

// Each row pairs a state with an event that its handler does not list, and gives the exact log
// line. Most states log the state name, the event number and the device index. The connecting
// state logs "InvalidEvent" with only the event number. In every row the state, queue, front and
// SDK must be left untouched.
TEST(Engine, UnlistedEventsAreLoggedAndKeepTheState) {
    struct row {
        int state, evt, device;
        const char *line;
    };
    const row rows[] = {
        {STATE_MODEM_SEARCH, EVT_MODEM_REMOVE, 1,
         "CLteCmMgr::STATE_MODEM_SEARCH_Process default:, msg->evt:2, Device Index=1"},
        {STATE_MODEM_NOTFOUND, EVT_MODEM_REMOVE, 3,
         "CLteCmMgr::STATE_MODEM_NOTFOUND_Process default:, msg->evt:2, Device Index=3"},
        {STATE_NETWORK_SCAN, EVT_CONN_REQ, 2,
         "CLteCmMgr::STATE_NETWORK_SCAN_Process default:, msg->evt:100, Device Index=2"},
        {STATE_ERROR, EVT_RETRY_TOUT, 0,
         "CLteCmMgr::STATE_ERROR_Process default:, msg->evt:203, Device Index=0"},
        {STATE_IP_ALLOC, EVT_CONN_REQ, 0,
         "CLteCmMgr::STATE_IP_ALLOC_Process default:, msg->evt:100, Device Index=0"},
        {STATE_CONNECTING, EVT_SCAN_SUCCESS, 2,
         "STATE_CONNECTING_Process::InvalidEvent, msg->evt:16"},
    };
    for (const row &r : rows) {
        // A new harness for each row starts with an empty queue, front record and SDK call list,
        // so one row's results cannot satisfy another's checks.
        EngineHarness h;
        // The second argument sets the current device index. The removal test below shows it as
        // "cur:2" and then reset to 0.
        h.set_state(r.state, 2);
        h.engine->SendEvent(r.evt, r.device);
        ASSERT_EQ(h.engine->EventProcess(), 0);
        EXPECT_EQ(h.engine->m_state, r.state) << r.line;
        EXPECT_TRUE(cm_logged(r.line)) << r.line;
        EXPECT_TRUE(h.queued().empty()) << "a kept state queues no entry: " << r.line;
        EXPECT_TRUE(h.front.events().empty()) << r.line;
        EXPECT_TRUE(h.sdk.calls().empty()) << r.line;
    }
}

// Every state from STATE_MODEM_INIT to the last one handles removal the same way. The state moves
// to modem-not-found and the current device drops to 0. The front is sent the removal message and
// then records the state change from the old state. One entry event is queued, and the SDK is not
// called.
TEST(Engine, RemovalInEveryStateThatListsIt) {
    for (int state = STATE_MODEM_INIT; state < kStateCount; ++state) {
        EngineHarness h;
        h.set_state(state, 2);
        h.engine->SendEvent(EVT_MODEM_REMOVE, 2);
        ASSERT_EQ(h.engine->EventProcess(), 0);
        EXPECT_EQ(h.engine->m_state, STATE_MODEM_NOTFOUND) << StateName(state);
        EXPECT_EQ(h.engine->m_CurDeviceIndex, 0);
        const auto front = h.front.events();
        ASSERT_GE(front.size(), 2u);
        // The removal message is sent before the state change is recorded, so it is the
        // second-to-last front event.
        EXPECT_EQ(front[front.size() - 2], "send 21032 0 0") << StateName(state);
        EXPECT_EQ(front.back(), "state " + std::to_string(state) + " 2");
        EXPECT_EQ(h.queued(), std::vector<int>{EVT_STATE_ENTER});
        EXPECT_TRUE(h.sdk.calls().empty()) << "no detach for a modem that is gone";
    }
}

// A removal for device 3 while device 2 is current still takes the current modem to
// modem-not-found. The mismatch is logged with both indices.
TEST(Engine, RemovalOfAnotherDeviceCountsAsTheCurrentModemsRemoval) {
    EngineHarness h;
    h.set_state(STATE_PIN_CHECK, 2);
    h.engine->SendEvent(EVT_MODEM_REMOVE, 3);
    h.engine->EventProcess();
    EXPECT_EQ(h.engine->m_state, STATE_MODEM_NOTFOUND);
    EXPECT_EQ(h.engine->m_CurDeviceIndex, 0);
    EXPECT_TRUE(cm_logged("STATE_CONNECTED, EVT_MODEM_REMOVE, Device Index Diff (cur:2, rcv:3)"));
    EXPECT_TRUE(contains(h.front.events(), "send 21032 0 0"));
}

// Three events are queued before the first step. Handling the first removal changes the state and
// appends the new state's entry behind the two older events, giving [REMOVE, CONN_REQ, ENTER]. The
// modem-not-found handler therefore meets the duplicate removal and the connect request as
// unlisted events before its own entry runs. Its entry runs on the fourth step, and a fifth step
// finds the queue empty.
TEST(Engine, ANewStateSeesOlderEventsBeforeItsOwnEntry) {
    EngineHarness h;
    h.set_state(STATE_CONNECTED, 2);
    h.engine->SendEvent(EVT_MODEM_REMOVE, 2);
    h.engine->SendEvent(EVT_MODEM_REMOVE, 2); // the SDK reports removal twice
    h.engine->SendEvent(EVT_CONN_REQ, 0);

    h.engine->EventProcess();
    EXPECT_EQ(h.engine->m_state, STATE_MODEM_NOTFOUND);
    EXPECT_EQ(h.queued(), (std::vector<int>{EVT_MODEM_REMOVE, EVT_CONN_REQ, EVT_STATE_ENTER}));

    h.engine->EventProcess();
    EXPECT_TRUE(cm_logged("CLteCmMgr::STATE_MODEM_NOTFOUND_Process default:, msg->evt:2, "
                          "Device Index=2"));
    h.engine->EventProcess();
    EXPECT_TRUE(cm_logged("CLteCmMgr::STATE_MODEM_NOTFOUND_Process default:, msg->evt:100, "
                          "Device Index=0"));
    // After two steps in the new state, its entry still has not run.
    EXPECT_FALSE(cm_logged("STATE_MODEM_NOTFOUND Enter"));
    h.engine->EventProcess();
    EXPECT_TRUE(cm_logged("STATE_MODEM_NOTFOUND Enter"));
    EXPECT_EQ(h.engine->EventProcess(), -1);
}

// Each of these values reaches the dispatcher's default branch. The branch logs m_state and leaves
// it as it is. No handler runs, so nothing is queued.
TEST(Engine, AStateOutsideTheTableIsLoggedAndKept) {
    for (const int state : {0, 25, -1}) {
        EngineHarness h;
        h.set_state(state);
        h.engine->SendEvent(EVT_CONN_REQ, 0);
        ASSERT_EQ(h.engine->EventProcess(), 0);
        EXPECT_EQ(h.engine->m_state, state);
        EXPECT_TRUE(
            cm_logged("CLteCmMgr::EventProcess() default:, m_state=" + std::to_string(state)));
        EXPECT_TRUE(h.queued().empty());
    }
}

// Every state from modem search onward logs "<name> Enter" on entry. Each one except
// out-of-service and error also notifies the front with the device index set by set_state (4) and
// its own state number.
TEST(Engine, EntryIsLoggedAndNotifiedExceptOutOfServiceAndError) {
    for (int state = STATE_MODEM_SEARCH; state < kStateCount; ++state) {
        EngineHarness h;
        h.set_state(state, 4);
        h.engine->SendEvent(EVT_STATE_ENTER, 4);
        h.engine->EventProcess();
        EXPECT_TRUE(cm_logged(std::string(StateName(state)) + " Enter"));
        const bool notifies = state != STATE_OUT_OF_SERVICE && state != STATE_ERROR;
        EXPECT_EQ(contains(h.front.events(), "notify 0 4 " + std::to_string(state)), notifies)
            << StateName(state);
    }
}

// On entry, only the connect-ready state can queue EVT_CONN_REQ. It does so when auto_connect is
// exactly 1 and the user has not disconnected and the program is not closing. It also does so when
// a reconnect after a service loss is pending and the program is not closing. For example, the row
// with auto 0, user disconnected and reconnect set still posts one request, while closing blocks
// the request even when reconnect is set. A value of -1 acts like 0.
TEST(Engine, AutoConnectRule) {
    struct row {
        int state, auto_connect;
        bool user_disconnected, closing, reconnect;
        int posts;
    };
    const row rows[] = {
        {STATE_CONNECT_READY, 1, false, false, false, 1},
        {STATE_CONNECT_READY, 0, false, false, false, 0},
        {STATE_CONNECT_READY, -1, false, false, false, 0},
        {STATE_CONNECT_READY, 1, true, false, false, 0},
        {STATE_CONNECT_READY, 1, false, true, false, 0},
        {STATE_CONNECT_READY, 0, true, false, true, 1}, // a service loss came before
        {STATE_CONNECT_READY, 1, false, true, true, 0},
        {STATE_NETWORK_SCAN, 1, false, false, false, 0},
    };
    for (const row &r : rows) {
        // The UI flags are process-wide and outlive each harness. They are cleared before every
        // row and after the loop so that no row or later test inherits them.
        ClearUiFlags();
        g_bUserDisconnected = r.user_disconnected;
        g_bClosing = r.closing;
        g_bReconnectAfterSvcLoss = r.reconnect;
        EngineHarness h;
        h.settings.auto_connect = r.auto_connect;
        h.set_state(r.state);
        h.engine->SendEvent(EVT_STATE_ENTER, 0);
        h.engine->EventProcess();
        const auto q = h.queued();
        EXPECT_EQ(std::count(q.begin(), q.end(), EVT_CONN_REQ), r.posts)
            << "state " << r.state << " auto " << r.auto_connect << " reconnect " << r.reconnect;
        // g_bConnecting is set exactly when a request was posted.
        EXPECT_EQ(g_bConnecting.load(), r.posts == 1);
        if (r.state == STATE_CONNECT_READY) {
            EXPECT_FALSE(g_bReconnectAfterSvcLoss) << "the reconnect flag is consumed";
        }
    }
    // This leaves the flags cleared for the tests that follow.
    ClearUiFlags();
}

// SendEvent copies a payload only when the data pointer is non-null and the length is above zero.
// Otherwise the message has length 0 and its data is all zeros. Longer payloads are cut to the
// message's capacity, so 600 bytes become 512.
TEST(Engine, SendEventBuildsZeroFilledMessages) {
    EngineHarness h;
    const uint8_t three[3] = {7, 8, 9};
    std::vector<uint8_t> big(600, 0xAB);
    h.engine->SendEvent(EVT_PIN_CHECK_SUCCESS, 1, nullptr, 5); // length without data
    h.engine->SendEvent(EVT_PIN_CHECK_SUCCESS, 1, three, 0);   // data without length
    h.engine->SendEvent(EVT_PIN_CHECK_SUCCESS, 1, three, 3);
    h.engine->SendEvent(EVT_CONN_FAIL, 1, big.data(), 600);
    CmMsg m;
    // These are the first two messages: a length without data, and data with a zero length. Both
    // must come out empty.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Dequeue(h.engine->Queue(), m));
        EXPECT_EQ(m.len, 0);
        EXPECT_TRUE(
            std::all_of(std::begin(m.data), std::end(m.data), [](uint8_t b) { return b == 0; }));
    }
    ASSERT_TRUE(Dequeue(h.engine->Queue(), m));
    EXPECT_EQ(m.evt, EVT_PIN_CHECK_SUCCESS);
    EXPECT_EQ(m.device_idx, 1);
    EXPECT_EQ(m.len, 3);
    EXPECT_EQ(m.data[2], 9);
    // Bytes past the three-byte payload stay zero, so no earlier contents leak into the message.
    EXPECT_TRUE(std::all_of(m.data + 3, std::end(m.data), [](uint8_t b) { return b == 0; }));
    ASSERT_TRUE(Dequeue(h.engine->Queue(), m));
    EXPECT_EQ(m.len, 512) << "a payload is never longer than the message";
}

// This test fixes the status layout by offset. Byte 0 holds the state number (16 here) and offset
// 1 the state name. Then come the IMSI at 32, the first two signals as decimal text at 53 and 58,
// the dotted IPv4 address at 63 and the firmware text at 84. The low byte of the reject cause sits
// at 117, the UICC status text at 199 and the third signal at 240. Every other byte must be zero.
TEST(Engine, StatusRecordByteForByte) {
    EngineHarness h;
    CLteCmMgr &e = *h.engine;
    e.m_state = STATE_CONNECTED;
    std::strcpy(e.m_Imsi, "001010123456789");
    e.m_SignalA = -95;
    e.m_SignalB = -110;
    e.m_SignalC = 12345678; // wider than its field
    const uint8_t ip[4] = {10, 20, 30, 40};
    std::memcpy(e.m_NicInfo.v4address, ip, 4);
    std::strcpy(e.m_DevInfoText + CLteCmMgr::kFirmwareTextOffset, "1.2.30.4");
    e.m_RejectCause = 0x111; // low byte only
    e.m_UiccStatus = 7;
    e.UpdateStatus();

    // The array starts zero-filled, so any byte that the record writes outside the listed fields
    // makes the comparison fail.
    uint8_t expected[kStatusSize] = {};
    auto put = [&](size_t off, const char *s) { std::memcpy(expected + off, s, std::strlen(s)); };
    expected[0] = 16;
    put(1, "CONNECTED");
    put(32, "001010123456789");
    put(53, "-95");
    put(58, "-110");
    put(63, "10.20.30.40");
    put(84, "1.2.30.4");
    // Only the low byte of 0x111 is stored, which gives 0x11.
    expected[117] = 0x11;
    put(199, "UICC Present,PIN Enabled/Verified");
    // The third signal, 12345678, is cut to its first four digits.
    put(240, "1234");
    uint8_t status[kStatusSize];
    e.CopyStatus(status);
    // The comparison runs byte by byte, so a failure names the first offset that differs.
    for (size_t i = 0; i < kStatusSize; ++i)
        ASSERT_EQ(status[i], expected[i]) << "offset " << i;

    // Texts are overwritten in place: bytes after a shorter text keep older contents.
    e.m_state = STATE_MODEM_SEARCH;
    // The two characters and their NUL overwrite bytes 32 to 34. Bytes 35 to 46 keep
    // "010123456789" from the earlier IMSI.
    std::strcpy(e.m_Imsi, "12");
    // A UICC status of 99 has no entry in the table, so it shows as "Unknown".
    e.m_UiccStatus = 99; // outside the table
    e.UpdateStatus();
    e.CopyStatus(status);
    // Thirteen bytes cover the twelve-character name and its terminator. The longer name leaves
    // nothing from "CONNECTED" behind.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(status + 1), 13),
              std::string("MODEM_SEARCH\0", 13));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(status + 32), 15),
              std::string("12\0", 3) + "010123456789");
    EXPECT_STREQ(reinterpret_cast<char *>(status + 199), "Unknown");
}

// The retry slot fires after 5000 ms and posts EVT_RETRY_TOUT for device 0. That event is logged
// as 203 in the table above. Once fired, the slot reports 0 remaining, so it is not re-armed. The
// sleep slot has 180000 − 5000 = 175000 ms left. After KillTimers every slot reads 0, and
// advancing 200000 ms, past that remainder, posts nothing.
TEST(Engine, TimersPostTwoHundredPlusTheirSlotAndKillTimersDisarmsAll) {
    EngineHarness h;
    h.engine->ArmTimer(TIMER_RETRY, 5000);
    h.engine->ArmTimer(TIMER_SLEEP, 180000);
    h.clock.advance(std::chrono::milliseconds(5000));
    // Poll fires the timers that are due on the manual clock, within this call.
    h.engine->Timer().Poll();
    CmMsg m;
    ASSERT_TRUE(Dequeue(h.engine->Queue(), m));
    EXPECT_EQ(m.evt, EVT_RETRY_TOUT);
    EXPECT_EQ(m.device_idx, 0);
    EXPECT_EQ(h.engine->TimerRemaining(TIMER_RETRY), 0);
    EXPECT_EQ(h.engine->TimerRemaining(TIMER_SLEEP), 175000);
    h.engine->KillTimers();
    for (int slot = 0; slot < kTimerSlots; ++slot)
        EXPECT_EQ(h.engine->TimerRemaining(slot), 0);
    h.clock.advance(std::chrono::milliseconds(200000));
    h.engine->Timer().Poll();
    EXPECT_TRUE(h.queued().empty());
}

// The insertion callback queues EVT_MODEM_INSERT for its device. It clears the signals, the UICC
// status, the IMSI, the IPv4 address, the pending flags, airplane mode and the last detach result,
// and the status record reflects the cleared fields. The removal callback queues EVT_MODEM_REMOVE,
// logs it and clears the signals and the UICC status. It keeps airplane mode and the last detach
// result.
TEST(Engine, ListenerBookkeepingOnInsertionAndRemoval) {
    EngineHarness h;
    CLteCmMgr &e = *h.engine;
    // This puts a non-zero value in every field the callbacks may clear. It then refreshes the
    // status, so old values sit in the record before each callback.
    auto dirty = [&] {
        e.m_SignalA = 1;
        e.m_SignalB = 2;
        e.m_SignalC = 3;
        e.m_UiccStatus = 7;
        std::strcpy(e.m_Imsi, "001019");
        e.m_NicInfo.v4address[0] = 10;
        e.m_bPinVerifyPending = true;
        e.m_bPowerOffPending = true;
        e.m_LastDetachResult = 3;
        e.m_bAirplane = true;
        e.UpdateStatus();
    };
    dirty();
    // The callbacks are called through the listener record with its own ctx, as the SDK calls
    // them.
    e.m_Listener.OnDeviceInsert(e.m_Listener.ctx, 3);
    CmMsg m;
    ASSERT_TRUE(Dequeue(e.Queue(), m));
    EXPECT_EQ(m.evt, EVT_MODEM_INSERT);
    EXPECT_EQ(m.device_idx, 3);
    EXPECT_EQ(e.m_SignalA + e.m_SignalB + e.m_SignalC + e.m_UiccStatus, 0);
    EXPECT_STREQ(e.m_Imsi, "");
    EXPECT_EQ(e.m_NicInfo.v4address[0], 0);
    EXPECT_FALSE(e.m_bPinVerifyPending || e.m_bPowerOffPending || e.m_bAirplane);
    EXPECT_EQ(e.m_LastDetachResult, 0);
    uint8_t status[kStatusSize];
    e.CopyStatus(status);
    EXPECT_STREQ(reinterpret_cast<char *>(status + 32), "") << "no IMSI in the status";
    EXPECT_STREQ(reinterpret_cast<char *>(status + 63), "0.0.0.0") << "no address either";

    dirty();
    e.m_Listener.OnDeviceRemove(e.m_Listener.ctx, 3);
    ASSERT_TRUE(Dequeue(e.Queue(), m));
    EXPECT_EQ(m.evt, EVT_MODEM_REMOVE);
    EXPECT_EQ(m.device_idx, 3);
    EXPECT_TRUE(cm_logged("EVT_MODEM_REMOVE"));
    EXPECT_EQ(e.m_SignalA + e.m_UiccStatus, 0);
    EXPECT_TRUE(e.m_bAirplane) << "removal keeps what only insertion clears";
    EXPECT_EQ(e.m_LastDetachResult, 3);
}

// A type-2 notification with three bytes copies them into m_PinStatus and sends message 21025 with
// a pointer. With no payload it zeroes the copy and forwards only the notification. A type-3
// notification reads its first byte as the result and its third as the command. Result 0 with
// command 2 sets the UICC status to 8, and command 3 sets it to 7. A non-zero result or command 0
// leaves it at 5.
TEST(Engine, PinNotificationsUpdateTheCopiesAndReachThePinDialog) {
    EngineHarness h;
    CLteCmMgr &e = *h.engine;
    const uint8_t pin_status[3] = {1, 3, 10};
    e.m_pNotify(&e, 2, 1, pin_status, 3);
    EXPECT_EQ(std::vector<uint8_t>(e.m_PinStatus, e.m_PinStatus + 3),
              (std::vector<uint8_t>{1, 3, 10}));
    EXPECT_TRUE(contains(h.front.events(), "send 21025 ptr 0"));
    h.front.clear();
    e.m_pNotify(&e, 2, 1, nullptr, 0);
    EXPECT_EQ(e.m_PinStatus[0] + e.m_PinStatus[1] + e.m_PinStatus[2], 0);
    EXPECT_EQ(h.front.events(), std::vector<std::string>{"notify 2 1 len=0"});

    struct row {
        uint8_t result, command;
        int uicc_after;
    };
    // Each row first sets the UICC status to 5, so a status that is left alone shows as 5.
    for (const row r : {row{0, 2, 8}, row{0, 3, 7}, row{1, 2, 5}, row{0, 0, 5}}) {
        e.m_UiccStatus = 5;
        // Only the result and command bytes change between rows. The other three bytes stay fixed.
        const uint8_t op[5] = {r.result, 1, r.command, 3, 10};
        e.m_pNotify(&e, 3, 1, op, 5);
        EXPECT_EQ(e.m_UiccStatus, r.uicc_after) << int(r.result) << "/" << int(r.command);
    }
}

// A forced request detaches with value 1 and skips TestAndSetOneShot. An unforced one detaches
// only when the device status is 8: it calls TestAndSetOneShot, then detaches with 0 and logs it.
// Statuses 10 and 4 log their reason and send no detach. Every path ends with the same two
// interface calls, eps 0 and then 65279.
TEST(Engine, DisconnectRequestByDeviceStatus) {
    struct row {
        bool forced;
        int status;
        std::vector<std::string> calls;
        const char *line;
    };
    const std::string clear0 = "ConfigureNetworkInterface(2,eps=0,op=0)";
    const std::string reset = "ConfigureNetworkInterface(2,eps=65279,op=0)";
    const row rows[] = {
        {true, 8, {"DetachRequest(2,1)", clear0, reset}, nullptr},
        {false, 8, {"TestAndSetOneShot(2)", "DetachRequest(2,0)", clear0, reset}, "Detach command"},
        {false, 10, {clear0, reset}, "[002] Detaching From Network"},
        {false, 4, {clear0, reset}, "[002] Not connected yet"},
    };
    for (const row &r : rows) {
        EngineHarness h;
        // Device 2's status in the fake SDK chooses the branch.
        h.sdk.status[2] = r.status;
        h.engine->DisconnectRequest(2, r.forced ? 1 : 0, r.forced);
        EXPECT_EQ(h.sdk.calls(), r.calls);
        if (r.line != nullptr) {
            EXPECT_TRUE(cm_logged(r.line)) << r.line;
        }
        if (r.status == 8) {
            EXPECT_EQ(h.sdk.GetDeviceStatus(2), DEVSTAT_IDLE) << "a sent detach makes it idle";
        }
    }
}

// Terminate must finish even with no modem attached. It sends a forced detach on device 0 and
// resets the interface. It pauses 500, 1000 and 1000 ms on the manual clock, then ends the engine
// thread and stops the engine and the timer. Finally it releases the SDK and clears m_pSdk. A
// second call adds no further pause.
TEST(Engine, TerminateWithoutAModemStillCompletes) {
    EngineHarness h;
    h.engine->Init(); // timer and engine threads on the manual clock
    // Waiting until the first event is handled makes sure the engine thread is running before
    // Terminate is called.
    while (h.engine->EventsHandled() == 0)
        std::this_thread::yield();
    h.engine->Terminate();
    EXPECT_TRUE(cm_logged("CLteCmMgr::Terminate()"));
    EXPECT_EQ(h.sdk.calls(), (std::vector<std::string>{
                                 "DetachRequest(0,1)", "ConfigureNetworkInterface(0,eps=0,op=0)",
                                 "ConfigureNetworkInterface(0,eps=65279,op=0)"}));
    // The manual clock records these pauses instead of sleeping through them.
    EXPECT_EQ(h.clock.pauses(), (std::vector<int>{500, 1000, 1000}));
    EXPECT_TRUE(h.engine->m_bThreadEnded);
    EXPECT_TRUE(h.engine->IsStopped());
    EXPECT_TRUE(h.engine->Timer().IsStopped());
    EXPECT_TRUE(h.released);
    EXPECT_EQ(h.engine->m_pSdk.load(), nullptr);
    h.engine->Terminate(); // a second call does nothing
    EXPECT_EQ(h.clock.pauses().size(), 3u);
}

} // namespace
