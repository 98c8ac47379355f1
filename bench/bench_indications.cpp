// What the network's reports cost on the receive path: a status-information indication of ten
// items, each to its callback, and one DM log signal report through to its callback.
#include "bare_device.h"
#include "context.h"
#include "hci.h"
#include "pdn_manager.h"
#include "sdk_log.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

int on_record(int, void *record, void *user) {
    ++*static_cast<long *>(user);
    benchmark::DoNotOptimize(record);
    return 0;
}
int on_plain(int, void *user) {
    ++*static_cast<long *>(user);
    return 0;
}

void put16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> packet(uint16_t code, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> p;
    put16(p, code);
    put16(p, static_cast<uint16_t>(payload.size()));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

struct indication_setup {
    LAPI_HANDLE api = nullptr;
    mk::dev_record *dev = nullptr;
    long delivered = 0;

    indication_setup() {
        api = mk::bare::open_api("mk-bench");
        mk::log_set_defaults();
        // Every callback of the items below, and of the DM log.
        for (int id : {37, 39, 40, 41, 42, 43, 44, 45, 46, 81, 84, 91, int{LAPI_CB_DM_LOG}})
            LAPI_RegisterCallbackResponse(api, id, (void *)on_record, &delivered);
        for (int id : {38, 86})
            LAPI_RegisterCallbackResponse(api, id, (void *)on_plain, &delivered);
        dev = mk::bare::new_device(api);
        mk::pdn_slots_create(dev);
    }
    ~indication_setup() {
        mk::pdn_slots_destroy(dev);
        delete dev;
        LAPI_LTEAPIClose(api);
    }
};

// Ten items as a modem reports a cell change with its RRC events: EMM status (registered),
// RRC connected, cell change, attach failure, TAU result, EMM information, error statuses,
// a service loss and an RRC reject.
std::vector<uint8_t> ten_items() {
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> items = {
        {0, {1}},        {5, {1, 0, 0, 0}},  {6, {0xD3, 0xA2, 0x01, 0, 1, 0, 0x3A, 0x07}},
        {7, {17, 0, 1}}, {8, {0, 11, 0, 1}}, {19, std::vector<uint8_t>(24, 0x41)},
        {2, {3, 0}},     {3, {4, 0}},        {1, {}},
        {17, {}},
    };
    std::vector<uint8_t> payload;
    for (const auto &[type, value] : items) {
        put16(payload, type);
        put16(payload, static_cast<uint16_t>(value.size()));
        payload.insert(payload.end(), value.begin(), value.end());
    }
    return packet(0xB149, payload);
}

void BM_StatusInfoTenItems(benchmark::State &state) {
    static indication_setup setup;
    const std::vector<uint8_t> read = ten_items();
    setup.delivered = 0;
    for (auto _ : state)
        mk::decode_hci_packet(setup.dev, read.data(), read.size());
    if (setup.delivered != static_cast<long>(state.iterations()) * 10)
        state.SkipWithError("not every item reached its callback");
}
BENCHMARK(BM_StatusInfoTenItems);

// One signal report (record 8) as the modem sends it every second once asked.
void BM_DmLogSignalReport(benchmark::State &state) {
    static indication_setup setup;
    std::vector<uint8_t> payload = {0, 0, 0, 0}; // result 0, plain items
    put16(payload, 0);
    put16(payload, 12);
    put16(payload, 0x0300);
    for (int16_t v : {0, -65, -95, -10, 12, 0})
        put16(payload, static_cast<uint16_t>(v));
    const std::vector<uint8_t> read = packet(0xB319, payload);
    setup.delivered = 0;
    for (auto _ : state)
        mk::decode_hci_packet(setup.dev, read.data(), read.size());
    if (setup.delivered != static_cast<long>(state.iterations()))
        state.SkipWithError("not every report reached its callback");
}
BENCHMARK(BM_DmLogSignalReport);

} // namespace
