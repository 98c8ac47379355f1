// Receive-path costs: dispatch and delivery of small packets, and a log call whose level is
// filtered out (every decoder and trace line pays it).
#include "bare_device.h"
#include "context.h"
#include "hci.h"
#include "sdk_log.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

int on_record(int, void *record, void *user) {
    ++*static_cast<long *>(user);
    benchmark::DoNotOptimize(record);
    return 0;
}

// An opened API with callbacks for the two answers in the read and one bare device.
struct receive_setup {
    LAPI_HANDLE api = nullptr;
    mk::dev_record *dev = nullptr;
    long delivered = 0;

    receive_setup() {
        api = mk::bare::open_api("mk-bench");
        mk::log_set_defaults(); // error and info lines on, trace and debug filtered
        LAPI_RegisterCallbackResponse(api, LAPI_CB_ONLINE, (void *)on_record, &delivered);
        LAPI_RegisterCallbackResponse(api, LAPI_CB_SERVICE, (void *)on_record, &delivered);
        dev = mk::bare::new_device(api);
    }
    ~receive_setup() {
        delete dev;
        LAPI_LTEAPIClose(api);
    }
};

// 64 small answers back to back, online (0xB122) and service (0xB14D) responses in turn.
std::vector<uint8_t> small_packets(int count) {
    std::vector<uint8_t> read;
    for (int i = 0; i < count; ++i) {
        const uint16_t code = (i % 2) ? 0xB14D : 0xB122;
        const uint8_t packet[] = {static_cast<uint8_t>(code),
                                  static_cast<uint8_t>(code >> 8),
                                  4,
                                  0,
                                  static_cast<uint8_t>(i),
                                  0,
                                  0,
                                  0};
        read.insert(read.end(), packet, packet + sizeof packet);
    }
    return read;
}

void BM_DecodeRead64SmallPackets(benchmark::State &state) {
    static receive_setup setup;
    constexpr int kPackets = 64;
    const std::vector<uint8_t> read = small_packets(kPackets);
    setup.delivered = 0;
    for (auto _ : state)
        mk::decode_hci_packet(setup.dev, read.data(), read.size());
    if (setup.delivered != static_cast<long>(state.iterations()) * kPackets)
        state.SkipWithError("not every packet reached its callback");
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_DecodeRead64SmallPackets);

void BM_FilteredLogCall(benchmark::State &state) {
    mk::log_set_defaults(); // level 0x06: debug lines are filtered
    int i = 0;
    for (auto _ : state) {
        SDK_LOG(LAPI_LOG_DEBUG, " filtered %d %s\n", i, "text");
        benchmark::DoNotOptimize(++i);
    }
    mk::log_reset_all();
}
BENCHMARK(BM_FilteredLogCall);

} // namespace

// The one main of mk_bench: other bench files only add BENCHMARK() registrations.
BENCHMARK_MAIN();
