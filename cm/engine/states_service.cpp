// Sleep, airplane, out-of-service and USIM provisioning states.
//
// Sleep: after three minutes without a usable network the radio goes off for a minute, then
// comes back and the bring-up starts over. Airplane mode: detached until it is switched off.
// Out of service: a service loss, answered at once by a new network scan. Provisioning: a card
// not provisioned yet gets its subscription over the air through the carrier's provisioning
// APN, then the modem's own APN table is restored and the modem reset.
#include "engine.h"

#include "apn_table.h"
#include "cm_log.h"
#include "ui_flags.h"

#include <cstring>
#include <memory>

namespace cm {

namespace {

constexpr int kRadioOffMs = 60000;
constexpr int kOnlinePauseMs = 300;
constexpr int kProvisioningScanMs = 30000;
constexpr int kProvisioningMs = 180000;
constexpr int kApnWrittenPauseMs = 100;
constexpr int kResetPauseMs = 2000;
constexpr const char *kProvisioningEntryName = "ota";

// UICC status codes of the provisioning.
enum : int32_t {
    UICC_BIP_REQUIRED = 13,
    UICC_BIP_PROGRESS = 14,
    UICC_BIP_SUCCESS = 15,
    UICC_BIP_FAIL = 16,
};

// The provisioning start request: a 32-bit length of 4, then four zero bytes (and one more).
constexpr uint8_t kProvisioningStart[9] = {4, 0, 0, 0, 0, 0, 0, 0, 0};

// Events a service loss may find queued behind it; they are dropped without a word.
bool dropped_while_out_of_service(int evt) {
    switch (evt) {
    case 1:
    case 3:
    case 4:
    case 9:
    case 10:
    case 11:
    case 15:
    case 16:
    case 18:
    case 100:
    case 101:
    case 102:
    case 109:
    case 110:
    case 200:
    case 202:
    case 203:
        return true;
    default:
        return (evt >= 20 && evt <= 27) || (evt >= 104 && evt <= 107);
    }
}

} // namespace

const char *const kCarrierProvisioningApn = "ota.lte.velmora.net";

// ---- Out of service ------------------------------------------------------------------------

int CLteCmMgr::STATE_OUT_OF_SERVICE_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter(false);
        // The sleep timer armed by the state that lost the service keeps running.
        return STATE_NETWORK_SCAN;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg);
    case EVT_SCAN_TOUT:
        Log(LOG_CM, "STATE_NETWORK_SCAN, EVT_SCAN_TOUT, Device Index=%d\n", msg.device_idx);
        return STATE_NETWORK_NOTFOUND;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ForcedDisconnect();
        return STATE_AIRPLANE;
    default:
        if (dropped_while_out_of_service(msg.evt))
            return STATE_OUT_OF_SERVICE;
        break;
    }
    return Unlisted(msg);
}

// ---- Sleep -------------------------------------------------------------------------------

// Brings the radio back; the wake-up timer asks again while no answer comes, so that a lost
// online request or response cannot leave the modem off for good.
void CLteCmMgr::WakeRadio() {
    Pause(kOnlinePauseMs);
    if (ISdk *sdk = m_pSdk)
        sdk->OnlineRequest(m_CurDeviceIndex);
    ArmTimer(TIMER_WAKEUP, kRadioOffMs);
}

