// The simulator program and modemkit-cli in a private network namespace: each modem is found
// on the link that carries its MAC, whatever that link is called.
#include "e2e_env.h"

#include <gmock/gmock.h>

#include <map>
#include <sstream>

using namespace mk::e2e;
using ::testing::HasSubstr;

namespace {

class e2e_link_lookup : public e2e_test {};

// "IDX  MAC  LINK" lines of `modemkit-cli list`, by MAC.
std::map<std::string, std::string> links_by_mac(const std::string &listing) {
    std::map<std::string, std::string> out;
    std::istringstream in(listing);
    std::string idx, mac, link;
    while (in >> idx >> mac >> link)
        out[mac] = link;
    return out;
}

TEST_F(e2e_link_lookup, each_modem_is_listed_with_the_link_of_its_mac) {
    // Link names that say nothing about their modem, in the opposite order of the MACs.
    start_simulator({"plug 021122_334455 link=wwb1", "plug 0a0b0c_0d0e0f link=wwa2"});
    if (HasFailure())
        return;

    const run_result list = run("modemkit-cli -t 15 list");
    ASSERT_EQ(list.status, 0) << list.output << simulator_output();
    auto links = links_by_mac(list.output);
    // Both modems are announced within one detection pass; a slow machine may still list the
    // second one a pass later.
    if (links.size() < 2)
        links = links_by_mac(run("modemkit-cli -t 15 list").output);
    ASSERT_EQ(links.size(), 2u) << list.output;
    EXPECT_EQ(links["02:11:22:33:44:55"], "wwb1");
    EXPECT_EQ(links["0a:0b:0c:0d:0e:0f"], "wwa2");
    for (const auto &[mac, link] : links)
        EXPECT_THAT(run("ip -o link show dev " + link).output, HasSubstr("link/ether " + mac));
}

} // namespace
