// IPv6 end to end in a private network namespace: the simulated network advertises the PDN's
// prefix on the modem's link, the kernel forms its address, the modem reports the formation,
// and only then is the PDN ready for modemkit-cli connect; a service loss releases it and the
// link is cleared.
#include "e2e_env.h"

#include <gmock/gmock.h>

#include <regex>

using namespace mk::e2e;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char *kModem = "021122_334455";
using namespace std::chrono_literals;

class e2e_ipv6 : public e2e_test {
  protected:
    // The global addresses of the link in the prefix 2001:db8:7::/64, as `ip` shows them.
    static std::string global_addresses() {
        return run("ip -6 addr show dev lte0 scope global").output;
    }
    // Waits until the kernel holds an address of the prefix that has passed its duplicate
    // check; true when it does.
    static bool kernel_formed_address(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string a = global_addresses();
            if (a.find("2001:db8:7:") != std::string::npos && a.find("tentative") == a.npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The IPv6 address connect printed for the link.
    static std::string printed_ipv6(const std::string &output) {
        std::smatch m;
        const std::regex line("link lte0: (2001:db8:7:[0-9a-f:]+)/64 gateway fe80::1");
        return std::regex_search(output, m, line) ? m[1].str() : "";
    }
};

TEST_F(e2e_ipv6, an_ipv6_connect_is_ready_once_the_host_formed_its_address) {
    start_simulator(
        {std::string("plug ") + kModem + " link=lte0 pdn_type=1 v6prefix=20010db800070000"});
    if (HasFailure())
        return;
    const run_result connect = run("modemkit-cli -t 20 connect --ipv6");
    ASSERT_EQ(connect.status, 0) << connect.output << simulator_output();
    const std::string address = printed_ipv6(connect.output);
    ASSERT_FALSE(address.empty()) << connect.output;
    EXPECT_THAT(global_addresses(), HasSubstr("inet6 " + address + "/64"));
    EXPECT_THAT(connect.output, Not(HasSubstr("link lte0: 192.168.7.9"))) << "no IPv4 here";
    EXPECT_EQ(run("ping -6 -c 1 -W 3 fe80::1%lte0").status, 0) << "the router answers";
}

TEST_F(e2e_ipv6, ipv4v6_waits_for_the_formation_and_a_service_loss_clears_the_link) {
    // The formation only on request, so that the test can see the PDN wait for it.
    start_simulator({std::string("plug ") + kModem +
                     " link=lte0 pdn_type=2 icmpv6=manual v6prefix=20010db800070000"});
    if (HasFailure())
        return;
    background_cli cli(env_->root, {"-t", "30", "connect", "--ipv4v6", "--stay"});
    ASSERT_TRUE(cli.wait_for_output("attach response", 15s)) << cli.output();
    ASSERT_TRUE(kernel_formed_address(15s)) << global_addresses() << simulator_output();
    // The host has its address and the PDN table said the PDN is active, but without the
    // formation the PDN is not ready.
    EXPECT_THAT(cli.output(), Not(HasSubstr("interface ready")));

    ASSERT_EQ(sim_command(std::string("net ") + kModem + " icmpv6"), "ok icmpv6");
    ASSERT_TRUE(cli.wait_for_output("waiting for the network to release it", 15s)) << cli.output();
    const std::string output = cli.output();
    EXPECT_THAT(output, HasSubstr("link lte0: 192.168.7.9/24 gateway 192.168.7.246"));
    const std::string address = printed_ipv6(output);
    ASSERT_FALSE(address.empty()) << output;
    EXPECT_THAT(global_addresses(), HasSubstr("inet6 " + address + "/64"));

    ASSERT_EQ(sim_command(std::string("net ") + kModem + " service-loss"), "ok service-loss");
    EXPECT_EQ(cli.wait_exit(15s), 1) << cli.output();
    EXPECT_THAT(cli.output(), HasSubstr("service lost"));
    EXPECT_THAT(cli.output(), HasSubstr("the network released the connection; link lte0 cleared"));
    EXPECT_THAT(global_addresses(), Not(HasSubstr(address)));
    EXPECT_THAT(run("ip -4 addr show dev lte0").output, Not(HasSubstr("inet ")));
    EXPECT_THAT(run("ip -6 route show default").output, Not(HasSubstr("lte0")));
}

} // namespace
