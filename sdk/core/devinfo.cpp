// Device information, versions, statistics, reset and power-off, and the decoders of their
// answers.
#include "devinfo.h"

#include "context.h"
#include "driver.h"
#include "hci.h"
#include "hci_decoders.h"
#include "io.h"
#include "pdn_manager.h"
#include "sdk_log.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mk {

namespace {

constexpr uint16_t kGetInformation = 0x3002;
constexpr uint16_t kReset = 0x3004;
constexpr uint16_t kPowerOff = 0x3006;
constexpr size_t kMemoryAnswerDefault = 8; // address and value
constexpr const char *kDriverFile = "/drivers/brimLNic.sys";
constexpr const char *kProductVersionKey = "ProductVersion=";

constexpr uint8_t kDeviceInfoTypes[] = {0xA0, 0xA1};
constexpr uint8_t kBootImageTypes[] = {0xA3};
constexpr uint8_t kExtendedInfoTypes[] = {0xA4, 0xA5, 0xA6, 0xA7};

int count_digits(const char *text) {
    int n = 0;
    while (text[n] >= '0' && text[n] <= '9')
        ++n;
    return n;
}

uint32_t digits_value(const char *text, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    return v;
}

// Up to four dot-separated components, each through `convert`, stopping at the first
// component that is missing or not storable.
template <typename T, typename Convert>
void parse_version(const char *text, T *out, Convert convert) {
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        const int n = convert(p, &out[i]);
        if (n == 0 || n > 4)
            return;
        p += n;
        if (*p != '.')
            return;
        ++p;
    }
}

constexpr long kNoDevice = -2;

// One synchronous get-information exchange into the caller's record. The count that the
// transport reports: 0 when the write failed, no answer came in time or the answer lacked
// a type that was asked for; -1 when the request could not be made, kNoDevice for an
// unknown device.
long info_exchange(const char *name, lapi_context *api, int dev_idx, void *record, size_t size,
                   const uint8_t *types, int type_count) {
    dev_ref dev = device_find(api, dev_idx);
    if (!dev) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " There is No Device dev idx : %d\n", dev_idx);
        return kNoDevice;
    }
    std::lock_guard<sdk_mutex> g(api->sync_api_mutex);
    pending_begin(dev, record, size, types, type_count);
    const sync_descriptor desc{static_cast<uint32_t>(type_count), kGetInformation, 1, types};
    const long count = wait_hci(api, dev_idx, &desc);
    const bool complete = pending_end(dev);
    if (count > 0 && !complete) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " the answer lacks information that was asked for\n");
        return 0;
    }
    return count;
}

uint32_t load_u32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// What the driver file said, and which file that was.
struct driver_file_cache {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool has_version = false;
    std::string version;

    bool same_file(const std::string &p, const struct stat &st) const {
        return size >= 0 && p == path && st.st_dev == device && st.st_ino == inode &&
               st.st_size == size && st.st_mtim.tv_sec == modified.tv_sec &&
               st.st_mtim.tv_nsec == modified.tv_nsec;
    }
    void remember(const std::string &p, const struct stat &st) {
        path = p;
        device = st.st_dev;
        inode = st.st_ino;
        size = st.st_size;
        modified = st.st_mtim;
    }
};

// Tells whether anything in the driver folder may have changed: an inotify watch on the
// folder reports writes, creations, removals and renames of its files and the removal or
// move of the folder itself. A look costs one non-blocking read instead of a path walk.
class driver_folder_watch {
  public:
    // Watches `dir` from now on and forgets what was reported so far. Called before the
    // file is looked at, so that a change made after the look is reported.
    void arm(const std::string &dir) {
        if (fd_ < 0)
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0)
            return;
        if (wd_ >= 0 && dir != dir_)
            inotify_rm_watch(fd_, wd_);
        // Watching the same folder again keeps its watch (and reports nothing).
        wd_ = inotify_add_watch(fd_, dir.c_str(),
                                IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR);
        dir_ = dir;
        drain();
    }
    // True when the watch is in place and nothing was reported since `arm`.
    bool quiet() { return wd_ >= 0 && !drain(); }

  private:
    // Reads all reports; true when there was any.
    bool drain() {
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        while (read(fd_, buffer, sizeof buffer) > 0)
            any = true;
        return any;
    }

    int fd_ = -1;
    int wd_ = -1;
    std::string dir_;
};

} // namespace

