// The engine's states and events, with the names the status record and the log lines use.
#pragma once

#include <cstdint>

namespace cm {

enum EngineState : int32_t {
    STATE_LOADING = 0, // before the engine thread starts
    STATE_MODEM_SEARCH = 1,
    STATE_MODEM_NOTFOUND = 2,
    STATE_MODEM_INIT = 3,
    STATE_MODEM_INIT_FAIL = 4,
    STATE_UICC_CHECK = 5,
    STATE_UICC_CHECK_FAIL = 6,
    STATE_INVALID_UICC = 7,
    STATE_PIN_CHECK = 8,
    STATE_PIN_CHECK_FAIL = 9,
    STATE_NETWORK_SCAN = 10,
    STATE_NETWORK_NOTFOUND = 11,
    STATE_CONNECT_READY = 12,
    STATE_CONNECTING = 13,
    STATE_CONNECT_CANCEL = 14,
    STATE_CONNECT_FAIL = 15,
    STATE_CONNECTED = 16,
    STATE_DISCONNECTING = 17,
    STATE_DISCONNECTED = 18,
    STATE_OUT_OF_SERVICE = 19,
    STATE_SLEEP = 20,
    STATE_AIRPLANE = 21,
    STATE_IP_ALLOC = 22,
    STATE_ERROR = 23,
    STATE_BIP_OPEN = 24,
};
inline constexpr int kStateCount = 25;

enum EngineEvent : int32_t {
    EVT_STATE_ENTER = 0,
    EVT_MODEM_INSERT = 1,
    EVT_MODEM_REMOVE = 2,
    EVT_MODEM_INIT_SUCCESS = 3,
    EVT_MODEM_INIT_FAIL = 4,
    EVT_MODEM_ONLINE_SUCCESS = 5,
    EVT_MODEM_ONLINE_FAIL = 6,
    EVT_MODEM_OFFLINE_SUCCESS = 7,
    EVT_UICC_CHECK_SUCCESS = 9,
    EVT_UICC_CHECK_FAIL = 10,
    EVT_PIN_CHECK_SUCCESS = 11,
    EVT_UICC_TYPE9_RSP = 12,
    EVT_IMSI_READ = 13,
    EVT_MOBILE_ID2_READ = 14,
    EVT_PIN_CHECK_FAIL = 15,
    EVT_SCAN_SUCCESS = 16,
    EVT_SCAN_RESULT4 = 17,
    EVT_SCAN_FAIL = 18,
    EVT_ATTACH_SUCCESS = 19,
    EVT_CONN_SUCCESS = 20,
    EVT_CONN_FAIL = 21,
    EVT_CONNCANCEL_SUCCESS = 22,
    EVT_DISCONN_SUCCESS = 23,
    EVT_UICC_DEACTIVE = 28,
    EVT_SVC_LOSS = 29,
    EVT_RRC_REJECT4 = 30,
    EVT_ATTACH_FAIL_INFO = 31,
    EVT_USER_REG_SUCCESS = 32,
    EVT_USER_REG_FAIL = 33,
    EVT_CONN_REQ = 100,
    EVT_CONNCALECL_REQ = 101,
    EVT_DISCONN_REQ = 102,
    EVT_AIRPLAIN_ON_REQ = 108,
    EVT_AIRPLAIN_OFF_REQ = 109,
    EVT_SLEEP_WAKEUP_REQ = 110,
    EVT_POWEROFF_DETACH_REQ = 111,
    EVT_BIP_RETRY = 112,
    EVT_MODEM_FIND_TOUT = 200,
    EVT_SCAN_TOUT = 201,
    EVT_CONN_TOUT = 202,
    EVT_RETRY_TOUT = 203,
    EVT_SEEP_TOUT = 204,
    EVT_WAKEUP_TOUT = 205,
    EVT_T12MIN_TOUT = 206,
    EVT_BIP_TOUT = 207,
};

// Timer slots of the engine (row 0); slot k posts event 200 + k.
enum TimerSlot : int {
    TIMER_MODEM_FIND = 0,
    TIMER_SCAN = 1,
    TIMER_CONN = 2,
    TIMER_RETRY = 3,
    TIMER_SLEEP = 4,
    TIMER_WAKEUP = 5,
    TIMER_T12MIN = 6,
    TIMER_BIP = 7,
};
inline constexpr int kTimerSlots = 10;
inline constexpr int kTimerEventBase = 200;

// Window messages the engine sends to the main window.
enum WindowMessage : int {
    UWM_PIN_STATUS = 21025,
    UWM_PIN_OP_RESULT = 21026,
    UWM_VENDOR_SPECIFIC_RSP = 21029,
    UWM_OTA_FAIL = 21030,
    UWM_MODEM_REMOVED = 21032,
    UWM_PIN_REQUIRED = 21033,
    UWM_EXIT_REQUEST = 21035,
    UWM_DATA_USAGE_OVER_THREAD_START = 21036,
    UWM_TRAY_DISCONNECTED = 21037,
};
// The main window's modem-initialisation timer.
inline constexpr int kModemInitTimerId = 98;

// "MODEM_SEARCH" for 1 ...; "LOADING" for 0; nullptr outside 0..24.
const char *StateStatusName(int state);
// "STATE_MODEM_SEARCH" for 1 ...; nullptr outside 1..24.
const char *StateName(int state);
// "EVT_MODEM_INSERT" ...; nullptr for values that are not events.
const char *EventName(int evt);
// "UWM_MODEM_REMOVED" ...; nullptr for other numbers.
const char *WindowMessageName(int message);
// The USIM status text for codes 0..16 ("Unknown" for anything else).
const char *UiccStatusText(int code);

bool IsTimeoutEvent(int evt);

} // namespace cm
