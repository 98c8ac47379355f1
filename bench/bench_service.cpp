// Service throughput through the in-process simulator: the loopback test host to modem and
// both ways, each beside a raw SEQPACKET socket pair moving records of the same size in the
// same run (the "ratio" counter), and firmware download into the simulator's image store.
#ifdef MK_HAVE_SIM

#include "loopback.h"
#include "sdk_world.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using mk::bench::clock_type;
using mk::bench::kModem;
using mk::bench::sdk_world;

constexpr size_t kRecordHead = 4 + 4 + 4; // driver op, HCI header, sequence number

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The loopback lines go nowhere while a benchmark runs.
class quiet_loopback {
  public:
    quiet_loopback() : null_(std::fopen("/dev/null", "w")) { mk::loopback_set_output(null_); }
    ~quiet_loopback() {
        mk::loopback_set_output(nullptr);
        if (null_)
            std::fclose(null_);
    }

  private:
    FILE *null_;
};

// A SEQPACKET pair: `count` records of `size` bytes one way, the peer reading each (and, for
// a round trip, answering it before the next is sent).
class raw_pair {
  public:
    raw_pair() { socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_); }
    ~raw_pair() {
        close(fds_[0]);
        close(fds_[1]);
    }
    // Seconds until the sender learns that the peer has read every record of a burst (timed
    // from the first send, with the reader already waiting), as the loopback's are.
    double burst(uint32_t count, size_t size) {
        std::vector<uint8_t> out(size, 0xF0);
        std::atomic<bool> ready{false};
        std::thread reader([&] {
            std::vector<uint8_t> in(4 + 32768);
            ready = true;
            for (uint32_t i = 0; i < count; ++i)
                recv(fds_[1], in.data(), in.size(), 0);
        });
        while (!ready)
            std::this_thread::yield();
        const auto start = clock_type::now();
        for (uint32_t i = 0; i < count; ++i)
            send(fds_[0], out.data(), out.size(), MSG_NOSIGNAL);
        reader.join();
        return seconds_since(start);
    }
    // Seconds for `count` records each echoed back before the next is sent.
    double round_trips(uint32_t count, size_t size) {
        std::vector<uint8_t> out(size, 1);
        std::vector<uint8_t> in(4 + 32768);
        std::atomic<bool> ready{false};
        std::thread echo([&] {
            std::vector<uint8_t> buf(4 + 32768);
            ready = true;
            for (uint32_t i = 0; i < count; ++i) {
                const ssize_t n = recv(fds_[1], buf.data(), buf.size(), 0);
                send(fds_[1], buf.data(), n > 0 ? static_cast<size_t>(n) : 0, MSG_NOSIGNAL);
            }
        });
        while (!ready)
            std::this_thread::yield();
        const auto start = clock_type::now();
        for (uint32_t i = 0; i < count; ++i) {
            send(fds_[0], out.data(), out.size(), MSG_NOSIGNAL);
            recv(fds_[0], in.data(), in.size(), 0);
        }
        echo.join();
        return seconds_since(start);
    }

  private:
    int fds_[2] = {-1, -1};
};

// Each iteration: one burst of packets through LAPI_LOOPBACK until the modem has read them
// all, then the same number of records of the same size through the raw pair. The reported
// time is the burst's; "ratio" is the loopback's throughput over the raw pair's.
void BM_LoopbackHostToModem(benchmark::State &state) {
    sdk_world world;
    if (!world.why.empty()) {
        state.SkipWithError(world.why.c_str());
        return;
    }
    quiet_loopback quiet;
    raw_pair raw;
    const auto count = static_cast<uint32_t>(state.range(0));
    const auto size = static_cast<uint32_t>(state.range(1));
    const LOOPBACK_INFO params{1, LAPI_LOOPBACK_HOST_TO_MODEM, count, size, {0, 0}};
    double loop_s = 0;
    double raw_s = 0;
    long failures = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        failures += LAPI_LOOPBACK(world.api, 1, &params) != LAPI_OK;
        failures += !world.sim().wait_loopback_received(kModem, std::chrono::seconds(30));
        const double s = seconds_since(start);
        loop_s += s;
        raw_s += raw.burst(count, kRecordHead + size);
        state.SetIterationTime(s);
    }
    const double bytes = static_cast<double>(state.iterations()) * count * size;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["mb_per_s"] = bytes / loop_s / 1e6;
    state.counters["raw_mb_per_s"] = bytes / raw_s / 1e6;
    state.counters["ratio"] = raw_s / loop_s;
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_LoopbackHostToModem)->Args({20000, 1400})->UseManualTime()->MinTime(2.0);