int get_ver_8(const char *text, uint8_t *out) {
    const int n = count_digits(text);
    if (n >= 1 && n <= 4)
        *out = static_cast<uint8_t>(digits_value(text, n));
    return n;
}

int get_ver_32(const char *text, uint32_t *out) {
    const int n = count_digits(text);
    if (n >= 1 && n <= 4)
        *out = digits_value(text, n);
    return n;
}

void get_sdk_ver(uint8_t out[4]) {
    parse_version(kSdkVersionText, out, get_ver_8);
}

void get_driver_ver(uint32_t out[4]) {
    const std::string path = drv::driver_dir() + kDriverFile;
    // Every LAPI_GetDeviceInformation asks. The file is looked at again (and read again when
    // it changed) only when its folder reported a change since the last look; without a
    // watch it is looked at on every call.
    // Never destroyed: an application thread may still ask while the process exits.
    struct driver_file_state {
        std::mutex m;
        driver_file_cache cache;
        driver_folder_watch watch;
    };
    static driver_file_state *const state = new driver_file_state();
    driver_file_cache &cache = state->cache;
    driver_folder_watch &watch = state->watch;
    std::lock_guard<std::mutex> g(state->m);
    if (!(cache.size >= 0 && path == cache.path && watch.quiet())) {
        watch.arm(path.substr(0, path.rfind('/')));
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            cache = driver_file_cache{};
            SDK_LOG(LAPI_LOG_ERROR, " Failed to get file version info\n");
            return;
        }
        if (!cache.same_file(path, st)) {
            cache = driver_file_cache{};
            std::ifstream file(path);
            if (!file) {
                SDK_LOG(LAPI_LOG_ERROR, " Failed to get file version info\n");
                return;
            }
            for (std::string line; std::getline(file, line);) {
                if (line.compare(0, std::strlen(kProductVersionKey), kProductVersionKey) == 0) {
                    cache.version = line.substr(std::strlen(kProductVersionKey));
                    cache.has_version = true;
                    break;
                }
            }
            cache.remember(path, st);
        }
    }
    if (!cache.has_version) {
        SDK_LOG(LAPI_LOG_ERROR, " VerQueryValueA returned 0\n");
        return;
    }
    parse_version(cache.version.c_str(), out, get_ver_32);
}

// ---- Decoders ----

namespace {

// Decodes an information answer into the waiting caller's record; false when there is no
// caller or the answer does not decode (the caller then runs into its time limit).
bool decode_info_answer(const char *name, dev_record *dev, const uint8_t *payload,
                        uint16_t length) {
    auto lock = pending_lock();
    if (!dev->pending_output) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " info buffer is NULL\n");
        return false;
    }
    size_t walked = 0;
    while (walked < length) {
        const int used = get_info_tlv_decode(dev, payload + walked, length - walked);
        if (used <= 0) {
            SDK_LOGN(name, LAPI_LOG_ERROR, " get_info_tlv_decode error\n");
            return false;
        }
        walked += static_cast<size_t>(used);
    }
    return true;
}

bool copy_memory_answer(const char *name, dev_record *dev, const uint8_t *payload,
                        uint16_t length) {
    auto lock = pending_lock();
    if (!dev->pending_output) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " info buffer is NULL\n");
        return false;
    }
    size_t room = pending_size(dev);
    if (room == 0)
        room = kMemoryAnswerDefault;
    std::memcpy(dev->pending_output, payload, length < room ? length : room);
    return true;
}

} // namespace

// The caller is woken only once the pending lock is released: its first step after waking
// is to take that lock (pending_end).
void hci_get_info_result(dev_record *dev, const uint8_t *payload, uint16_t length) {
    sdk_log_dump(__func__, payload, length);
    if (decode_info_answer(__func__, dev, payload, length))
        io_sync_send_complete(dev);
}

void hci_get_memory_result(dev_record *dev, const uint8_t *payload, uint16_t length) {
    sdk_log_dump(__func__, payload, length);
    if (copy_memory_answer(__func__, dev, payload, length))
        io_sync_send_complete(dev);
}

void hci_reset_response(dev_record *dev, const uint8_t *, uint16_t) {
    cb_found cb{};
    if (cb_lookup_for_delivery(dev->api, LAPI_CB_RESET, __func__,
                               "%s[%-25s] there is no reset response callback\n", &cb))
        cb_call_plain(cb, dev->dev_idx);
}

