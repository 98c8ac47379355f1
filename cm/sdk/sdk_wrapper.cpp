/*
 * Loads the modem SDK's shared library at run time and serves the ISdk operations through its
 * exports. The constructor loads the library by absolute path, opens the API, registers one
 * callback per id in kCallbackIds and then initialises. state_ records the first step that failed,
 * for Problem to explain, and unload undoes a partial start. Callbacks reach Dispatch with their
 * id fixed in a template instance. Device insertion and removal fill and clear slots under
 * api_lock_. Most operations refuse a device whose slot is busy downloading before they call their
 * export through CALL_EXPORT. DownloadRequest runs one CDownloadThread per slot, and the
 * destructor shuts the API down before stopping those workers.
 */
#include "sdk_wrapper.h"

#include "paths.h"
#include "sdk_exports.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

namespace cm {

namespace {

constexpr const char *kWrapperSource = ".\\SDK\\Korvex\\SdkWrapper";
constexpr const char *kDeviceSource = ".\\SDK\\Korvex\\LteDevice";
constexpr const char *kFalseDetect = "[file:%s. line:%d] FALSE detect!!\n";
constexpr const char *kNullDetect = "line:%d] NULL detect!!\n";

CSdkWrapper *g_instance = nullptr;

} // namespace

// ---- Singleton --------------------------------------------------------------------------

CSdkWrapper &CSdkWrapper::GetInstance(const SdkWrapperOptions &options) {
    // Nothing synchronises this check, and only the first call's options are used; later options
    // are ignored.
    if (g_instance == nullptr)
        g_instance = new CSdkWrapper(options);
    return *g_instance;
}

CSdkWrapper *CSdkWrapper::Existing() {
    return g_instance;
}

// Runs the destructor; Existing returns null afterwards, and GetInstance would build a new
// wrapper.
void CSdkWrapper::DestroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

// An empty program folder yields an empty path, which the constructor treats as a library it
// cannot load.
std::string CSdkWrapper::DefaultLibraryPath() {
    const std::string dir = GetProgramDir();
    return dir.empty() ? std::string() : dir + "/" + kLibraryName;
}

// ---- Construction and shutdown -----------------------------------------------------------

CSdkWrapper::CSdkWrapper(const SdkWrapperOptions &options) {
    // Every worker exists before any early return, so the destructor can Stop and Join each
    // element without null checks.
    for (auto &w : workers_)
        w = std::make_unique<CDownloadThread>();
    path_ = options.library_path.empty() ? DefaultLibraryPath() : options.library_path;
    // Only ever a full path: a bare name would make dlopen search other folders.
    module_ =
        path_.empty() || path_[0] != '/' ? nullptr : dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror gives null when dlopen was skipped for an empty or relative path, hence the fallback
    // text.
    if (module_ == nullptr) {
        const char *why = dlerror();
        load_error_ = why != nullptr ? why : "no program folder";
        Log(LOG_ERROR, "Fail to load SDK\n");
        state_ = SdkState::not_loaded;
        return;
    }
    const auto open = bind<exports::LTEAPIOpen>("LAPI_LTEAPIOpen");
    if (open == nullptr) {
        Log(LOG_ERROR, kNullDetect, __LINE__);
        unload();
        state_ = SdkState::no_open;
        return;
    }
    // handle_ is cleared so that no close is attempted on an API that never opened. The module
    // stays loaded until the destructor, which closes it because state_ is not ready.
    if (open(&handle_) != LAPI_OK) {
        std::fputs("Api open & init fail\n", stdout);
        std::fflush(stdout);
        handle_ = nullptr;
        state_ = SdkState::open_failed;
        return;
    }
    // Callbacks are registered before LAPI_Initialize, the step Problem describes as starting
    // device detection.
    if (register_callbacks() != LAPI_OK) {
        Log(LOG_ERROR, kFalseDetect, kWrapperSource, __LINE__);
        state_ = SdkState::register_failed;
        unload();
        return;
    }
    const auto init = bind<exports::Initialize>("LAPI_Initialize");
    if (init == nullptr || init(handle_) != LAPI_OK) {
        if (init == nullptr)
            Log(LOG_ERROR, kNullDetect, __LINE__);
        else
            Log(LOG_ERROR, kFalseDetect, kWrapperSource, __LINE__);
        state_ = init == nullptr ? SdkState::no_initialize : SdkState::initialize_failed;
        unload();
        return;
    }
    // state_ must be ready before setup_log, because the SetLogConfig it passes to the logger
    // returns failure otherwise.
    state_ = SdkState::ready;
    setup_log(options);
    if (options.print_status) {
        std::fputs("Api open & init success\n", stdout);
        std::fflush(stdout);
    }
}

void CSdkWrapper::setup_log(const SdkWrapperOptions &options) {
    LAPI_LOG_CONFIG_EX config = MakeLogConfig(options.log);
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    // The reentrant localtime_r fills a local tm instead of a shared static one.
    localtime_r(&t, &now);
    cm_log().Setup(config, options.log, options.log_dir.empty() ? LogDir() : options.log_dir, now,
                   [this](LAPI_LOG_CONFIG_EX *c) { return SetLogConfig(c); });
}

// Unloads after a construction that stopped early; an API already opened is closed first so
// that its machine-wide lock does not outlive the attempt.
void CSdkWrapper::unload() {
    // The callbacks are unregistered and the API is closed while the library is still mapped; only
    // then is it unloaded.
    if (handle_ != nullptr) {
        if (const auto unreg = bind<exports::AllCallbackUnRegister>("LAPI_AllCallbackUnRegister"))
            unreg(handle_);
        if (const auto close = bind<exports::LTEAPIClose>("LAPI_LTEAPIClose"))
            close(handle_);
        handle_ = nullptr;
    }
    if (module_ != nullptr)
        dlclose(module_);
    module_ = nullptr;
}

CSdkWrapper::~CSdkWrapper() {
    // Insertion and removal are refused from here on; the lock is not held across the
    // de-initialisation, which waits for the very threads that deliver them.
    api_lock_.Lock();
    closing_ = true;
    api_lock_.Unlock();

    // closed is true when there was no running API to shut down. With state_ ready, it becomes
    // true only when all three exports exist and each succeeds. The || stops at the first failure,
    // so the later calls are then skipped.
    bool closed = state_ != SdkState::ready;
    if (state_ == SdkState::ready) {
        closed = false;
        const auto unreg = bind<exports::AllCallbackUnRegister>("LAPI_AllCallbackUnRegister");
        const auto deinit = bind<exports::DeInitialize>("LAPI_DeInitialize");
        const auto close = bind<exports::LTEAPIClose>("LAPI_LTEAPIClose");
        if (unreg == nullptr || deinit == nullptr || close == nullptr) {
            Log(LOG_ERROR, kNullDetect, __LINE__);
        } else if (unreg(handle_) != LAPI_OK || deinit(handle_) != LAPI_OK ||
                   close(handle_) != LAPI_OK) {
            Log(LOG_ERROR, kFalseDetect, kWrapperSource, __LINE__);
        } else {
            closed = true;
        }
    }
    // Stop also ends any acknowledgement wait, so Join returns without waiting out the timeout.
    for (auto &w : workers_) {
        w->Stop();
        w->Join();
    }
    // The library's code stays mapped when its threads may still run.
    if (module_ != nullptr && closed)
        dlclose(module_);
    module_ = nullptr;
    // live_slot refuses a slot whose marker is not kAlive.
    cm_log().Release();
    for (DeviceSlot &s : slots_)
        s.marker = DeviceSlot::kDestroyed;
}

// Empty only when ready. For not_loaded, the library name stands in when no path was formed.
std::string CSdkWrapper::Problem() const {
    switch (state_) {
    case SdkState::ready:
        return {};
    case SdkState::not_loaded:
        return "cannot load the modem library " +
               (path_.empty() ? std::string(kLibraryName) : path_) + ": " + load_error_;
    case SdkState::no_open:
    case SdkState::no_initialize:
        return "the modem library " + path_ + " lacks the functions to open the API";
    case SdkState::open_failed:
        return "the modem library refused to open its API (is another program using the modem "
               "library?)";
    case SdkState::register_failed:
        return "the modem library refused the program's callbacks";
    case SdkState::initialize_failed:
        return "the modem library failed to start device detection";
    }
    return {};
}

// ---- Callbacks -------------------------------------------------------------------------

namespace {

// The id is a template argument, so each registered function knows its own id. user is the this
// given at registration. The return value is always 0.
template <int Id> int record_callback(int dev, void *record, void *user) {
    static_cast<CSdkWrapper *>(user)->Dispatch(record, dev, Id);
    return 0;
}

template <int Id> int plain_callback(int dev, void *user) {
    static_cast<CSdkWrapper *>(user)->Dispatch(nullptr, dev, Id);
    return 0;
}

// There are 36 ids. The five that is_plain lists get a callback with no record argument, and
// Dispatch receives null for them.
constexpr std::array<int, 36> kCallbackIds = {2,  4,  9,  17, 6,  8,  37, 38,  41,  42, 15, 16,
                                              19, 54, 55, 52, 53, 63, 64, 101, 102, 71, 72, 10,
                                              12, 44, 45, 69, 47, 48, 61, 23,  76,  94, 85, 86};

constexpr bool is_plain(int id) {
    return id == 38 || id == 63 || id == 64 || id == 85 || id == 86;
}

// The pack expands once per index, choosing each id's signature at compile time. The pointers are
// stored as void * to suit the registration export.
template <size_t... I> std::array<void *, 36> callback_table(std::index_sequence<I...>) {
    return {(is_plain(kCallbackIds[I])
                 ? reinterpret_cast<void *>(&plain_callback<kCallbackIds[I]>)
                 : reinterpret_cast<void *>(&record_callback<kCallbackIds[I]>))...};
}

} // namespace

const std::array<int, 36> &CSdkWrapper::CallbackIds() {
    return kCallbackIds;
}

int CSdkWrapper::register_callbacks() {
    const auto reg = bind<exports::RegisterCallbackResponse>("LAPI_RegisterCallbackResponse");
    if (reg == nullptr)
        return LAPI_FAIL;
    // Built once and shared. Registration stops at the first id the SDK refuses and returns its
    // code, leaving earlier ids registered.
    static const std::array<void *, 36> functions =
        callback_table(std::make_index_sequence<kCallbackIds.size()>());
    for (size_t i = 0; i < kCallbackIds.size(); ++i)
        if (const int rc = reg(handle_, kCallbackIds[i], functions[i], this); rc != LAPI_OK)
            return rc;
    return LAPI_OK;
}

// The pointer is atomic, so callbacks on the SDK's threads read it without api_lock_.
void CSdkWrapper::SetListener(SdkListener *listener) {
    listener_.store(listener);
}

// Runs on an SDK thread. It takes the first slot whose device_index is 0, but only if
// LAPI_GetBootImageType succeeds. Otherwise it logs and the listener hears nothing.
void CSdkWrapper::on_insert(int dev) {
    api_lock_.Lock();
    if (closing_) {
        api_lock_.Unlock();
        return;
    }
    int free_slot = -1;
    for (int i = 0; i < kSlots && free_slot < 0; ++i)
        if (slots_[static_cast<size_t>(i)].device_index.load() == 0)
            free_slot = i;
    uint8_t boot_type = 0;
    const auto boot = bind<exports::GetBootImageType>("LAPI_GetBootImageType");
    if (free_slot < 0 || boot == nullptr || boot(handle_, dev, &boot_type) != LAPI_OK) {
        Log(LOG_ERROR, kFalseDetect, kWrapperSource, __LINE__);
    } else {
        DeviceSlot &s = slots_[static_cast<size_t>(free_slot)];
        // A slot left by an earlier modem starts idle again.
        s.device_status = DEVSTAT_IDLE;
        s.one_shot = false;
        s.device_index = dev;
        if (SdkListener *l = listener_.load(); l != nullptr && l->OnDeviceInsert != nullptr)
            l->OnDeviceInsert(l->ctx, dev);
    }
    api_lock_.Unlock();

    // The network interface reset runs after the lock is released, whether or not a slot was
    // taken.
    NicInfo reset;
    std::memset(&reset, 0, sizeof reset);
    reset.default_eps_id = NIC_KEY_RESET_ADAPTER;
    ConfigureNetworkInterface(dev, &reset, 0);
}

// Clearing device_index frees the slot for FindSlot and on_insert. The listener is told even when
// no slot held the device.
void CSdkWrapper::on_remove(int dev) {
    api_lock_.Lock();
    if (closing_) {
        api_lock_.Unlock();
        return;
    }
    if (const int i = FindSlot(dev); i >= 0)
        slots_[static_cast<size_t>(i)].device_index = 0;
    api_lock_.Unlock();
    if (SdkListener *l = listener_.load(); l != nullptr && l->OnDeviceRemove != nullptr)
        l->OnDeviceRemove(l->ctx, dev);
}

// ---- Binding, gate, messages ------------------------------------------------------------

template <class F> F CSdkWrapper::bind(const char *name) const {
    // Looks the symbol up on every call, with nothing cached; null means the module is not loaded
    // or lacks the export.
    if (module_ == nullptr)
        return nullptr;
    return reinterpret_cast<F>(dlsym(module_, name));
}

int CSdkWrapper::FindSlot(int dev) const {
    // Device index 0 marks a free slot, so no index at or below 0 may match.
    if (dev <= 0)
        return -1;
    for (int i = 0; i < kSlots; ++i)
        if (slots_[static_cast<size_t>(i)].device_index.load() == dev)
            return i;
    return -1;
}

// True means refuse, because the slot's download worker owns the device.
bool CSdkWrapper::gate(int dev) const {
    const int i = FindSlot(dev);
    return i >= 0 && slots_[static_cast<size_t>(i)].download_busy.load();
}

// Each format takes the device as its only argument, and rc passes through unchanged.
int CSdkWrapper::report(int rc, int dev, const char *ok, const char *fail) {
    Log(LOG_STATUS, rc == LAPI_OK ? ok : fail, dev);
    return rc;
}

// Calls export NAME of type exports::TYPE with the handle and the arguments; 1 when the
// wrapper is not usable or the export is missing.
#define CALL_EXPORT(TYPE, NAME, ...)                                                               \
    [&]() -> int {                                                                                 \
        if (state_ != SdkState::ready)                                                             \
            return LAPI_FAIL;                                                                      \
        const auto fn = bind<exports::TYPE>(NAME);                                                 \
        return fn != nullptr ? fn(handle_, __VA_ARGS__) : LAPI_FAIL;                               \
    }()

// ---- Operations --------------------------------------------------------------------------

int CSdkWrapper::DeviceReset(int dev) {
    // The first message is logged even when the gate then refuses the request.
    Log(LOG_STATUS, "device_reset_request 1");
    if (gate(dev))
        return LAPI_FAIL;
    Log(LOG_STATUS, "device_reset_request 2");
    return report(CALL_EXPORT(DeviceReset, "LAPI_DeviceReset", dev), dev,
                  "[%03d] Request Device Reset", "[%03d] Fail to request Device Reset");
}

int CSdkWrapper::GetDeviceInformation(int dev, LAPI_DEVICE_INFO *info) {
    if (gate(dev))
        return LAPI_FAIL;
    return CALL_EXPORT(GetDeviceInformation, "LAPI_GetDeviceInformation", dev, info);
}

int CSdkWrapper::GetMacAddress(int dev, uint8_t *out6) {
    if (gate(dev))
        return LAPI_FAIL;
    return CALL_EXPORT(GetMacAddress, "LAPI_GetMacAddress", dev, out6);
}

int CSdkWrapper::AttachRequest(int dev, const ATTACH_REQ_INFO *req) {
    if (gate(dev))
        return LAPI_FAIL;
    return report(CALL_EXPORT(AttachRequest, "LAPI_AttachRequest", dev, req), dev,
                  "[%03d] Request Attach", "[%03d] Attach request failed");
}

int CSdkWrapper::DetachRequest(int dev, uint32_t value) {
    if (gate(dev))
        return LAPI_FAIL;
    return report(CALL_EXPORT(DetachRequest, "LAPI_DetachRequest", dev, value), dev,
                  "[%03d] Request Detach", "[%03d] Detach request failed");
}

int CSdkWrapper::PDNConnRequest(int dev, const PDN_CONN_REQ_INFO *req) {
    if (gate(dev))
        return LAPI_FAIL;
    return report(CALL_EXPORT(PDNConnRequest, "LAPI_PDNConnRequest", dev, req), dev,
                  "[%03d] Request PDN Connect", "PDN Connect request failed");
}

int CSdkWrapper::PDNDisconnRequest(int dev, const PDN_DISCONN_REQ_INFO &req) {
    if (gate(dev))
        return LAPI_FAIL;
    // The export receives a pointer to this local copy, not to the caller's record.
    const PDN_DISCONN_REQ_INFO copy = req;
    return report(CALL_EXPORT(PDNDisconnRequest, "LAPI_PDNDisconnRequest", dev, &copy), dev,
                  "[%03d] Request PDN Disconnect", "[%03d] PDN Disconnect request failed");
}

int CSdkWrapper::PLMNSearchWithBandRequest(int dev, const PLMN_SEARCH_WITH_BAND_REQ_INFO *req) {
    if (gate(dev))
        return LAPI_FAIL;
    return report(
        CALL_EXPORT(PLMNSearchWithBandRequest, "LAPI_PLMNSearchWithBandRequest", dev, req), dev,
        "[%03d] Request PLMN Search With Band", "[%03d] PLMN search with band request Failed");
}

int CSdkWrapper::PLMNSearchStopRequest(int dev) {
    if (gate(dev))
        return LAPI_FAIL;
    const uint8_t stop = 1;
    return report(CALL_EXPORT(PLMNSearchStopRequest, "LAPI_PLMNSearchStopRequest", dev, stop), dev,
                  "[%03d] PLMN search with band stop request success",
                  "[%03d] PLMN search  with band stop request Fail");
}

int CSdkWrapper::OnlineRequest(int dev) {
    if (gate(dev))
        return LAPI_FAIL;
    return report(CALL_EXPORT(OnlineRequest, "LAPI_OnlineRequest", dev), dev,
                  "[%03d] Request Online", "[%03d] Online request failed");
}

int CSdkWrapper::OfflineRequest(int dev) {
    if (gate(dev))
        return LAPI_FAIL;
    return report(CALL_EXPORT(OfflineRequest, "LAPI_OfflineRequest", dev), dev,
                  "[%03d] Request Offline", "[%03d] Fail to request Offline");
}

int CSdkWrapper::PSInitRequest(int dev) {
    if (gate(dev))
        return LAPI_FAIL;
    if (state_ != SdkState::ready)
        return LAPI_FAIL; // no message without the library
    return report(CALL_EXPORT(PSInitRequest, "LAPI_PSInitRequest", dev), dev,
                  "[%03d] Request PS Init", "[%03d] Protocol initialization request failed");
}

int CSdkWrapper::GetProtocolInfoRequest(int dev, const void *req) {
    if (gate(dev))
        return LAPI_FAIL;
    return report(CALL_EXPORT(GetProtocolInfoRequest, "LAPI_GetProtocolInfoRequest", dev,
                              static_cast<const PROTOCOL_INFO_GET_REQ *>(req)),
                  dev, "[%03d] Request Get Protocol config param",
                  "[%03d] Fail to request Get Protocol config param");
}

int CSdkWrapper::SetProtocolInfoRequest(int dev, const void *req) {
    if (gate(dev))
        return LAPI_FAIL;
    return report(CALL_EXPORT(SetProtocolInfoRequest, "LAPI_SetProtocolInfoRequest", dev,
                              static_cast<const PROTOCOL_INFO_SET_REQ *>(req)),
                  dev, "[%03d] Request Set Protocol config param",
                  "[%03d] Fail to request Set Protocol config param");
}

int CSdkWrapper::GetAllProtocolInfo(int dev) {
    // Requests types 0 to 5 in turn, each as three bytes: the type low byte first, then 255 for
    // type 2 and 0 otherwise. Type 2 gives {2, 0, 255}. The first failure stops the loop, and the
    // gate applies on every call.
    for (uint16_t type = 0; type <= 5; ++type) {
        const uint8_t req[3] = {static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8),
                                static_cast<uint8_t>(type == 2 ? 255 : 0)};
        if (const int rc = GetProtocolInfoRequest(dev, req); rc != LAPI_OK) {
            Log(LOG_ERROR, kFalseDetect, kWrapperSource, __LINE__);
            return rc;
        }
    }
    return LAPI_OK;
}

