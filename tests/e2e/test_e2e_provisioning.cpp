// A card not provisioned yet (its IMSI carries the provisioning digit) against VelmoraCM
// --headless, the real library and the simulator program in strict mode: the engine points
// the modem at the carrier's provisioning APN, attaches there, starts the provisioning, puts
// the modem's own APN table back and resets the modem. The test plays what the modem and
// the card do then (the modem leaves the bus and returns with the provisioned card), and the
// engine connects through the normal APN.
#include "e2e_env.h"

#include <gmock/gmock.h>

using namespace mk::e2e;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char *kModem = "021122_334455";
constexpr const char *kUnprovisioned = "001019012345678"; // sixth digit 9
constexpr const char *kProvisioned = "001011012345678";
constexpr const char *kProvisioningApn = "ota.lte.velmora.net";

// The hex of an ASCII text, as the simulator lists request bytes.
std::string hex_of(const std::string &text) {
    std::string out;
    char b[3];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

class ProvisioningE2e : public e2e_test {
  protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (HasFailure())
            std::cerr << "---- VelmoraCM output ----\n" << output();
        e2e_test::TearDown();
    }
    void start_program() {
        out_ = env_->root + "/cm.out";
        pid_ = start_headless_program(out_, true);
    }
    std::string output() const { return file_text(out_); }
    bool wait_for(const std::string &text, std::chrono::seconds limit = 60s) const {
        return wait_for_file_text(out_, text, limit);
    }
    // The hex of every request with this code the modem received ("ok COUNT HEX ...").
    std::string requests(const char *code) const {
        return sim_command(std::string("requests ") + kModem + " " + code);
    }
    bool wait_request(const char *code, std::chrono::seconds limit = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (requests(code).rfind("ok 0", 0) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::string out_;
    pid_t pid_ = -1;
};

TEST_F(ProvisioningE2e, AnUnprovisionedCardIsProvisionedAndThenConnectsWithTheNormalApn) {
    start_simulator(
        {std::string("plug ") + kModem + " strict=1 pdn_type=2 sim.imsi=" + kUnprovisioned},
        env_->root + "/modemsim.log");
    start_program();
    ASSERT_TRUE(wait_for(" -> BIP_OPEN\n")) << output();
    ASSERT_TRUE(wait_for("UICC_BIP_OPENING_SUCCESS, Device Index=1")) << output();
    ASSERT_TRUE(wait_request("0x3004")) << "no modem reset";

    // The provisioning table went to the modem first, the modem's own table back last.
    const std::string tables = requests("0x3151");
    EXPECT_THAT(tables, testing::StartsWith("ok 2 ")) << tables;
    const size_t second = tables.find(' ', 5);
    ASSERT_NE(second, std::string::npos);
    EXPECT_THAT(tables.substr(0, second), HasSubstr(hex_of(kProvisioningApn)));
    EXPECT_THAT(tables.substr(second), HasSubstr(hex_of("internet")));
    EXPECT_THAT(tables.substr(second), Not(HasSubstr(hex_of(kProvisioningApn))));
    // The attach named no PDN settings (the modem then takes its table's first entry, the
    // provisioning APN); the provisioning start went to the modem.
    EXPECT_EQ(requests("0x3101"), "ok 1 0131010000");
    EXPECT_THAT(requests("0x3900"), testing::StartsWith("ok 1 ")) << requests("0x3900");
    EXPECT_THAT(output(), Not(HasSubstr(" -> CONNECTED\n")));

    // The modem restarts: it leaves the bus and comes back with the provisioned card.
    ASSERT_THAT(sim_command(std::string("unplug ") + kModem), testing::StartsWith("ok"));
    ASSERT_TRUE(wait_for(" -> MODEM_NOTFOUND\n")) << output();
    ASSERT_THAT(sim_command(std::string("plug ") + kModem +
                            " strict=1 pdn_type=2 sim.imsi=" + kProvisioned),
                testing::StartsWith("ok"));
    ASSERT_TRUE(wait_for(" -> CONNECTED\n")) << output();
    const std::string attach = requests("0x3101");
    EXPECT_THAT(attach, testing::StartsWith("ok 1 ")) << attach;
    EXPECT_THAT(attach, Not(HasSubstr(hex_of("ota"))));
    std::string link;
    {
        const std::string show = sim_command(std::string("show ") + kModem);
        const size_t at = show.find(" link=");
        ASSERT_NE(at, std::string::npos) << show;
        link = show.substr(at + 6, show.find(' ', at + 6) - at - 6);
    }
    const run_result ping = run("ping -c 1 -W 2 -I " + link + " 192.168.7.1");
    EXPECT_EQ(ping.status, 0) << ping.output;
    // Provisioned once: the engine did not go back to provisioning after the restart.
    const std::string out = output();
    EXPECT_EQ(out.find(" -> BIP_OPEN\n"), out.rfind(" -> BIP_OPEN\n"));
}

} // namespace
