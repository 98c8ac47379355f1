// The listener's handlers for the SDK's answers and indications. They run on the SDK's
// threads (the receive thread of the modem), never change the state themselves: they keep
// what the engine reads later, record the device status in the SDK binding's slot, and post
// the events that move the state machine.
#include "engine.h"

#include "cm_log.h"

#include <cstring>

namespace cm {

namespace {

// Format for the error logged when a report that needs a record arrives without one; the caller
// passes __LINE__ so the log shows where the null was caught.
constexpr const char *kNullDetect = "line:%d] NULL detect!!\n";

// Little-endian reads at byte offsets of a record.
uint16_t u16_at(const void *record, size_t offset) {
    // The value is built byte by byte, so neither alignment nor host byte order matters: bytes
    // 0x34 0x12 at the offset give 0x1234 on any host. Nothing checks the offset; it must lie
    // inside the record.
    const auto *b = static_cast<const uint8_t *>(record) + offset;
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
int16_t s16_at(const void *record, size_t offset) {
    // The same 16 bits read as two's complement, so bytes 0xB0 0xFF give 0xFFB0, which is -80.
    return static_cast<int16_t>(u16_at(record, offset));
}
uint32_t u32_at(const void *record, size_t offset) {
    // Each byte is widened to uint32_t before it is shifted, so the shift by 24 is done on an
    // unsigned value and cannot reach a signed int's sign bit.
    const auto *b = static_cast<const uint8_t *>(record) + offset;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
uint8_t u8_at(const void *record, size_t offset) {
    return static_cast<const uint8_t *>(record)[offset];
}

// Identifiers whose report carries no record.
bool carries_no_record(int id) {
    // Only these identifiers get past the null check in OnResponse. Of the three, 38 and 86 are
    // handled without reading a record, and 85 reaches the default case and does nothing.
    return id == 38 || id == 85 || id == 86;
}

// The part of an attach answer that an EVT_CONN_FAIL carries.
constexpr int kConnFailPayload = 369;
// These checks fix the layout the handlers depend on. The attach answer must hold at least the 369
// bytes forwarded with EVT_CONN_FAIL. The IPv4 address and the primary IPv6 DNS of its PDN info
// must sit at byte offsets 208 and 220.
static_assert(sizeof(ATTACH_RSP_INFO) >= kConnFailPayload);
static_assert(offsetof(ATTACH_RSP_INFO, pdn_info) + offsetof(PDN_INFO, ipv4_addr) == 208);
static_assert(offsetof(ATTACH_RSP_INFO, pdn_info) + offsetof(PDN_INFO, ipv6_pri_dns_addr) == 220);

} // namespace

// m_pSdk is read into a local once. With no SDK bound, the status is not recorded and nothing is
// reported.
void CLteCmMgr::SetDeviceStatus(int dev, int value) {
    if (ISdk *sdk = m_pSdk)
        sdk->SetDeviceStatus(dev, value);
}

void CLteCmMgr::OnResponse(int dev, int id, const void *record) {
    if (StopRequested())
        return; // reports after shutdown began are ignored
    // Every other identifier needs a record, because its handler reads it at fixed offsets. A null
    // record is logged and the report is dropped before any handler runs.
    if (record == nullptr && !carries_no_record(id)) {
        Log(LOG_ERROR, kNullDetect, __LINE__);
        return;
    }
    // Read once here; only case 19 uses it.
    ISdk *sdk = m_pSdk;
    switch (id) {
    // Identifiers that no case lists fall through to the default and are dropped without a log.
    case 2:
        OnAttachResponse(dev, record);
        break;
    case 4:
        OnDetachResponse(dev, record);
        break;
    case 6:
    case 8:
        // These two answers only mark the device attached; no event is posted.
        SetDeviceStatus(dev, DEVSTAT_ATTACHED);
        break;
    case 9:
        OnPlmnSearchResponse(dev, record);
        break;
    case 15:
        SetDeviceStatus(dev, DEVSTAT_IDLE);
        // The pause holds the SDK's thread for 300 ms before EVT_MODEM_ONLINE_SUCCESS goes out.
        // STATE_MODEM_INIT answers that event with a forced disconnect and a move to the card
        // check.
        Pause(300);
        SendEvent(EVT_MODEM_ONLINE_SUCCESS, dev);
        break;
    case 16:
        SetDeviceStatus(dev, DEVSTAT_IDLE);
        SendEvent(EVT_MODEM_OFFLINE_SUCCESS, dev);
        break;
    case 17:
        OnPlmnSearchWithBandResponse(dev, record);
        break;
    case 19:
        // The protocol information request goes out before the 1.5 s pause. EVT_MODEM_INIT_SUCCESS
        // follows, and STATE_MODEM_INIT answers it with an online request.
        if (sdk != nullptr)
            sdk->GetAllProtocolInfo(dev);
        Pause(1500);
        SendEvent(EVT_MODEM_INIT_SUCCESS, dev);
        break;
    case 23:
        OnMobileIdentity(dev, record);
        break;
    case 37:
        SetDeviceStatus(dev, DEVSTAT_IDLE);
        break;
    case 38:
        SendEvent(EVT_SVC_LOSS, dev);
        break;
    case 42:
        // Resets the counter that case 86 increments, so the next reject counts from 1 again.
        m_RrcRejectCount = 0;
        break;
    case 44:
        OnAttachFailStatus(record);
        break;
    case 47:
        OnUiccActivation(dev, record, "UICC_ACTIVATE_IND");
        break;
    case 48:
        OnUiccActivation(dev, record, "UICC_DEACTIVATE_IND");
        break;
    case 61:
        OnUiccResponse(dev, record);
        break;
    case 69:
        OnDmLogReport(record);
        break;
    case 71:
        OnApnTable(record);
        break;
    case 86: {
        // The pre-increment makes the first reject count 1. The event goes out only when the count
        // equals 4 exactly, so a fifth or later reject is only logged until identifier 42 resets
        // the counter. STATE_CONNECTING answers EVT_RRC_REJECT4 by starting its 12-minute timer.
        const int32_t count = ++m_RrcRejectCount;
        Log(LOG_STATUS, "CLteCmMgr::RrcConnectionRejectRcvdInd, RRC Reject Count[%d]\n", count);
        if (count == 4)
            SendEvent(EVT_RRC_REJECT4, dev);
        break;
    }
    case 94:
        OnUserRegistrationConfirm(dev, record);
        break;
    default:
        break;
    }
}

// ---- Attach and detach -----------------------------------------------------------------------

void CLteCmMgr::OnAttachResponse(int dev, const void *record) {
    // The status is read before this answer changes anything. The later choice of whether to
    // rebuild the adapter data therefore sees the status the device had before the answer.
    ISdk *sdk = m_pSdk;
    const int status = sdk != nullptr ? sdk->GetDeviceStatus(dev) : 0;
    const uint16_t result1 = u16_at(record, 0);
    const uint16_t result2 = u16_at(record, 2);
    Log(LOG_CM, "CLteCmMgr::AttachRsp , Device Index=%d\n", dev);
    Log(LOG_CM, "register_result1=%d\n", result1);
    Log(LOG_CM, "register_result2=%d\n", result2);
    // The EMM cause is kept for every answer, success or failure. STATE_CONNECT_FAIL reads it on
    // entry to decide between a retry and STATE_ERROR.
    m_EmmCause = result2;

    // A nonzero first result is a failure. When the second result is 133, which the log calls an
    // attach already in progress, only the log is written: there is no event and no status change.
    if (result1 != 0) {
        if (result2 == 133) {
            Log(LOG_CM, "CLteCmMgr::AttachRsp , Did=%d, ATTACH_IS_ALREADY_IN_PROGRESS \n", dev);
            return;
        }
        // In STATE_BIP_OPEN the device status is left as it is. The first kConnFailPayload bytes
        // of the answer travel with EVT_CONN_FAIL, so the state that handles it can read the
        // failure details.
        if (m_state != STATE_BIP_OPEN)
            SetDeviceStatus(dev, DEVSTAT_IDLE);
        SendEvent(EVT_CONN_FAIL, dev, record, kConnFailPayload);
        return;
    }
    Log(LOG_CM, "AttachRsp Success, Device Index=%d\n", dev);
    // EVT_ATTACH_SUCCESS goes out first on every success. In STATE_BIP_OPEN the handler then
    // returns, with no adapter data, no status change and no EVT_CONN_SUCCESS.
    SendEvent(EVT_ATTACH_SUCCESS, dev);
    if (m_state == STATE_BIP_OPEN)
        return;
    // Clearing the detach result ends the effect of an earlier result of 2. STATE_CONNECT_READY
    // stops ignoring connect requests, and STATE_DISCONNECTED arms its retry timer again.
    m_LastDetachResult = 0;
    // The adapter data is rebuilt only when the device was not already attached. A repeated
    // success answer keeps the m_NicInfo stored before.
    if (status != DEVSTAT_ATTACHED) {
        ATTACH_RSP_INFO rsp;
        // The answer is copied into an ATTACH_RSP_INFO on the stack, and its fields are read from
        // that copy.
        std::memcpy(&rsp, record, sizeof rsp);
        NicInfo nic;
        // The NicInfo is zeroed first, so any field not set below stays zero.
        std::memset(&nic, 0, sizeof nic);
        nic.nic_kind = 3;
        nic.default_eps_id = rsp.bearer_id;
        std::memcpy(nic.v4address, rsp.pdn_info.ipv4_addr, 4);
        const uint8_t mask[4] = {255, 255, 255, 0};
        std::memcpy(nic.v4netmask, mask, 4);
        std::memcpy(nic.v4gateway, rsp.pdn_info.ipv4_addr, 3);
        nic.v4gateway[3] = 1;
        std::memcpy(nic.v4dns_pri, rsp.pdn_info.ipv4_pri_dns_addr, 4);
        std::memcpy(nic.v4dns_sec, rsp.pdn_info.ipv4_sec_dns_addr, 4);
        std::memcpy(nic.v6dns_pri, rsp.pdn_info.ipv6_pri_dns_addr, 16);
        std::memcpy(nic.v6dns_sec, rsp.pdn_info.ipv6_sec_dns_addr, 16);
        // The data is filled in a local and published under m_DataLock in one assignment. The
        // engine thread copies m_NicInfo under the same lock, so it never sees a half-filled
        // record.
        std::lock_guard<std::mutex> g(m_DataLock);
        m_NicInfo = nic;
    }
    // m_NicInfo is stored before the status is set and before EVT_CONN_SUCCESS is posted. When
    // STATE_IP_ALLOC or STATE_CONNECT_FAIL handles the event, the new address is already in place.
    SetDeviceStatus(dev, DEVSTAT_ATTACHED);
    SendEvent(EVT_CONN_SUCCESS, dev);
}

void CLteCmMgr::OnDetachResponse(int dev, const void *record) {
    // The status is set to idle and the adapter data zeroed before EVT_DISCONN_SUCCESS is posted,
    // so the states reached after a disconnect find no old address.
    SetDeviceStatus(dev, DEVSTAT_IDLE);
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        std::memset(&m_NicInfo, 0, sizeof m_NicInfo);
    }
    SendEvent(EVT_DISCONN_SUCCESS, dev);
    // The first four bytes are read as a signed value and stored after the event is posted. A
    // value of 2 makes STATE_CONNECT_READY ignore EVT_CONN_REQ and STATE_DISCONNECTED skip its
    // retry timer. OnAttachResponse clears it on the next successful attach.
    m_LastDetachResult = static_cast<int32_t>(u32_at(record, 0));
}

void CLteCmMgr::OnAttachFailStatus(const void *record) {
    // A refusal the main window explains (17: network failure, 19: ESM failure), kept only
    // while an attempt is under way.
    const uint16_t reason = u16_at(record, 0);
    // m_state is read here on the SDK's thread. Any other reason, or one that comes outside
    // STATE_CONNECTING, leaves m_RejectCause unchanged.
    if ((reason == 17 || reason == 19) && m_state == STATE_CONNECTING) {
        Log(LOG_STATUS, "ATTACH_FAIL_STATUS_IND reason:%d", reason);
        m_RejectCause = reason;
    }
}

// ---- Network search --------------------------------------------------------------------------

void CLteCmMgr::OnPlmnSearchResponse(int dev, const void *record) {
    // The result is the first four bytes. The selection mode byte at offset 4 is only logged.
    const uint32_t result = u32_at(record, 0);
    Log(LOG_CM, "CLteCmMgr::PlmnSearchRsp device_index[%d]\n", dev);
    LogCont("PLMN_SEARCH_RSP_INFO.result[%d] \n", static_cast<int>(result));
    LogCont("PLMN_SEARCH_RSP_INFO.selection_mode[%02x] \n", u8_at(record, 4));
    // The device is marked as having found a network before the result is checked. A result of 4
    // keeps that status and posts its own event. Any other nonzero result sets the device back to
    // idle and posts EVT_SCAN_FAIL.
    SetDeviceStatus(dev, DEVSTAT_NETWORK_FOUND);
    if (result == 0) {
        SendEvent(EVT_SCAN_SUCCESS, dev);
    } else if (result == 4) {
        SendEvent(EVT_SCAN_RESULT4, dev);
    } else {
        SetDeviceStatus(dev, DEVSTAT_IDLE);
        SendEvent(EVT_SCAN_FAIL, dev);
    }
}

void CLteCmMgr::OnPlmnSearchWithBandResponse(int dev, const void *record) {
    // The frequency at offset 8 is only logged. Unlike the plain search, any nonzero result here
    // first asks the SDK to stop the search. After that the status goes back to idle and
    // EVT_SCAN_FAIL is posted.
    const uint32_t result = u32_at(record, 0);
    Log(LOG_CM, "CLteCmMgr::PlmnSearchWithBandRsp device_index[%d]\n", dev);
    LogCont("PLMN_SEARCH_WITH_BAND_RSP_INFO.result[%d]\n", static_cast<int>(result));
    LogCont("PLMN_SEARCH_WITH_BAND_RSP_INFO.freq[%d]\n", static_cast<int>(u32_at(record, 8)));
    SetDeviceStatus(dev, DEVSTAT_NETWORK_FOUND);
    if (result == 0) {
        SendEvent(EVT_SCAN_SUCCESS, dev);
        return;
    }
    if (ISdk *sdk = m_pSdk)
        sdk->PLMNSearchStopRequest(dev);
    SetDeviceStatus(dev, DEVSTAT_IDLE);
    SendEvent(EVT_SCAN_FAIL, dev);
}

// ---- USIM ------------------------------------------------------------------------------------

void CLteCmMgr::OnMobileIdentity(int dev, const void *record) {
    // The identity type is byte 2. The IMSI digits follow one byte each, starting at offset 5.
    const uint8_t type = u8_at(record, 2);
    if (type == LAPI_MOBILE_ID_IMSI) {
        // The buffer is sized like m_Imsi and zero-filled, so the whole-buffer copy below carries
        // a terminator and zeros after the digits.
        char imsi[sizeof m_Imsi] = {};
        size_t n = 0;
        // At most 15 digit bytes are printed, each in decimal. Digit bytes 0, 0, 1, 0, 1 give
        // "00101". A byte above 9 prints two or three characters, and the loop stops once the text
        // fills all but the last byte of the buffer.
        for (size_t i = 0; i < 15; ++i) {
            // Digit values; anything else is not a digit of an IMSI and shows as its number.
            n += static_cast<size_t>(
                std::snprintf(imsi + n, sizeof imsi - n, "%d", u8_at(record, 5 + i)));
            if (n >= sizeof imsi - 1)
                break;
        }
        {
            std::lock_guard<std::mutex> g(m_DataLock);
            // The IMSI is published under m_DataLock before EVT_IMSI_READ is posted. ImsiDecision
            // copies it out under the same lock.
            std::memcpy(m_Imsi, imsi, sizeof m_Imsi);
        }
        SendEvent(EVT_IMSI_READ, dev);
    } else if (type == LAPI_MOBILE_ID_SECOND) {
        // Nothing is read from the second identity; only the event is posted, and STATE_PIN_CHECK
        // absorbs it.
        SendEvent(EVT_MOBILE_ID2_READ, dev);
    }
}

void CLteCmMgr::OnUiccActivation(int dev, const void *record, const char *what) {
    // For both the activate and the deactivate indication, only status 0 acts. It sets
    // m_UiccStatus to 12 and posts EVT_UICC_DEACTIVE with the status byte. Most of the states
    // shown answer that event by moving to STATE_ERROR.
    const uint8_t status = u8_at(record, 0);
    Log(LOG_CM, "%s Device Index=%d , status=%d\n", what, dev, status);
    if (status == 0) {
        m_UiccStatus = 12;
        SendEvent(EVT_UICC_DEACTIVE, dev, &status, 1);
    }
}

void CLteCmMgr::OnUiccResponse(int dev, const void *record) {
    // An answer whose first 16-bit field is nonzero is ignored. Otherwise the type is at offset 4
    // and its data starts at offset 6.
    if (u16_at(record, 0) != 0)
        return;
    const uint16_t type = u16_at(record, 4);
    const uint8_t *data = static_cast<const uint8_t *>(record) + 6;
    switch (type) {
    case LAPI_UICC_CARD_STATUS:
        // A card status byte of 1 or 2 counts as a successful check, and any other value as a
        // failure. The byte goes with either event.
        SendEvent(data[0] == 1 || data[0] == 2 ? EVT_UICC_CHECK_SUCCESS : EVT_UICC_CHECK_FAIL, dev,
                  data, 1);
        break;
    case LAPI_UICC_PIN_OPERATION:
        // A PIN failure event goes out only for a failed verify answered while a verify is
        // pending. The pending flag is cleared by the first PIN-operation answer after it is set.
        // Five data bytes go to m_pNotify with code 3 either way.
        if (m_bPinVerifyPending) {
            if (data[0] != 0 && data[2] == LAPI_PIN_VERIFY)
                SendEvent(EVT_PIN_CHECK_FAIL, dev, data, 1);
            m_bPinVerifyPending = false;
        }
        if (m_pNotify != nullptr)
            m_pNotify(this, 3, dev, data, 5);
        break;
    case LAPI_UICC_PIN_STATUS:
        // A nonzero first byte is a failure. Otherwise data[1] picks which three bytes go with the
        // success event: none for 0, bytes 2 to 4 for 1 or 3, and bytes 5 to 7 for 2. Any other
        // value posts nothing. PinCheckResult reads the three bytes as the PIN state, PIN retries
        // and PUK retries.
        if (data[0] != 0)
            SendEvent(EVT_PIN_CHECK_FAIL, dev);
        else if (data[1] == 0)
            SendEvent(EVT_PIN_CHECK_SUCCESS, dev);
        else if (data[1] == 1 || data[1] == 3)
            SendEvent(EVT_PIN_CHECK_SUCCESS, dev, data + 2, 3);
        else if (data[1] == 2)
            SendEvent(EVT_PIN_CHECK_SUCCESS, dev, data + 5, 3);
        break;
    case 9:
        // STATE_MODEM_INIT absorbs this event without leaving.
        SendEvent(EVT_UICC_TYPE9_RSP, dev, data, 3);
        break;
    default:
        break;
    }
}

// ---- Signal, APN table, user registration -------------------------------------------------------

void CLteCmMgr::OnDmLogReport(const void *record) {
    // Only a report with 0 in its first field and 8 in its second is used. The three values are
    // signed 16-bit fields at offsets 6, 8 and 12; bytes 0xB0 0xFF store -80.
    if (u16_at(record, 0) != 0 || u16_at(record, 2) != 8)
        return;
    m_SignalA = s16_at(record, 6);
    m_SignalB = s16_at(record, 8);
    m_SignalC = s16_at(record, 12);
}

void CLteCmMgr::OnApnTable(const void *record) {
    // The information kind is at offset 2 and the table index at offset 4. Only the APN-table kind
    // with the whole-table index goes on to the parsing.
    const uint16_t kind = u16_at(record, 2);
    Log(LOG_CM, "GET_PS_INFO_RSP ps_info_type=%d\n", kind);
    if (kind != kProtocolInfoApnTable)
        return;
    const uint8_t index = u8_at(record, 4);
    Log(LOG_CM, "GET_PS_INFO_RSP:GET_APN_TABLE, apn->index=%02x,\n", index);
    if (index != kApnTableWhole)
        return;
    // The modem's entries start kApnTableAnswerEntries bytes into the answer, each
    // kModemApnEntrySize bytes long. ApnEntryFromModem converts each one into an engine entry.
    EngineApnEntry table[kApnEntries];
    const auto *entries = static_cast<const uint8_t *>(record) + kApnTableAnswerEntries;
    for (size_t i = 0; i < kApnEntries; ++i) {
        ApnEntryFromModem(entries + i * kModemApnEntrySize, table[i]);
        LogCont("apnTable.apn[%d].enabled = %d\n", static_cast<int>(i),
                static_cast<int>(table[i].enabled));
        LogCont("apnTable.apn[%d].ni = %s\n", static_cast<int>(i), table[i].ni);
        LogCont("apnTable.apn[%d].pdnType = %d\n", static_cast<int>(i),
                static_cast<int>(table[i].pdn_type));
    }
    // Entry 0's name is copied into a std::string before the lock, so ConfirmApn can still use it
    // after the lock is released.
    const std::string apn = table[0].ni;
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        // The modem's APN is recorded even in the "ota" case. That lets ImsiDecision see a
        // provisioning APN and write the saved table back to the modem.
        std::snprintf(m_ModemApn, sizeof m_ModemApn, "%s", table[0].ni);
        // A modem that still carries the provisioning configuration keeps the saved table.
        if (apn.find("ota") != std::string::npos)
            return;
        char *attach_apn = m_Profile.attach.apn;
        // strnlen caps the copy at one byte less than the profile field, so the terminator always
        // fits and a longer name is cut short.
        const size_t n = strnlen(table[0].ni, sizeof m_Profile.attach.apn - 1);
        std::memcpy(attach_apn, table[0].ni, n);
        attach_apn[n] = '\0';
        // The whole converted table replaces the profile's table, and the count becomes
        // kApnEntries whatever the entries hold.
        std::memcpy(m_Profile.apn_table, table, sizeof table);
        m_Profile.apn_count = kApnEntries;
    }
    // ConfirmApn is called after m_DataLock is released.
    ConfirmApn(apn);
}

void CLteCmMgr::OnUserRegistrationConfirm(int dev, const void *record) {
    // The main window sees the record first (it is valid during this call only).
    if (front_ != nullptr)
        front_->send(UWM_VENDOR_SPECIFIC_RSP, reinterpret_cast<intptr_t>(record), 0);
    // The result is at offset 4 and the TLV length at offset 8, which is only logged. The count
    // type is byte 10, and the try status is read at offset 10 plus the count type: a count type
    // of 2 reads offset 12. Success needs both the result and the try status to be zero.
    const uint16_t result = u16_at(record, 4);
    const uint8_t count_type = u8_at(record, 10);
    const uint8_t try_status = u8_at(record, 10 + count_type);
    Log(LOG_CM, "User Registration Confirm\n");
    LogCont("result = %d\n", result);
    LogCont("UserRegCnfTLV Len = [0x%02x]\n", u16_at(record, 8));
    LogCont("Try Count type = [0x%02x]\n", count_type);
    LogCont("Try Status = [0x%02x]\n", try_status);
    SendEvent(result == 0 && try_status == 0 ? EVT_USER_REG_SUCCESS : EVT_USER_REG_FAIL, dev);
}

} // namespace cm
