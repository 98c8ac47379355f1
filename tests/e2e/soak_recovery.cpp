// Recovery soak: VelmoraCM --headless with the real library, the simulator program in strict
// mode and our netsh, in a network namespace of the test's own, through 50 cycles that take
// turns: the system suspends and resumes (logind on a private bus), the network's service is
// lost and comes back, airplane mode goes on and off (velmoractl), the modem is unplugged and
// plugged again. Every cycle must end in STATE_CONNECTED with the gateway answering a ping
// through the modem's link within kRecoveryBound of the disturbance's end; a cycle that does
// not has found a state the engine cannot leave by itself.
#include "../cm/private_bus.h"
#include "e2e_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace mk::e2e;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

constexpr const char *kModem = "021122_334455";
constexpr int kCycles = 50;
// From the end of a disturbance to a connection that carries a ping. The longest path is a
// service loss: the scan that fails meanwhile, the 5 s pause before the next one, then the
// attach; a replug adds the modem's bring-up with its pauses.
constexpr auto kRecoveryBound = 30s;

const char *const kKinds[] = {"suspend and resume", "service loss and return",
                              "airplane mode on and off", "unplug and plug"};

class Soak : public e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        bus_ = std::make_unique<cmtest::PrivateBus>(env_->root);
        ASSERT_TRUE(bus_->ok()) << "dbus-daemon did not start";
        logind_ = std::make_unique<cmtest::FakeLogind>(*bus_);
        ASSERT_TRUE(logind_->ok());
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
        start_simulator({plug_command()}, env_->root + "/modemsim.log");
        out_ = env_->root + "/cm.out";
        pid_ = start_headless_program(out_, true);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (HasFailure()) {
            const std::string out = output();
            std::cerr << "---- VelmoraCM output (last 12000 bytes) ----\n"
                      << out.substr(out.size() > 12000 ? out.size() - 12000 : 0);
        }
        logind_.reset();
        bus_.reset();
        e2e_test::TearDown();
    }

    static std::string plug_command() {
        return std::string("plug ") + kModem + " strict=1 pdn_type=2";
    }
    std::string output() const { return file_text(out_); }
    int count(const std::string &text) const {
        const std::string out = output();
        int n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
    // Waits until `text` has been printed `n` times in all; false at the deadline.
    bool wait_count(const std::string &text, int n, steady::time_point deadline) const {
        while (count(text) < n) {
            if (steady::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::string link() const {
        const std::string reply = sim_command(std::string("show ") + kModem);
        const size_t at = reply.find(" link=");
        if (at == std::string::npos)
            return {};
        const size_t end = reply.find(' ', at + 6);
        return reply.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
    }
    // Connected and the gateway answering through the modem's link, before the deadline.
    bool wait_connected(int connections, steady::time_point deadline) const {
        if (!wait_count(" -> CONNECTED\n", connections, deadline))
            return false;
        while (steady::now() < deadline) {
            if (run("ping -c 1 -W 1 -I " + link() + " 192.168.7.1").status == 0)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::unique_ptr<cmtest::PrivateBus> bus_;
    std::unique_ptr<cmtest::FakeLogind> logind_;
    std::string out_;
    pid_t pid_ = -1;
};

TEST_F(Soak, FiftyCyclesOfDisturbanceEachEndConnected) {
    int connections = 1;
    ASSERT_TRUE(wait_connected(connections, steady::now() + 60s)) << "no first connection";
    ASSERT_TRUE(wait_count("DmLogReadReq <-E", 1, steady::now() + 10s));

    std::chrono::milliseconds longest{0}, longest_of[4] = {};
    int longest_cycle = -1, longest_kind = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const int kind = cycle % 4;
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1) + ": " + kKinds[kind]);
        steady::time_point restored;
        switch (kind) {
        case 0: { // the connection stays; the signal reports stop and start again
            const int asked = count("DmLogReadReq <-E");
            const int changes = count(" -> ");
            logind_->emit_sleep(true);
            ASSERT_TRUE(wait_count("power: the system is going to sleep", cycle / 4 + 1,
                                   steady::now() + 10s));
            std::this_thread::sleep_for(200ms);
            logind_->emit_sleep(false);
            restored = steady::now();
            ASSERT_TRUE(wait_count("DmLogReadReq <-E", asked + 1, restored + kRecoveryBound));
            ASSERT_TRUE(wait_connected(connections, restored + kRecoveryBound));
            EXPECT_EQ(count(" -> "), changes) << "a suspend changed the engine's state";
            break;
        }
        case 1: {
            const int lost = count(" -> OUT_OF_SERVICE\n");
            ASSERT_EQ(sim_command(std::string("net ") + kModem + " service-loss").substr(0, 2),
                      "ok");
            ASSERT_TRUE(wait_count(" -> OUT_OF_SERVICE\n", lost + 1, steady::now() + 10s));
            // A dead zone: the scans fail until the service returns.
            const int missed = count(" -> NETWORK_NOTFOUND\n");
            ASSERT_TRUE(wait_count(" -> NETWORK_NOTFOUND\n", missed + 1, steady::now() + 40s));
            ASSERT_EQ(sim_command(std::string("net ") + kModem + " service-return").substr(0, 2),
                      "ok");
            restored = steady::now();
            ASSERT_TRUE(wait_connected(++connections, restored + kRecoveryBound));
            break;
        }
        case 2: {
            const int off = count(" -> AIRPLANE\n");
            const run_result on = run("velmoractl airplane on");
            ASSERT_EQ(on.status, 0) << on.output;
            ASSERT_TRUE(wait_count(" -> AIRPLANE\n", off + 1, steady::now() + 10s));
            const run_result back = run("velmoractl airplane off");
            ASSERT_EQ(back.status, 0) << back.output;
            restored = steady::now();
            ASSERT_TRUE(wait_connected(++connections, restored + kRecoveryBound));
            break;
        }
        case 3: {
            const int gone = count(" -> MODEM_NOTFOUND\n");
            ASSERT_EQ(sim_command(std::string("unplug ") + kModem).substr(0, 2), "ok");
            ASSERT_TRUE(wait_count(" -> MODEM_NOTFOUND\n", gone + 1, steady::now() + 10s));
            ASSERT_EQ(sim_command(plug_command()).substr(0, 2), "ok");
            restored = steady::now();
            ASSERT_TRUE(wait_connected(++connections, restored + kRecoveryBound));
            break;
        }
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - restored);
        longest_of[kind] = std::max(longest_of[kind], took);
        if (took > longest) {
            longest = took;
            longest_cycle = cycle;
            longest_kind = kind;
        }
    }
    std::printf("soak: %d cycles, each back to STATE_CONNECTED with a working ping; longest "
                "recovery %.1f s (cycle %d, %s)\n",
                kCycles, longest.count() / 1000.0, longest_cycle + 1, kKinds[longest_kind]);
    for (int k = 0; k < 4; ++k)
        std::printf("  longest after %s: %.1f s\n", kKinds[k], longest_of[k].count() / 1000.0);
    RecordProperty("longest_recovery_ms", static_cast<int>(longest.count()));
}

} // namespace
