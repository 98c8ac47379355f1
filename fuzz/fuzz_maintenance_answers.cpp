// Feeds arbitrary reads to the receive dispatcher with the service callbacks registered (the
// bearer answers with their entry count, the crash log through its pointer, uploads,
// downloads) and, chosen by the first input byte, a loopback run in progress in one of its
// directions, so that the loopback checks see the modem's packets too.
#include "bare_device.h"
#include "context.h"
#include "hci.h"
#include "loopback.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kMaxRead = 32768;

volatile uint8_t g_sink;

// Touch the last byte of what the SDK hands over, so that a record cut too short shows up.
int on_record(int, void *record, void *) {
    if (record)
        g_sink = static_cast<volatile uint8_t *>(record)[0];
    return 0;
}
int on_bearer_resource(int, void *record, void *) {
    g_sink = static_cast<volatile uint8_t *>(record)[sizeof(BEARER_RSP_INFO) - 1];
    return 0;
}
int on_release(int, void *record, int count, void *) {
    if (count < 0 || count > BEARER_MAX_FILTERS)
        __builtin_trap();
    g_sink = static_cast<volatile uint8_t *>(record)[sizeof(BEARER_RELEASE_RSP_INFO) - 1];
    return 0;
}
int on_crash_log(int, void *record, void *) {
    CRASH_LOG_INFO r;
    std::memcpy(&r, record, sizeof r);
    if (r.rest && r.length)
        g_sink = r.rest[r.length - 1];
    return 0;
}
int on_upload(int, void *record, void *) {
    UPLOAD_RSP_INFO r;
    std::memcpy(&r, record, sizeof r);
    if (r.length > LAPI_UPLOAD_DATA_MAX)
        __builtin_trap();
    return 0;
}

struct harness {
    LAPI_HANDLE api = nullptr;
    mk::dev_record *dev = nullptr;

    harness() {
        api = mk::bare::open_api("mk-fuzz-maint");
        const struct {
            int id;
            void *func;
        } callbacks[] = {
            {LAPI_CB_BEARER_RESOURCE, reinterpret_cast<void *>(on_bearer_resource)},
            {LAPI_CB_BEARER_RELEASE, reinterpret_cast<void *>(on_release)},
            {LAPI_CB_CRASH_LOG, reinterpret_cast<void *>(on_crash_log)},
            {LAPI_CB_ERASE_CRASH_LOG, reinterpret_cast<void *>(on_record)},
            {LAPI_CB_DOWNLOAD, reinterpret_cast<void *>(on_record)},
            {LAPI_CB_UPLOAD, reinterpret_cast<void *>(on_upload)},
        };
        for (const auto &c : callbacks)
            LAPI_RegisterCallbackResponse(api, c.id, c.func, nullptr);
        mk::bare::log_everything_nowhere();
        mk::loopback_set_output(std::fopen("/dev/null", "w"));
        dev = mk::bare::new_device(api, "lte1pdn0");
        mk::device_add(api, dev);
        // The packet a run sends, with its pattern, as LAPI_LOOPBACK leaves it.
        api->loopback.packet.reset(new uint8_t[4 + 32768]);
        for (size_t i = 0; i < 32768 - 8; ++i)
            api->loopback.packet[4 + 8 + i] = static_cast<uint8_t>(i % 10);
    }

    // None, both ways, modem to host, host to modem (answers then come without a run).
    void arm(uint8_t choice) {
        mk::loopback_state &st = api->loopback;
        std::lock_guard<std::mutex> g(st.lock);
        static const uint8_t kDirections[] = {0, LAPI_LOOPBACK_BOTH, 1,
                                              LAPI_LOOPBACK_HOST_TO_MODEM};
        const uint8_t direction = kDirections[choice % 4];
        st.params = LOOPBACK_INFO{1,
                                  direction,
                                  static_cast<uint32_t>(choice >> 2),
                                  static_cast<uint32_t>(choice) * 97u,
                                  {0, 0}};
        st.seq = choice & 1 ? 2 : 1;
        st.active = direction != 0 && direction != LAPI_LOOPBACK_HOST_TO_MODEM;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static harness h;
    if (size == 0)
        return 0;
    h.arm(data[0]);
    const size_t count = std::min(size - 1, kMaxRead);
    std::unique_ptr<uint8_t[]> read(new uint8_t[count ? count : 1]);
    if (count)
        std::memcpy(read.get(), data + 1, count);
    mk::decode_hci_packet(h.dev, read.get(), count);
    return 0;
}
