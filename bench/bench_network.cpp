// Network family costs: decoding an attach response with both containers (and delivering it),
// and one PDN-manager event.
#include "bare_device.h"
#include "context.h"
#include "hci.h"
#include "hci_decoders.h"
#include "pdn_manager.h"
#include "sdk_log.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

int on_record(int, void *record, void *) {
    benchmark::DoNotOptimize(record);
    return 0;
}

void put_tlv(std::vector<uint8_t> &v, uint8_t type, const std::vector<uint8_t> &value) {
    v.push_back(type);
    v.push_back(static_cast<uint8_t>(value.size()));
    v.insert(v.end(), value.begin(), value.end());
}

// An opened API with the attach and interface callbacks, and one device with its slots.
struct network_setup {
    LAPI_HANDLE api = nullptr;
    mk::dev_record *dev = nullptr;

    network_setup() {
        api = mk::bare::open_api("mk-bench");
        mk::log_set_defaults();
        for (int id : {LAPI_CB_ATTACH, LAPI_CB_INTERFACE_READY, LAPI_CB_INTERFACE_RELEASE})
            LAPI_RegisterCallbackResponse(api, id, (void *)on_record, nullptr);
        dev = mk::bare::new_device(api, "lte0pdn0");
    }
    ~network_setup() {
        mk::pdn_slots_destroy(dev);
        delete dev;
        LAPI_LTEAPIClose(api);
    }
};

// What a network sends for an IPv4v6 attach: the fixed part, the APN, then the addressing
// container and the QoS container.
std::vector<uint8_t> attach_payload(uint16_t result2) {
    std::vector<uint8_t> p = {0,
                              0,
                              static_cast<uint8_t>(result2),
                              static_cast<uint8_t>(result2 >> 8),
                              5,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0};
    put_tlv(p, 0x04, {'i', 'n', 't', 'e', 'r', 'n', 'e', 't'});
    std::vector<uint8_t> addressing;
    put_tlv(addressing, 0x04, {'i', 'n', 't', 'e', 'r', 'n', 'e', 't'});
    put_tlv(addressing, 0x05, {2});
    put_tlv(addressing, 0x07, {10, 20, 30, 40});
    put_tlv(addressing, 0x08, {8, 8, 8, 8});
    put_tlv(addressing, 0x09, {8, 8, 4, 4});
    put_tlv(addressing, 0x0A, std::vector<uint8_t>(16, 0x20));
    put_tlv(addressing, 0x0B, std::vector<uint8_t>(16, 0x21));
    put_tlv(addressing, 0x0C, {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<uint8_t> qos;
    for (uint8_t type = 0x40; type <= 0x44; ++type)
        put_tlv(qos, type, {9, 0, 0, 0});
    put_tlv(p, 0xF2, addressing);
    put_tlv(p, 0xF0, qos);
    return p;
}

// Decode and delivery only: a rejected attach reaches no slot.
void BM_AttachResponseDecode(benchmark::State &state) {
    network_setup s;
    const std::vector<uint8_t> payload = attach_payload(133);
    for (auto _ : state)
        mk::hci_rsp_attach(s.dev, payload.data(), static_cast<uint16_t>(payload.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_AttachResponseDecode);

// Decode, delivery and the PDN-manager event that follows an accepted attach.
void BM_AttachResponseToSlot(benchmark::State &state) {
    network_setup s;
    const std::vector<uint8_t> payload = attach_payload(0);
    for (auto _ : state)
        mk::hci_rsp_attach(s.dev, payload.data(), static_cast<uint16_t>(payload.size()));
}
BENCHMARK(BM_AttachResponseToSlot);

// One PDN table event on a collecting slot: slot lookup, fields, readiness check.
void BM_PdnManagerTableEvent(benchmark::State &state) {
    network_setup s;
    const uint8_t table[mk::kPdnTableRecordSize] = {0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 10, 20, 30, 40};
    for (auto _ : state)
        mk::pdn_manager_event_notify(s.dev, mk::PDN_EVT_PDN_TABLE, table, sizeof table);
}
BENCHMARK(BM_PdnManagerTableEvent);

// A PDN that becomes ready and goes down again: both notifications and the slot reset.
void BM_PdnManagerReadyAndAllDown(benchmark::State &state) {
    network_setup s;
    ATTACH_RSP_INFO attach;
    std::memset(&attach, 0, sizeof attach);
    attach.bearer_id = 5;
    attach.ready_on_response = 1;
    attach.pdn_info.ipv4_addr[0] = 10;
    for (auto _ : state) {
        mk::pdn_manager_event_notify(s.dev, mk::PDN_EVT_ATTACH, &attach, sizeof attach);
        mk::pdn_manager_event_notify(s.dev, mk::PDN_EVT_ALL_DOWN, nullptr, 0);
    }
}
BENCHMARK(BM_PdnManagerReadyAndAllDown);

} // namespace
