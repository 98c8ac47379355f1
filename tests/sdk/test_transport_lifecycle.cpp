// Modems going away and the SDK shutting down: the driver ending, waits that end at once
// when their modem goes, shutdown calls refused inside callbacks, how fast a shutdown
// returns, and how the idle threads wait.
#include "log_capture.h"
#include "sdk_session.h"

#include "context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

using namespace mk::test;
using std::chrono::milliseconds;

namespace {

constexpr const char *kModemA = "021122_334455";
constexpr const char *kModemB = "021122_334466";
constexpr uint16_t kGetInfo = 0x3002;

#define SKIP_IF_UNUSABLE(s)                                                                        \
    if (!(s).unusable().empty())                                                                   \
    GTEST_SKIP() << (s).unusable()

int listed(LAPI_HANDLE api) {
    LAPI_DEVICE_LIST list{};
    LAPI_GetDeviceList(api, &list);
    return static_cast<int>(list.count);
}

std::set<int> indices_of(const std::vector<plug_recorder::event> &events) {
    std::set<int> out;
    for (const auto &e : events)
        out.insert(e.dev_idx);
    return out;
}

// Makes both modems appear in the same poll (a poll only runs while no modem is watched).
void plug_together(sdk_session &s) {
    s.sim().set_list_fails(true);
    ASSERT_TRUE(s.plug(kModemA));
    ASSERT_TRUE(s.plug(kModemB));
    s.sim().set_list_fails(false);
}

modemsim::Behaviour silent() {
    modemsim::Behaviour b;
    b.silent = true;
    return b;
}

// Voluntary context switches of this process's threads with the given name.
long wakeups_of(const std::string &name) {
    long total = 0;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name)
            continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    closedir(d);
    return total;
}

} // namespace

// The driver process ends: every modem it served is reported removed (a synchronous
// exchange in flight fails at once), and the modems of a driver that serves the folder
// again are found with the indices given back.
TEST(TransportLifecycle, DriverEndRemovesEveryModemAndARestartedDriverIsFoundAgain) {
    session_options o;
    o.sync_wait_ms = 120000; // an exchange that were not woken would outlast the test
    o.removal_gap_ms = 50;
    sdk_session s(o);
    SKIP_IF_UNUSABLE(s);
    plug_together(s);
    s.initialize();
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_INSERTED, 2, milliseconds(10000)));
    ASSERT_TRUE(s.sim().wait_io_open(kModemA, true, milliseconds(5000)));
    s.sim().set_behaviour(kModemA, kGetInfo, silent());
    auto pending = std::async(std::launch::async, [&] {
        LAPI_DEVICE_INFO info{};
        return LAPI_GetDeviceInformation(s.api(), 1, &info);
    });
    ASSERT_TRUE(s.sim().wait_for_request(kModemA, kGetInfo, milliseconds(5000)));

    log_capture log;
    s.sim().stop();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the exchange outlived its modem";
    EXPECT_EQ(pending.get(), LAPI_FAIL);
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_REMOVED, 4, milliseconds(10000)));
    EXPECT_EQ(indices_of(s.plugs().of(LAPI_CB_DEVICE_REMOVED)), (std::set<int>{1, 2}));
    for (int i = 0; i < 500 && listed(s.api()) != 0; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(listed(s.api()), 0);

    ASSERT_TRUE(s.sim().start());
    plug_together(s);
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_INSERTED, 4, milliseconds(10000)));
    const auto inserted = s.plugs().of(LAPI_CB_DEVICE_INSERTED);
    EXPECT_EQ(inserted[2].dev_idx, 1);
    EXPECT_EQ(inserted[3].dev_idx, 2);
    EXPECT_EQ(listed(s.api()), 2) << "no dead modem is left beside the new ones";
    // The new modems work.
    ASSERT_TRUE(s.sim().wait_io_open(kModemA, true, milliseconds(5000)));
    LAPI_DEVICE_INFO info{};
    EXPECT_EQ(LAPI_GetDeviceInformation(s.api(), 1, &info), LAPI_OK);
}

