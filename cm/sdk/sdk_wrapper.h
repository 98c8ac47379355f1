// CSdkWrapper: the only place where the program touches the SDK. It loads libmodemkit.so from
// the program's own folder (never from the current folder), opens and initialises the API,
// registers the program's callbacks, keeps one slot per modem the SDK reports and offers one
// operation per SDK request. Every operation looks its export up by name when it is called;
// a missing library or export makes it return 1. Operations for a device whose firmware
// download runs return 1 at once (the device-busy gate).
#pragma once

#include "cm_log.h"
#include "cp_thread.h"
#include "download_thread.h"
#include "sdk_api.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace cm {

struct DeviceSlot {
    static constexpr int32_t kAlive = 2;
    static constexpr int32_t kDestroyed = 4;

    std::atomic<int32_t> device_index{0}; // 0 = free
    std::atomic<int32_t> device_status{DEVSTAT_IDLE};
    std::atomic<int32_t> marker{kAlive};
    std::atomic<bool> one_shot{false};
    std::atomic<bool> download_busy{false};
    // Written by the callback adapter, read by the engine: under the wrapper's slot lock.
    uint8_t plmn_search_rsp[kPlmnSearchRspSize] = {};
    uint32_t protocol_type0 = 0;
};

// Why the wrapper is not usable (ready when it is).
enum class SdkState {
    ready,
    not_loaded,        // the library file could not be loaded
    no_open,           // LAPI_LTEAPIOpen missing
    open_failed,       // LAPI_LTEAPIOpen refused (another process holds the API?)
    register_failed,   // a callback registration failed
    no_initialize,     // LAPI_Initialize missing
    initialize_failed, // LAPI_Initialize refused
};

struct SdkWrapperOptions {
    std::string library_path; // empty: libmodemkit.so in the program's folder
    std::string log_dir;      // empty: LogDir()
    LogSettings log;          // the CM and SDK log settings
    bool print_status = true; // "Api open & init success" on standard output
};

class CSdkWrapper final : public ISdk {
  public:
    static constexpr int kSlots = 8;
    static constexpr const char *kLibraryName = "libmodemkit.so";

    // The process's wrapper, created on the first call (not thread-safe: the first call comes
    // from the engine's initialisation before other threads use it).
    static CSdkWrapper &GetInstance(const SdkWrapperOptions &options = {});
    static CSdkWrapper *Existing();
    static void DestroyInstance();

    explicit CSdkWrapper(const SdkWrapperOptions &options);
    ~CSdkWrapper() override;
    CSdkWrapper(const CSdkWrapper &) = delete;
    CSdkWrapper &operator=(const CSdkWrapper &) = delete;

    SdkState State() const { return state_; }
    // A sentence for the user when State() is not ready.
    std::string Problem() const;
    const std::string &LibraryPath() const { return path_; }
    static std::string DefaultLibraryPath();

    void SetListener(SdkListener *listener) override;

    int DeviceReset(int dev) override;
    int GetDeviceInformation(int dev, LAPI_DEVICE_INFO *info) override;
    int GetMacAddress(int dev, uint8_t *out6) override;
    int AttachRequest(int dev, const ATTACH_REQ_INFO *req) override;
    int DetachRequest(int dev, uint32_t value) override;
    int PDNConnRequest(int dev, const PDN_CONN_REQ_INFO *req) override;
    int PDNDisconnRequest(int dev, const PDN_DISCONN_REQ_INFO &req) override;
    int PLMNSearchWithBandRequest(int dev, const PLMN_SEARCH_WITH_BAND_REQ_INFO *req) override;
    int PLMNSearchStopRequest(int dev) override;
    int OnlineRequest(int dev) override;
    int OfflineRequest(int dev) override;
    int PSInitRequest(int dev) override;
    int GetProtocolInfoRequest(int dev, const void *req) override;
    int SetProtocolInfoRequest(int dev, const void *req) override;
    int GetAllProtocolInfo(int dev) override;
    int DMLogReadRequest(int dev, const void *req) override;
    int UICCRequest(int dev, const void *req) override;
    int UICCStatusRequest(int dev) override;
    int UICCPinStatusRequest(int dev) override;
    int PinVerify(int dev, const char *pin) override;
    int PinChange(int dev, const char *pin, const char *new_pin) override;
    int PinLockDisable(int dev, const char *pin) override;
    int PinLockEnable(int dev, const char *pin) override;
    int PukUnblock(int dev, const char *puk, const char *new_pin) override;
    int MobileIDReadRequest(int dev) override;
    int SetGPIO(int dev, uint8_t value) override;
    int SetIPV6PrefixData(int dev, const void *prefix16) override;
    int DownloadBinary(int dev, void *record) override;
    int ConfigureNetworkInterface(int dev, NicInfo *nic, uint8_t operation) override;
    int VendorSpecificHCI(int dev, const void *req) override;
    int SetLogConfig(LAPI_LOG_CONFIG_EX *config) override;
    int DownloadRequest(int dev, const char *image_path) override;

    void SetDeviceStatus(int dev, int value) override;
    int GetDeviceStatus(int dev) override;
    bool GetPlmnSearchResponse(int dev, uint8_t *out) override;
    bool IsSelfAttachMode(int dev) override;
    bool TestAndSetOneShot(int dev) override;

    // The callback adapter: every registered callback lands here (record may be null).
    void Dispatch(const void *record, int dev, int callback_id);
    // Callback identifiers registered, in registration order.
    static const std::array<int, 36> &CallbackIds();

    // Slot index holding the device, -1 when none.
    int FindSlot(int dev) const;
    DeviceSlot &Slot(int index) { return slots_[static_cast<size_t>(index)]; }
    std::mutex &SlotLock() { return slot_lock_; }
    // How long a download waits for the modem's acknowledgement of a chunk (the closing
    // record: a third of it).
    void SetDownloadAckWait(int ms) { download_ack_ms_ = ms; }

  private:
    template <class F> F bind(const char *name) const;
    bool gate(int dev) const;
    DeviceSlot *live_slot(int dev);
    int report(int rc, int dev, const char *ok, const char *fail);
    void unload();
    void on_insert(int dev);
    void on_remove(int dev);
    // The adapter's own work for one report before it is forwarded (false: not forwarded).
    bool adapt(const void *record, int dev, int callback_id);
    void on_download_result(int dev, const void *record);
    int register_callbacks();
    void setup_log(const SdkWrapperOptions &options);

    std::array<DeviceSlot, kSlots> slots_;
    std::array<std::unique_ptr<CDownloadThread>, kSlots> workers_;
    std::mutex workers_lock_;
    CPBASE::CPMutex api_lock_;
    std::mutex slot_lock_;
    std::string path_;
    std::string load_error_;
    void *module_ = nullptr;
    SdkState state_ = SdkState::not_loaded;
    LAPI_HANDLE handle_ = nullptr;
    std::atomic<SdkListener *> listener_{nullptr};
    // The last download result record (10 bytes) per slot.
    std::array<std::array<uint8_t, 10>, kSlots> download_results_{};
    bool closing_ = false;
    int download_ack_ms_ =
        CDownloadThread::kChunkAckMs; // under api_lock_: insertion and removal are ignored once set
};

} // namespace cm
