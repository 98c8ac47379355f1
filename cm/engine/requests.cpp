// The engine's request procedures: connect and disconnect, the device-information read, the
// DM log requests, the profile and the APN table written back to the modem, and the
// operations the PIN dialogs and the firmware download use.
#include "engine.h"

#include "cm_log.h"
#include "paths.h"
#include "profiles.h"
#include "registry.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace cm {

namespace {

// DM log read records: the signal report's index, then three bytes for the modem.
constexpr DM_LOG_REQ_INFO kDmLogStart = {LAPI_DM_LOG_SIGNAL, {0, 2, 255}};
// The stop request names the same signal-report index as the start request and differs only in the
// three modem bytes.
constexpr DM_LOG_REQ_INFO kDmLogStop = {LAPI_DM_LOG_SIGNAL, {1, 0, 0}};

// The buffer size is taken from the array type, and snprintf truncates the text to N-1 characters
// and always writes the terminating NUL. For example, with N=4, "internet" is stored as "int".
template <size_t N> void copy_text(char (&to)[N], const std::string &text) {
    std::snprintf(to, N, "%s", text.c_str());
}

} // namespace

void CLteCmMgr::ConnectRequest(int dev) {
    ISdk *sdk = m_pSdk;
    // With no SDK the status is 0, so only the case whose value is 0, or the default, is taken and
    // only a log line results.
    const int status = sdk != nullptr ? sdk->GetDeviceStatus(dev) : 0;
    // The RRC reject counter is cleared on every connect request, whatever the device status turns
    // out to be.
    m_RrcRejectCount = 0;
    switch (status) {
    case DEVSTAT_IDLE:
        Log(LOG_STATUS, "[%03d] PLMN Search is not request before", dev);
        break;
    case DEVSTAT_SEARCHING:
        Log(LOG_STATUS, "[%03d] PLMN Searching now", dev);
        break;
    case DEVSTAT_NETWORK_FOUND: {
        // In self-attach mode the engine sends no attach of its own.
        if (sdk->IsSelfAttachMode(dev)) {
            Log(LOG_STATUS, "[%03d] Current attach mode is self attach", dev);
            break;
        }
        // The status is set before the request, so a second ConnectRequest arriving meanwhile
        // lands in the ATTACH_REQUESTED case and does not send a second attach.
        sdk->SetDeviceStatus(dev, DEVSTAT_ATTACH_REQUESTED);
        ATTACH_REQ_INFO attach;
        {
            std::lock_guard<std::mutex> g(m_DataLock);
            attach = m_Profile.attach;
        }
        // If the attach request fails, the status goes back to IDLE. A later ConnectRequest then
        // only logs that no search was requested, until the status is NETWORK_FOUND again.
        if (sdk->AttachRequest(dev, &attach) != LAPI_OK)
            sdk->SetDeviceStatus(dev, DEVSTAT_IDLE);
        break;
    }
    case DEVSTAT_ATTACH_REQUESTED:
        Log(LOG_STATUS, "[%03d] Connecting to Network now", dev);
        break;
    case DEVSTAT_ATTACHED:
        Log(LOG_STATUS, "[%03d] Already Attached", dev);
        break;
    default:
        Log(LOG_STATUS, "[%03d] Invalid Device Status : %d", dev, status);
        break;
    }
}

void CLteCmMgr::DisconnectRequest(int dev, uint32_t detach_value, bool forced) {
    ISdk *sdk = m_pSdk;
    if (sdk == nullptr)
        return;
    // The adapter's record is taken before the detach goes out: the modem's answer can be
    // handled on the receive thread before this thread goes on, and it empties the record,
    // which would leave the address on the link.
    NicInfo nic;
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        nic = m_NicInfo;
    }
    // A forced detach skips the status check and sends the detach in any state.
    if (forced) {
        sdk->SetDeviceStatus(dev, DEVSTAT_DETACH_REQUESTED);
        // When DetachRequest returns 0 the status becomes IDLE; otherwise it stays at
        // DETACH_REQUESTED.
        if (sdk->DetachRequest(dev, detach_value) == 0)
            sdk->SetDeviceStatus(dev, DEVSTAT_IDLE);
    } else {
        switch (sdk->GetDeviceStatus(dev)) {
        case DEVSTAT_ATTACHED:
            sdk->SetDeviceStatus(dev, DEVSTAT_DETACH_REQUESTED);
            sdk->TestAndSetOneShot(dev);
            Log(LOG_INFO, "Detach command\n");
            if (sdk->DetachRequest(dev, detach_value) == 0)
                sdk->SetDeviceStatus(dev, DEVSTAT_IDLE);
            break;
        case DEVSTAT_DETACH_REQUESTED:
            Log(LOG_STATUS, "[%03d] Detaching From Network", dev);
            break;
        default:
            Log(LOG_STATUS, "[%03d] Not connected yet", dev);
            break;
        }
    }
    // Both interface calls are made on every path, including the paths that sent no detach. The
    // first passes the saved adapter record, and the second passes a zeroed record keyed
    // NIC_KEY_RESET_ADAPTER.
    sdk->ConfigureNetworkInterface(dev, &nic, 0);
    NicInfo reset;
    std::memset(&reset, 0, sizeof reset);
    reset.default_eps_id = NIC_KEY_RESET_ADAPTER;
    sdk->ConfigureNetworkInterface(dev, &reset, 0);
}

