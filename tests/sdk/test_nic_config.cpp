// Adapter configuration: the exact netsh command lines (recording netsh on PATH), the
// registry values and file, and the IPv4 removal on a link of a private network namespace.
#include "fake_netsh.h"
#include "network_fixture.h"
#include "nic_config.h"
#include "regstore.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>

using namespace mk;
using namespace mk::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Exercises adapter configuration and teardown inside a private network namespace where a TAP link
// carries a record's address and default route, with a recording netsh and a registry directory
// standing in for the host. `nic_config_test::SetUp` unshares the namespace before anything else,
// disables the resolver flush through the environment, installs the recording netsh, runs the base
// fixture and names the adapter "lte0". Tests then apply or clear `NicInfo` records and inspect
// the netsh lines, the `ip` view of the link, the registry values, the SYSTEM.reg file and the
// captured log. Text helpers and DNS hand-over rules are checked in pure and parameterised tests.
// A final test opens the API alone to see unknown devices rejected.
constexpr const char *kLink = "mktap0";

// Stderr is merged into the output, so an empty result means the command printed nothing; the `ip`
// checks below treat that as success. If popen fails, the result is also empty.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}

// The defaults give an IPv4 record (`pdn_type` 0) with key 5 and kind 5, plus the addresses, mask,
// gateway and servers the expected command lines and registry values are written against.
NicInfo ipv4_record(uint16_t key = 5, uint8_t kind = 5) {
    NicInfo n{};
    n.default_eps_id = key;
    n.nic_kind = kind;
    n.pdn_type = 0;
    const uint8_t addr[4] = {10, 20, 30, 40}, mask[4] = {255, 0, 0, 0}, gw[4] = {10, 0, 0, 215},
                  dns1[4] = {8, 8, 8, 8}, dns2[4] = {8, 8, 4, 4};
    std::memcpy(n.v4address, addr, 4);
    std::memcpy(n.v4netmask, mask, 4);
    std::memcpy(n.v4gateway, gw, 4);
    std::memcpy(n.v4dns_pri, dns1, 4);
    std::memcpy(n.v4dns_sec, dns2, 4);
    return n;
}

// An IPv6 record whose name "lte0pdn1" and address are the ones the expected IPv6 removal commands
// quote.
NicInfo ipv6_record(uint16_t key = 6, uint8_t kind = 5) {
    NicInfo n{};
    n.default_eps_id = key;
    n.nic_kind = kind;
    n.pdn_type = 1;
    std::snprintf(n.name, sizeof n.name, "lte0pdn1");
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(n.v6address, v6, 16);
    return n;
}

class nic_config_test : public network_device_test {
  protected:
    // The namespace is unshared first, so the TAP link and routes made later exist only for this
    // process. Without the right privileges, the test is skipped.
    void SetUp() override {
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "network namespaces are not allowed here (unshare: "
                         << std::strerror(errno) << "); run as root";
        setenv("VELMORA_DNS_FLUSH", "0", 1); // the resolver cache is the host's
        netsh = std::make_unique<fake_netsh>();
        network_device_test::SetUp();
        // The adapter name is set after the base SetUp has run. The registry keys read below are
        // derived from "lte0".
        std::snprintf(dev.adapter_name, sizeof dev.adapter_name, "lte0");
    }

    // A TAP link of the namespace carrying the record's address and default route.
    void make_link_with(const NicInfo &n) {
        // Creating the link must print nothing. The output of bringing it up is not checked.
        ASSERT_THAT(run(std::string("ip tuntap add mode tap ") + kLink), IsEmpty());
        run(std::string("ip link set ") + kLink + " up");
        char cmd[256];
        std::snprintf(cmd, sizeof cmd, "ip addr add %d.%d.%d.%d/8 dev %s", n.v4address[0],
                      n.v4address[1], n.v4address[2], n.v4address[3], kLink);
        ASSERT_THAT(run(cmd), IsEmpty());
        std::snprintf(cmd, sizeof cmd, "ip route add default via %d.%d.%d.%d dev %s onlink",
                      n.v4gateway[0], n.v4gateway[1], n.v4gateway[2], n.v4gateway[3], kLink);
        ASSERT_THAT(run(cmd), IsEmpty());
        // The device's interface index is taken from the new link, so clears act on it.
        dev.if_index = static_cast<int>(if_nametoindex(kLink));
        ASSERT_GT(dev.if_index, 0);
    }
    std::string link_addresses() { return run(std::string("ip -4 addr show dev ") + kLink); }
    std::string routes() { return run("ip -4 route show"); }