int CLteCmMgr::STATE_SLEEP_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        KillTimers();
        ArmTimer(TIMER_WAKEUP, kRadioOffMs);
        if (ISdk *sdk = m_pSdk)
            sdk->OfflineRequest(m_CurDeviceIndex);
        return STATE_SLEEP;
    case EVT_MODEM_REMOVE:
        return ModemRemovedStoppingTimers(msg);
    case EVT_MODEM_ONLINE_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_SLEEP, EVT_MODEM_ONLINE_SUCCESS, Device Index=%d\n", msg.device_idx);
        ArmTimer(TIMER_WAKEUP, 0);
        return STATE_UICC_CHECK;
    case EVT_MODEM_OFFLINE_SUCCESS:
        Log(LOG_CM, "STATE_SLEEP, EVT_MODEM_OFFLINE_SUCCESS, Device Index=%d\n", msg.device_idx);
        return STATE_SLEEP;
    case EVT_WAKEUP_TOUT:
        g_bConnecting = false;
        g_bDisconnecting = false;
        Log(LOG_CM, "STATE_SLEEP, EVT_WAKEUP_TOUT, Device Index=%d\n", msg.device_idx);
        WakeRadio();
        return STATE_SLEEP;
    case EVT_SLEEP_WAKEUP_REQ:
        Log(LOG_CM, "STATE_SLEEP, EVT_SLEEP_WAKEUP_REQ, Device Index=%d\n", msg.device_idx);
        WakeRadio();
        return STATE_SLEEP;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    case EVT_AIRPLAIN_ON_REQ:
        ArmTimer(TIMER_WAKEUP, 0); // the radio stays off until airplane mode ends
        ForcedDisconnect();
        return STATE_AIRPLANE;
    default:
        break;
    }
    return Unlisted(msg);
}

// ---- Airplane mode -----------------------------------------------------------------------

int CLteCmMgr::STATE_AIRPLANE_Process(const CmMsg &msg) {
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        return STATE_AIRPLANE;
    case EVT_MODEM_REMOVE:
        return ModemRemovedStoppingTimers(msg);
    case EVT_AIRPLAIN_OFF_REQ:
        Log(LOG_CM, "STATE_AIRPLANE, EVT_AIRPLAIN_OFF_REQ, Device Index=%d\n", msg.device_idx);
        WakeRadio();
        return STATE_AIRPLANE;
    case EVT_WAKEUP_TOUT:
        // No answer to the online request of airplane mode's end: ask again.
        if (m_bAirplane)
            return STATE_AIRPLANE;
        Log(LOG_CM, "STATE_AIRPLANE, EVT_WAKEUP_TOUT, Device Index=%d\n", msg.device_idx);
        WakeRadio();
        return STATE_AIRPLANE;
    case EVT_MODEM_ONLINE_SUCCESS:
        if (!ForCurrentDevice(msg) || m_bAirplane)
            break;
        Log(LOG_CM, "STATE_AIRPLANE, EVT_MODEM_ONLINE_SUCCESS, Device Index=%d\n", msg.device_idx);
        ArmTimer(TIMER_WAKEUP, 0);
        return STATE_UICC_CHECK;
    case EVT_MODEM_OFFLINE_SUCCESS:
        Log(LOG_CM, "STATE_AIRPLANE, EVT_MODEM_OFFLINE_SUCCESS, Device Index=%d\n", msg.device_idx);
        return STATE_AIRPLANE;
    case EVT_CONN_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        // An attach that was on its way when airplane mode began: undone at once.
        Log(LOG_CM, "STATE_AIRPLANE, EVT_CONN_SUCCESS, Device Index=%d\n", msg.device_idx);
        KillTimers();
        ForcedDisconnect();
        return STATE_AIRPLANE;
    case EVT_DISCONN_SUCCESS:
        Log(LOG_CM, "STATE_AIRPLANE, EVT_DISCONN_SUCCESS, Device Index=%d\n", msg.device_idx);
        return STATE_AIRPLANE;
    case EVT_UICC_DEACTIVE:
        return STATE_ERROR;
    default:
        break;
    }
    return Unlisted(msg);
}

// ---- USIM provisioning -------------------------------------------------------------------

void CLteCmMgr::NotifyState() {
    if (m_pNotify != nullptr) {
        const int32_t state = m_state;
        m_pNotify(this, 0, m_CurDeviceIndex, &state, sizeof state);
    }
}

