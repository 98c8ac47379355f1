// Requests of the control and reporting family: the PS control request (0x3155) with its
// seven types, the PLMN search index change (0x3153) and the automatic cell search (0x3162).
// Every request is dumped to the SDK log by
// hci_send_request under the export's name.
#include "hci.h"
#include "sdk_log.h"

#include <cstring>

namespace mk {
namespace {

constexpr uint16_t kCmdPlmnSearchIndex = 0x3153;
constexpr uint16_t kCmdPsControl = 0x3155;
constexpr uint16_t kCmdAutomaticCellSearch = 0x3162;
// Largest value any type here sends: the RF event's six 16-bit values, 12 bytes, so a PS control
// payload is at most 16 bytes.
constexpr size_t kPsControlValueMax = 12;
constexpr size_t kIndicationMaskBytes = 4; // the fourth byte stays 0

// Writes v low byte first: 0x3155 becomes 0x55, 0x31.
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// {type, value length, value}
int send_ps_control(LAPI_HANDLE handle, int dev_idx, const char *name, uint16_t type,
                    const uint8_t *value, size_t length) {
    // Layout is type at 0..1, value length at 2..3, value from 4; callers keep length at or below
    // kPsControlValueMax, as the buffer has room for no more.
    uint8_t payload[4 + kPsControlValueMax];
    put16(payload, type);
    put16(payload + 2, static_cast<uint16_t>(length));
    // The guard keeps memcpy from being handed the null value that LAPI_SaveEPSNSCNV passes;
    // memcpy does not accept a null pointer even for zero bytes.
    if (length > 0)
        std::memcpy(payload + 4, value, length);
    // The size sent is header plus value: 5 bytes for a one-byte value, 4 for none.
    return hci_send_request(handle, dev_idx, name, kCmdPsControl, payload, 4 + length);
}

// The caller's 16-bit values in wire order.
template <size_t N>
int send_ps_control_values(LAPI_HANDLE handle, int dev_idx, const char *name, uint16_t type,
                           const uint16_t (&values)[N]) {
    // Each value goes out low byte first at offset 2*i, so N = 5 gives a 10-byte value and a
    // 14-byte payload; a value 0x0102 becomes 02 01.
    uint8_t value[2 * N];
    for (size_t i = 0; i < N; ++i)
        put16(value + 2 * i, values[i]);
    return send_ps_control(handle, dev_idx, name, type, value, sizeof value);
}

// Logs the invalid-parameter error under name when argument is null, and reports whether it was
// given.
bool given(const void *argument, const char *name) {
    if (argument == nullptr)
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid parameter\n");
    return argument != nullptr;
}

// Logs the trace exit line with the result and returns ret unchanged, so each export wraps its
// return value in one call.
int leave(const char *name, int ret) {
    SDK_LOGN(name, LAPI_LOG_TRACE, "- ret[%d]\n", ret);
    return ret;
}

} // namespace
} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_IndicationMaskControlRequest(LAPI_HANDLE handle, int dev_idx,
                                                  const INDICATION_MASK_CTRL_INFO *flags) {
    SDK_ENTER();
    if (!given(flags, __func__))
        return leave(__func__, LAPI_FAIL);
    // Any non-zero flag sets bit i%8 of byte i/8: flag 10 sets bit 2 (0x04) of byte 1; a zero flag
    // leaves its bit clear.
    uint8_t mask[kIndicationMaskBytes] = {};
    for (size_t i = 0; i < LAPI_INDICATION_MASK_FLAGS; ++i)
        if (flags->flag[i] != 0)
            mask[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return leave(__func__, send_ps_control(handle, dev_idx, __func__, LAPI_PS_CTRL_INDICATION_MASK,
                                           mask, sizeof mask));
}

LAPI_EXPORT int LAPI_RFStatusReportControlRequest(LAPI_HANDLE handle, int dev_idx,
                                                  const RF_STATUS_REPORT_CTRL_INFO *values) {
    SDK_ENTER();
    if (!given(values, __func__))
        return leave(__func__, LAPI_FAIL);
    uint16_t copy[5];
    // memcpy reads the first ten bytes of *values as five host-order 16-bit values without an
    // aligned load from the caller's struct; they are then sent as 10 bytes.
    std::memcpy(copy, values, sizeof copy);
    return leave(__func__, send_ps_control_values(handle, dev_idx, __func__,
                                                  LAPI_PS_CTRL_RF_STATUS_REPORT, copy));
}

LAPI_EXPORT int LAPI_DebugLogControlRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value) {
    SDK_ENTER();
    if (!given(value, __func__))
        return leave(__func__, LAPI_FAIL);
    // Sends exactly one byte read from *value, so the payload is 5 bytes.
    return leave(__func__,
                 send_ps_control(handle, dev_idx, __func__, LAPI_PS_CTRL_DEBUG_LOG, value, 1));
}

LAPI_EXPORT int LAPI_SaveEPSNSCNV(LAPI_HANDLE handle, int dev_idx) {
    SDK_ENTER();
    // A type with no value: length 0 and a 4-byte payload.
    return leave(__func__, send_ps_control(handle, dev_idx, __func__, LAPI_PS_CTRL_SAVE_EPSNSC_NV,
                                           nullptr, 0));
}

LAPI_EXPORT int LAPI_RFEventControlRequest(LAPI_HANDLE handle, int dev_idx,
                                           const RF_EVENT_CTRL_INFO *values) {
    SDK_ENTER();
    if (!given(values, __func__))
        return leave(__func__, LAPI_FAIL);
    uint16_t copy[6];
    // Six values fill the 12-byte maximum, giving a 16-byte payload.
    std::memcpy(copy, values, sizeof copy);
    return leave(__func__,
                 send_ps_control_values(handle, dev_idx, __func__, LAPI_PS_CTRL_RF_EVENT, copy));
}

LAPI_EXPORT int LAPI_RFMeasureReportRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value) {
    SDK_ENTER();
    if (!given(value, __func__))
        return leave(__func__, LAPI_FAIL);
    return leave(__func__, send_ps_control(handle, dev_idx, __func__,
                                           LAPI_PS_CTRL_RF_MEASURE_REPORT, value, 1));
}

LAPI_EXPORT int LAPI_HostIPConnectRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value) {
    SDK_ENTER();
    if (!given(value, __func__))
        return leave(__func__, LAPI_FAIL);
    return leave(__func__, send_ps_control(handle, dev_idx, __func__, LAPI_PS_CTRL_HOST_IP_CONNECT,
                                           value, 1));
}

LAPI_EXPORT int LAPI_PLMNSearchIndexChangeRequest(LAPI_HANDLE handle, int dev_idx,
                                                  const uint16_t *index) {
    SDK_ENTER();
    if (!given(index, __func__))
        return leave(__func__, LAPI_FAIL);
    uint16_t v = 0;
    // The index is copied byte-wise so an unaligned pointer is accepted, then sent as two bytes
    // low first under its own command, not as a PS control type.
    std::memcpy(&v, index, sizeof v);
    uint8_t payload[2];
    put16(payload, v);
    return leave(__func__, hci_send_request(handle, dev_idx, __func__, kCmdPlmnSearchIndex, payload,
                                            sizeof payload));
}

LAPI_EXPORT int LAPI_AutomaticCellSearchStartRequest(LAPI_HANDLE handle, int dev_idx) {
    SDK_ENTER();
    return leave(__func__,
                 hci_send_request(handle, dev_idx, __func__, kCmdAutomaticCellSearch, nullptr, 0));
}

} // extern "C"