void CLteCmMgr::NetworkScanRequest() {
    PLMN_SEARCH_WITH_BAND_REQ_INFO req;
    // The whole request is zeroed first, so every band entry and field that is not set below is 0.
    std::memset(&req, 0, sizeof req);
    req.value = 10;
    req.value2[0] = 1;
    req.value2[1] = 0;
    req.band_count = 1;
    req.bands[0].band = 5; // LTE band 5
    req.bands[0].count = 1;
    req.bands[0].values[0] = 2600; // its EARFCN
    if (ISdk *sdk = m_pSdk)
        sdk->PLMNSearchWithBandRequest(m_CurDeviceIndex, &req);
}

// ---- Profile and APN table -----------------------------------------------------------------

void CLteCmMgr::BuildProfile() {
    // The APN comes from the env_ hook when one is installed; otherwise the profiles resolve it
    // from a fresh Registry.
    const std::string apn = env_.profile_apn ? env_.profile_apn() : [] {
        const Registry reg;
        return profiles().ResolveApn(reg);
    }();
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        EngineProfile &p = m_Profile;
        // The whole profile is cleared, so entry 0 is the only enabled entry in the APN table.
        std::memset(&p, 0, sizeof p);
        p.with_pdn = 1;
        p.pdn_type = 2;
        p.option_01 = 0;
        p.option_1e = 0;
        copy_text(p.apn, apn);
        EngineApnEntry &first = p.apn_table[0];
        first.enabled = 1;
        copy_text(first.text1, "isp");
        copy_text(first.ni, apn);
        // The attach parameters mirror the profile's fields, narrowed to bytes. ConnectRequest
        // sends this copy.
        p.attach.with_pdn = static_cast<uint8_t>(p.with_pdn);
        copy_text(p.attach.apn, apn);
        p.attach.pdn_type = static_cast<uint8_t>(p.pdn_type);
        p.attach.option_01 = static_cast<uint8_t>(p.option_01);
        p.attach.option_1e = static_cast<uint8_t>(p.option_1e);
    }
    // This runs after the lock is released, so the confirmation hook is never called with
    // m_DataLock held.
    ConfirmApn(apn);
}

void CLteCmMgr::ConfirmApn(const std::string &apn) {
    if (env_.confirm_apn) {
        env_.confirm_apn(apn);
        return;
    }
    const Registry reg;
    profiles().ConfirmApn(reg, apn);
}

void CLteCmMgr::WriteApnTableToModem() {
    // This checks at compile time that the profile's table has exactly the number of entries that
    // BuildApnTableRecord expects.
    static_assert(sizeof(EngineProfile::apn_table) / sizeof(EngineApnEntry) == kApnEntries);
    auto record = std::make_unique<uint8_t[]>(kApnTableRecordSize);
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        // The record is built under the lock, so it reflects a single consistent profile, and it
        // is sent to the modem after the lock is dropped.
        BuildApnTableRecord(m_Profile.apn_table,
                            *reinterpret_cast<uint8_t(*)[kApnTableRecordSize]>(record.get()));
    }
    if (ISdk *sdk = m_pSdk)
        sdk->SetProtocolInfoRequest(m_CurDeviceIndex, record.get());
}

std::string CLteCmMgr::GetCtn() const {
    std::string imsi;
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        // strnlen caps the length at the size of the buffer, so an IMSI without a terminating NUL
        // is still read safely.
        imsi.assign(m_Imsi, strnlen(m_Imsi, sizeof m_Imsi));
    }
    if (imsi.empty())
        return {};
    // The MSIN (the IMSI after its five network digits) as a national number: "0" + its
    // first two digits + "0" + the rest.
    const std::string msin = imsi.size() > 5 ? imsi.substr(5) : std::string();
    const std::string head = msin.substr(0, 2);
    const std::string rest = msin.size() > 2 ? msin.substr(2) : std::string();
    return "0" + head + "0" + rest;
}

// ---- Device information --------------------------------------------------------------------

