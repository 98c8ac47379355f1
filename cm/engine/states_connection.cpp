// Network and connection states: scan, connect-ready, connecting, IP allocation, connected,
// disconnecting and disconnected.
#include "engine.h"

#include "cm_log.h"
#include "ui_flags.h"

#include <cstring>

namespace cm {

namespace {

// The scan may take 30 s. STATE_NETWORK_NOTFOUND and STATE_DISCONNECTED retry after 5 s, and a
// failed connect retries after 2 s. The sleep timer runs 3 minutes, as in bring-up.
constexpr int kScanTimeoutMs = 30000;
constexpr int kScanRetryMs = 5000;
constexpr int kConnectRetryMs = 2000;
constexpr int kSleepTimerMs = 180000;
// After the fourth RRC connection reject of an attempt: how long the attempt may still wait
// for the network's answer.
constexpr int kT12MinMs = 12 * 60 * 1000;

// EMM causes of a terminal the network does not accept.
constexpr int kUnregisteredCauses[] = {3, 6, 7, 8, 12, 13, 15, 129};

// Airplane-on is missing here because most connection states answer it with a forced disconnect;
// STATE_CONNECT_FAIL absorbs it.
bool is_request_left_alone(int evt) {
    return evt == EVT_AIRPLAIN_OFF_REQ || evt == EVT_SLEEP_WAKEUP_REQ;
}

} // namespace

// A linear search of the eight listed causes: cause 7 returns true, and cause 0 returns false.
bool CLteCmMgr::UnregisteredTerminal(int emm_cause) const {
    for (const int c : kUnregisteredCauses)
        if (c == emm_cause)
            return true;
    return false;
}

int CLteCmMgr::STATE_NETWORK_SCAN_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        // The scan timer is armed before the request, so a scan that never answers ends in
        // STATE_NETWORK_NOTFOUND through EVT_SCAN_TOUT.
        ArmTimer(TIMER_SCAN, kScanTimeoutMs);
        NetworkScanRequest();
        return STATE_NETWORK_SCAN;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg);
    case EVT_SCAN_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_NETWORK_SCAN, EVT_SCAN_SUCCESS, Device Index=%d\n", msg.device_idx);
        DmLogReadReq(m_CurDeviceIndex);
        return STATE_CONNECT_READY;
    case EVT_SCAN_FAIL:
        if (!ForCurrentDevice(msg))
            break;
        // The search is stopped and the scan timer cleared before the move to
        // STATE_NETWORK_NOTFOUND, which arms its own retry timer.
        if (ISdk *sdk = m_pSdk)
            sdk->PLMNSearchStopRequest(m_CurDeviceIndex);
        Log(LOG_CM, "STATE_NETWORK_SCAN, EVT_SCAN_FAIL, Device Index=%d\n", msg.device_idx);
        ArmTimer(TIMER_SCAN, 0);
        return STATE_NETWORK_NOTFOUND;
    case EVT_CONN_SUCCESS:
        Log(LOG_CM, "STATE_NETWORK_SCAN, EVT_CONN_SUCCESS, Device Index=%d\n", msg.device_idx);
        // The log comes before the device check. A success for another device keeps the scan state
        // rather than going to Unlisted.
        if (!ForCurrentDevice(msg))
            return STATE_NETWORK_SCAN;
        if (m_bAirplane) {
            ForcedDisconnect();
            return STATE_AIRPLANE;
        }
        return ToIpAllocWithConnection(msg);
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    case EVT_SCAN_TOUT:
        Log(LOG_CM, "STATE_NETWORK_SCAN, EVT_SCAN_TOUT, Device Index=%d\n", msg.device_idx);
        return STATE_NETWORK_NOTFOUND;
    case EVT_SEEP_TOUT:
        // The sleep timer, armed on the way into scanning, has expired. The scan timer is stopped
        // so it cannot fire in STATE_SLEEP.
        ArmTimer(TIMER_SCAN, 0);
        Log(LOG_CM, "STATE_NETWORK_SCAN, EVT_SEEP_TOUT, Device Index=%d\n", msg.device_idx);
        return STATE_SLEEP;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_NETWORK_SCAN;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_NETWORK_NOTFOUND_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        // This state does not call OnEnter. It logs and reports itself to m_pNotify with code 0,
        // passing its state number as a 32-bit value.
        Log(LOG_CM, "%s Enter\n", StateName(STATE_NETWORK_NOTFOUND));
        ArmTimer(TIMER_RETRY, kScanRetryMs);
        if (m_pNotify != nullptr) {
            const int32_t state = STATE_NETWORK_NOTFOUND;
            m_pNotify(this, 0, m_CurDeviceIndex, &state, sizeof state);
        }
        return STATE_NETWORK_NOTFOUND;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg);
    case EVT_RETRY_TOUT:
        // Returning to STATE_NETWORK_SCAN arms the scan timer and sends a new request. Scan and
        // wait repeat in turn until a scan succeeds or the sleep timer expires.
        return STATE_NETWORK_SCAN;
    case EVT_SEEP_TOUT:
        ArmTimer(TIMER_RETRY, 0);
        Log(LOG_CM, "STATE_NETWORK_NOTFOUND, EVT_SEEP_TOUT, Device Index=%d\n", msg.device_idx);
        return STATE_SLEEP;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_NETWORK_NOTFOUND;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_CONNECT_READY_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter(); // the notification runs the auto-connect rule
        return STATE_CONNECT_READY;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg, RemovalLine::none_when_current);
    case EVT_CONN_REQ:
        // While the last detach result is 2, connect requests are ignored; only a successful
        // attach answer clears it.
        if (m_LastDetachResult == 2) {
            Log(LOG_CM,
                "STATE_CONNECT_READY,m_LastDetachResult=2, EVT_CONN_REQ ignore, Device Index=%d\n",
                msg.device_idx);
            return STATE_CONNECT_READY;
        }
        Log(LOG_CM, "STATE_CONNECT_READY, EVT_CONN_REQ, Device Index=%d\n", msg.device_idx);
        // The attempt ends with the attach answer. EVT_ATTACH_SUCCESS leads to STATE_IP_ALLOC, and
        // EVT_CONN_FAIL leads to STATE_CONNECT_FAIL.
        ConnectRequest(m_CurDeviceIndex);
        return STATE_CONNECTING;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_CONNECT_READY;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_CONNECTING_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        return STATE_CONNECTING;
    case EVT_MODEM_REMOVE:
        return ModemRemovedStoppingTimers(msg);
    case EVT_MODEM_ONLINE_SUCCESS:
        // The online and offline answers are only logged during an attempt.
        Log(LOG_CM, "EVT_MODEM_ONLINE_SUCCESS\n");
        return STATE_CONNECTING;
    case EVT_MODEM_OFFLINE_SUCCESS:
        Log(LOG_CM, "EVT_MODEM_OFFLINE_SUCCESS\n");
        return STATE_CONNECTING;
    case EVT_ATTACH_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_CONNECTING, EVT_ATTACH_SUCCESS, Device Index=%d\n", msg.device_idx);
        // After EVT_ATTACH_SUCCESS, OnAttachResponse posts EVT_CONN_SUCCESS, and STATE_IP_ALLOC
        // uses that event to configure the adapter.
        KillTimers();
        return STATE_IP_ALLOC;
    case EVT_CONN_FAIL:
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_CONNECTING, EVT_CONN_FAIL, Device Index=%d\n", msg.device_idx);
        // Killing the timers also stops the 12-minute timer. STATE_CONNECT_FAIL then judges the
        // EMM cause stored from the same attach answer.
        KillTimers();
        return STATE_CONNECT_FAIL;
    case EVT_SVC_LOSS:
        Log(LOG_CM, "STATE_CONNECTING, EVT_SVC_LOSS, Device Index=%d\n", msg.device_idx);
        ArmTimer(TIMER_SLEEP, kSleepTimerMs);
        return STATE_OUT_OF_SERVICE;
    case EVT_RRC_REJECT4:
        // The fourth reject restarts the timers: everything else is killed and only the 12-minute
        // wait runs. The attempt stays in STATE_CONNECTING until the answer or the timeout comes.
        KillTimers();
        Log(LOG_CM, "STATE_CONNECTING,EVT_RRC_REJECT4, T12MIN Timer Start\n");
        ArmTimer(TIMER_T12MIN, kT12MinMs);
        return STATE_CONNECTING;
    case EVT_T12MIN_TOUT:
        // The network never answered the attempt: it ends like one that timed out.
        Log(LOG_CM, "STATE_CONNECTING, T12MIN Timer Expire\n");
        KillTimers();
        return STATE_CONNECT_FAIL;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    case EVT_AIRPLAIN_OFF_REQ:
        Log(LOG_CM, "EVT_AIRPLAIN_OFF_REQ\n");
        return STATE_CONNECTING;
    case EVT_SLEEP_WAKEUP_REQ:
        Log(LOG_CM, "EVT_SLEEP_WAKEUP_REQ\n");
        return STATE_CONNECTING;
    case EVT_SCAN_TOUT:
        // A scan timeout during the attempt ends it like a failed connect.
        Log(LOG_CM, "EVT_SCAN_TOUT, Device Index=%d\n", msg.device_idx);
        KillTimers();
        return STATE_CONNECT_FAIL;
    default:
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_CONNECT_CANCEL_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_CONNECT_FAIL_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER: {
        OnEnter();
        // The cause comes from the last attach answer. An unregistered terminal goes straight to
        // STATE_ERROR, without the retry timer.
        const int cause = m_EmmCause;
        if (UnregisteredTerminal(cause)) {
            Log(LOG_CM,
                "STATE_CONNECT_FAIL, EMM Cause[%d] ==> 미등록 단말 ,Goto STATE_ERROR, Device "
                "Index=%d\n",
                cause, m_CurDeviceIndex.load());
            return STATE_ERROR;
        }
        // Otherwise the retry fires after 2 s and goes back to STATE_NETWORK_SCAN with the sleep
        // timer armed.
        ArmTimer(TIMER_RETRY, kConnectRetryMs);
        return STATE_CONNECT_FAIL;
    }
    case EVT_MODEM_REMOVE:
        return ModemRemovedStoppingTimers(msg);
    case EVT_CONN_SUCCESS: {
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_CONNECT_FAIL, EVT_CONN_SUCCESS, Device Index=%d\n", msg.device_idx);
        KillTimers();
        // A late success of the attempt: the adapter gets its address before the engine
        // calls the connection up.
        NicInfo nic;
        {
            // The adapter data is copied under the lock, and the SDK call is made after the lock
            // is released. This path skips STATE_IP_ALLOC.
            std::lock_guard<std::mutex> g(m_DataLock);
            nic = m_NicInfo;
        }
        if (ISdk *sdk = m_pSdk)
            sdk->ConfigureNetworkInterface(m_CurDeviceIndex, &nic, 1);
        return STATE_CONNECTED;
    }
    case EVT_RETRY_TOUT:
        ArmTimer(TIMER_SLEEP, kSleepTimerMs);
        return STATE_NETWORK_SCAN;
    // The 12-minute expiry is handled here the same way as the retry expiry.
    case EVT_T12MIN_TOUT:
        Log(LOG_CM, "STATE_CONNECT_FAIL, T12MIN Timer Expire\n");
        ArmTimer(TIMER_SLEEP, kSleepTimerMs);
        return STATE_NETWORK_SCAN;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
    case EVT_AIRPLAIN_OFF_REQ:
    case EVT_SLEEP_WAKEUP_REQ:
        // All airplane and wake-up requests are absorbed in this state, airplane-on included.
        return STATE_CONNECT_FAIL;
    default:
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_IP_ALLOC_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        return STATE_IP_ALLOC;
    case EVT_MODEM_REMOVE:
        return ModemRemovedStoppingTimers(msg);
    case EVT_CONN_SUCCESS: {
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_IP_ALLOC, EVT_CONN_SUCCESS, Device Index=%d\n", msg.device_idx);
        KillTimers();
        NicInfo nic;
        {
            // OnAttachResponse stored this data before it posted EVT_CONN_SUCCESS. The data is
            // copied out under the lock and handed to the SDK as a single interface after the lock
            // is released.
            std::lock_guard<std::mutex> g(m_DataLock);
            nic = m_NicInfo;
        }
        if (ISdk *sdk = m_pSdk)
            sdk->ConfigureNetworkInterface(m_CurDeviceIndex, &nic, 1);
        return STATE_CONNECTED;
    }
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_IP_ALLOC;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_CONNECTED_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        // GPIO 1 is set on entering STATE_CONNECTED, and STATE_DISCONNECTED sets it back to 0.
        if (ISdk *sdk = m_pSdk)
            sdk->SetGPIO(m_CurDeviceIndex, 1);
        // With a power-off pending, the data-usage thread is not started. The connection is
        // dropped at once by a forced disconnect.
        if (!m_bPowerOffPending) {
            Log(LOG_CM, "SendMessage UWM_DATA_USAGE_OVER_THREAD_START, device_idx:%d\n",
                m_CurDeviceIndex.load());
            if (front_ != nullptr)
                front_->post(UWM_DATA_USAGE_OVER_THREAD_START, 0, 0);
            return STATE_CONNECTED;
        }
        Log(LOG_CM, "STATE_CONNECTED, EVT_POWEROFF_DETACH_REQ, Device Index=%d\n",
            m_CurDeviceIndex.load());
        ForcedDisconnect();
        return STATE_DISCONNECTING;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg);
    case EVT_DISCONN_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_CONNECTED, EVT_DISCONN_SUCCESS, Device Index=%d\n", msg.device_idx);
        return STATE_DISCONNECTED;
    case EVT_SVC_LOSS:
        Log(LOG_CM, "STATE_CONNECTED, EVT_SVC_LOSS, Device Index=%d\n", msg.device_idx);
        ArmTimer(TIMER_SLEEP, kSleepTimerMs);
        // This flag is set only on a service loss that drops a connected link, not on one during
        // an attempt.
        g_bReconnectAfterSvcLoss = true;
        return STATE_OUT_OF_SERVICE;
    case EVT_DISCONN_REQ:
        Log(LOG_CM, "STATE_CONNECTED, EVT_DISCONN_REQ, Device Index=%d\n", msg.device_idx);
        // A disconnect the user asked for goes through DisconnectRequest; the other exits use
        // ForcedDisconnect.
        DisconnectRequest(m_CurDeviceIndex, 0, false);
        return STATE_DISCONNECTING;
    case EVT_POWEROFF_DETACH_REQ:
        // A power-off detach request is ignored unless a power-off is pending.
        if (!m_bPowerOffPending)
            return STATE_CONNECTED;
        Log(LOG_CM, "STATE_CONNECTED, EVT_POWEROFF_DETACH_REQ, Device Index=%d\n", msg.device_idx);
        ForcedDisconnect();
        return STATE_DISCONNECTING;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_CONNECTED;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_DISCONNECTING_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        return STATE_DISCONNECTING;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg);
    case EVT_DISCONN_SUCCESS:
        // Unlike STATE_CONNECTED, this state takes a disconnect success from any device.
        Log(LOG_CM, "STATE_DISCONNECTING, EVT_DISCONN_SUCCESS, Device Index=%d\n", msg.device_idx);
        return STATE_DISCONNECTED;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_DISCONNECTING;
        break;
    }
    return Unlisted(msg);
}