// A synchronous exchange waiting for its answer fails as soon as its modem is removed,
// long before the removal has been fully reported.
TEST(TransportLifecycle, PendingExchangeFailsAtOnceWhenItsModemIsRemoved) {
    session_options o;
    o.sync_wait_ms = 120000;
    o.removal_gap_ms = 4000; // the second removal callback comes well after the failure
    sdk_session s(o);
    SKIP_IF_UNUSABLE(s);
    s.initialize();
    ASSERT_EQ(s.plug_and_wait(kModemA), 1);
    ASSERT_TRUE(s.sim().wait_io_open(kModemA, true, milliseconds(5000)));
    s.sim().set_behaviour(kModemA, kGetInfo, silent());
    auto pending = std::async(std::launch::async, [&] {
        uint8_t boot = 0;
        const int result = LAPI_GetBootImageType(s.api(), 1, &boot);
        return std::make_pair(result, steady::now());
    });
    ASSERT_TRUE(s.sim().wait_for_request(kModemA, kGetInfo, milliseconds(5000)));
    ASSERT_TRUE(s.sim().unplug(kModemA));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [result, ended] = pending.get();
    EXPECT_EQ(result, LAPI_FAIL);
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_REMOVED, 2, milliseconds(20000)));
    EXPECT_LT(ended, s.plugs().of(LAPI_CB_DEVICE_REMOVED)[1].when);
}

namespace {

// Callbacks that try to shut the API down from the SDK's own threads.
struct shutdown_attempts {
    LAPI_HANDLE api = nullptr;
    plug_recorder *plugs = nullptr;
    std::atomic<int> refused{0};
    std::atomic<int> accepted{0};
    std::atomic<int> sync_refused{0};

    void try_shutdown() {
        for (int r : {LAPI_DeInitialize(api), LAPI_LTEAPIClose(api)})
            (r == LAPI_FAIL ? refused : accepted) += 1;
    }
};

int on_insert(int dev_idx, void *user) {
    auto *a = static_cast<shutdown_attempts *>(user);
    a->try_shutdown();
    a->plugs->add(LAPI_CB_DEVICE_INSERTED, dev_idx);
    return 0;
}

int on_remove(int dev_idx, void *user) {
    auto *a = static_cast<shutdown_attempts *>(user);
    a->try_shutdown();
    a->plugs->add(LAPI_CB_DEVICE_REMOVED, dev_idx);
    return 0;
}

int on_reset(int dev_idx, void *user) {
    auto *a = static_cast<shutdown_attempts *>(user);
    a->try_shutdown();
    // A synchronous request of the same modem would wait for this very thread.
    LAPI_DEVICE_INFO info{};
    if (LAPI_GetDeviceInformation(a->api, dev_idx, &info) == LAPI_FAIL)
        ++a->sync_refused;
    a->plugs->add(LAPI_CB_RESET, dev_idx);
    return 0;
}

} // namespace

// LAPI_DeInitialize and LAPI_LTEAPIClose from a callback (detector, receive and detach
// threads) are refused with result 1 and a log line; the application then shuts down from
// its own thread.
TEST(TransportLifecycle, ShutdownFromInsideACallbackIsRefused) {
    session_options o;
    o.removal_gap_ms = 50;
    o.sync_wait_ms = 120000; // a synchronous request that waited would outlast the test
    sdk_session s(o);
    SKIP_IF_UNUSABLE(s);
    shutdown_attempts a;
    a.api = s.api();
    a.plugs = &s.plugs();
    LAPI_AllCallbackUnRegister(s.api());
    LAPI_RegisterCallbackResponse(s.api(), LAPI_CB_DEVICE_INSERTED,
                                  reinterpret_cast<void *>(on_insert), &a);
    LAPI_RegisterCallbackResponse(s.api(), LAPI_CB_DEVICE_REMOVED,
                                  reinterpret_cast<void *>(on_remove), &a);
    LAPI_RegisterCallbackResponse(s.api(), LAPI_CB_RESET, reinterpret_cast<void *>(on_reset), &a);
    s.initialize();
    log_capture log;

    ASSERT_EQ(s.plug_and_wait(kModemA), 1);
    ASSERT_TRUE(s.sim().wait_io_open(kModemA, true, milliseconds(5000)));
    ASSERT_EQ(LAPI_DeviceReset(s.api(), 1), LAPI_OK);
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_RESET, 1, milliseconds(10000)));
    ASSERT_TRUE(s.sim().unplug(kModemA));
    ASSERT_TRUE(s.plugs().wait_for(LAPI_CB_DEVICE_REMOVED, 2, milliseconds(10000)));

    EXPECT_EQ(a.accepted.load(), 0);
    EXPECT_EQ(a.refused.load(), 8); // two calls in each of four callbacks
    EXPECT_EQ(a.sync_refused.load(), 1);
    char line[128];
    for (const char *name : {"LAPI_DeInitialize", "LAPI_LTEAPIClose"}) {
        std::snprintf(line, sizeof line, "[%-25s] refused: called from a callback", name);
        EXPECT_EQ(log.count(line), 4) << name;
    }
    EXPECT_TRUE(log.contains("refused: a synchronous request from a callback of the same modem"));

    // The application's own thread shuts down as usual, with a modem present.
    ASSERT_EQ(s.plug_and_wait(kModemA), 1);
    EXPECT_EQ(LAPI_DeInitialize(s.api()), LAPI_OK);
    EXPECT_EQ(listed(s.api()), 0);
}

