// The receive thread changes the PDN slots while application threads read them (connection
// info) and clear through them (all PDNs, DNS hand-over), and a release callback calls back
// into the SDK. Run under ThreadSanitizer with the "concurrency" label.
#include "network_fixture.h"

#include <atomic>
#include <thread>

using namespace mk;
using namespace mk::test;

namespace {

std::atomic<int> g_ready{0};
std::atomic<int> g_released{0};
LAPI_HANDLE g_api = nullptr;

int on_ready(int, void *record, void *) {
    const auto *n = static_cast<const NicInfo *>(record);
    if (n->default_eps_id != 0)
        ++g_ready;
    return 0;
}

// A clear of all PDNs from inside the release notification, as an application may do it.
int on_release(int dev_idx, void *, void *) {
    NicInfo all{};
    all.default_eps_id = NIC_KEY_ALL_PDN;
    LAPI_ConfigureNetworkInterface(g_api, dev_idx, &all, 0);
    ++g_released;
    return 0;
}

TEST(pdn_manager_concurrency, slots_change_while_applications_read_and_clear_them) {
    isolated_env env;
    setenv("VELMORA_DNS_FLUSH", "0", 1);
    ASSERT_EQ(LAPI_LTEAPIOpen(&g_api), LAPI_OK);
    LAPI_RegisterCallbackResponse(g_api, LAPI_CB_INTERFACE_READY, (void *)on_ready, nullptr);
    LAPI_RegisterCallbackResponse(g_api, LAPI_CB_INTERFACE_RELEASE, (void *)on_release, nullptr);

    // A listed device without I/O; the API's teardown frees it.
    auto *dev = new dev_record{};
    dev->api = g_api;
    dev->dev_idx = 1;
    dev->io_fd = -1;
    dev->detach_fd = -1;
    std::snprintf(dev->description, sizeof dev->description, "lte0");
    std::snprintf(dev->adapter_name, sizeof dev->adapter_name, "lte0");
    ASSERT_TRUE(pdn_slots_create(dev));
    device_add(g_api, dev);

    constexpr int kRounds = 100;
    std::atomic<bool> done{false};
    std::thread receive([&] {
        for (int round = 0; round < kRounds; ++round) {
            for (uint16_t key = 1; key <= 4; ++key) {
                ATTACH_RSP_INFO a = attach_record(key, 0, {10, 0, 0, static_cast<uint8_t>(key)}, 1);
                a.pdn_info.ipv4_pri_dns_addr[3] = 1; // every PDN uses the same server
                pdn_manager_event_notify(dev, PDN_EVT_ATTACH, &a, sizeof a);
            }
            pdn_manager_event_notify(dev, PDN_EVT_ALL_DOWN, nullptr, 0);
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            LAPI_CONNECTION_INFO info{};
            ASSERT_EQ(LAPI_GetConnectionInfo(g_api, 1, &info), LAPI_OK);
            ASSERT_LE(info.count, 4u);
            for (uint32_t i = 0; i < info.count; ++i) {
                const uint16_t key = info.nic[i].default_eps_id;
                ASSERT_TRUE(key >= 1 && key <= 4) << key;
            }
        }
    });
    std::thread clearer([&] {
        while (!done) {
            // A PDN of kind 1 hands its DNS flag over to the slots still using the server.
            NicInfo one{};
            one.default_eps_id = 9;
            one.nic_kind = 1;
            one.pdn_type = 0;
            one.v4dns_pri[0] = 8;
            one.v4dns_pri[1] = 8;
            one.v4dns_pri[2] = 8;
            one.v4dns_pri[3] = 1;
            one.dns_shared[0] = 1;
            LAPI_ConfigureNetworkInterface(g_api, 1, &one, 0);
        }
    });
    receive.join();
    reader.join();
    clearer.join();

    EXPECT_EQ(g_ready.load(), 4 * kRounds);
    EXPECT_EQ(g_released.load(), kRounds);
    LAPI_LTEAPIClose(g_api);
}

} // namespace