int CSdkWrapper::DMLogReadRequest(int dev, const void *req) {
    if (gate(dev))
        return LAPI_FAIL;
    return CALL_EXPORT(DMLogReadRequest, "LAPI_DMLogReadRequest", dev,
                       static_cast<const DM_LOG_REQ_INFO *>(req));
}

// The records passed are whole 1024-byte requests or the short 5-byte status requests, which
// the library reads only as far as their length field says.
int CSdkWrapper::UICCRequest(int dev, const void *req) {
    if (gate(dev))
        return LAPI_FAIL;
    return CALL_EXPORT(UICCRequest, "LAPI_UICCRequest", dev,
                       static_cast<const UICC_REQ_INFO *>(req));
}

int CSdkWrapper::UICCStatusRequest(int dev) {
    // The five-byte status request is all zeros; the PIN status request below differs only in its
    // first byte, 7.
    const uint8_t req[5] = {0, 0, 0, 0, 0};
    return UICCRequest(dev, req);
}

int CSdkWrapper::UICCPinStatusRequest(int dev) {
    const uint8_t req[5] = {7, 0, 0, 0, 0};
    return UICCRequest(dev, req);
}

static_assert(sizeof(UICC_REQ_INFO) == kPinRecordSize, "a PIN request is a whole UICC request");
static_assert(4 + sizeof(UICC_PIN_OP_INFO) == 24, "PIN type, command, two codes with lengths");