// With a modem present and the product's timings, LAPI_DeInitialize ends the detector's
// pause, the detach watch and the receive thread at once.
TEST(TransportLifecycle, DeInitializeWithAModemPresentReturnsPromptly) {
    session_options o;
    o.poll_sleep_ms = 1000;
    o.adapter_retry_ms = 200;
    sdk_session s(o);
    SKIP_IF_UNUSABLE(s);
    s.initialize();
    ASSERT_EQ(s.plug_and_wait(kModemA), 1);
    ASSERT_TRUE(s.sim().wait_io_open(kModemA, true, milliseconds(5000)));
    ASSERT_TRUE(s.sim().wait_detach_waits(kModemA, 1, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(300)); // every thread is in its wait
    EXPECT_LT(s.deinitialize().count(), 100);
    EXPECT_EQ(listed(s.api()), 0);
}

// While nothing happens, the SDK's threads sleep: the detector wakes once per pause of a
// second, the detach watch and the receive thread not at all.
TEST(TransportLifecycle, IdleThreadsWakeOncePerPause) {
    session_options o;
    o.poll_sleep_ms = 1000;
    o.adapter_retry_ms = 200;
    sdk_session s(o);
    SKIP_IF_UNUSABLE(s);
    s.initialize();
    ASSERT_EQ(s.plug_and_wait(kModemA), 1);
    ASSERT_TRUE(s.sim().wait_io_open(kModemA, true, milliseconds(5000)));
    ASSERT_TRUE(s.sim().wait_detach_waits(kModemA, 1, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(300));

    const long detector = wakeups_of("mk-detector");
    const long others = wakeups_of("mk-recv") + wakeups_of("mk-detach");
    const auto start = steady::now();
    std::this_thread::sleep_for(milliseconds(3000));
    const auto seconds = std::chrono::duration<double>(steady::now() - start).count();
    // One wake-up per pause, and a few more for a loaded machine's lock hand-overs.
    EXPECT_LE(wakeups_of("mk-detector") - detector, static_cast<long>(seconds) + 4);
    EXPECT_LE(wakeups_of("mk-recv") + wakeups_of("mk-detach") - others, 2);
}

// With no modem, the detector asks the driver for its list after its two pauses of a second
// each, as before; the simulator's log of control codes shows when.
TEST(TransportLifecycle, DetectorPollsKeepTheirPace) {
    session_options o;
    o.poll_sleep_ms = 1000;
    sdk_session s(o);
    SKIP_IF_UNUSABLE(s);
    s.initialize();
    std::vector<modemsim::ControlRequest> polls;
    for (int i = 0; i < 100 && polls.size() < 3; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        polls = s.sim().control_requests();
    }
    ASSERT_GE(polls.size(), 3u);
    for (size_t i = 1; i < polls.size(); ++i) {
        EXPECT_EQ(polls[i].code, 0x222058u);
        const auto gap =
            std::chrono::duration_cast<milliseconds>(polls[i].when - polls[i - 1].when);
        // Two pauses of 1000 ms; the simulator stamps each poll when its thread gets to it.
        EXPECT_GE(gap.count(), 1900) << "poll " << i;
        EXPECT_LT(gap.count(), 3000) << "poll " << i;
    }
}