// Each packet echoed by the modem before the next goes (the receive thread sends it), beside
// the raw pair's round trips of the same size.
void BM_LoopbackBothWays(benchmark::State &state) {
    sdk_world world;
    if (!world.why.empty()) {
        state.SkipWithError(world.why.c_str());
        return;
    }
    quiet_loopback quiet;
    raw_pair raw;
    const auto count = static_cast<uint32_t>(state.range(0));
    const auto size = static_cast<uint32_t>(state.range(1));
    const LOOPBACK_INFO params{1, LAPI_LOOPBACK_BOTH, count, size, {0, 0}};
    double loop_s = 0;
    double raw_s = 0;
    long failures = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        failures += LAPI_LOOPBACK(world.api, 1, &params) != LAPI_OK;
        LAPI_LOOPBACK_STATUS st{};
        const auto until = start + std::chrono::seconds(30);
        for (;;) {
            LAPI_GetLoopbackStatus(world.api, &st);
            if (!st.active || clock_type::now() > until)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        failures += st.active || st.received != count || st.data_errors != 0;
        const double s = seconds_since(start);
        loop_s += s;
        raw_s += raw.round_trips(count, kRecordHead + size);
        state.SetIterationTime(s);
    }
    // Both directions carry the data.
    const double bytes = 2.0 * static_cast<double>(state.iterations()) * count * size;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["mb_per_s"] = bytes / loop_s / 1e6;
    state.counters["raw_mb_per_s"] = bytes / raw_s / 1e6;
    state.counters["ratio"] = raw_s / loop_s;
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_LoopbackBothWays)->Args({2000, 1400})->UseManualTime()->MinTime(1.0);

// The download acknowledgements, as the program's download worker waits for them.
struct acks {
    std::mutex m;
    std::condition_variable cv;
    uint64_t count = 0;
    uint32_t last_result = 0;
    static int on_ack(int, void *record, void *user) {
        auto *self = static_cast<acks *>(user);
        DOWNLOAD_RSP_INFO r;
        std::memcpy(&r, record, sizeof r);
        {
            std::lock_guard<std::mutex> g(self->m);
            ++self->count;
            self->last_result = r.result;
        }
        self->cv.notify_all();
        return 0;
    }
    bool wait(uint64_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return count >= n; }) &&
               last_result == 0;
    }
};

// A whole image: 16384-byte chunks, each waiting for its acknowledgement, then the closing
// chunk with the file's CRC-32, which the image store checks.
void BM_DownloadImage(benchmark::State &state) {
    sdk_world world;
    if (!world.why.empty()) {
        state.SkipWithError(world.why.c_str());
        return;
    }
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    char path[] = "/tmp/mk-bench-image-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, image.data(), size) != static_cast<ssize_t>(size)) {
        state.SkipWithError("cannot write the image file");
        return;
    }
    close(fd);
    acks ack;
    LAPI_RegisterCallbackResponse(world.api, LAPI_CB_DOWNLOAD,
                                  reinterpret_cast<void *>(acks::on_ack), &ack);
    auto record = std::make_unique<DOWNLOAD_REQ_INFO>();
    std::memset(record.get(), 0, sizeof *record);
    std::snprintf(record->file_name, sizeof record->file_name, "%s", path);
    record->image_type = 1;
    long failures = 0;
    uint64_t sent = 0;
    for (auto _ : state) {
        for (size_t at = 0; at <= size; at += LAPI_DOWNLOAD_DATA_MAX) {
            const size_t n = std::min<size_t>(LAPI_DOWNLOAD_DATA_MAX, size - at);
            std::memcpy(record->data, image.data() + at, n);
            record->length = static_cast<uint32_t>(LAPI_DOWNLOAD_HEAD + n);
            record->offset = static_cast<int32_t>(at);
            failures += LAPI_DownloadBinary(world.api, 1, record.get()) != LAPI_OK;
            failures += !ack.wait(++sent);
        }
        record->length = LAPI_DOWNLOAD_HEAD;
        record->offset = LAPI_DOWNLOAD_OFFSET_END;
        failures += LAPI_DownloadBinary(world.api, 1, record.get()) != LAPI_OK;
        failures += !ack.wait(++sent);
    }
    const auto stored = world.sim().image(kModem, 1);
    failures +=
        !stored || stored->status != modemsim::ImageStatus::complete || stored->data != image;
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_DownloadImage)->Arg(1 << 20)->UseRealTime()->MinTime(1.0);

} // namespace

#endif // MK_HAVE_SIM
