// Link names that a Windows-style command line could misread, through the SDK's adapter
// configuration and our real netsh, in a private network namespace: the commands reach the
// modem's link, and never a link whose name the mangled text would spell.
#include "e2e_env.h"
#include "nic_config.h"

#include <gmock/gmock.h>

using namespace mk::e2e;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class e2e_link_names : public e2e_test {
  protected:
    // The API of this process, for driving the adapter configuration directly.
    void open_api() {
        ASSERT_EQ(LAPI_LTEAPIOpen(&api_), LAPI_OK);
        dev_.api = api_;
        dev_.io_fd = -1;
        std::snprintf(dev_.adapter_name, sizeof dev_.adapter_name, "lte0");
    }
    void TearDown() override {
        if (api_ != nullptr)
            LAPI_LTEAPIClose(api_);
        e2e_test::TearDown();
    }

    // A veth link (with its peer `peer`), up, with an IPv6 address and a default route of the
    // given metric.
    void make_link(const std::string &name, const std::string &peer, const std::string &v6,
                   const std::string &metric) {
        const std::string quoted = "'" + name + "'";
        for (const std::string &c :
             {"ip link add " + quoted + " type veth peer name " + peer,
              "ip link set " + peer + " up", "ip link set " + quoted + " up",
              "ip -6 addr add " + v6 + "2/64 dev " + quoted + " nodad",
              "ip -6 route add default via " + v6 + "1 dev " + quoted + " metric " + metric})
            ASSERT_EQ(run(c).status, 0) << c;
    }
    static std::string link_state(const std::string &name) {
        const std::string dev = " dev '" + name + "'";
        return run("ip -o addr show" + dev).output + run("ip -6 route show default" + dev).output;
    }

    LAPI_HANDLE api_ = nullptr;
    mk::dev_record dev_{};
};

TEST_F(e2e_link_names, commands_reach_the_link_with_a_quote_in_its_name_and_no_other) {
    // Pasted between quotes unescaped, x"y reads as xy.
    const std::string modem = "x\"y";
    make_link(modem, "peer1", "2001:db8:1::", "1024");
    make_link("xy", "peer2", "2001:db8:2::", "1025");
    open_api();
    if (HasFailure())
        return;
    const std::string other_before = link_state("xy");
    std::snprintf(dev_.description, sizeof dev_.description, "%s", modem.c_str());

    NicInfo v4{};
    v4.default_eps_id = 5;
    v4.nic_kind = 3;
    const uint8_t addr[4] = {10, 20, 30, 40}, mask[4] = {255, 255, 255, 0}, gw[4] = {10, 20, 30, 1};
    std::memcpy(v4.v4address, addr, 4);
    std::memcpy(v4.v4netmask, mask, 4);
    std::memcpy(v4.v4gateway, gw, 4);
    ASSERT_EQ(mk::net_set_nic_config(&dev_, &v4), 0);
    EXPECT_THAT(link_state(modem), HasSubstr("inet 10.20.30.40/24"));

    NicInfo v6{};
    v6.default_eps_id = 6;
    v6.nic_kind = 5;
    v6.pdn_type = 1;
    std::snprintf(v6.name, sizeof v6.name, "%s", modem.c_str());
    const uint8_t v6addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    std::memcpy(v6.v6address, v6addr, 16);
    ASSERT_EQ(mk::net_nic_clear(&dev_, &v6), 0);
    EXPECT_THAT(link_state(modem), Not(HasSubstr("2001:db8:1::")));

    EXPECT_EQ(link_state("xy"), other_before) << "the link the mangled name spells was changed";
}

TEST_F(e2e_link_names, a_control_character_in_a_link_name_reaches_no_terminal) {
    start_simulator({"plug 021122_334455 link=l\x1b[7mx"});
    if (HasFailure())
        return;
    const run_result r = run("modemkit-cli -t 10 list");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("02:11:22:33:44:55  l\\x1b[7mx"));
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
}

} // namespace
