// Transport costs through the in-process simulator: the round trip of a synchronous
// get-information exchange beside a bare SEQPACKET echo measured in the same run (the
// "ratio" counter; the target is 3 or less), and host-to-modem write throughput.
#ifdef MK_HAVE_SIM

#include "context.h"
#include "hci.h"
#include "modemsim.h"
#include "transport_settings.h"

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

using clock_type = std::chrono::steady_clock;
constexpr const char *kModem = "021122_334455";

int on_insert(int, void *user) {
    static_cast<std::atomic<int> *>(user)->store(1);
    return 0;
}

// A private network namespace (for the modem's TAP link), a simulator with one modem and
// the SDK detecting it. Made per benchmark run and torn down after it.
class sdk_world {
  public:
    sdk_world() {
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("no private network namespace: ") + std::strerror(errno);
            return;
        }
        dir_ = "/tmp/mk-bench-transport-XXXXXX";
        if (!mkdtemp(dir_.data())) {
            why = "mkdtemp failed";
            return;
        }
        setenv("VELMORA_LOCK_DIR", dir_.c_str(), 1);
        setenv("KVXLTE_DIR", (dir_ + "/kvxlte").c_str(), 1);
        mk::instance_lock_release_for_tests();
        mk::dev_index_reset_all();
        mk::transport_config().poll_sleep_ms = 2;
        mk::transport_config().adapter_retry_ms = 5;
        modemsim::Options o;
        o.driver_dir = dir_ + "/kvxlte";
        o.log_to_stderr = false;
        o.control_socket = false;
        sim_ = std::make_unique<modemsim::Simulator>(o);
        if (!sim_->start() || LAPI_LTEAPIOpen(&api) != LAPI_OK) {
            why = "simulator or API did not start";
            return;
        }
        LAPI_RegisterCallbackResponse(api, LAPI_CB_DEVICE_INSERTED,
                                      reinterpret_cast<void *>(on_insert), &inserted_);
        LAPI_Initialize(api);
        modemsim::ModemConfig c;
        c.name = kModem;
        sim_->plug(c);
        const auto end = clock_type::now() + std::chrono::seconds(10);
        while (!inserted_.load() && clock_type::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!inserted_.load() || !sim_->wait_io_open(kModem, true, std::chrono::seconds(2)))
            why = "the modem was not detected with I/O";
    }
    ~sdk_world() {
        if (api) {
            LAPI_DeInitialize(api);
            LAPI_AllCallbackUnRegister(api);
            LAPI_LTEAPIClose(api);
        }
        sim_.reset();
        mk::transport_config().restore_defaults();
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    std::string why;
    LAPI_HANDLE api = nullptr;

  private:
    std::string dir_;
    std::unique_ptr<modemsim::Simulator> sim_;
    std::atomic<int> inserted_{0};
};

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
