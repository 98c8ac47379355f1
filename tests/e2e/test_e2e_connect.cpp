// The real simulator program, modemkit-cli and our netsh in a private network namespace: the
// modem's link gets what the network assigned, the gateway answers a ping through it, and
// detach takes the address away again.
#include "e2e_env.h"

#include <gmock/gmock.h>

using namespace mk::e2e;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char *kModem = "021122_334455";

class e2e_connect : public e2e_test {};

TEST_F(e2e_connect, connect_configures_the_link_ping_answers_detach_clears_it) {
    // A class-B address: netmask 255.255.0.0 and gateway 172.16.0.246 by the SDK's rule.
    start_simulator({std::string("plug ") + kModem + " link=lte0 ip=172.16.9.9"});
    if (HasFailure())
        return;

    const run_result connect = run("modemkit-cli -t 15 connect");
    ASSERT_EQ(connect.status, 0) << connect.output << simulator_output();
    EXPECT_THAT(connect.output, HasSubstr("link lte0: 172.16.9.9/16 gateway 172.16.0.246"));

    const run_result addr = run("ip -4 addr show dev lte0");
    EXPECT_THAT(addr.output, HasSubstr("inet 172.16.9.9/16"));
    EXPECT_THAT(run("ip -4 route show default").output,
                HasSubstr("default via 172.16.0.246 dev lte0"));
    EXPECT_THAT(registry_file("SYSTEM"),
                HasSubstr("Interfaces\\lte0]\n\"NameServer\"=\"192.168.7.1,192.168.7.2\""));

    const run_result ping = run("ping -c 1 -W 3 -I lte0 172.16.0.246");
    EXPECT_EQ(ping.status, 0) << ping.output;
    EXPECT_THAT(ping.output, HasSubstr("1 received"));

    const run_result detach = run("modemkit-cli -t 15 detach");
    ASSERT_EQ(detach.status, 0) << detach.output;
    EXPECT_THAT(run("ip -4 addr show dev lte0").output, Not(HasSubstr("172.16.9.9")));
    EXPECT_THAT(run("ip -4 route show").output, Not(HasSubstr("default")));
}

TEST_F(e2e_connect, a_rejected_attach_fails_and_leaves_the_link_alone) {
    start_simulator({std::string("plug ") + kModem + " link=lte0 reject=7"});
    if (HasFailure())
        return;
    const run_result connect = run("modemkit-cli -t 15 connect");
    EXPECT_NE(connect.status, 0);
    EXPECT_THAT(connect.output, HasSubstr("attach rejected"));
    EXPECT_THAT(run("ip -4 addr show dev lte0").output, Not(HasSubstr("inet ")));
}

} // namespace
