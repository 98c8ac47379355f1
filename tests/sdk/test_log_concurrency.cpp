// Replacing the log configuration while other threads log loses and duplicates nothing.
#include "log_capture.h"
#include "sdk_log.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Lines delivered to each sink; atomic because the writer threads call the sinks concurrently.
std::atomic<int> g_a{0};
std::atomic<int> g_b{0};
void sink_a(const char *, int) {
    g_a.fetch_add(1, std::memory_order_relaxed);
}
void sink_b(const char *, int) {
    g_b.fetch_add(1, std::memory_order_relaxed);
}

// Zeroes the whole config, then selects callback mode at error level with the given sink.
LAPI_LOG_CONFIG_EX to(LAPI_LOG_CALLBACK cb) {
    LAPI_LOG_CONFIG_EX ex;
    std::memset(&ex, 0, sizeof ex);
    ex.sdk.mode = LAPI_LOG_MODE_CALLBACK;
    ex.sdk.level = LAPI_LOG_ERROR;
    ex.sdk.callback = cb;
    return ex;
}

TEST(LogConcurrency, EveryLineReachesExactlyOneConfiguration) {
    mk::test::isolated_env env;
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    auto a = to(sink_a);
    auto b = to(sink_b);
    // Installed before any thread starts, so the first lines already have a sink.
    LAPI_SetLogConfig(nullptr, &a);
    std::atomic<bool> done{false};
    // Flips between a and b as fast as it can until the writers finish.
    std::thread switcher([&] {
        for (int i = 0; !done.load(); ++i)
            LAPI_SetLogConfig(nullptr, i % 2 ? &a : &b);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < kLines; ++i)
                SDK_LOGN("writer", LAPI_LOG_ERROR, " line %d\n", i);
        });
    for (auto &w : writers)
        w.join();
    done = true;
    switcher.join();
    // 4 × 5000 = 20000; a lost line makes the sum smaller, a duplicated one larger.
    EXPECT_EQ(kThreads * kLines, g_a.load() + g_b.load());
}

} // namespace
