// Device bring-up states: from no modem to a USIM ready to scan, and the error state.
#include "engine.h"

#include "cm_log.h"

#include <cstring>

namespace cm {

namespace {

// TIMER_MODEM_FIND gives STATE_MODEM_SEARCH 10 s to see a modem. The 5 s period spaces the retries
// of STATE_MODEM_NOTFOUND and STATE_INVALID_UICC. A failed card check waits 2 s before
// STATE_ERROR, and the front end's init timer runs 30 s.
constexpr int kModemSearchMs = 10000;
constexpr int kModemRetryMs = 5000;
constexpr int kUiccFailureMs = 2000;
constexpr int kModemInitMs = 30000;
// The sleep timer, 3 minutes, is armed when bring-up hands over to the network scan. Its expiry is
// what the scan states turn into STATE_SLEEP.
constexpr int kSleepTimerMs = 180000;
// How long the PIN check waits for the IMSI it asked for (a card that cannot give it, such
// as a permanently blocked one, never answers).
constexpr int kImsiWaitMs = 5000;
// ImsiDecision compares the first five IMSI characters with this. The sixth character is then
// compared with kProvisioningDigit.
constexpr const char *kHomeNetwork = "00101";
constexpr char kProvisioningDigit = '9';
// ImsiDecision searches for this as a substring of the APN the modem reported.
constexpr const char *kProvisioningApn = "ota";

// Requests that the bring-up states absorb without a change. STATE_UICC_CHECK and STATE_PIN_CHECK
// list these events themselves, because they act on airplane-on.
bool is_request_left_alone(int evt) {
    return evt == EVT_AIRPLAIN_ON_REQ || evt == EVT_AIRPLAIN_OFF_REQ || evt == EVT_SLEEP_WAKEUP_REQ;
}

} // namespace

// ---- Procedures ----------------------------------------------------------------------------

int CLteCmMgr::ModemInsertion(const CmMsg &msg) {
    // The callers run this only when no device is current (m_CurDeviceIndex <= 0). A second modem
    // inserted while one is current is therefore not adopted.
    Log(LOG_CM, "%s, EVT_MODEM_INSERT, Device Index=%d\n", StateName(m_state), msg.device_idx);
    // Timers are killed first, so the find or retry timer of the search states cannot fire once
    // init has begun.
    KillTimers();
    m_CurDeviceIndex = msg.device_idx;
    // The pauses space out the device-info read and the PS init request on the engine thread; the
    // answer to PS init arrives as EVT_MODEM_INIT_SUCCESS.
    Pause(100);
    GetLteDeviceInfo(msg.device_idx);
    Pause(200);
    if (ISdk *sdk = m_pSdk)
        sdk->PSInitRequest(msg.device_idx);
    return STATE_MODEM_INIT;
}

// Stops the init timer that the front end set on entry to STATE_MODEM_INIT. It is called on the
// exits to STATE_AIRPLANE, STATE_UICC_CHECK and STATE_ERROR.
void CLteCmMgr::LeaveModemInit() {
    Log(LOG_CM, "STATE_MODEM_INIT Kill Modem Init Timer\n");
    if (front_ != nullptr)
        front_->kill_timer(kModemInitTimerId);
}

int CLteCmMgr::PinCheckResult(const CmMsg &msg) {
    static constexpr const char *kPrefix = "STATE_PIN_CHECK, EVT_PIN_CHECK_SUCCESS";
    const int dev = msg.device_idx;
    int next = STATE_PIN_CHECK;
    // A zero-length event comes from a PIN status whose data[1] is 0. It is treated as a card with
    // no PIN: m_UiccStatus becomes 4 and no PIN is required.
    const bool has_state = msg.len > 0;
    if (!has_state) {
        Log(LOG_CM, "%s:No PIN, Device Index=%d\n", kPrefix, dev);
        m_UiccStatus = 4;
        m_bPinRequired = false;
    } else {
        const uint8_t state = msg.data[0];
        switch (state) {
        case LAPI_PIN_STATE_NOT_INITIALIZED:
            Log(LOG_CM, "%s:PIN NOT INITIALIZED, Device Index=%d\n", kPrefix, dev);
            m_bPinRequired = false;
            // A PIN that is not initialized leads to STATE_ERROR and leaves m_UiccStatus
            // unchanged.
            next = STATE_ERROR;
            break;
        case LAPI_PIN_STATE_ENABLED_NOT_VERIFIED:
            Log(LOG_CM, "%s:PIN ENABLED NOT VERIFIED, Device Index=%d\n", kPrefix, dev);
            m_UiccStatus = 6;
            m_bPinRequired = true;
            break;
        case LAPI_PIN_STATE_ENABLED_VERIFIED:
        case LAPI_PIN_STATE_DISABLED:
            Log(LOG_CM, "%s:PIN_ENABLED_VERIFIED or PIN_DISABLED, Device Index=%d\n", kPrefix, dev);
            // A disabled PIN gives status 8, and an enabled, verified one gives 7.
            m_UiccStatus = state == LAPI_PIN_STATE_DISABLED ? 8 : 7;
            m_bPinRequired = false;
            break;
        case LAPI_PIN_STATE_BLOCKED:
            Log(LOG_CM, "%s: PIN BLOCKED, Device Index=%d\n", kPrefix, dev);
            m_UiccStatus = 9;
            m_bPinRequired = true;
            break;
        case LAPI_PIN_STATE_PERM_BLOCKED:
            Log(LOG_CM, "%s: PIN PERMANENTLY BLOCKED, Device Index=%d\n", kPrefix, dev);
            m_UiccStatus = 10;
            m_bPinRequired = false;
            break;
        // An unknown state byte changes nothing. m_bPinRequired keeps its earlier value, and that
        // value decides the branch below.
        default:
            break;
        }
        // The retry counts are logged only for state values not above LAPI_PIN_STATE_PERM_BLOCKED.
        if (state <= LAPI_PIN_STATE_PERM_BLOCKED)
            LogCont("Retries left of PIN=%d , Retries left of PUK=%d\n", msg.data[1], msg.data[2]);
    }
    // m_pNotify gets code 2 with the three state bytes, or with a null pointer and length 0 when
    // the event carried none.
    if (m_pNotify != nullptr)
        m_pNotify(this, 2, dev, has_state ? msg.data : nullptr, has_state ? 3 : 0);
    // When no PIN is needed and the state is not STATE_ERROR, the IMSI is requested and
    // TIMER_RETRY armed for 5 s. EVT_IMSI_READ stops the wait, and EVT_RETRY_TOUT sends
    // STATE_PIN_CHECK to STATE_ERROR. In every other case, including a PIN that is not
    // initialized, the front end gets UWM_PIN_REQUIRED.
    if (!m_bPinRequired && next != STATE_ERROR) {
        if (ISdk *sdk = m_pSdk)
            sdk->MobileIDReadRequest(m_CurDeviceIndex);
        ArmTimer(TIMER_RETRY, kImsiWaitMs);
    } else if (front_ != nullptr) {
        front_->send(UWM_PIN_REQUIRED, 0, 0);
    }
    return next;
}

int CLteCmMgr::ImsiDecision(const CmMsg &msg) {
    ArmTimer(TIMER_RETRY, 0); // the IMSI came
    char imsi[sizeof m_Imsi];
    char modem_apn[sizeof m_ModemApn];
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        // Both strings are copied under the lock, and their last bytes are then forced to zero.
        // The string calls below therefore stop inside the local buffers even if a copy filled its
        // whole buffer.
        std::memcpy(imsi, m_Imsi, sizeof imsi);
        std::memcpy(modem_apn, m_ModemApn, sizeof modem_apn);
    }
    imsi[sizeof imsi - 1] = '\0';
    modem_apn[sizeof modem_apn - 1] = '\0';
    Log(LOG_CM, "STATE_UICC_CHECK, EVT_IMSI_READ, Device Index=%d, IMSI[%s]\n", msg.device_idx,
        imsi);
    // Only an IMSI beginning "00101" passes; any other sets m_UiccStatus to 2 and goes to
    // STATE_INVALID_UICC. "001019…" goes to STATE_BIP_OPEN with status 13, and "001010…" goes on
    // to the APN check.
    if (std::strncmp(imsi, kHomeNetwork, 5) != 0) {
        m_UiccStatus = 2;
        return STATE_INVALID_UICC;
    }
    if (imsi[5] == kProvisioningDigit) {
        m_UiccStatus = 13;
        return STATE_BIP_OPEN;
    }
    // When the modem's APN contains "ota", OnApnTable has kept the saved profile. That table is
    // written to the modem here, followed by a 100 ms pause.
    if (std::strstr(modem_apn, kProvisioningApn) != nullptr) {
        WriteApnTableToModem();
        Pause(100);
    }
    // The sleep timer is armed before the scan starts. STATE_NETWORK_SCAN and
    // STATE_NETWORK_NOTFOUND turn its expiry into STATE_SLEEP.
    ArmTimer(TIMER_SLEEP, kSleepTimerMs);
    return STATE_NETWORK_SCAN;
}