void BuildPinRecord(uint8_t (&record)[kPinRecordSize], int command, const char *first,
                    const char *second) {
    // Verifying "1234" gives byte 0 = 6, byte 2 = 20, byte 5 = the command, byte 6 = 4 and bytes 7
    // to 10 holding the digits. The second code's length goes at byte 15 and its digits from byte
    // 16. Codes are cut at LAPI_PIN_CODE_MAX characters.
    std::memset(record, 0, sizeof record);
    record[0] = 6;
    record[2] = 20;
    record[5] = static_cast<uint8_t>(command);
    const size_t n1 = first != nullptr ? strnlen(first, LAPI_PIN_CODE_MAX) : 0;
    record[6] = static_cast<uint8_t>(n1);
    std::memcpy(record + 7, first, n1);
    if (command == LAPI_PIN_CHANGE || command == LAPI_PIN_UNBLOCK) {
        const size_t n2 = second != nullptr ? strnlen(second, LAPI_PIN_CODE_MAX) : 0;
        record[15] = static_cast<uint8_t>(n2);
        std::memcpy(record + 16, second, n2);
    }
}

namespace {

// The gate applies inside UICCRequest. The stack copy is wiped even when the request fails.
int pin_operation(CSdkWrapper &w, int dev, int command, const char *first, const char *second) {
    uint8_t record[kPinRecordSize];
    BuildPinRecord(record, command, first, second);
    const int rc = w.UICCRequest(dev, record);
    std::memset(record, 0, sizeof record); // the codes do not outlive the call
    return rc;
}

} // namespace

