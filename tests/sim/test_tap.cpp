// The modem's host adapter: a TAP link with the modem's MAC, and the network behind it
// answering ARP and ping. Runs in a network namespace of its own.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace simtest;

namespace {

// Flags and hardware address of a link, or false when there is no such link.
bool link_info(const std::string &name, short &flags, modemsim::Mac &mac) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    flags = ifr.ifr_flags;
    ok = ok && ::ioctl(s, SIOCGIFHWADDR, &ifr) == 0;
    std::memcpy(mac.data(), ifr.ifr_hwaddr.sa_data, mac.size());
    ::close(s);
    return ok;
}

int run(const std::string &cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

class SimTap : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!enter_private_netns(why))
            GTEST_SKIP() << "network namespaces not allowed here: " << why;
        if (::access("/dev/net/tun", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/net/tun";
    }
};

} // namespace

TEST_F(SimTap, LinkCarriesTheModemMacAndTheNetworkAnswersArpAndPing) {
    modemsim::Options o = SimFixture::default_options();
    o.make_taps = true;
    SimFixture f(o);
    ASSERT_TRUE(f.started());
    modemsim::ModemConfig c;
    c.name = "0A1B2C_3D4E5F";
    c.link_name = "lte7";
    ASSERT_TRUE(f->plug(c));
    ASSERT_EQ(f->link_of(c.name), "lte7");

    short flags = 0;
    modemsim::Mac mac{};
    ASSERT_TRUE(link_info("lte7", flags, mac));
    EXPECT_EQ(mac, (modemsim::Mac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
    EXPECT_TRUE(flags & IFF_UP);
    EXPECT_TRUE(flags & IFF_RUNNING) << "carrier while the modem is present";

    // The host takes the assigned address; the network answers for the gateway the SDK
    // derives (192.168.7.246) and for any other address of the subnet, not for the host's.
    ASSERT_EQ(run("ip addr add 192.168.7.9/24 dev lte7"), 0);
    EXPECT_EQ(run("ping -c 1 -W 2 192.168.7.246"), 0);
    EXPECT_EQ(run("ping -c 1 -W 2 192.168.7.1"), 0);
    const auto stats = f->statistics(c.name);
    ASSERT_TRUE(stats);
    EXPECT_GE(stats->tx_packets, 4u); // two ARP requests and two echo requests at least
    EXPECT_GE(stats->rx_packets, 4u);
    EXPECT_GT(stats->tx_bytes, stats->tx_packets * 28);

    ASSERT_TRUE(f->unplug(c.name));
    EXPECT_FALSE(link_info("lte7", flags, mac)) << "the link goes with the modem";
}

TEST_F(SimTap, DefaultLinkNamesAreFreeAndTheModemWorksWithoutTaps) {
    modemsim::Options o = SimFixture::default_options();
    o.make_taps = true;
    SimFixture f(o);
    ASSERT_TRUE(f.plug("021122_334455"));
    ASSERT_TRUE(f.plug("021122_334456"));
    EXPECT_EQ(f->link_of("021122_334455"), "lte0");
    EXPECT_EQ(f->link_of("021122_334456"), "lte1");

    SimFixture no_taps; // the default: no adapter, the modem still answers
    ASSERT_TRUE(no_taps.plug());
    EXPECT_EQ(no_taps->link_of(kModem), "");
    RawConn io(no_taps.dir() + "/" + kModem);
    ASSERT_TRUE(io.send(modemsim::kOpOpenIo));
    ASSERT_TRUE(io.send_hci(0x3121, {}));
    EXPECT_EQ(io.recv().op(), modemsim::kOpData);
}
