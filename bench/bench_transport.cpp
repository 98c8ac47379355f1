// Transport costs through the in-process simulator: the round trip of a synchronous
// get-information exchange beside a bare SEQPACKET echo measured in the same run (the
// "ratio" counter; the target is 3 or less), and host-to-modem write throughput.
#ifdef MK_HAVE_SIM

#include "context.h"
#include "hci.h"
#include "sdk_world.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using mk::bench::clock_type;
using mk::bench::sdk_world;

// A SEQPACKET pair with a thread answering each record with a record of the size of a
// get-information answer: the floor any driver round trip stands on.
class echo_pair {
  public:
    echo_pair() {
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_);
        peer_ = std::thread([fd = fds_[1]] {
            uint8_t in[64];
            const uint8_t out[22] = {};
            while (recv(fd, in, sizeof in, 0) > 0)
                send(fd, out, sizeof out, MSG_NOSIGNAL);
        });
    }
    ~echo_pair() {
        shutdown(fds_[0], SHUT_RDWR);
        shutdown(fds_[1], SHUT_RDWR);
        peer_.join();
        close(fds_[0]);
        close(fds_[1]);
    }
    void round_trip() {
        const uint8_t request[10] = {2, 0, 0, 0, 0x02, 0x30, 2, 0, 0xA0, 0xA1};
        uint8_t answer[64];
        send(fds_[0], request, sizeof request, MSG_NOSIGNAL);
        recv(fds_[0], answer, sizeof answer, 0);
    }
    // Mean round trip in nanoseconds over `count` echoes.
    double mean_ns(int count) {
        for (int i = 0; i < 100; ++i)
            round_trip();
        const auto start = clock_type::now();
        for (int i = 0; i < count; ++i)
            round_trip();
        return std::chrono::duration<double, std::nano>(clock_type::now() - start).count() / count;
    }

  private:
    int fds_[2] = {-1, -1};
    std::thread peer_;
};

void BM_SeqpacketEcho(benchmark::State &state) {
    echo_pair echo;
    for (auto _ : state)
        echo.round_trip();
}
BENCHMARK(BM_SeqpacketEcho)->UseRealTime();

// Each iteration is one exchange followed by one bare echo, each timed on its own: the two
// alternate under the same conditions (CPU placement, load, clock), so their ratio stays
// comparable even where the absolute figures swing. The reported time is the exchange's.
void BM_GetDeviceInformation(benchmark::State &state) {
    sdk_world world;
    if (!world.why.empty()) {
        state.SkipWithError(world.why.c_str());
        return;
    }
    echo_pair echo;
    echo.mean_ns(100); // warm the echo path like the exchange's first iterations
    LAPI_DEVICE_INFO info{};
    long failures = 0;
    double exchange_ns = 0;
    double echo_ns = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        failures += LAPI_GetDeviceInformation(world.api, 1, &info) != LAPI_OK;
        const auto middle = clock_type::now();
        echo.round_trip();
        const auto end = clock_type::now();
        const std::chrono::duration<double, std::nano> exchange = middle - start;
        exchange_ns += exchange.count();
        echo_ns += std::chrono::duration<double, std::nano>(end - middle).count();
        state.SetIterationTime(exchange.count() * 1e-9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["echo_ns"] = echo_ns / n;
    state.counters["ratio"] = exchange_ns / echo_ns;
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_GetDeviceInformation)->UseManualTime()->MinTime(1.0);

// Asynchronous memory writes (0x3309): the modem takes them without an answer.
void BM_WritePackets(benchmark::State &state) {
    sdk_world world;
    if (!world.why.empty()) {
        state.SkipWithError(world.why.c_str());
        return;
    }
    const uint8_t payload[8] = {0x10, 0x00, 0x06, 0xD1, 1, 0, 0, 0};
    long failures = 0;
    for (auto _ : state)
        failures +=
            mk::hci_send_request(world.api, 1, "bench", 0x3309, payload, sizeof payload) != LAPI_OK;
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_WritePackets)->UseRealTime()->MinTime(1.0);

} // namespace

#endif // MK_HAVE_SIM