int CSdkWrapper::PinVerify(int dev, const char *pin) {
    return pin_operation(*this, dev, LAPI_PIN_VERIFY, pin, nullptr);
}

int CSdkWrapper::PinChange(int dev, const char *pin, const char *new_pin) {
    return pin_operation(*this, dev, LAPI_PIN_CHANGE, pin, new_pin);
}

int CSdkWrapper::PinLockDisable(int dev, const char *pin) {
    return pin_operation(*this, dev, LAPI_PIN_DISABLE, pin, nullptr);
}

int CSdkWrapper::PinLockEnable(int dev, const char *pin) {
    return pin_operation(*this, dev, LAPI_PIN_ENABLE, pin, nullptr);
}

int CSdkWrapper::PukUnblock(int dev, const char *puk, const char *new_pin) {
    return pin_operation(*this, dev, LAPI_PIN_UNBLOCK, puk, new_pin);
}

int CSdkWrapper::MobileIDReadRequest(int dev) {
    if (gate(dev))
        return LAPI_FAIL;
    const uint8_t imsi = LAPI_MOBILE_ID_IMSI;
    // The export takes the id type by pointer, so it is kept in a local.
    return CALL_EXPORT(MobileIDReadRequest, "LAPI_MobileIDReadRequest", dev, &imsi);
}