// An established connection reported while the engine was elsewhere: the adapter is
// configured in STATE_IP_ALLOC on that report, so it is handed on to that state.
int CLteCmMgr::ToIpAllocWithConnection(const CmMsg &msg) {
    // Timers of the state being left are killed before the success is posted again, so none of
    // them can fire in STATE_IP_ALLOC.
    KillTimers();
    SendEvent(EVT_CONN_SUCCESS, msg.device_idx);
    return STATE_IP_ALLOC;
}

// ---- States --------------------------------------------------------------------------------

int CLteCmMgr::STATE_MODEM_SEARCH_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        // The find timer starts on every entry, including each return from STATE_MODEM_NOTFOUND,
        // which gives a cycle of 10 s searching and 5 s waiting.
        ArmTimer(TIMER_MODEM_FIND, kModemSearchMs);
        return STATE_MODEM_SEARCH;
    case EVT_MODEM_INSERT:
        if (m_CurDeviceIndex <= 0)
            return ModemInsertion(msg);
        return STATE_MODEM_SEARCH;
    case EVT_MODEM_FIND_TOUT:
        // A timeout with a device already current is not handled here and goes to Unlisted.
        if (m_CurDeviceIndex > 0)
            break;
        Log(LOG_CM, "STATE_MODEM_SEARCH, EVT_MODEM_FIND_TOUT\n");
        return STATE_MODEM_NOTFOUND;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_MODEM_SEARCH;
        break;
    }
    // Events not matched above, including those that a case passes on with break, are handled by
    // Unlisted.
    return Unlisted(msg);
}