void hci_power_off_result(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb{};
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_POWER_OFF, __func__,
                                "%s[%-25s] there is no power off result callback\n", &cb))
        return;
    // The callback gets its own copy of the payload, at least as long as the result field.
    std::vector<uint8_t> record(length < 4 ? 4 : length, 0);
    if (length)
        std::memcpy(record.data(), payload, length);
    cb_call_record(cb, dev->dev_idx, record.data());
    if (length >= 4 && load_u32(payload) == 0)
        pdn_manager_event_notify(dev, PDN_EVT_ALL_DOWN, nullptr, 0);
}

} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_GetDeviceInformation(LAPI_HANDLE handle, int dev_idx, LAPI_DEVICE_INFO *info) {
    if (!handle || !info)
        return LAPI_FAIL;
    const long count = info_exchange(__func__, handle, dev_idx, info, sizeof *info,
                                     kDeviceInfoTypes, sizeof kDeviceInfoTypes);
    // An expired exchange (count 0) is a failure too: the revision fields were not filled.
    if (count <= 0)
        return LAPI_FAIL;
    get_sdk_ver(info->sdk_version);
    // The record is packed: its driver version fields are not 4-byte aligned.
    uint32_t driver[4];
    std::memcpy(driver, info->driver_version, sizeof driver);
    get_driver_ver(driver);
    std::memcpy(info->driver_version, driver, sizeof driver);
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_GetDeviceInformationExtension(LAPI_HANDLE handle, int dev_idx,
                                                   LAPI_DEVICE_INFO_EXT *info) {
    if (!handle || !info)
        return LAPI_FAIL;
    const long count = info_exchange(__func__, handle, dev_idx, info, sizeof *info,
                                     kExtendedInfoTypes, sizeof kExtendedInfoTypes);
    if (count == kNoDevice)
        return LAPI_FAIL;
    return count <= 0 ? LAPI_EXCHANGE_FAIL : LAPI_OK;
}

LAPI_EXPORT int LAPI_GetBootImageType(LAPI_HANDLE handle, int dev_idx, uint8_t *type) {
    if (!handle || !type)
        return LAPI_FAIL;
    const long count =
        info_exchange(__func__, handle, dev_idx, type, 1, kBootImageTypes, sizeof kBootImageTypes);
    return count <= 0 ? LAPI_FAIL : LAPI_OK;
}

LAPI_EXPORT int LAPI_GetNetworkInformation(LAPI_HANDLE handle, int dev_idx,
                                           LAPI_NETWORK_STATS *stats) {
    if (!handle || !stats)
        return LAPI_FAIL;
    dev_ref dev = device_find(handle, dev_idx);
    if (!dev) {
        SDK_LOG(LAPI_LOG_INFO, " there is no LTE device\n");
        return LAPI_FAIL;
    }
    uint32_t c[7] = {};
    if (io_ioctl(c, dev) != 0) {
        SDK_LOG(LAPI_LOG_ERROR, " io_ioctl failed\n");
        return LAPI_FAIL;
    }
    stats->tx_packets = c[0];
    stats->rx_packets = c[1];
    stats->tx_bytes = c[2];
    stats->rx_bytes = c[3];
    stats->tx_drops = c[4];
    stats->rx_drops = c[5];
    stats->other = c[6];
    SDK_LOG(LAPI_LOG_DEBUG, " tx byte/pk/drop[%d/%d/%d], rx byte/pk/drop[%d/%d/%d]\n",
            static_cast<int>(c[2]), static_cast<int>(c[0]), static_cast<int>(c[4]),
            static_cast<int>(c[3]), static_cast<int>(c[1]), static_cast<int>(c[5]));
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_DeviceReset(LAPI_HANDLE handle, int dev_idx) {
    if (!handle)
        return LAPI_FAIL;
    return hci_send_request(handle, dev_idx, __func__, kReset, nullptr, 0);
}

LAPI_EXPORT int LAPI_DevicePowerOff(LAPI_HANDLE handle, int dev_idx) {
    if (!handle)
        return LAPI_FAIL;
    return hci_send_request(handle, dev_idx, __func__, kPowerOff, nullptr, 0);
}

} // extern "C"