int CSdkWrapper::SetGPIO(int dev, uint8_t value) {
    if (gate(dev))
        return LAPI_FAIL;
    GPIO_SET_INFO set{6, value}; // GPIO 6
    return CALL_EXPORT(SetGPIO, "LAPI_SetGPIO", dev, &set);
}

int CSdkWrapper::SetIPV6PrefixData(int dev, const void *prefix16) {
    if (gate(dev))
        return LAPI_FAIL;
    // This export has no declared type in the SDK header and is called through RecordRequest; if
    // the library lacks it, the result is 1.
    return CALL_EXPORT(RecordRequest, "LAPI_SetIPV6PrefixData", dev, prefix16);
}

// No gate here: the download worker calls this while its slot's busy flag is set, and the gate
// would refuse it.
int CSdkWrapper::DownloadBinary(int dev, void *record) {
    return CALL_EXPORT(DownloadBinary, "LAPI_DownloadBinary", dev,
                       static_cast<DOWNLOAD_REQ_INFO *>(record));
}

// No gate, so on_insert's adapter reset goes through even during a download.
int CSdkWrapper::ConfigureNetworkInterface(int dev, NicInfo *nic, uint8_t operation) {
    return CALL_EXPORT(ConfigureNetworkInterface, "LAPI_ConfigureNetworkInterface", dev, nic,
                       operation);
}

