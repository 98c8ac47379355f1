// Requests of the identity and status reads: one item of the modem (0x3145) or of its
// protocol stack (0x3147) per request, as {item type u16, argument length u16, argument}.
// The answers arrive through hci_rsp_device_information and hci_rsp_protocol_information.
#include "hci.h"
#include "sdk_log.h"

#include <cstring>

namespace mk {
namespace {

// Command of every device_item read; the item value in the payload picks what is read.
constexpr uint16_t kCmdDeviceInfoRead = 0x3145;
constexpr uint16_t kCmdProtocolInfoRead = 0x3147;

// Each value is sent as the first two payload bytes, low byte first.
enum device_item : uint16_t {
    kItemHkadc = 0,
    kItemMobileId = 1,
    kItemIccid = 2,
    kItemMsisdn = 3,
    kItemTemperature = 4,
};

// There is no value 2 in this list. Each item is encoded the same way as device_item, under the
// protocol-read command.
enum protocol_item : uint16_t {
    kItemNid = 0,
    kItemTz = 1,
    kItemPlmnSearchStatus = 3,
    kItemIndicationMask = 4,
    kItemServingCellFreq = 5,
    kItemPlmnSearchInterval = 6,
    kItemSib1Pmax = 7,
    kItemEmmInformation = 8,
    kItemPlmnSearchMode = 9,
};

// Longest argument any request here passes: NID's two bytes. The payload is sized as the 4-byte
// head plus this, so an item with a longer argument needs this raised.
constexpr size_t kMaxArgument = 2;

// Sends {item, argument length, argument}. A request that names an argument fails without
// one: nothing is sent.
int send_item_read(LAPI_HANDLE handle, int dev_idx, const char *name, uint16_t cmd, uint16_t item,
                   const uint8_t *argument, size_t argument_length) {
    SDK_LOGN(name, LAPI_LOG_TRACE, "+\n");
    int ret = LAPI_FAIL;
    // A null argument is refused only when a length is given. Zero-length requests pass a null
    // argument and send just the 4-byte head.
    if (argument_length > 0 && argument == nullptr) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid parameter\n");
    } else {
        // Layout, all little-endian: item at bytes 0-1, argument length at bytes 2-3, argument
        // from byte 4. An MSISDN read sends 03 00 00 00 (4 bytes). An HKADC read with channel 5
        // sends 00 00 01 00 05 (5 bytes).
        uint8_t payload[4 + kMaxArgument];
        payload[0] = static_cast<uint8_t>(item);
        payload[1] = static_cast<uint8_t>(item >> 8);
        payload[2] = static_cast<uint8_t>(argument_length);
        payload[3] = static_cast<uint8_t>(argument_length >> 8);
        // The copy is skipped at length 0, so a null argument never reaches memcpy.
        if (argument_length > 0)
            std::memcpy(payload + 4, argument, argument_length);
        // The result is the transport's. The answer is not awaited here.
        ret = hci_send_request(handle, dev_idx, name, cmd, payload, 4 + argument_length);
    }
    SDK_LOGN(name, LAPI_LOG_TRACE, "- ret[%d]\n", ret);
    return ret;
}

// Default arguments make a call without one a zero-length read.
int device_read(LAPI_HANDLE handle, int dev_idx, const char *name, device_item item,
                const uint8_t *argument = nullptr, size_t argument_length = 0) {
    return send_item_read(handle, dev_idx, name, kCmdDeviceInfoRead, item, argument,
                          argument_length);
}

// Same as device_read, under the protocol-read command.
int protocol_read(LAPI_HANDLE handle, int dev_idx, const char *name, protocol_item item,
                  const uint8_t *argument = nullptr, size_t argument_length = 0) {
    return send_item_read(handle, dev_idx, name, kCmdProtocolInfoRead, item, argument,
                          argument_length);
}

} // namespace
} // namespace mk

using namespace mk;

extern "C" {

// Sends the one byte at `channel`. A null pointer gives LAPI_FAIL and nothing is sent.
LAPI_EXPORT int LAPI_HKADCReadRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *channel) {
    return device_read(handle, dev_idx, __func__, kItemHkadc, channel, 1);
}

// Sends the one byte at `id_type` as the argument.
LAPI_EXPORT int LAPI_MobileIDReadRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *id_type) {
    return device_read(handle, dev_idx, __func__, kItemMobileId, id_type, 1);
}

// No argument: the payload is the 4-byte head with length 0.
LAPI_EXPORT int LAPI_ICCIDReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return device_read(handle, dev_idx, __func__, kItemIccid);
}

LAPI_EXPORT int LAPI_MSISDNReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return device_read(handle, dev_idx, __func__, kItemMsisdn);
}

LAPI_EXPORT int LAPI_TemperatureReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return device_read(handle, dev_idx, __func__, kItemTemperature);
}

// Sends the two bytes at `value` unchanged, in the caller's byte order.
LAPI_EXPORT int LAPI_NIDReadRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value) {
    return protocol_read(handle, dev_idx, __func__, kItemNid, value, 2);
}

// Sends the single byte at `value`.
LAPI_EXPORT int LAPI_TZReadRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value) {
    return protocol_read(handle, dev_idx, __func__, kItemTz, value, 1);
}

LAPI_EXPORT int LAPI_PLMNSearchStatusReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return protocol_read(handle, dev_idx, __func__, kItemPlmnSearchStatus);
}

LAPI_EXPORT int LAPI_IndicationMaskReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return protocol_read(handle, dev_idx, __func__, kItemIndicationMask);
}

LAPI_EXPORT int LAPI_ServinigCellFreqReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return protocol_read(handle, dev_idx, __func__, kItemServingCellFreq);
}

LAPI_EXPORT int LAPI_PLMNSearchIntervalIndexReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return protocol_read(handle, dev_idx, __func__, kItemPlmnSearchInterval);
}

LAPI_EXPORT int LAPI_SIB1PmaxReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return protocol_read(handle, dev_idx, __func__, kItemSib1Pmax);
}

LAPI_EXPORT int LAPI_EMMInformationReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return protocol_read(handle, dev_idx, __func__, kItemEmmInformation);
}

LAPI_EXPORT int LAPI_PLMNSearchModeReadRequest(LAPI_HANDLE handle, int dev_idx) {
    return protocol_read(handle, dev_idx, __func__, kItemPlmnSearchMode);
}

} // extern "C"
