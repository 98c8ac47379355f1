// DNS reaches the system resolver: applying a PDN hands its servers to resolvectl for the
// modem's link (a recording stand-in first on PATH), clearing withdraws them; when the
// resolver cannot take them a log line says so and the address is set all the same.
#include "dns_resolver.h"
#include "fake_netsh.h"
#include "network_fixture.h"
#include "nic_config.h"
#include "regstore.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

using namespace mk;
using namespace mk::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// A resolvectl that appends its arguments as one line to a log and exits with
// $MK_RESOLVECTL_STATUS (0 unless set); `status LINK` names the link's index as LINK, or as
// $MK_RESOLVECTL_NAME (a resolver serving another namespace). First on PATH for the test's life.
class fake_resolvectl {
  public:
    fake_resolvectl() {
        dir_ = make_temp_dir("resolvectl");
        log_ = dir_ + "/calls.log";
        const fs::path tool = fs::path(dir_) / "resolvectl";
        std::ofstream(tool)
            << "#!/bin/sh\necho \"$*\" >> \"" << log_
            << "\"\n[ \"$1\" = status ] && echo \"Link 7 (${MK_RESOLVECTL_NAME:-$2})\"\n"
               "exit ${MK_RESOLVECTL_STATUS:-0}\n";
        fs::permissions(tool, fs::perms::owner_all);
        std::ofstream(log_).close();
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
    }
    ~fake_resolvectl() {
        setenv("PATH", old_path_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    void clear() const { std::ofstream(log_).close(); }

  private:
    std::string dir_, log_, old_path_;
};

NicInfo record_with_dns() {
    NicInfo n{};
    n.default_eps_id = 5;
    n.nic_kind = 3;
    const uint8_t addr[4] = {10, 20, 30, 40}, mask[4] = {255, 255, 255, 0}, gw[4] = {10, 20, 30, 1},
                  dns1[4] = {8, 8, 8, 8}, dns2[4] = {8, 8, 4, 4};
    const uint8_t v6dns[16] = {0x20, 0x01, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88};
    std::memcpy(n.v4address, addr, 4);
    std::memcpy(n.v4netmask, mask, 4);
    std::memcpy(n.v4gateway, gw, 4);
    std::memcpy(n.v4dns_pri, dns1, 4);
    std::memcpy(n.v4dns_sec, dns2, 4);
    std::memcpy(n.v6dns_pri, v6dns, 16);
    return n;
}

class dns_resolver_test : public network_device_test {
  protected:
    void SetUp() override {
        unsetenv("VELMORA_DNS_FLUSH");
        unsetenv("VELMORA_DNS_RESOLVER");
        netsh = std::make_unique<fake_netsh>();
        resolver = std::make_unique<fake_resolvectl>();
        network_device_test::SetUp();
        std::snprintf(dev.description, sizeof dev.description, "lte0");
        std::snprintf(dev.adapter_name, sizeof dev.adapter_name, "lte0");
    }
    void TearDown() override {
        network_device_test::TearDown();
        resolver.reset();
        netsh.reset();
    }
    int configure(NicInfo n, int operation) {
        return operation == 1 ? net_set_nic_config(&dev, &n) : net_nic_clear(&dev, &n);
    }

    std::unique_ptr<fake_netsh> netsh;
    std::unique_ptr<fake_resolvectl> resolver;
};

TEST_F(dns_resolver_test, servers_are_handed_over_on_apply_and_withdrawn_on_clear) {
    ASSERT_EQ(configure(record_with_dns(), 1), 0);
    EXPECT_THAT(resolver->calls(),
                ElementsAre("status lte0", "dns lte0 8.8.8.8 8.8.4.4 2001:4860::8888"));
    EXPECT_EQ(reg::store().read_string(tcpip_interface_key("lte0"), "NameServer").value,
              "8.8.8.8,8.8.4.4")
        << "the registry value stays";
    EXPECT_EQ(netsh->lines().size(), 1u) << "the address is set as before";
    EXPECT_TRUE(log.contains("DNS servers 8.8.8.8 8.8.4.4 2001:4860::8888 handed to the "
                             "resolver for link lte0"));

    // One PDN cleared: the link keeps its servers (as it keeps "NameServer").
    resolver->clear();
    ASSERT_EQ(configure(record_with_dns(), 0), 0);
    EXPECT_THAT(resolver->calls(), ElementsAre("flush-caches"));

    // Every PDN cleared, and the adapter reset: the servers go with the DNS values.
    for (uint16_t key : {NIC_KEY_ALL_PDN, NIC_KEY_RESET_ADAPTER}) {
        resolver->clear();
        NicInfo n{};
        n.default_eps_id = key;
        ASSERT_EQ(configure(n, 0), 0);
        EXPECT_THAT(resolver->calls(), ElementsAre("status lte0", "revert lte0", "flush-caches"))
            << key;
    }
}

TEST_F(dns_resolver_test, a_resolver_that_cannot_take_them_is_logged_and_the_address_set) {
    struct refusal {
        const char *what;
        const char *status;   // of the stand-in; null: not on PATH
        const char *resolver; // VELMORA_DNS_RESOLVER
        const char *logged;
    };
    const refusal cases[] = {
        {"resolvectl fails", "1", nullptr,
         "resolvectl failed with status 1 (is systemd-resolved running?)"},
        {"turned off", "0", "0", "turned off (VELMORA_DNS_RESOLVER=0)"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("MK_RESOLVECTL_STATUS", c.status, 1);
        if (c.resolver)
            setenv("VELMORA_DNS_RESOLVER", c.resolver, 1);
        log.clear();
        netsh->clear();
        ASSERT_EQ(configure(record_with_dns(), 1), 0);
        EXPECT_TRUE(log.contains("DNS not applied: servers 8.8.8.8 8.8.4.4 2001:4860::8888 for "
                                 "link lte0: " +
                                 std::string(c.logged)));
        EXPECT_EQ(netsh->lines().size(), 1u);
    }
    unsetenv("MK_RESOLVECTL_STATUS");
    unsetenv("VELMORA_DNS_RESOLVER");

    // No server worth handing over: nothing asked.
    resolver->clear();
    NicInfo none = record_with_dns();
    std::memset(none.v4dns_pri, 0, 4);
    std::memset(none.v4dns_sec, 0, 4);
    std::memset(none.v6dns_pri, 0, 16);
    ASSERT_EQ(configure(none, 1), 0);
    EXPECT_TRUE(resolver->calls().empty());
}

TEST_F(dns_resolver_test, without_resolvectl_the_log_says_dns_was_not_applied) {
    // Only the recording netsh's folder on PATH: no resolvectl to be found.
    setenv("PATH", netsh->dir().c_str(), 1);
    configure(record_with_dns(), 1);
    EXPECT_TRUE(log.contains("DNS not applied: servers 8.8.8.8 8.8.4.4 2001:4860::8888 for link "
                             "lte0: resolvectl is not installed"));
}

TEST_F(dns_resolver_test, a_resolver_that_knows_the_link_index_by_another_name_is_left_alone) {
    // As from a private network namespace: the index of our lte0 is the host's eth0.
    setenv("MK_RESOLVECTL_NAME", "eth0", 1);
    ASSERT_EQ(configure(record_with_dns(), 1), 0);
    NicInfo all{};
    all.default_eps_id = NIC_KEY_ALL_PDN;
    ASSERT_EQ(configure(all, 0), 0);
    unsetenv("MK_RESOLVECTL_NAME");
    EXPECT_THAT(resolver->calls(), ElementsAre("status lte0", "status lte0", "flush-caches"))
        << "neither servers nor a revert for another link";
    EXPECT_TRUE(log.contains("DNS not applied: servers 8.8.8.8 8.8.4.4 2001:4860::8888 for link "
                             "lte0: the resolver knows this link's index as eth0: it serves "
                             "another network namespace"));
    EXPECT_TRUE(log.contains("DNS of link lte0 not withdrawn from the resolver"));
}

TEST(dns_servers, valid_ipv4_then_set_ipv6_servers) {
    NicInfo n = record_with_dns();
    EXPECT_THAT(dns_servers_of(n), ElementsAre("8.8.8.8", "8.8.4.4", "2001:4860::8888"));
    const uint8_t link_local[4] = {169, 254, 1, 1};
    std::memcpy(n.v4dns_pri, link_local, 4);
    n.v6dns_sec[15] = 1;
    EXPECT_THAT(dns_servers_of(n), ElementsAre("8.8.4.4", "2001:4860::8888", "::1"));
}

} // namespace
