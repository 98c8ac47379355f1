// The program's core: CM log lines per second in file mode beside the rewrite-the-whole-
// buffer-per-line way of keeping the file equal to the buffer, and the time from SendEvent
// to the engine's handler.
#include "cm_log.h"
#include "engine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string temp_dir() {
    char pattern[] = "/tmp/mk-bench-cmlog-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string &payload() {
    static const std::string text(80, 'x');
    return text;
}

// A logger in file mode whose buffer is already full: the steady state of a long-running
// program, where every new line pushes old ones out.
void BM_CmLogFileMode(benchmark::State &state) {
    const std::string dir = temp_dir();
    cm::CmLogger log;
    cm::LogSettings s;
    s.cm_mode = 2;
    LAPI_LOG_CONFIG_EX config = cm::MakeLogConfig(s);
    std::tm now{};
    log.Setup(config, s, dir, now, nullptr);
    for (int i = 0; i < 12000; ++i)
        log.Log(cm::LOG_INFO, "warm-up %06d %s", i, payload().c_str());
    long n = 0;
    for (auto _ : state)
        log.Log(cm::LOG_INFO, "line %06ld %s", n++, payload().c_str());
    state.SetItemsProcessed(state.iterations());
    state.counters["file_equals_buffer"] = read_file(log.FilePath()) == log.Text() ? 1 : 0;
    state.counters["rewrites"] = static_cast<double>(log.Rewrites());
    log.Release();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CmLogFileMode)->Unit(benchmark::kMicrosecond);

// The baseline: the same buffer and trimming, and after each line the whole buffer written to
// a new file (open, write, close).
void BM_CmLogRewritePerLine(benchmark::State &state) {
    const std::string dir = temp_dir();
    const std::string path = dir + "/baseline.log";
    std::string buffer;
    auto append = [&](const std::string &line) {
        if (buffer.size() + line.size() > cm::CmLogger::kMaxText) {
            const size_t excess = buffer.size() + line.size() - cm::CmLogger::kMaxText;
            const size_t nl = buffer.find('\n', excess - 1);
            buffer.erase(0, nl == std::string::npos ? buffer.size() : nl + 1);
        }
        buffer += line;
    };
    char line[256];
    for (int i = 0; i < 12000; ++i) {
        std::snprintf(line, sizeof line, "00:00:00 [INFO  ] warm-up %06d %s\n", i,
                      payload().c_str());
        append(line);
    }
    long n = 0;
    for (auto _ : state) {
        std::snprintf(line, sizeof line, "00:00:00 [INFO  ] line %06ld %s\n", n++,
                      payload().c_str());
        append(line);
        std::FILE *f = std::fopen(path.c_str(), "w");
        std::fwrite(buffer.data(), 1, buffer.size(), f);
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["file_equals_buffer"] = read_file(path) == buffer ? 1 : 0;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CmLogRewritePerLine)->Unit(benchmark::kMicrosecond);

// One event posted from another thread, timed until the engine thread calls the handler.
void BM_SendEventToHandler(benchmark::State &state) {
    cm::Settings settings;
    cm::EngineEnv env;
    env.settings = &settings;
    cm::CLteCmMgr engine(env);
    std::atomic<int64_t> handled_at{0};
    std::atomic<uint64_t> handled{0};
    engine.SetDispatchObserver([&](const cm::CmMsg &m) {
        if (m.evt != cm::EVT_CONN_REQ)
            return;
        handled_at.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
        handled.fetch_add(1, std::memory_order_release);
    });
    engine.Init();
    while (engine.EventsHandled() == 0) // the start-up entry event
        std::this_thread::yield();
    for (auto _ : state) {
        const uint64_t before = handled.load(std::memory_order_acquire);
        const auto sent = std::chrono::steady_clock::now();
        engine.SendEvent(cm::EVT_CONN_REQ, 0);
        while (handled.load(std::memory_order_acquire) == before)
            std::this_thread::yield();
        const auto at = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(handled_at.load(std::memory_order_relaxed)));
        state.SetIterationTime(std::chrono::duration<double>(at - sent).count());
    }
    engine.Timer().Stop();
    engine.Timer().Join();
    engine.Stop();
    engine.Join();
}
BENCHMARK(BM_SendEventToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
