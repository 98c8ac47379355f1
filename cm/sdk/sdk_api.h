// What the engine asks of the SDK binding: one operation per modem request, the device-slot
// accessors, and the listener through which the binding reports devices and answers. The
// program's implementation is CSdkWrapper (the shared library loaded at run time); tests put
// a recording fake in its place.
#pragma once

#include "modemkit.h"

#include <cstdint>

namespace cm {

// Filled and owned by the engine; the binding calls it on the SDK's threads. ctx is passed
// back as the first argument.
struct SdkListener {
    void *ctx = nullptr;
    void (*OnDeviceInsert)(void *ctx, int device) = nullptr;
    void (*OnDeviceRemove)(void *ctx, int device) = nullptr;
    void (*OnResponse)(void *ctx, int device, int callback_id, const void *record) = nullptr;
    void (*OnDownloadProgress)(void *ctx, int device, int image_type, int value) = nullptr;
    void (*EnsureEngine)(void *ctx) = nullptr; // only makes sure the engine exists
    void (*Idle)(void *ctx) = nullptr;         // does nothing
};

// Device status values the engine keeps in a device slot.
enum DeviceStatus {
    DEVSTAT_IDLE = 1,
    DEVSTAT_SEARCHING = 3,
    DEVSTAT_NETWORK_FOUND = 4,
    DEVSTAT_ATTACH_REQUESTED = 5,
    DEVSTAT_ATTACHED = 8,
    DEVSTAT_DETACH_REQUESTED = 10,
};

inline constexpr int kPlmnSearchRspSize = 383;
inline constexpr int kPinRecordSize = 1024;

// Results are those of the SDK export (0 success, 1 failure), or 1 when the export could not
// be called or the device is busy with a firmware download.
class ISdk {
  public:
    virtual ~ISdk() = default;

    virtual void SetListener(SdkListener *listener) = 0;

    virtual int DeviceReset(int dev) = 0;
    virtual int GetDeviceInformation(int dev, LAPI_DEVICE_INFO *info) = 0;
    virtual int GetMacAddress(int dev, uint8_t *out6) = 0;
    virtual int AttachRequest(int dev, const ATTACH_REQ_INFO *req) = 0;
    virtual int DetachRequest(int dev, uint32_t value) = 0;
    virtual int PDNConnRequest(int dev, const PDN_CONN_REQ_INFO *req) = 0;
    virtual int PDNDisconnRequest(int dev, const PDN_DISCONN_REQ_INFO &req) = 0;
    virtual int PLMNSearchWithBandRequest(int dev, const PLMN_SEARCH_WITH_BAND_REQ_INFO *req) = 0;
    virtual int PLMNSearchStopRequest(int dev) = 0;
    virtual int OnlineRequest(int dev) = 0;
    virtual int OfflineRequest(int dev) = 0;
    virtual int PSInitRequest(int dev) = 0;
    virtual int GetProtocolInfoRequest(int dev, const void *req) = 0;
    virtual int SetProtocolInfoRequest(int dev, const void *req) = 0;
    virtual int GetAllProtocolInfo(int dev) = 0;
    virtual int DMLogReadRequest(int dev, const void *req) = 0;
    virtual int UICCRequest(int dev, const void *req) = 0;
    virtual int UICCStatusRequest(int dev) = 0;
    virtual int UICCPinStatusRequest(int dev) = 0;
    virtual int PinVerify(int dev, const char *pin) = 0;
    virtual int PinChange(int dev, const char *pin, const char *new_pin) = 0;
    virtual int PinLockDisable(int dev, const char *pin) = 0;
    virtual int PinLockEnable(int dev, const char *pin) = 0;
    virtual int PukUnblock(int dev, const char *puk, const char *new_pin) = 0;
    virtual int MobileIDReadRequest(int dev) = 0;
    virtual int SetGPIO(int dev, uint8_t value) = 0;
    virtual int SetIPV6PrefixData(int dev, const void *prefix16) = 0;
    virtual int DownloadBinary(int dev, void *record) = 0;
    virtual int ConfigureNetworkInterface(int dev, NicInfo *nic, uint8_t operation) = 0;
    virtual int VendorSpecificHCI(int dev, const void *req) = 0;
    virtual int SetLogConfig(LAPI_LOG_CONFIG_EX *config) = 0;
    // 0 when the download worker started, -1 when no slot holds the device.
    virtual int DownloadRequest(int dev, const char *image_path) = 0;

    // Device slots.
    virtual void SetDeviceStatus(int dev, int value) = 0;
    virtual int GetDeviceStatus(int dev) = 0; // 0 when no slot holds the device
    // Copies the last PLMN search response (383 bytes); false when no slot holds the device.
    virtual bool GetPlmnSearchResponse(int dev, uint8_t *out) = 0;
    virtual bool IsSelfAttachMode(int dev) = 0;
    virtual bool TestAndSetOneShot(int dev) = 0;
};

// The PIN operation record (1024 bytes) for command 0 verify, 1 change, 2 lock off, 3 lock
// on, 4 unblock with PUK: type 6, length 20, the first code and, for 1 and 4, the second
// (each at most 8 characters, no terminator).
void BuildPinRecord(uint8_t (&record)[kPinRecordSize], int command, const char *first,
                    const char *second);

} // namespace cm