    std::string name_server(const std::string &key) {
        return reg::store(env.registry_dir).read_string(key, "NameServer").value;
    }
    // Reads the whole SYSTEM.reg file the registry store writes, for text checks.
    std::string system_hive() {
        std::ifstream f(env.registry_dir + "/SYSTEM.reg");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::unique_ptr<fake_netsh> netsh;
};

// Applying an IPv4 record writes both servers, comma-joined, under the adapter's Tcpip key and in
// the hive file. It then issues one static-address netsh command.
TEST_F(nic_config_test, apply_writes_name_servers_then_sets_the_address) {
    const NicInfo n = ipv4_record();
    ASSERT_EQ(net_set_nic_config(&dev, &n), 0);
    EXPECT_THAT(
        netsh->lines(),
        ElementsAre(fake_netsh::canonical(
            "interface ip set addr \"lte0pdn0\" static 10.20.30.40 255.0.0.0 10.0.0.215 1")));
    EXPECT_EQ(name_server(tcpip_interface_key("lte0")), "8.8.8.8,8.8.4.4");
    const std::string hive = system_hive();
    EXPECT_THAT(hive, HasSubstr("Windows Registry Editor Version 5.00"));
    EXPECT_THAT(hive,
                HasSubstr("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\Tcpip"
                          "\\Parameters\\Interfaces\\lte0]\n\"NameServer\"=\"8.8.8.8,8.8.4.4\""));
}

// A 169.254 address is not applied, so netsh stays silent. The name servers are still written,
// with the zeroed primary leaving nothing before the comma.
TEST_F(nic_config_test, an_invalid_address_changes_only_the_name_servers) {
    NicInfo n = ipv4_record();
    const uint8_t link_local[4] = {169, 254, 1, 1};
    std::memcpy(n.v4address, link_local, 4);
    std::memset(n.v4dns_pri, 0, 4);
    const uint8_t dns2[4] = {10, 0, 0, 2};
    std::memcpy(n.v4dns_sec, dns2, 4);
    ASSERT_EQ(net_set_nic_config(&dev, &n), 0);
    EXPECT_THAT(netsh->lines(), IsEmpty());
    EXPECT_EQ(name_server(tcpip_interface_key("lte0")), ",10.0.0.2");
}

TEST_F(nic_config_test, a_dns_value_that_cannot_be_written_does_not_stop_the_address) {
    // A plain file where the registry directory should be makes the DNS write fail. The address is
    // still set, the call returns 0 and the failure is logged.
    const std::string blocked = env.root + "/not-a-folder";
    std::ofstream(blocked).close();
    setenv("VELMORA_REGISTRY_DIR", blocked.c_str(), 1);
    const NicInfo n = ipv4_record();
    EXPECT_EQ(net_set_nic_config(&dev, &n), 0);
    EXPECT_THAT(
        netsh->lines(),
        ElementsAre(fake_netsh::canonical(
            "interface ip set addr \"lte0pdn0\" static 10.20.30.40 255.0.0.0 10.0.0.215 1")));
    EXPECT_TRUE(log.contains("Failed to set DNS registry"));
}

TEST(nic_config_text, name_server_text_leaves_invalid_servers_out) {
    struct {
        std::array<uint8_t, 4> pri, sec;
        const char *text;
    } cases[] = {
        {{8, 8, 8, 8}, {8, 8, 4, 4}, "8.8.8.8,8.8.4.4"},
        {{0, 0, 0, 0}, {10, 0, 0, 2}, ",10.0.0.2"},
        {{8, 8, 8, 8}, {0, 0, 0, 0}, "8.8.8.8"},
        {{127, 0, 0, 1}, {169, 254, 3, 3}, ""},
        {{127, 1, 0, 1}, {255, 255, 255, 255}, "127.1.0.1"},
        {{224, 0, 0, 9}, {240, 0, 0, 1}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ipv4_name_server_text(c.pri.data(), c.sec.data()), c.text);
}

// Zero groups are written as 0, and runs of them are never collapsed into "::".
TEST(nic_config_text, ipv6_groups_are_never_shortened) {
    const uint8_t doc[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t link[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0};
    const uint8_t zero[16] = {};
    EXPECT_EQ(ipv6_group_text(doc), "2001:db8:0:0:0:0:0:01");
    EXPECT_EQ(ipv6_group_text(link), "fe80:0:0:0:0:0:0:a00");
    EXPECT_EQ(ipv6_group_text(zero), "0:0:0:0:0:0:0:0");
}

// An IPv4 clear removes the default route and the address directly on the link, without netsh.
TEST_F(nic_config_test, clearing_an_ipv4_pdn_removes_route_and_address_without_netsh) {
    const NicInfo n = ipv4_record();
    make_link_with(n);
    ASSERT_THAT(link_addresses(), HasSubstr("10.20.30.40"));
    ASSERT_THAT(routes(), HasSubstr("default via 10.0.0.215"));

    EXPECT_EQ(net_nic_clear(&dev, &n), 0);
    EXPECT_THAT(netsh->lines(), IsEmpty());
    EXPECT_THAT(link_addresses(), ::testing::Not(HasSubstr("10.20.30.40")));
    EXPECT_THAT(routes(), ::testing::Not(HasSubstr("default")));

    // Gone already: both failures are logged and the clear still succeeds.
    EXPECT_EQ(net_nic_clear(&dev, &n), 0);
    EXPECT_TRUE(log.contains("Failed to clear ipv4 gateway"));
    EXPECT_TRUE(log.contains("Failed to clear ipv4 address: ret="));
}

// A kind-1 record's clear removes the address but attempts no gateway removal, so no gateway
// failure is logged.
TEST_F(nic_config_test, a_pdn_without_its_own_route_keeps_the_default_route) {
    const NicInfo n = ipv4_record(5, 1);
    make_link_with(n);
    EXPECT_EQ(net_nic_clear(&dev, &n), 0);
    EXPECT_THAT(link_addresses(), ::testing::Not(HasSubstr("10.20.30.40")));
    EXPECT_FALSE(log.contains("Failed to clear ipv4 gateway"));
}

// An IPv6 clear goes through netsh: the ::/0 route first, then the address, both naming the
// record's interface.
TEST_F(nic_config_test, clearing_an_ipv6_pdn_runs_route_and_address_removal) {
    NicInfo n = ipv6_record();
    EXPECT_EQ(net_nic_clear(&dev, &n), 0);
    EXPECT_THAT(netsh->lines(),
                ElementsAre(fake_netsh::canonical("interface ipv6 del route ::/0 \"lte0pdn1\""),
                            fake_netsh::canonical("interface ipv6 del addr \"lte0pdn1\" "
                                                  "2001:db8:0:0:0:0:0:01 store=persistent")));
    netsh->clear();
    n.nic_kind = 1;
    // Kind 1 skips the route, leaving the single address removal.
    EXPECT_EQ(net_nic_clear(&dev, &n), 0);
    EXPECT_EQ(netsh->lines().size(), 1u) << "no route of its own to remove";
}

// The reset key issues only the privacy-disable command. It writes empty IPv4 and present IPv6
// NameServer values, IPAutoconfigurationEnabled 0 and EnableDHCP 0, and logs each step.
TEST_F(nic_config_test, reset_adapter_disables_privacy_and_resets_the_registry) {
    NicInfo n{};
    n.default_eps_id = NIC_KEY_RESET_ADAPTER;
    EXPECT_EQ(net_nic_clear(&dev, &n), 0);
    EXPECT_THAT(netsh->lines(),
                ElementsAre(fake_netsh::canonical("interface ipv6 set privacy disable")));
    const reg::store store(env.registry_dir);
    const std::string v4 = tcpip_interface_key("lte0");
    EXPECT_TRUE(store.read_string(v4, "NameServer").ok());
    EXPECT_EQ(name_server(v4), "");
    EXPECT_TRUE(store.read_string(tcpip6_interface_key("lte0"), "NameServer").ok());
    EXPECT_EQ(store.read_dword(v4, "IPAutoconfigurationEnabled").value, 0u);
    EXPECT_TRUE(store.read_dword(v4, "EnableDHCP").ok());
    EXPECT_THAT(system_hive(), HasSubstr("\"EnableDHCP\"=dword:00000000"));
    EXPECT_TRUE(log.contains("IPv4 DNS_RESET"));
    EXPECT_TRUE(log.contains("IPv6 DNS_RESET"));
    EXPECT_TRUE(log.contains("IPv4 auto configuration: Disable"));

    netsh->clear();
    // The flush key issues no netsh command.
    n.default_eps_id = NIC_KEY_FLUSH_DNS;
    EXPECT_EQ(net_nic_clear(&dev, &n), 0);
    EXPECT_THAT(netsh->lines(), IsEmpty());
}

TEST_F(nic_config_test, the_resolver_cache_is_flushed_by_clears_not_by_apply) {
    // A resolver tool of our own first on PATH records each flush (and nothing else it is
    // asked, such as the link checks of the DNS hand-over).
    const std::string dir = make_temp_dir("resolver");
    // The script appends its arguments to the flushes file only when called with flush-caches, and
    // placing its directory first on PATH makes it the resolvectl that runs.
    std::ofstream(dir + "/resolvectl")
        << "#!/bin/sh\n[ \"$1\" = flush-caches ] && echo \"$@\" >> \"" << dir << "/flushes\"\n";
    ASSERT_EQ(chmod((dir + "/resolvectl").c_str(), 0755), 0);
    std::ofstream(dir + "/flushes").close();
    setenv("PATH", (dir + ":" + std::getenv("PATH")).c_str(), 1);
    // Removing the variable set in SetUp re-enables flushing for this test.
    unsetenv("VELMORA_DNS_FLUSH");
    auto flushes = [&] { return run("cat " + dir + "/flushes"); };

    NicInfo n = ipv4_record();
    ASSERT_EQ(net_set_nic_config(&dev, &n), 0);
    EXPECT_EQ(flushes(), "");
    n.default_eps_id = NIC_KEY_FLUSH_DNS;
    EXPECT_EQ(net_nic_clear(&dev, &n), 0);
    EXPECT_EQ(flushes(), "flush-caches\n");
    // With the variable back at "0", a further clear must not add a flush.
    setenv("VELMORA_DNS_FLUSH", "0", 1);
    EXPECT_EQ(net_nic_clear(&dev, &n), 0);
    EXPECT_EQ(flushes(), "flush-caches\n");
}

TEST_F(nic_config_test, clear_of_all_pdns_uses_the_live_slots) {
    const NicInfo v4 = ipv4_record(5);
    const NicInfo v6 = ipv6_record(6);
    make_link_with(v4);
    // Slots 0 and 2 hold live records. Slot 1 has a name and IPv6 type but key 0, so the all-PDN
    // clear must skip it.
    slot(0) = v4;
    slot(2) = v6;
    std::snprintf(slot(1).name, sizeof slot(1).name, "key zero: not live");
    slot(1).pdn_type = 1;

    NicInfo all{};
    all.default_eps_id = NIC_KEY_ALL_PDN;
    EXPECT_EQ(net_nic_clear(&dev, &all), 0);
    EXPECT_THAT(link_addresses(), ::testing::Not(HasSubstr("10.20.30.40")));
    // The two netsh lines are the route and address removal of the IPv6 slot. The IPv4 slot is
    // cleared on the link.
    EXPECT_EQ(netsh->lines().size(), 2u);
    EXPECT_EQ(name_server(tcpip_interface_key("lte0")), "");
    EXPECT_TRUE(
        reg::store(env.registry_dir).read_string(tcpip6_interface_key("lte0"), "NameServer").ok());
}

TEST_F(nic_config_test, clear_of_all_pdns_from_the_release_notification_still_sees_them) {
    cb.listen(api, LAPI_CB_INTERFACE_RELEASE, sizeof(NicInfo));
    // The callback lambda captures nothing, so the device reaches it through this static pointer.
    static dev_record *seen;
    seen = &dev;
    cb.on(LAPI_CB_INTERFACE_RELEASE, [](void *record) {
        NicInfo all{};
        all.default_eps_id = static_cast<NicInfo *>(record)->default_eps_id;
        net_nic_clear(seen, &all);
    });
    // Attaching with key 5 makes slot 0 ready, and the link is then built from that slot's own
    // address and gateway.
    const ATTACH_RSP_INFO attach = attach_record(5, 0, {10, 20, 30, 40}, 1);
    pdn_manager_event_notify(&dev, PDN_EVT_ATTACH, &attach, sizeof attach);
    ASSERT_EQ(+slot(0).ready, 1);
    make_link_with(slot(0));

    // The release handler clears all PDNs while the all-down event is still being handled.
    // Removing the address and route shows the slots were still populated at that point.
    pdn_manager_event_notify(&dev, PDN_EVT_ALL_DOWN, nullptr, 0);
    EXPECT_EQ(cb.count(LAPI_CB_INTERFACE_RELEASE), 1);
    EXPECT_THAT(link_addresses(), ::testing::Not(HasSubstr("10.20.30.40")));
    EXPECT_THAT(routes(), ::testing::Not(HasSubstr("default")));
}

// Each case names the kind of the cleared PDN, the kinds of slots 1 to 3, whether each shares its
// primary server, and which slot index should inherit `dns_shared[1]`.
struct handover_case {
    const char *name;
    uint8_t cleared_kind;
    std::array<uint8_t, 3> slot_kinds; // slots 1..3 (slot 0 is the cleared PDN)
    std::array<bool, 3> same_server;   // whether each slot uses the same primary server
    int heir;                          // slot that gets the flag, -1 = none
};

// Per the cases: kind 1 hands over to kind 3, kind 3 to the last kind-1 slot, and another kind to
// the first slot with the same server. With no match nobody inherits, and kind 5 never hands over.
const handover_case kHandover[] = {
    {"kind1_prefers_kind3", 1, {1, 3, 5}, {true, true, true}, 2},
    {"kind3_prefers_kind1_last_of_them", 3, {1, 1, 3}, {true, true, true}, 2},
    {"no_preferred_takes_first_match", 2, {5, 1, 2}, {false, true, true}, 2},
    {"no_match_nobody", 1, {3, 3, 3}, {false, false, false}, -1},
    {"kind5_hands_nothing_over", 5, {3, 3, 3}, {true, true, true}, -1},
};

class handover_test : public nic_config_test,
                      public ::testing::WithParamInterface<handover_case> {};

TEST_P(handover_test, dns_flag_goes_to_the_right_slot) {
    const handover_case &c = GetParam();
    NicInfo cleared = ipv4_record(5, c.cleared_kind);
    cleared.pdn_type = 1; // nothing on the link to remove
    // The cleared PDN owns flag 1, which is the flag the hand-over is expected to pass on.
    cleared.dns_shared[1] = 1;
    slot(0) = cleared;
    for (int i = 0; i < 3; ++i) {
        NicInfo &s = slot(i + 1);
        s.default_eps_id = static_cast<uint16_t>(10 + i);
        s.nic_kind = c.slot_kinds[i];
        std::memcpy(s.v4dns_pri, cleared.v4dns_pri, 4);
        // Flipping the low bit of the last octet gives this slot a different primary server.
        if (!c.same_server[i])
            s.v4dns_pri[3] ^= 1;
    }
    net_nic_clear(&dev, &cleared);
    for (int i = 1; i < 4; ++i) {
        // Only the heir gets flag 1, and flag 0 is never set on any slot.
        EXPECT_EQ(+slot(i).dns_shared[1], i == c.heir ? 1 : 0) << "slot " << i;
        EXPECT_EQ(+slot(i).dns_shared[0], 0);
    }
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(nic_config, handover_test, ::testing::ValuesIn(kHandover),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(nic_config_api, configure_rejects_unknown_devices_and_operations) {
    // No device is plugged here, so device 3 is unknown. Configuration must fail with "Invalid
    // device" logged, and the connection query must fail too.
    isolated_env env;
    log_capture log(LAPI_LOG_ERROR);
    LAPI_HANDLE api = nullptr;
    ASSERT_EQ(LAPI_LTEAPIOpen(&api), LAPI_OK);
    NicInfo n = ipv4_record();
    EXPECT_EQ(LAPI_ConfigureNetworkInterface(api, 3, &n, 1), LAPI_FAIL);
    EXPECT_TRUE(log.contains("Invalid device"));
    LAPI_CONNECTION_INFO info{};
    EXPECT_EQ(LAPI_GetConnectionInfo(api, 3, &info), LAPI_FAIL);
    LAPI_LTEAPIClose(api);
}

} // namespace
