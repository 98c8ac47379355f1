// Feeds random event sequences to the PDN manager: every event kind (and unknown ones), keys
// from a small range so that slots collide and fill up, records cut at any length. After each
// event the slots must still make sense: no key twice, nothing ready without a key.
#include "bare_device.h"
#include "context.h"
#include "pdn_manager.h"
#include "sdk_log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

volatile uint8_t g_sink;

// Reads the whole record the SDK hands over, so that a slot freed too early shows up.
int on_interface(int, void *record, void *) {
    const auto *bytes = static_cast<const volatile uint8_t *>(record);
    uint8_t x = 0;
    for (size_t i = 0; i < sizeof(NicInfo); ++i)
        x ^= bytes[i];
    g_sink = x;
    return 0;
}

struct harness {
    LAPI_HANDLE api = nullptr;
    mk::dev_record *dev = nullptr;

    harness() {
        api = mk::bare::open_api("mk-fuzz");
        LAPI_RegisterCallbackResponse(api, LAPI_CB_INTERFACE_READY, (void *)on_interface, nullptr);
        LAPI_RegisterCallbackResponse(api, LAPI_CB_INTERFACE_RELEASE, (void *)on_interface,
                                      nullptr);
        mk::bare::log_everything_nowhere();
        dev = mk::bare::new_device(api, "lte1pdn0");
        mk::device_add(api, dev);
    }
};

class input {
  public:
    input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Up to n bytes into dest (the rest stays as it was).
    void fill(uint8_t *dest, size_t n) {
        const size_t take = std::min(n, size_ - std::min(pos_, size_));
        if (take)
            std::memcpy(dest, data_ + pos_, take);
        pos_ += take;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

constexpr int kEvents[] = {
    mk::PDN_EVT_IPV6_PREFIX,
    mk::PDN_EVT_ICMPV6_FORMATION,
    mk::PDN_EVT_PDN_TABLE,
    mk::PDN_EVT_ATTACH,
    mk::PDN_EVT_ATTACH_EXT,
    mk::PDN_EVT_ALL_DOWN,
    mk::PDN_EVT_PDN_CONN,
    mk::PDN_EVT_PDN_CONN_EXT,
    mk::PDN_EVT_PDN_DISCONN,
    0,
    3,
    512,
};

// Keys: mostly 1..6 (collisions, a fifth PDN), sometimes 0 or a reserved command key.
uint16_t key_of(uint8_t b) {
    static const uint16_t kOdd[] = {0, NIC_KEY_ALL_PDN, NIC_KEY_RESET_ADAPTER, NIC_KEY_FLUSH_DNS};
    return b < 0xF0 ? static_cast<uint16_t>(1 + b % 6) : kOdd[b % 4];
}

void put16(uint8_t *p, uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}

// The event's record: random bytes of its layout, with its key where the layout keeps it.
std::vector<uint8_t> record_for(int event, uint16_t key, input &in) {
    size_t size = 0;
    size_t key_at = 0;
    switch (event) {
    case mk::PDN_EVT_IPV6_PREFIX:
        size = mk::kIpv6PrefixRecordSize, key_at = 4;
        break;
    case mk::PDN_EVT_ICMPV6_FORMATION:
        size = mk::kIcmpv6FormationRecordSize, key_at = 0;
        break;
    case mk::PDN_EVT_PDN_TABLE:
        size = mk::kPdnTableRecordSize, key_at = 1;
        break;
    case mk::PDN_EVT_ATTACH:
        size = sizeof(ATTACH_RSP_INFO), key_at = offsetof(ATTACH_RSP_INFO, bearer_id);
        break;
    case mk::PDN_EVT_ATTACH_EXT:
        size = sizeof(ATTACH_EXT_RSP_INFO), key_at = offsetof(ATTACH_EXT_RSP_INFO, bearer_id);
        break;
    case mk::PDN_EVT_PDN_CONN:
        size = sizeof(PDN_CONN_RSP_INFO), key_at = offsetof(PDN_CONN_RSP_INFO, bearer_id);
        break;
    case mk::PDN_EVT_PDN_CONN_EXT:
        size = sizeof(PDN_CONN_EXT_RSP_INFO), key_at = offsetof(PDN_CONN_EXT_RSP_INFO, bearer_id);
        break;
    case mk::PDN_EVT_PDN_DISCONN:
        size = sizeof(PDN_DISCONN_RSP_INFO), key_at = offsetof(PDN_DISCONN_RSP_INFO, bearer_id);
        break;
    default:
        size = 32;
        break;
    }
    std::vector<uint8_t> r(size, 0);
    // The fields that steer the manager come first from the input; the rest stays zero
    // unless the input is long.
    uint8_t head[24] = {};
    in.fill(head, sizeof head);
    std::memcpy(r.data(), head, std::min(size, sizeof head));
    if (size > 2)
        put16(r.data() + key_at, key);
    if (event == mk::PDN_EVT_ICMPV6_FORMATION)
        put16(r.data() + 2, static_cast<uint16_t>(head[20] % 5)); // states 0..4
    // Cut the record at a random length now and then.
    const uint8_t cut = in.byte();
    if (cut >= 0xE0)
        r.resize(cut % (size + 1));
    return r;
}

void check_slots(const mk::dev_record *dev) {
    for (int i = 0; i < mk::kPdnSlots; ++i) {
        const NicInfo *a = dev->pdn_slots[i];
        if (a->default_eps_id == 0 && a->ready != 0)
            std::abort(); // ready without a key
        for (int j = i + 1; j < mk::kPdnSlots; ++j)
            if (a->default_eps_id != 0 && a->default_eps_id == dev->pdn_slots[j]->default_eps_id)
                std::abort(); // one PDN in two slots
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static harness h;
    input in(data, size);
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        const int event = kEvents[in.byte() % (sizeof kEvents / sizeof kEvents[0])];
        const uint16_t key = key_of(in.byte());
        if (event == mk::PDN_EVT_ALL_DOWN) {
            mk::pdn_manager_event_notify(h.dev, event, nullptr, 0);
        } else {
            const std::vector<uint8_t> record = record_for(event, key, in);
            mk::pdn_manager_event_notify(h.dev, event, record.empty() ? nullptr : record.data(),
                                         record.size());
        }
        check_slots(h.dev);
        // A count preset by the caller, even past the four records: the output is exactly
        // one record long on the heap, so that a copy past its end is caught.
        auto info = std::make_unique<LAPI_CONNECTION_INFO>();
        std::memset(info.get(), 0, sizeof *info);
        info->count = in.byte() % 6;
        LAPI_GetConnectionInfo(h.api, 1, info.get());
    }
    // Every sequence starts from free slots.
    mk::pdn_manager_event_notify(h.dev, mk::PDN_EVT_ALL_DOWN, nullptr, 0);
    return 0;
}
