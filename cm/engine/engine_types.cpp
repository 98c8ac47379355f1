/*
 * Turns the engine's state, event, window-message and UICC status numbers into the text that the
 * status record and the log lines use. States are contiguous from 0, so two parallel arrays are
 * indexed by the state number after a range check. Events and window messages have gaps in their
 * numbering, so they are looked up in value/name tables by a linear scan. A UICC code outside its
 * table falls back to the first entry, while every other lookup returns nullptr for an unknown
 * value.
 */
#include "engine_types.h"

#include <iterator>

namespace cm {

namespace {

// Indexed directly by the state number, so the order must follow EngineState exactly. The array is
// sized kStateCount, so a state added to the enum without a name here is left as a null entry
// rather than failing to compile.
constexpr const char *kStatusNames[kStateCount] = {
    "LOADING",      "MODEM_SEARCH",     "MODEM_NOTFOUND", "MODEM_INIT",   "MODEM_INIT_FAIL",
    "UICC_CHECK",   "UICC_CHECK_FAIL",  "INVALID_UICC",   "PIN_CHECK",    "PIN_CHECK_FAIL",
    "NETWORK_SCAN", "NETWORK_NOTFOUND", "CONNECT_READY",  "CONNECTING",   "CONNECT_CANCEL",
    "CONNECT_FAIL", "CONNECTED",        "DISCONNECTING",  "DISCONNECTED", "OUT_OF_SERVICE",
    "SLEEP",        "AIRPLANE",         "IP ALLOCATING",  "ERROR",        "BIP_OPEN"};

// Entry 0 is nullptr because StateName rejects state 0 before indexing. Position k must still hold
// the name of state k, so the placeholder keeps every later name aligned.
constexpr const char *kStateNames[kStateCount] = {nullptr,
                                                  "STATE_MODEM_SEARCH",
                                                  "STATE_MODEM_NOTFOUND",
                                                  "STATE_MODEM_INIT",
                                                  "STATE_MODEM_INIT_FAIL",
                                                  "STATE_UICC_CHECK",
                                                  "STATE_UICC_CHECK_FAIL",
                                                  "STATE_INVALID_UICC",
                                                  "STATE_PIN_CHECK",
                                                  "STATE_PIN_CHECK_FAIL",
                                                  "STATE_NETWORK_SCAN",
                                                  "STATE_NETWORK_NOTFOUND",
                                                  "STATE_CONNECT_READY",
                                                  "STATE_CONNECTING",
                                                  "STATE_CONNECT_CANCEL",
                                                  "STATE_CONNECT_FAIL",
                                                  "STATE_CONNECTED",
                                                  "STATE_DISCONNECTING",
                                                  "STATE_DISCONNECTED",
                                                  "STATE_OUT_OF_SERVICE",
                                                  "STATE_SLEEP",
                                                  "STATE_AIRPLANE",
                                                  "STATE_IP_ALLOC",
                                                  "STATE_ERROR",
                                                  "STATE_BIP_OPEN"};

// Indexed by the UICC status code, 0 through 16 (17 entries). Entry 0, "Unknown", doubles as the
// fallback text that UiccStatusText returns for any code out of range.
constexpr const char *kUiccTexts[] = {"Unknown",
                                      "UICC Present",
                                      "UICC is not Velmora",
                                      "UICC Not Present",
                                      "UICC Present, No PIN Require",
                                      "UICC Present,PIN Not Initialized",
                                      "UICC Present,PIN Require",
                                      "UICC Present,PIN Enabled/Verified",
                                      "UICC Present,PIN Disabled",
                                      "UICC Present,PIN PUK Require",
                                      "UICC Present,PIN Permanently Blocked",
                                      "UICC Present,PIN Check Fail",
                                      "UICC  Removed or PUK Expired",
                                      "UICC BIP Opening Require",
                                      "UICC BIP Opening Progress",
                                      "UICC BIP Opening Success",
                                      "UICC BIP Opening Fail"};

// One value/name pair, used for enumerations whose numbers are not contiguous and so cannot index
// an array. For example, events skip 8 and 24 to 27, and jump to 100 and 200.
struct named {
    int value;
    const char *name;
};

// Searched front to back by find, so the order of the entries does not matter. An event missing
// from this list makes EventName return nullptr even though the enum defines it.
constexpr named kEvents[] = {{EVT_STATE_ENTER, "EVT_STATE_ENTER"},
                             {EVT_MODEM_INSERT, "EVT_MODEM_INSERT"},
                             {EVT_MODEM_REMOVE, "EVT_MODEM_REMOVE"},
                             {EVT_MODEM_INIT_SUCCESS, "EVT_MODEM_INIT_SUCCESS"},
                             {EVT_MODEM_INIT_FAIL, "EVT_MODEM_INIT_FAIL"},
                             {EVT_MODEM_ONLINE_SUCCESS, "EVT_MODEM_ONLINE_SUCCESS"},
                             {EVT_MODEM_ONLINE_FAIL, "EVT_MODEM_ONLINE_FAIL"},
                             {EVT_MODEM_OFFLINE_SUCCESS, "EVT_MODEM_OFFLINE_SUCCESS"},
                             {EVT_UICC_CHECK_SUCCESS, "EVT_UICC_CHECK_SUCCESS"},
                             {EVT_UICC_CHECK_FAIL, "EVT_UICC_CHECK_FAIL"},
                             {EVT_PIN_CHECK_SUCCESS, "EVT_PIN_CHECK_SUCCESS"},
                             {EVT_UICC_TYPE9_RSP, "EVT_UICC_TYPE9_RSP"},
                             {EVT_IMSI_READ, "EVT_IMSI_READ"},
                             {EVT_MOBILE_ID2_READ, "EVT_MOBILE_ID2_READ"},
                             {EVT_PIN_CHECK_FAIL, "EVT_PIN_CHECK_FAIL"},
                             {EVT_SCAN_SUCCESS, "EVT_SCAN_SUCCESS"},
                             {EVT_SCAN_RESULT4, "EVT_SCAN_RESULT4"},
                             {EVT_SCAN_FAIL, "EVT_SCAN_FAIL"},
                             {EVT_ATTACH_SUCCESS, "EVT_ATTACH_SUCCESS"},
                             {EVT_CONN_SUCCESS, "EVT_CONN_SUCCESS"},
                             {EVT_CONN_FAIL, "EVT_CONN_FAIL"},
                             {EVT_CONNCANCEL_SUCCESS, "EVT_CONNCANCEL_SUCCESS"},
                             {EVT_DISCONN_SUCCESS, "EVT_DISCONN_SUCCESS"},
                             {EVT_UICC_DEACTIVE, "EVT_UICC_DEACTIVE"},
                             {EVT_SVC_LOSS, "EVT_SVC_LOSS"},
                             {EVT_RRC_REJECT4, "EVT_RRC_REJECT4"},
                             {EVT_ATTACH_FAIL_INFO, "EVT_ATTACH_FAIL_INFO"},
                             {EVT_USER_REG_SUCCESS, "EVT_USER_REG_SUCCESS"},
                             {EVT_USER_REG_FAIL, "EVT_USER_REG_FAIL"},
                             {EVT_CONN_REQ, "EVT_CONN_REQ"},
                             {EVT_CONNCALECL_REQ, "EVT_CONNCALECL_REQ"},
                             {EVT_DISCONN_REQ, "EVT_DISCONN_REQ"},
                             {EVT_AIRPLAIN_ON_REQ, "EVT_AIRPLAIN_ON_REQ"},
                             {EVT_AIRPLAIN_OFF_REQ, "EVT_AIRPLAIN_OFF_REQ"},
                             {EVT_SLEEP_WAKEUP_REQ, "EVT_SLEEP_WAKEUP_REQ"},
                             {EVT_POWEROFF_DETACH_REQ, "EVT_POWEROFF_DETACH_REQ"},
                             {EVT_BIP_RETRY, "EVT_BIP_RETRY"},
                             {EVT_MODEM_FIND_TOUT, "EVT_MODEM_FIND_TOUT"},
                             {EVT_SCAN_TOUT, "EVT_SCAN_TOUT"},
                             {EVT_CONN_TOUT, "EVT_CONN_TOUT"},
                             {EVT_RETRY_TOUT, "EVT_RETRY_TOUT"},
                             {EVT_SEEP_TOUT, "EVT_SEEP_TOUT"},
                             {EVT_WAKEUP_TOUT, "EVT_WAKEUP_TOUT"},
                             {EVT_T12MIN_TOUT, "EVT_T12MIN_TOUT"},
                             {EVT_BIP_TOUT, "EVT_BIP_TOUT"}};

// The window messages run from 21025 to 21037 with gaps, such as 21027, 21028 and 21031. A message
// that is not listed here gets no name.
constexpr named kMessages[] = {
    {UWM_PIN_STATUS, "UWM_PIN_STATUS"},
    {UWM_PIN_OP_RESULT, "UWM_PIN_OP_RESULT"},
    {UWM_VENDOR_SPECIFIC_RSP, "UWM_VENDOR_SPECIFIC_RSP"},
    {UWM_OTA_FAIL, "UWM_OTA_FAIL"},
    {UWM_MODEM_REMOVED, "UWM_MODEM_REMOVED"},
    {UWM_PIN_REQUIRED, "UWM_PIN_REQUIRED"},
    {UWM_EXIT_REQUEST, "UWM_EXIT_REQUEST"},
    {UWM_DATA_USAGE_OVER_THREAD_START, "UWM_DATA_USAGE_OVER_THREAD_START"},
    {UWM_TRAY_DISCONNECTED, "UWM_TRAY_DISCONNECTED"}};

// N is deduced from the array reference, so the same code serves both tables without passing a
// length. The scan returns the first matching pair, which means that if a value were listed twice,
// the later name would never be used.
template <size_t N> const char *find(const named (&table)[N], int value) {
    for (const named &n : table)
        if (n.value == value)
            return n.name;
    // Reached when no entry matches. For example, find(kEvents, 8) returns nullptr because 8 is
    // not an event.
    return nullptr;
}

} // namespace

// The bounds are checked before indexing, so StateStatusName(25) and StateStatusName(-1) return
// nullptr instead of reading past the array.
const char *StateStatusName(int state) {
    return state >= 0 && state < kStateCount ? kStatusNames[state] : nullptr;
}

const char *StateName(int state) {
    // The lower bound is 1 rather than 0, so StateName(0) returns nullptr even though
    // STATE_LOADING is a valid state.
    return state >= 1 && state < kStateCount ? kStateNames[state] : nullptr;
}

const char *EventName(int evt) {
    return find(kEvents, evt);
}

const char *WindowMessageName(int message) {
    return find(kMessages, message);
}

const char *UiccStatusText(int code) {
    // The count comes from std::size, so adding a text to the table widens the accepted range
    // automatically. For example, code 17 or code -1 both yield "Unknown".
    return code >= 0 && code < static_cast<int>(std::size(kUiccTexts)) ? kUiccTexts[code]
                                                                       : kUiccTexts[0];
}

bool IsTimeoutEvent(int evt) {
    // This relies on the timeout events forming one unbroken block from 200 to 207, matching the
    // timer slots 0 to 7. So 204 is a timeout event, while 112 and 208 are not.
    return evt >= EVT_MODEM_FIND_TOUT && evt <= EVT_BIP_TOUT;
}

} // namespace cm