int CSdkWrapper::VendorSpecificHCI(int dev, const void *req) {
    return CALL_EXPORT(RecordRequest, "LAPI_VendorSpecificHCI", dev, req);
}

// This export takes no device argument, so it is called directly instead of through CALL_EXPORT.
int CSdkWrapper::SetLogConfig(LAPI_LOG_CONFIG_EX *config) {
    if (state_ != SdkState::ready)
        return LAPI_FAIL;
    const auto fn = bind<exports::SetLogConfig>("LAPI_SetLogConfig");
    return fn != nullptr ? fn(handle_, config) : LAPI_FAIL;
}

// The exchange tests and sets the busy flag in one step. Only image slot 1 is filled, capped at
// 256 characters, so Run sends that image alone. A null path leaves every name empty, and the run
// ends at once after calling finished.
int CSdkWrapper::DownloadRequest(int dev, const char *image_path) {
    const int idx = FindSlot(dev);
    Log(LOG_STATUS, "CSdkWrapper::DownloadRequest ,dev_idx=%d,szCpuFile=%s,  find_idx=%d\n", dev,
        image_path != nullptr ? image_path : "", idx);
    if (idx < 0)
        return -1;
    DeviceSlot &slot = slots_[static_cast<size_t>(idx)];
    if (slot.download_busy.exchange(true))
        return LAPI_FAIL; // one download per modem at a time
    LogCont("DownloadThreadStart \n");
    auto fresh = std::make_unique<CDownloadThread>();
    fresh->device_index = dev;
    if (image_path != nullptr)
        std::snprintf(fresh->image_names[CDownloadThread::NameSlot(1)], CDownloadThread::kNameSize,
                      "%.256s", image_path);
    fresh->progress = [this](int device, int type, int value) {
        if (SdkListener *l = listener_.load(); l != nullptr && l->OnDownloadProgress != nullptr)
            l->OnDownloadProgress(l->ctx, device, type, value);
    };
    // The closure keeps a reference to the slot, which is a member of the wrapper.
    fresh->finished = [&slot] { slot.download_busy = false; };
    fresh->send = [this](int device, uint8_t *record) { return DownloadBinary(device, record); };
    fresh->chunk_ack_ms = download_ack_ms_;
    // The closing wait is a third of the chunk wait: 30000 ms gives 10000.
    fresh->closing_ack_ms = download_ack_ms_ / 3;
    CDownloadThread *worker = fresh.get();
    std::unique_ptr<CDownloadThread> previous;
    {
        // The acknowledgement handler reaches the slot's worker under this lock.
        std::lock_guard<std::mutex> g(workers_lock_);
        previous = std::move(workers_[static_cast<size_t>(idx)]);
        workers_[static_cast<size_t>(idx)] = std::move(fresh);
    }
    // Destroying the old worker stops and joins it outside workers_lock_.
    previous.reset(); // its run had ended (the busy flag was clear); joined here
    // When the thread fails to start, finished will never run, so the busy flag is cleared here.
    if (worker->Start(2) != 0) {
        slot.download_busy = false;
        return LAPI_FAIL;
    }
    return LAPI_OK;
}

