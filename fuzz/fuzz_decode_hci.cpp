// Feeds arbitrary driver reads to the receive dispatcher, with a callback registered for
// every identifier and, chosen by the first input byte, a synchronous request pending.
#include "bare_device.h"
#include "context.h"
#include "hci.h"
#include "io.h"
#include "pdn_manager.h"
#include "sdk_log.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kMaxRead = 32768; // the driver never hands over more in one read

volatile uint8_t g_sink;

// Touch what the SDK hands over so that a record freed or cut too early shows up.
int on_record(int, void *record, void *) {
    if (record)
        g_sink = *static_cast<volatile uint8_t *>(record);
    return 0;
}
int on_plain(int, void *) {
    return 0;
}
// Callbacks 58 and 59 take the payload and its length.
int on_payload(int, const uint8_t *payload, int length, void *) {
    if (length > 0)
        g_sink = static_cast<const volatile uint8_t *>(payload)[length - 1];
    return 0;
}

// Callback 80's record points at the modem's text: read its last byte during the call.
int on_debug_print(int, void *record, void *) {
    DEBUG_PRINT_INFO info;
    std::memcpy(&info, record, sizeof info);
    if (info.length > 0)
        g_sink = static_cast<const volatile uint8_t *>(info.payload)[info.length - 1];
    return 0;
}

bool is_plain_id(int id) {
    for (int plain : {1, 38, 49, 63, 64, 82, 83, 85, 86})
        if (id == plain)
            return true;
    return false;
}

void *callback_for(int id) {
    if (id == LAPI_CB_IMS_CONTROL || id == LAPI_CB_SMS)
        return reinterpret_cast<void *>(on_payload);
    if (id == LAPI_CB_DEBUG_PRINT)
        return reinterpret_cast<void *>(on_debug_print);
    return is_plain_id(id) ? reinterpret_cast<void *>(on_plain)
                           : reinterpret_cast<void *>(on_record);
}

struct harness {
    LAPI_HANDLE api = nullptr;
    mk::dev_record *dev = nullptr;

    harness() {
        api = mk::bare::open_api("mk-fuzz");
        for (int id = 0; id <= LAPI_CB_MAX_ID; ++id)
            LAPI_RegisterCallbackResponse(api, id, callback_for(id), nullptr);
        mk::bare::log_everything_nowhere();
        dev = mk::bare::new_device(api, "lte1pdn0");
        mk::device_add(api, dev);
    }
};

// What a synchronous exchange can leave pending: nothing, the three get-information records
// or a memory read. Each record is sized exactly so that a write past it is caught.
struct pending_request {
    std::unique_ptr<uint8_t[]> output;
    void arm(mk::dev_record *dev, uint8_t choice) {
        static const struct {
            size_t size;
            int count;
            uint8_t types[4];
        } kinds[] = {
            {0, 0, {}},     {sizeof(LAPI_DEVICE_INFO), 2, {0xA0, 0xA1}},
            {1, 1, {0xA3}}, {sizeof(LAPI_DEVICE_INFO_EXT), 4, {0xA4, 0xA5, 0xA6, 0xA7}},
            {8, 0, {}}, // memory read: address and value
        };
        const auto &k = kinds[choice % (sizeof kinds / sizeof kinds[0])];
        if (k.size == 0)
            return;
        output.reset(new uint8_t[k.size]());
        mk::pending_begin(dev, output.get(), k.size, k.types, k.count);
    }
    void clear(mk::dev_record *dev) {
        mk::pending_end(dev);
        output.reset();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static harness h;
    if (size == 0)
        return 0;
    pending_request pending;
    pending.arm(h.dev, data[0]);
    const size_t count = std::min(size - 1, kMaxRead);
    // A copy of exactly the read's size, so that a read past its end is caught.
    std::unique_ptr<uint8_t[]> read(new uint8_t[count ? count : 1]);
    if (count)
        std::memcpy(read.get(), data + 1, count);
    mk::decode_hci_packet(h.dev, read.get(), count);
    pending.clear(h.dev);
    return 0;
}
