// Plugging and unplugging a modem many times while two application threads keep issuing
// requests: every insertion and removal is reported, no thread gets stuck, nothing leaks
// (the sanitizer builds check), and the index table is back to index 1 at the end.
#include "sdk_session.h"

#include "context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace mk::test;
using std::chrono::milliseconds;

namespace {

constexpr const char *kModem = "021122_334455";
constexpr int kCycles = 200;

// Requests of every kind the transport serves, against index 1 whether or not it exists.
void request_loop(LAPI_HANDLE api, const std::atomic<bool> &stop, bool synchronous) {
    while (!stop.load()) {
        if (synchronous) {
            LAPI_DEVICE_INFO info{};
            LAPI_GetDeviceInformation(api, 1, &info);
            uint8_t boot = 0;
            LAPI_GetBootImageType(api, 1, &boot);
        } else {
            LAPI_DeviceReset(api, 1);
            LAPI_NETWORK_STATS stats{};
            LAPI_GetNetworkInformation(api, 1, &stats);
            LAPI_DEVICE_LIST list;
            LAPI_GetDeviceList(api, &list);
        }
        std::this_thread::yield();
    }
}

} // namespace

TEST(PlugStress, PlugAndUnplugWhileRequestsRun) {
    session_options o;
    o.poll_sleep_ms = 2;
    o.removal_gap_ms = 2;
    o.adapter_retry_ms = 5;
    o.sync_wait_ms = 300;
    sdk_session s(o);
    if (!s.unusable().empty())
        GTEST_SKIP() << s.unusable();
    s.initialize();

    std::atomic<bool> stop{false};
    std::thread sync_requests(request_loop, s.api(), std::cref(stop), true);
    std::thread async_requests(request_loop, s.api(), std::cref(stop), false);

    for (int i = 1; i <= kCycles; ++i) {
        ASSERT_TRUE(s.plug(kModem)) << "cycle " << i;
        ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_INSERTED, i, milliseconds(10000)))
            << "insertion " << i << " not reported";
        ASSERT_TRUE(s.sim().unplug(kModem));
        ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_REMOVED, 2 * i, milliseconds(10000)))
            << "removal " << i << " not reported";
        // The record goes once the detach watch has ended; on a busy machine that takes a while.
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
        while (mk::device_count(s.api()) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
        ASSERT_EQ(mk::device_count(s.api()), 0) << "cycle " << i;
    }
    stop = true;
    sync_requests.join();
    async_requests.join();

    for (const auto &e : s.plugs().events())
        EXPECT_EQ(e.dev_idx, 1);
    EXPECT_EQ(s.plug_and_wait(kModem), 1) << "index 1 is free again";
    // Shutting down with both request threads just stopped must not hang (the prompt return
    // itself is measured by the lifecycle tests).
    EXPECT_LT(s.deinitialize().count(), 10000);
}
