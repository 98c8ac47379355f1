// Detection against the simulator: insertion and removal callbacks, device indices, the
// modem list's limits, modems without an adapter, and shutdown with modems present.
#include "log_capture.h"
#include "sdk_session.h"

#include "context.h"
#include "transport_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace mk::test;
using std::chrono::milliseconds;

namespace {

// Three simulated modems whose names differ only in the last pair; modem A's name gives the MAC
// 02:11:22:33:44:55 checked below.
constexpr const char *kModemA = "021122_334455";
constexpr const char *kModemB = "021122_334466";
constexpr const char *kModemC = "021122_334477";

// Skips the test with the session's own reason when it reports one; an empty reason means it can
// run.
#define SKIP_IF_UNUSABLE(s)                                                                        \
    if (!(s).unusable().empty())                                                                   \
    GTEST_SKIP() << (s).unusable()

// The list is zeroed before the call, and the call's result is ignored, so a failed call reads as
// count 0; the caller gets a copy of the static list.
LAPI_DEVICE_LIST device_list(LAPI_HANDLE api) {
    static LAPI_DEVICE_LIST list;
    std::memset(&list, 0, sizeof list);
    LAPI_GetDeviceList(api, &list);
    return list;
}

// Polls every 5 ms; done is checked before the deadline, so it runs at least once, and false means
// the deadline passed first.
bool wait_until(const std::function<bool()> &done, milliseconds timeout) {
    const auto end = steady::now() + timeout;
    while (!done()) {
        if (steady::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

} // namespace

TEST(TransportDetect, PlugUnplugAndReplugReusesTheIndex) {
    sdk_session s;
    SKIP_IF_UNUSABLE(s);
    s.initialize();
    log_capture log;

    // The first modem in an empty session gets index 1.
    ASSERT_EQ(s.plug_and_wait(kModemA), 1);
    LAPI_DEVICE_LIST list = device_list(s.api());
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(int32_t{list.entries[0].dev_idx}, 1);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(list.entries[0].mac, mac, 6), 0);
    EXPECT_EQ(std::string(list.entries[0].description), s.sim().link_of(kModemA));
    EXPECT_TRUE(log.contains(std::string("\\\\.\\") + kModemA));

    ASSERT_TRUE(s.sim().unplug(kModemA));
    // One unplug yields two removal callbacks for the same index; the test expects them 450 to
    // 1500 ms apart, around the 500 ms removal gap default.
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_REMOVED, 2, milliseconds(5000)));
    const auto removed = s.plugs().of(LAPI_CB_DEVICE_REMOVED);
    EXPECT_EQ(removed[0].dev_idx, 1);
    EXPECT_EQ(removed[1].dev_idx, 1);
    const auto gap = std::chrono::duration_cast<milliseconds>(removed[1].when - removed[0].when);
    EXPECT_GE(gap.count(), 450);
    EXPECT_LT(gap.count(), 1500);
    // The device list empties only some time after the callbacks, so it is polled for up to three
    // seconds.
    ASSERT_TRUE(wait_until([&] { return device_list(s.api()).count == 0; }, milliseconds(3000)));

    // Replugging takes index 1 again and adds no removal callbacks.
    EXPECT_EQ(s.plug_and_wait(kModemA), 1) << "the freed index is taken again";
    EXPECT_EQ(s.plugs().of(LAPI_CB_DEVICE_REMOVED).size(), 2u);
}