void CLteCmMgr::ProvisioningFailed() {
    m_UiccStatus = UICC_BIP_FAIL;
    if (front_ != nullptr)
        front_->send(UWM_OTA_FAIL, 0, 0);
}

// The modem's APN table while provisioning: entry 0 names the provisioning APN, the other
// seven are empty.
void CLteCmMgr::WriteProvisioningApnTable() {
    EngineApnEntry table[kApnEntries];
    std::memset(table, 0, sizeof table);
    table[0].enabled = 1;
    std::snprintf(table[0].text1, sizeof table[0].text1, "%s", kProvisioningEntryName);
    std::snprintf(table[0].ni, sizeof table[0].ni, "%s", kCarrierProvisioningApn);
    auto record = std::make_unique<uint8_t[]>(kApnTableRecordSize);
    BuildApnTableRecord(table, *reinterpret_cast<uint8_t(*)[kApnTableRecordSize]>(record.get()));
    if (ISdk *sdk = m_pSdk)
        sdk->SetProtocolInfoRequest(m_CurDeviceIndex, record.get());
}

void CLteCmMgr::StartProvisioning() {
    WriteProvisioningApnTable();
    Pause(kApnWrittenPauseMs);
    m_UiccStatus = UICC_BIP_PROGRESS;
    NotifyState();
    m_SignalA = 0;
    m_SignalB = 0;
    m_SignalC = 0;
    NotifyState();
    ArmTimer(TIMER_SCAN, kProvisioningScanMs);
    ArmTimer(TIMER_BIP, kProvisioningMs);
    NetworkScanRequest();
}

void CLteCmMgr::ProvisioningAttach() {
    ATTACH_REQ_INFO req;
    std::memset(&req, 0, sizeof req);
    std::snprintf(req.apn, sizeof req.apn, "%s", kCarrierProvisioningApn);
    ISdk *sdk = m_pSdk;
    if (sdk == nullptr || sdk->AttachRequest(m_CurDeviceIndex, &req) != 0) {
        Log(LOG_CM, "STATE_BIP_OPEN, Attach Request Fail\n");
        ProvisioningFailed();
        return;
    }
    Log(LOG_CM, "STATE_BIP_OPEN, Attach Request Success\n");
}

void CLteCmMgr::ProvisioningDone(int dev) {
    WriteApnTableToModem();
    Pause(kApnWrittenPauseMs);
    ArmTimer(TIMER_BIP, 0);
    ISdk *sdk = m_pSdk;
    if (sdk != nullptr)
        sdk->PLMNSearchStopRequest(m_CurDeviceIndex);
    m_UiccStatus = UICC_BIP_SUCCESS;
    Log(LOG_CM, "UICC_BIP_OPENING_SUCCESS, Device Index=%d\n", dev);
    Log(LOG_CM, "LteModemReset() start, Device Index=%d\n", dev);
    Pause(kResetPauseMs);
    // The modem restarts: its removal and return bring it up with the provisioned card.
    if (sdk != nullptr)
        sdk->DeviceReset(m_CurDeviceIndex);
}