int CLteCmMgr::STATE_DISCONNECTED_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        // bDetachResult2 is checked before OnEnter. When it is set, the engine goes to STATE_ERROR
        // with no enter handling, no timer, no GPIO change and no tray message.
        if (bDetachResult2) {
            Log(LOG_CM,
                "STATE_DISCONNECTED, bDetachResult2=TRUE, nNextState = STATE_ERROR, Device "
                "Index=%d\n",
                m_CurDeviceIndex.load());
            return STATE_ERROR;
        }
        OnEnter();
        // The retry is armed only when no power-off is pending and the last detach result is not
        // 2. Otherwise the state waits for an attach or another event.
        if (!m_bPowerOffPending && m_LastDetachResult != 2)
            ArmTimer(TIMER_RETRY, kScanRetryMs);
        if (ISdk *sdk = m_pSdk)
            sdk->SetGPIO(m_CurDeviceIndex, 0);
        if (front_ != nullptr)
            front_->post(UWM_TRAY_DISCONNECTED, 0, 0);
        return STATE_DISCONNECTED;
    case EVT_MODEM_REMOVE:
        return ModemRemovedStoppingTimers(msg);
    case EVT_ATTACH_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        // An attach success while disconnected counts as the firmware's own new attach, and it
        // leads to STATE_IP_ALLOC. The EVT_CONN_SUCCESS that OnAttachResponse posts next
        // configures the adapter there.
        Log(LOG_CM, "STATE_DISCONNECTED, EVT_ATTACH_SUCCESS, Device Index=%d\n", msg.device_idx);
        LogCont("No Svc후 CM에서 Network Scan성공후에 Attach Req를 보내면,\n");
        LogCont("FW는 현재상태를보고 Attach Rsp(Success)를 응답한뒤,실제 망에 접속을 시도한다.\n");
        LogCont("     이때 망은 이미 Deregi.상태이면, FW는 Detach Rsp를 CM에 응답한뒤,\n");
        LogCont("     다시 Attach를 망에 요청하고, 성공이면 Attach Rsp(success)를 CM에 보낸것을 "
                "처리\n");
        KillTimers();
        return STATE_IP_ALLOC;
    case EVT_RETRY_TOUT:
        // The retry brings the modem online again after a 300 ms pause and arms the sleep timer.
        // It then goes back to scanning.
        Pause(300);
        if (ISdk *sdk = m_pSdk)
            sdk->OnlineRequest(m_CurDeviceIndex);
        ArmTimer(TIMER_SLEEP, kSleepTimerMs);
        return STATE_NETWORK_SCAN;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    default:
        if (is_request_left_alone(msg.evt))
            return STATE_DISCONNECTED;
        break;
    }
    return Unlisted(msg);
}

} // namespace cm
