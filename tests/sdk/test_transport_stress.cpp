// Six application threads use the API while two modems are plugged and unplugged, the
// driver process ends and comes back, and LAPI_DeInitialize runs while removals and
// requests are in flight. Every insertion and removal is reported exactly once per event,
// with indices 1 and 2 only; the sanitizer builds check the memory and the locking.
#include "sdk_session.h"

#include "context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace mk::test;
using std::chrono::milliseconds;

namespace {

constexpr const char *kModemA = "021122_334455";
constexpr const char *kModemB = "021122_334466";
constexpr int kCycles = 24; // every third one ends the driver instead of unplugging

int on_reset(int, void *) {
    return 0;
}

// The calls of one application thread, against indices 1 to 3 (3 never exists).
using api_calls = std::function<void(LAPI_HANDLE, int)>;

const api_calls kThreads[6] = {
    [](LAPI_HANDLE api, int idx) {
        LAPI_DEVICE_INFO info{};
        LAPI_GetDeviceInformation(api, idx, &info);
    },
    [](LAPI_HANDLE api, int idx) {
        LAPI_DEVICE_INFO_EXT ext{};
        LAPI_GetDeviceInformationExtension(api, idx, &ext);
        uint8_t boot = 0;
        LAPI_GetBootImageType(api, idx, &boot);
    },
    [](LAPI_HANDLE api, int idx) {
        LAPI_DeviceReset(api, idx);
        LAPI_NETWORK_STATS stats{};
        LAPI_GetNetworkInformation(api, idx, &stats);
    },
    [](LAPI_HANDLE api, int idx) {
        LAPI_DEVICE_LIST list;
        LAPI_GetDeviceList(api, &list);
        LAPI_CONNECTION_INFO info{};
        LAPI_GetConnectionInfo(api, idx, &info);
    },
    [](LAPI_HANDLE api, int) {
        LAPI_RegisterCallbackResponse(api, LAPI_CB_RESET, reinterpret_cast<void *>(on_reset),
                                      nullptr);
        LAPI_UnRegisterCallbackResponse(api, LAPI_CB_RESET);
    },
    [](LAPI_HANDLE api, int idx) {
        LAPI_OnlineRequest(api, idx);
        LAPI_PLMNListRequest(api, idx);
    },
};

void plug_together(sdk_session &s) {
    s.sim().set_list_fails(true); // both appear in the same poll
    ASSERT_TRUE(s.plug(kModemA));
    ASSERT_TRUE(s.plug(kModemB));
    s.sim().set_list_fails(false);
}

bool wait_unlisted(LAPI_HANDLE api) {
    for (int i = 0; i < 2000; ++i) {
        if (mk::device_count(api) == 0)
            return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

} // namespace

TEST(TransportStress, PlugUnplugDriverRestartAndShutdownWhileSixThreadsCallTheApi) {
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
    std::vector<std::thread> threads;
    for (const api_calls &calls : kThreads)
        threads.emplace_back([&s, &stop, &calls] {
            for (int n = 0; !stop.load(); ++n) {
                calls(s.api(), 1 + n % 3);
                std::this_thread::yield();
            }
        });

    size_t inserted = 0;
    size_t removed = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        plug_together(s);
        inserted += 2;
        ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_INSERTED, inserted, milliseconds(20000)))
            << "cycle " << cycle;
        if (cycle % 3 == 0) {
            s.sim().stop(); // the driver ends
            ASSERT_TRUE(s.sim().start());
        } else {
            ASSERT_TRUE(s.sim().unplug(kModemA));
            ASSERT_TRUE(s.sim().unplug(kModemB));
        }
        removed += 4; // two callbacks per modem
        ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_REMOVED, removed, milliseconds(20000)))
            << "cycle " << cycle;
        ASSERT_TRUE(wait_unlisted(s.api())) << "cycle " << cycle;
    }

    // Shutdown in flight: a removal being reported and requests running.
    plug_together(s);
    inserted += 2;
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_INSERTED, inserted, milliseconds(20000)));
    ASSERT_TRUE(s.sim().unplug(kModemA));
    s.deinitialize();
    EXPECT_EQ(mk::device_count(s.api()), 0);
    const size_t removed_at_shutdown = s.plugs().of(LAPI_CB_DEVICE_REMOVED).size();
    EXPECT_LE(removed_at_shutdown, removed + 2) << "only modem A's removal may have been told";

    // Detection starts again and finds the modem that is left under the first index.
    s.initialize();
    inserted += 1;
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_INSERTED, inserted, milliseconds(20000)));
    EXPECT_EQ(s.plugs().of(LAPI_CB_DEVICE_INSERTED).back().dev_idx, 1);

    stop = true;
    for (std::thread &t : threads)
        t.join();
    s.deinitialize();
    EXPECT_EQ(s.plugs().of(LAPI_CB_DEVICE_INSERTED).size(), inserted);
    EXPECT_EQ(s.plugs().of(LAPI_CB_DEVICE_REMOVED).size(), removed_at_shutdown)
        << "no removal callback from LAPI_DeInitialize";
    for (const auto &e : s.plugs().events())
        EXPECT_TRUE(e.dev_idx == 1 || e.dev_idx == 2) << e.dev_idx;
}