TEST(TransportDetect, ModemsListedTogetherGetIndicesInListOrderAndShutdownSendsNoRemoval) {
    sdk_session s;
    SKIP_IF_UNUSABLE(s);
    ASSERT_TRUE(s.plug(kModemA));
    ASSERT_TRUE(s.plug(kModemB));
    s.initialize();
    // Modems present before initialize are announced with indices 1 and 2 in list order.
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_INSERTED, 2, milliseconds(10000)));
    const auto inserted = s.plugs().of(LAPI_CB_DEVICE_INSERTED);
    EXPECT_EQ(inserted[0].dev_idx, 1);
    EXPECT_EQ(inserted[1].dev_idx, 2);
    LAPI_DEVICE_LIST list = device_list(s.api());
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(std::string(list.entries[0].description), s.sim().link_of(kModemA));
    EXPECT_EQ(std::string(list.entries[1].description), s.sim().link_of(kModemB));

    // While any watch runs no poll is made: a third modem waits until both are gone.
    ASSERT_TRUE(s.plug(kModemC));
    ASSERT_TRUE(s.sim().unplug(kModemA));
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_REMOVED, 2, milliseconds(5000)));
    // The 300 ms pause gives a poll time to run; modem C staying unannounced shows none did.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(s.plugs().of(LAPI_CB_DEVICE_INSERTED).size(), 2u);

    // Shutdown must finish within 1.5 s, empty the device list and add no removal callbacks to the
    // two from the unplug.
    const milliseconds took = s.deinitialize();
    EXPECT_LT(took.count(), 1500) << "the watches and receive threads end at once";
    EXPECT_EQ(device_list(s.api()).count, 0u);
    EXPECT_EQ(s.plugs().of(LAPI_CB_DEVICE_REMOVED).size(), 2u) << "no removal callback";
}

TEST(TransportDetect, BadListCountsAddNothingUntilTheListIsRight) {
    sdk_session s;
    SKIP_IF_UNUSABLE(s);
    ASSERT_TRUE(s.plug(kModemA));
    // A list count of 129 adds no modem, and a count of 0 is logged as Invalid dev_cnt. A failing
    // list call also adds none; only restoring the real count lets modem A be announced.
    s.sim().set_list_count(129);
    s.initialize();
    log_capture log;
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(s.plugs().of(LAPI_CB_DEVICE_INSERTED).empty());

    s.sim().set_list_count(0);
    ASSERT_TRUE(wait_until([&] { return log.contains("Invalid dev_cnt"); }, milliseconds(2000)));
    EXPECT_TRUE(s.plugs().of(LAPI_CB_DEVICE_INSERTED).empty());

    s.sim().set_list_fails(true);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(s.plugs().of(LAPI_CB_DEVICE_INSERTED).empty());

    s.sim().set_list_fails(false);
    s.sim().set_list_count(std::nullopt);
    EXPECT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_INSERTED, 1, milliseconds(5000)));
}

TEST(TransportDetect, ModemWithoutAdapterIsAnnouncedAndItsRequestsFail) {
    session_options o;
    // With no adapters and three attempts, net_open fails three times and then gives up once. The
    // modem is still announced and indexed, but its I/O is never opened, so requests to it fail.
    o.taps = false;
    o.adapter_attempts = 3;
    sdk_session s(o);
    SKIP_IF_UNUSABLE(s);
    s.initialize();
    log_capture log;
    ASSERT_EQ(s.plug_and_wait(kModemA), 1);
    EXPECT_EQ(log.count("ERROR: net_open Fail, iRet=-1"), 3);
    EXPECT_EQ(log.count("ERROR: net_open Failed. Cannot Retry!, iRet=-1, iRetryCnt=3"), 1);
    EXPECT_FALSE(s.sim().io_open(kModemA));

    EXPECT_EQ(LAPI_DeviceReset(s.api(), 1), LAPI_FAIL);
    EXPECT_TRUE(log.contains("ERROR: WriteFile or GetOverlappedResult"));
    LAPI_DEVICE_INFO info{};
    EXPECT_EQ(LAPI_GetDeviceInformation(s.api(), 1, &info), LAPI_FAIL);
    LAPI_NETWORK_STATS stats{};
    EXPECT_EQ(LAPI_GetNetworkInformation(s.api(), 1, &stats), LAPI_FAIL);

    // Removal still works for a modem without I/O.
    ASSERT_TRUE(s.sim().unplug(kModemA));
    EXPECT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_REMOVED, 2, milliseconds(5000)));
}

// Defaults for polling, the removal gap, adapter attempts and retry delay, and the synchronous
// wait, in milliseconds except the attempt count.
TEST(TransportDetect, DocumentedTimingsAreTheDefaults) {
    mk::transport_settings defaults;
    EXPECT_EQ(defaults.poll_sleep_ms.load(), 1000);
    EXPECT_EQ(defaults.removal_gap_ms.load(), 500);
    EXPECT_EQ(defaults.adapter_attempts.load(), 100);
    EXPECT_EQ(defaults.adapter_retry_ms.load(), 200);
    EXPECT_EQ(defaults.sync_wait_ms.load(), 5000);
}