int CLteCmMgr::STATE_BIP_OPEN_Process(const CmMsg &msg) {
    ISdk *sdk = m_pSdk;
    switch (msg.evt) {
    case EVT_STATE_ENTER:
        OnEnter();
        SendEvent(EVT_BIP_RETRY, 0);
        return STATE_BIP_OPEN;
    case EVT_MODEM_REMOVE:
        return ModemRemoved(msg, RemovalLine::none_when_current);
    case EVT_MODEM_ONLINE_SUCCESS:
        if (!ForCurrentDevice(msg))
            break;
        Log(LOG_CM, "STATE_MODEM_INIT, EVT_MODEM_ONLINE_SUCCESS, Device Index=%d\n",
            msg.device_idx);
        return STATE_UICC_CHECK;
    case EVT_UICC_DEACTIVE:
        // The card restarts while it takes its subscription: the time-outs start again.
        ArmTimer(TIMER_SCAN, kProvisioningScanMs);
        ArmTimer(TIMER_BIP, kProvisioningMs);
        Log(LOG_CM, "STATE_BIP_OPEN, EVT_UICC_DEACTIVE, Device Index=%d\n", msg.device_idx);
        return STATE_BIP_OPEN;
    case EVT_BIP_RETRY:
        if (m_UiccStatus == UICC_BIP_REQUIRED || m_UiccStatus == UICC_BIP_FAIL)
            StartProvisioning();
        return STATE_BIP_OPEN;
    case EVT_SCAN_SUCCESS:
        ArmTimer(TIMER_SCAN, 0);
        if (!ForCurrentDevice(msg))
            return STATE_BIP_OPEN;
        Log(LOG_CM, "STATE_BIP_OPEN, EVT_SCAN_SUCCESS, Device Index=%d\n", msg.device_idx);
        ProvisioningAttach();
        return STATE_BIP_OPEN;
    case EVT_ATTACH_SUCCESS:
        Log(LOG_CM, "STATE_BIP_OPEN, EVT_ATTACH_SUCCESS, Device Index=%d\n", msg.device_idx);
        if (sdk != nullptr)
            sdk->VendorSpecificHCI(m_CurDeviceIndex, kProvisioningStart);
        return STATE_BIP_OPEN;
    case EVT_USER_REG_SUCCESS:
        ProvisioningDone(msg.device_idx);
        return STATE_BIP_OPEN;

    // Failures: each ends with the failure report; the state stays until the modem is reset
    // (the user's retry) or removed.
    case EVT_SCAN_FAIL:
        if (!ForCurrentDevice(msg))
            break;
        if (sdk != nullptr)
            sdk->PLMNSearchStopRequest(m_CurDeviceIndex);
        Log(LOG_CM, "STATE_BIP_OPEN, EVT_SCAN_FAIL, Device Index=%d\n", msg.device_idx);
        ArmTimer(TIMER_SCAN, 0);
        ArmTimer(TIMER_BIP, 0);
        ProvisioningFailed();
        return STATE_BIP_OPEN;
    case EVT_SCAN_TOUT:
        ArmTimer(TIMER_SCAN, 0);
        ArmTimer(TIMER_BIP, 0);
        if (sdk != nullptr)
            sdk->PLMNSearchStopRequest(m_CurDeviceIndex);
        Log(LOG_CM, "STATE_BIP_OPEN, EVT_SCAN_TOUT, Device Index=%d\n", msg.device_idx);
        ProvisioningFailed();
        return STATE_BIP_OPEN;
    case EVT_CONN_FAIL:
        ArmTimer(TIMER_BIP, 0);
        ForcedDisconnect();
        if (ForCurrentDevice(msg)) {
            Log(LOG_CM, "STATE_BIP_OPEN, EVT_CONN_FAIL, Device Index=%d\n", msg.device_idx);
            ProvisioningFailed();
        }
        return STATE_BIP_OPEN;
    case EVT_USER_REG_FAIL:
        ArmTimer(TIMER_BIP, 0);
        if (sdk != nullptr)
            sdk->PLMNSearchStopRequest(m_CurDeviceIndex);
        Log(LOG_CM, "EVT_BIPOPENING_FAIL, Device Index=%d\n", msg.device_idx);
        ProvisioningFailed();
        return STATE_BIP_OPEN;
    case EVT_BIP_TOUT:
        ArmTimer(TIMER_BIP, 0);
        ForcedDisconnect();
        if (m_UiccStatus == UICC_BIP_PROGRESS) {
            Log(LOG_CM, "EVT_BIP_TOUT, Device Index=%d\n", msg.device_idx);
            ProvisioningFailed();
        }
        return STATE_BIP_OPEN;
    default:
        break;
    }
    return Unlisted(msg);
}

} // namespace cm