// ---- Slot accessors ------------------------------------------------------------------------

void CSdkWrapper::SetDeviceStatus(int dev, int value) {
    // An unknown device is ignored.
    if (const int i = FindSlot(dev); i >= 0)
        slots_[static_cast<size_t>(i)].device_status = value;
}

int CSdkWrapper::GetDeviceStatus(int dev) {
    const int i = FindSlot(dev);
    return i >= 0 ? slots_[static_cast<size_t>(i)].device_status.load() : 0;
}

// The slot holding the device, when it is alive; a slot whose marker says otherwise is
// reported and not used.
DeviceSlot *CSdkWrapper::live_slot(int dev) {
    const int i = FindSlot(dev);
    if (i < 0)
        return nullptr;
    DeviceSlot &s = slots_[static_cast<size_t>(i)];
    if (s.marker.load() != DeviceSlot::kAlive) {
        Log(LOG_ERROR, kFalseDetect, kDeviceSource, __LINE__);
        return nullptr;
    }
    return &s;
}

bool CSdkWrapper::GetPlmnSearchResponse(int dev, uint8_t *out) {
    DeviceSlot *s = live_slot(dev);
    if (s == nullptr)
        return false;
    // slot_lock_ guards the slot's PLMN response and protocol_type0 against concurrent updates.
    std::lock_guard<std::mutex> g(slot_lock_);
    std::memcpy(out, s->plmn_search_rsp, sizeof s->plmn_search_rsp);
    return true;
}

bool CSdkWrapper::IsSelfAttachMode(int dev) {
    DeviceSlot *s = live_slot(dev);
    if (s == nullptr)
        return false;
    std::lock_guard<std::mutex> g(slot_lock_);
    // Tests bits 8 to 15: a protocol_type0 of 0x0100 gives true, and 0x0001 gives false.
    return ((s->protocol_type0 >> 8) & 0xFF) == 1;
}

bool CSdkWrapper::TestAndSetOneShot(int dev) {
    DeviceSlot *s = live_slot(dev);
    // Returns the earlier value: false on the first call after an insertion, true afterwards,
    // until on_insert clears it again.
    return s != nullptr && s->one_shot.exchange(true);
}

} // namespace cm