void CLteCmMgr::GetLteDeviceInfo(int dev) {
    Log(LOG_CM, "CLteCmMgr::GetLteDeviceInfo, Device Index=%d\n", dev);
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        // The old values are cleared first, so if the SDK is missing or the device-information
        // read fails, both the record and its text stay empty.
        std::memset(m_DevInfoText, 0, sizeof m_DevInfoText);
        std::memset(&m_DevInfo, 0, sizeof m_DevInfo);
    }
    ISdk *sdk = m_pSdk;
    LAPI_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    if (sdk == nullptr || sdk->GetDeviceInformation(dev, &info) != LAPI_OK)
        return;
    Pause(100);
    uint8_t mac[6] = {};
    sdk->GetMacAddress(dev, mac);
    Pause(100);

    uint8_t raw[sizeof(LAPI_DEVICE_INFO)];
    std::memcpy(raw, &info, sizeof raw);
    uint32_t driver[4];
    // The four 32-bit driver numbers at byte offset 14 are copied out with memcpy rather than read
    // through a cast pointer, which would need correct alignment.
    std::memcpy(driver, raw + 14, sizeof driver);
    char text[sizeof m_DevInfoText] = {};
    // The MAC takes 17 characters plus the NUL, which fills its 18-byte field. Each field after it
    // is 21 bytes wide, starting at offsets 18, 39, 60, 81 and 102.
    std::snprintf(text + 0, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    std::snprintf(text + 18, 21, "%d.%d", raw[4], raw[5]);
    std::snprintf(text + 39, 21, "%d.%d.%d.%d", raw[10], raw[11], raw[12], raw[13]);
    std::snprintf(text + 60, 21, "%d.%d.%d.%d", raw[0], raw[1], raw[2], raw[3]);
    std::snprintf(text + 81, 21, "%u.%u.%u.%u", driver[0], driver[1], driver[2], driver[3]);
    std::snprintf(text + 102, 21, "%s", kProgramVersion);
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        // The record and its text are published together under one lock, so a reader never sees
        // new numbers alongside old text.
        m_DevInfo = info;
        std::memcpy(m_DevInfoText, text, sizeof text);
    }
    LogCont("MAC[%s]\n", text + 0);
    LogCont("Chip Ver[%s]\n", text + 18);
    LogCont("FW Ver[%s]\n", text + 60);
    LogCont("SDK Ver[%s]\n", text + 39);
    LogCont("Driver Ver[%s]\n", text + 81);
    LogCont("CM Ver[%s]\n", text + 102);
}

// ---- DM log --------------------------------------------------------------------------------

void CLteCmMgr::DmLogReadReq(int dev) {
    Log(LOG_CM, "DmLogReadReq S->, Device Index=%d\n", dev);
    if (ISdk *sdk = m_pSdk)
        sdk->DMLogReadRequest(dev, &kDmLogStart);
    Log(LOG_CM, "DmLogReadReq <-E, Device Index=%d\n", dev);
    // The flag is set even when there is no SDK, so a later remove call still goes ahead.
    m_bDmLogRequested = true;
}

void CLteCmMgr::DmLogReadReqRemove(int dev) {
    Log(LOG_CM, "DmLogReadReqRemove S->, Device Index=%d\n", dev);
    // exchange clears the flag and returns its old value in one step, so the stop request is sent
    // at most once per start, and a second remove call returns early.
    if (!m_bDmLogRequested.exchange(false)) {
        Log(LOG_CM, "DmLogReadReqRemove Sent<-E, Device Index=%d\n", dev);
        return;
    }
    if (ISdk *sdk = m_pSdk)
        sdk->DMLogReadRequest(dev, &kDmLogStop);
    Log(LOG_CM, "DmLogReadReqRemove <-E, Device Index=%d\n", dev);
}

void CLteCmMgr::LteDmLogReadReqRemove() {
    Log(LOG_CM, "LteDmLogReadReqRemove() S->\n");
    DmLogReadReqRemove(m_CurDeviceIndex);
    Log(LOG_CM, "LteDmLogReadReqRemove() <-E\n");
}

// ---- PIN dialogs -------------------------------------------------------

int CLteCmMgr::PinStatusRead() {
    ISdk *sdk = m_pSdk;
    return sdk != nullptr ? sdk->UICCPinStatusRequest(m_CurDeviceIndex) : LAPI_FAIL;
}

int CLteCmMgr::PinVerifyFromEngine(const char *pin) {
    // The pending flag is set before the SDK call, so it is already set when the answer arrives.
    // It is also set when there is no SDK and LAPI_FAIL is returned.
    m_bPinVerifyPending = true;
    ISdk *sdk = m_pSdk;
    return sdk != nullptr ? sdk->PinVerify(m_CurDeviceIndex, pin) : LAPI_FAIL;
}

int CLteCmMgr::PinLockOn(const char *pin) {
    ISdk *sdk = m_pSdk;
    return sdk != nullptr ? sdk->PinLockEnable(m_CurDeviceIndex, pin) : LAPI_FAIL;
}

int CLteCmMgr::PinLockOff(const char *pin) {
    ISdk *sdk = m_pSdk;
    return sdk != nullptr ? sdk->PinLockDisable(m_CurDeviceIndex, pin) : LAPI_FAIL;
}

} // namespace cm
