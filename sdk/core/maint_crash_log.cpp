// The modem's crash log (get and erase) and its request to save NV data.
#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mk {

namespace {
constexpr uint16_t kCmdGetCrashLog = 0x3310;
constexpr uint16_t kCmdEraseCrashLog = 0x3325;
} // namespace

void hci_get_crash_log_result(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_CRASH_LOG, __func__,
                                "%s[%-25s] There is no crash log callback\n", &cb))
        return;
    // An empty answer has neither a first byte nor a rest.
    CRASH_LOG_INFO record;
    std::memset(&record, 0, sizeof record);
    if (length > 0) {
        record.first = payload[0];
        record.rest = payload + 1;
        record.length = length - 1u;
    }
    cb_call_record(cb, dev->dev_idx, &record);
}

void hci_rsp_erase_crash_log(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_ERASE_CRASH_LOG, __func__,
                                "%s[%-25s] There is no erase crash log callback\n", &cb))
        return;
    std::vector<uint8_t> record(std::max<size_t>(length, LAPI_RAW_RESPONSE_MIN), 0);
    hci_reader(payload, length).bytes(record.data(), length);
    cb_call_record(cb, dev->dev_idx, record.data());
}

// The host keeps no NV data for the modem: the request is only noted.
void hci_req_nv_save(dev_record *, const uint8_t *, uint16_t) {
    SDK_ENTER();
    SDK_LEAVE();
}

} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_GetCrashLogRequest(LAPI_HANDLE handle, int dev_idx) {
    if (!handle)
        return LAPI_FAIL;
    return hci_send_request(handle, dev_idx, __func__, kCmdGetCrashLog, nullptr, 0);
}

LAPI_EXPORT int LAPI_EraseCrashLogRequest(LAPI_HANDLE handle, int dev_idx) {
    if (!handle)
        return LAPI_FAIL;
    return hci_send_request(handle, dev_idx, __func__, kCmdEraseCrashLog, nullptr, 0);
}

} // extern "C"
