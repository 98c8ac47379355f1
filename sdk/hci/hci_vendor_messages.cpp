// Vendor-specific messages: the request 0x3900 carries the caller's bytes unchanged; the
// modem's information 0xB901 (callback 94) and indication 0xB902 (callback 95) reach the
// application as {payload length (u32), payload}. What the bytes mean is the firmware's.
#include "hci.h"
#include "hci_decoders.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace mk {
namespace {

constexpr uint16_t kCmdVendorSpecific = 0x3900;
constexpr size_t kLengthField = 4;

// The caller's record: a 32-bit length, then that many bytes.
int send_vendor_specific(LAPI_HANDLE handle, int dev_idx, const void *req, const char *name) {
    if (req == nullptr) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid parameter\n");
        return LAPI_FAIL;
    }
    uint32_t length = 0;
    std::memcpy(&length, req, sizeof length);
    // A packet's length field has 16 bits: a longer payload cannot be sent whole, and sending
    // its low 16 bits' worth would hand the modem something else than what was asked.
    if (length > 0xFFFF) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " payload of %u bytes cannot be sent\n", length);
        return LAPI_FAIL;
    }
    return hci_send_request(handle, dev_idx, name, kCmdVendorSpecific,
                            static_cast<const uint8_t *>(req) + kLengthField, length);
}

void deliver(dev_record *dev, const uint8_t *payload, uint16_t length, int id, const char *name,
             const char *missing_line) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, id, name, missing_line, &cb))
        return;
    // Zero-filled to at least LAPI_RAW_RESPONSE_MIN bytes, as every raw answer is, so that a
    // reader of a fixed-size record stays inside it even for a short payload.
    const size_t size = std::max<size_t>(kLengthField + length, LAPI_RAW_RESPONSE_MIN);
    std::unique_ptr<uint8_t[]> rec(new (std::nothrow) uint8_t[size]());
    if (!rec) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " malloc failed\n");
        return;
    }
    const uint32_t n = length;
    std::memcpy(rec.get(), &n, sizeof n);
    if (length > 0)
        std::memcpy(rec.get() + kLengthField, payload, length);
    cb_call_record(cb, dev->dev_idx, rec.get());
}

} // namespace

void hci_vendor_specific_info(dev_record *dev, const uint8_t *payload, uint16_t length) {
    deliver(dev, payload, length, LAPI_CB_VENDOR_SPECIFIC_INFO, __func__,
            "%s[%-25s] There is no vendor specific response callback\n");
}

void hci_vendor_specific_indication(dev_record *dev, const uint8_t *payload, uint16_t length) {
    deliver(dev, payload, length, LAPI_CB_VENDOR_SPECIFIC_IND, __func__,
            "%s[%-25s] There is no vendor specific indication callback\n");
}

} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_VendorSpecificHCI(LAPI_HANDLE handle, int dev_idx, const void *req) {
    SDK_ENTER();
    const int ret = send_vendor_specific(handle, dev_idx, req, __func__);
    SDK_LEAVE_RET(ret);
    return ret;
}

} // extern "C"