int CLteCmMgr::STATE_MODEM_NOTFOUND_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        // After 5 s the engine goes back to STATE_MODEM_SEARCH, which arms its find timer again. A
        // modem inserted during the wait goes straight to init.
        ArmTimer(TIMER_RETRY, kModemRetryMs);
        return STATE_MODEM_NOTFOUND;
    case EVT_MODEM_INSERT:
        if (m_CurDeviceIndex <= 0)
            return ModemInsertion(msg);
        // An insertion while a device is current goes to Unlisted here, whereas STATE_MODEM_SEARCH
        // absorbs it.
        break;
    case EVT_RETRY_TOUT:
        return STATE_MODEM_SEARCH;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_MODEM_NOTFOUND;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_MODEM_INIT_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        Log(LOG_CM, "STATE_MODEM_INIT Start Modem Init Timer : Elapse=%d\n", kModemInitMs);
        // This timer is set through the front end under kModemInitTimerId, and LeaveModemInit
        // stops it the same way.
        if (front_ != nullptr)
            front_->set_timer(kModemInitTimerId, kModemInitMs);
        return STATE_MODEM_INIT;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg);
    case EVT_MODEM_INIT_SUCCESS:
        // Init goes in two steps: init success sends the online request, and online success
        // finishes. The airplane flag is checked only at the first step, where it ends init in
        // STATE_AIRPLANE.
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_MODEM_INIT, EVT_MODEM_INIT_SUCCESS, Device Index=%d\n", msg.device_idx);
        if (m_bAirplane) {
            LeaveModemInit();
            return STATE_AIRPLANE;
        }
        Pause(300);
        if (ISdk *sdk = m_pSdk)
            sdk->OnlineRequest(m_CurDeviceIndex);
        return STATE_MODEM_INIT;
    case EVT_MODEM_ONLINE_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_MODEM_INIT, EVT_MODEM_ONLINE_SUCCESS, Device Index=%d\n",
            msg.device_idx);
        Log(LOG_CM, "STATE_MODEM_INIT, DetachRequest, Device Index=%d\n", msg.device_idx);
        // The forced disconnect is issued once the modem is online, before the card check begins;
        // the log names it a detach request.
        ForcedDisconnect();
        LeaveModemInit();
        return STATE_UICC_CHECK;
    case EVT_UICC_DEACTIVE:
        LeaveModemInit();
        return STATE_ERROR;
    case EVT_UICC_TYPE9_RSP:
        // Type-9 UICC answers are absorbed during init.
        return STATE_MODEM_INIT;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_MODEM_INIT;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_MODEM_INIT_FAIL_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_UICC_CHECK_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        // The card status request goes out on entry. OnUiccResponse turns its answer into
        // EVT_UICC_CHECK_SUCCESS for a card byte of 1 or 2, and into EVT_UICC_CHECK_FAIL for any
        // other.
        if (ISdk *sdk = m_pSdk)
            sdk->UICCStatusRequest(m_CurDeviceIndex);
        return STATE_UICC_CHECK;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg, RemovalLine::none_when_current);
    case EVT_UICC_CHECK_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_UICC_CHECK, EVT_UICC_CHECK_SUCCESS, Device Index=%d\n", msg.device_idx);
        // A passed check sets m_UiccStatus to 1, and a failed one sets it to 3.
        m_UiccStatus = 1;
        return STATE_PIN_CHECK;
    case EVT_UICC_CHECK_FAIL:
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_UICC_CHECK, EVT_UICC_CHECK_FAIL, Device Index=%d\n", msg.device_idx);
        m_UiccStatus = 3;
        return STATE_UICC_CHECK_FAIL;
    case EVT_ATTACH_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        // An attach reported during the card check skips ahead to STATE_IP_ALLOC. In airplane mode
        // it is undone by a forced disconnect instead.
        if (m_bAirplane) {
            ForcedDisconnect();
            return STATE_AIRPLANE;
        }
        KillTimers();
        return STATE_IP_ALLOC;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    case EVT_AIRPLAIN_OFF_REQ:
    case EVT_SLEEP_WAKEUP_REQ:
        return STATE_UICC_CHECK;
    default:
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_UICC_CHECK_FAIL_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        // A failed card check waits 2 s and then goes to STATE_ERROR; a deactivation goes there at
        // once.
        ArmTimer(TIMER_RETRY, kUiccFailureMs);
        return STATE_UICC_CHECK_FAIL;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg, RemovalLine::none_when_current);
    case EVT_RETRY_TOUT:
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_UICC_CHECK_FAIL;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_INVALID_UICC_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        // The retry timer is armed here, but this state lists no EVT_RETRY_TOUT case, so its
        // expiry goes to Unlisted.
        ArmTimer(TIMER_RETRY, kModemRetryMs);
        return STATE_INVALID_UICC;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg, RemovalLine::as_error_state);
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_INVALID_UICC;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_PIN_CHECK_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        // The PIN status request goes out on entry. Its answer comes back as
        // EVT_PIN_CHECK_SUCCESS, carrying the state bytes, or as EVT_PIN_CHECK_FAIL.
        if (ISdk *sdk = m_pSdk)
            sdk->UICCPinStatusRequest(m_CurDeviceIndex);
        return STATE_PIN_CHECK;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg, RemovalLine::none_when_current);
    // A repeated init success sends the engine back to STATE_MODEM_INIT.
    case EVT_MODEM_INIT_SUCCESS:
        return STATE_MODEM_INIT;
    case EVT_PIN_CHECK_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        return PinCheckResult(msg);
    case EVT_IMSI_READ:
        if (!ForCurrentDevice(msg))
            break;
        return ImsiDecision(msg);
    case EVT_PIN_CHECK_FAIL:
        if (!ForCurrentDevice(msg))
            break;
        // A PIN failure keeps the state, and nothing further is requested.
        return STATE_PIN_CHECK;
    case EVT_CONN_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        if (m_bAirplane) {
            ForcedDisconnect();
            return STATE_AIRPLANE;
        }
        return ToIpAllocWithConnection(msg);
    case EVT_RETRY_TOUT:
        // The IMSI asked for did not come: the card cannot be used.
        Log(LOG_CM, "STATE_PIN_CHECK, EVT_RETRY_TOUT, no IMSI, Goto STATE_ERROR, Device Index=%d\n",
            m_CurDeviceIndex.load());
        return STATE_ERROR;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    case EVT_MOBILE_ID2_READ:
    // Identifier 103 is written as a bare number and, like the others here, leaves the state
    // unchanged.
    case 103:
    case EVT_AIRPLAIN_OFF_REQ:
    case EVT_SLEEP_WAKEUP_REQ:
        return STATE_PIN_CHECK;
    default:
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_PIN_CHECK_FAIL_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_ERROR_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        // This is the only state shown that passes false to OnEnter, and it arms no timer of its
        // own.
        OnEnter(false);
        return STATE_ERROR;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg, RemovalLine::as_error_state);
    case EVT_MODEM_INSERT:
        // A new insertion is absorbed; removal is the event this state handles.
        return STATE_ERROR;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_ERROR;
        break;
    }
    return Unlisted(msg);
}

} // namespace cm
