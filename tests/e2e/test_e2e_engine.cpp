// The connection manager as a user runs it: VelmoraCM --headless with the real library, the
// modem simulator and our netsh, in a network namespace of the test's own. A plugged modem
// connects by itself (the link gets the attach's address and the gateway answers a ping
// through it); a disconnect clears the link; unplug and plug reconnect; the network's
// refusals and the USIM card's states each end where they must.
#include "e2e_env.h"

#include <gtest/gtest.h>

#include <poll.h>

using namespace std::chrono_literals;

namespace {

constexpr const char *kModem = "021122_334455";

// VelmoraCM --headless with its standard input on a pipe and its output in a file.
class HeadlessProgram {
  public:
    HeadlessProgram(const std::string &program, const std::string &out_path) : out_(out_path) {
        int in[2];
        if (pipe(in) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in[0], 0);
            dup2(out, 1);
            dup2(out, 2);
            close(in[1]);
            execl(program.c_str(), program.c_str(), "--headless", "--log", nullptr);
            _exit(127);
        }
        close(in[0]);
        input_ = in[1];
    }
    ~HeadlessProgram() {
        if (input_ >= 0)
            close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void say(const std::string &line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string output() const {
        std::ifstream f(out_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Waits for `text` to appear `count` times in the output.
    bool wait_for(const std::string &text, int count = 1, std::chrono::seconds limit = 40s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (occurrences(text) >= count)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    int occurrences(const std::string &text) const {
        const std::string out = output();
        int n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
    // Ends it with `quit`; its exit status (-1 when it did not exit normally).
    int quit() {
        say("quit");
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    std::string out_;
    pid_t pid_ = -1;
    int input_ = -1;
};

class EngineE2e : public mk::e2e::e2e_test {
  protected:
    // The network is strict (it refuses what comes in the wrong order) and grants the
    // IPv4v6 connection the engine asks for.
    void start(const std::string &modem_keys = {}) {
        start_simulator({"plug " + std::string(kModem) + " strict=1 pdn_type=2 " + modem_keys},
                        env_->root + "/modemsim.log");
        link_ = link_of(kModem);
        ASSERT_FALSE(link_.empty()) << "the simulator made no TAP link: " << simulator_output();
        cm_ = std::make_unique<HeadlessProgram>(mk::e2e::bin_dir() + "/VelmoraCM",
                                                env_->root + "/cm.out");
    }
    void TearDown() override {
        if (cm_ != nullptr && HasFailure())
            std::cerr << "---- VelmoraCM output ----\n" << cm_->output();
        cm_.reset();
        e2e_test::TearDown();
    }
    std::string link_of(const std::string &modem) const {
        const std::string reply = sim_command("show " + modem);
        const size_t at = reply.find(" link=");
        if (at == std::string::npos)
            return {};
        const size_t end = reply.find(' ', at + 6);
        return reply.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
    }
    std::string ipv4_of_link() const {
        return mk::e2e::run("ip -4 -o addr show dev " + link_).output;
    }
    bool wait_state(const std::string &state, int count = 1, std::chrono::seconds limit = 40s) {
        return cm_->wait_for(" -> " + state + "\n", count, limit);
    }
    // The state of the last change printed.
    std::string last_state() const {
        const std::string out = cm_->output();
        const size_t at = out.rfind(" -> ");
        return at == std::string::npos ? "" : out.substr(at + 4, out.find('\n', at) - at - 4);
    }

    std::string link_;
    std::unique_ptr<HeadlessProgram> cm_;
};

TEST_F(EngineE2e, APluggedModemConnectsByItselfDisconnectsAndConnectsAgain) {
    start();
    ASSERT_TRUE(wait_state("CONNECTED")) << cm_->output();
    EXPECT_TRUE(cm_->wait_for("connected: address 192.168.7.9, gateway 192.168.7.1"));
    EXPECT_NE(ipv4_of_link().find("inet 192.168.7.9/24"), std::string::npos) << ipv4_of_link();
    const auto ping = mk::e2e::run("ping -c 1 -W 2 -I " + link_ + " 192.168.7.1");
    EXPECT_EQ(ping.status, 0) << ping.output;
    // The modem's signal reports reach the status record (RSRP and RS-SNR).
    const auto status = mk::e2e::run("velmoractl --json status");
    EXPECT_NE(status.output.find("\"rsrp\":-95"), std::string::npos) << status.output;
    // The path it took, with no user action.
    const std::string out = cm_->output();
    size_t at = 0;
    for (const char *s : {"MODEM_SEARCH -> MODEM_INIT", "MODEM_INIT -> UICC_CHECK",
                          "UICC_CHECK -> PIN_CHECK", "PIN_CHECK -> NETWORK_SCAN",
                          "NETWORK_SCAN -> CONNECT_READY", "CONNECT_READY -> CONNECTING",
                          "CONNECTING -> IP ALLOCATING", "IP ALLOCATING -> CONNECTED"}) {
        at = out.find(s, at);
        ASSERT_NE(at, std::string::npos) << s;
    }

    cm_->say("disconnect");
    ASSERT_TRUE(wait_state("DISCONNECTED"));
    EXPECT_EQ(ipv4_of_link().find("inet "), std::string::npos) << "cleared: " << ipv4_of_link();
    // The user's disconnection holds auto-connect back: after the retry the engine waits.
    ASSERT_TRUE(cm_->wait_for("notify state CONNECT_READY (device 1)", 2));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(cm_->occurrences(" -> CONNECTING\n"), 1);

    cm_->say("connect");
    ASSERT_TRUE(wait_state("CONNECTED", 2));
    EXPECT_NE(ipv4_of_link().find("inet 192.168.7.9/24"), std::string::npos);
    EXPECT_EQ(cm_->quit(), 0);
}

// A modem that still holds the provisioning APN gets the program's APN table back before the
// network is searched, and connects with the profile's APN.
TEST_F(EngineE2e, AProvisioningApnIsReplacedByTheSavedTableBeforeTheScan) {
    start("cfg.apn0=velmora.ota");
    ASSERT_TRUE(wait_state("CONNECTED"));
    EXPECT_TRUE(cm_->wait_for("apnTable.apn[0].ni = velmora.ota"));
    const std::string written = sim_command(std::string("requests ") + kModem + " 0x3151");
    EXPECT_EQ(written.rfind("ok 1 ", 0), 0u) << written;
    std::string apn_hex;
    for (const char c : std::string("lte.velmora.net")) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(c));
        apn_hex += h;
    }
    EXPECT_NE(written.find(apn_hex), std::string::npos) << "the profile's APN in entry 0";
    const std::string out = cm_->output();
    EXPECT_LT(out.find("[001] Request Set Protocol config param"), out.find("-> NETWORK_SCAN"));
}

TEST_F(EngineE2e, UnplugWhileConnectedAndPlugAgainReconnects) {
    start();
    ASSERT_TRUE(wait_state("CONNECTED"));
    ASSERT_EQ(sim_command(std::string("unplug ") + kModem).rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_state("MODEM_NOTFOUND"));
    EXPECT_TRUE(cm_->wait_for("message UWM_MODEM_REMOVED (21032)"));
    EXPECT_EQ(ipv4_of_link().find("inet "), std::string::npos) << "the link is gone with it";

    ASSERT_EQ(sim_command(std::string("plug ") + kModem).rfind("ok", 0), 0u);
    link_ = link_of(kModem);
    ASSERT_TRUE(wait_state("CONNECTED", 2)) << "connected again without the user";
    EXPECT_NE(ipv4_of_link().find("inet 192.168.7.9/24"), std::string::npos);
    EXPECT_EQ(mk::e2e::run("ping -c 1 -W 2 -I " + link_ + " 192.168.7.1").status, 0);
}

TEST_F(EngineE2e, AnUnregisteredTerminalEndsInTheErrorState) {
    start("reject=7");
    ASSERT_TRUE(wait_state("ERROR"));
    EXPECT_TRUE(
        cm_->wait_for("STATE_CONNECT_FAIL, EMM Cause[7] ==> 미등록 단말 ,Goto STATE_ERROR"));
    EXPECT_TRUE(cm_->wait_for("error: the network refused the modem (EMM cause 7)"));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(cm_->occurrences(" -> CONNECTING\n"), 1) << "no retry";
}

TEST_F(EngineE2e, ARefusalWithAnotherCauseIsRetriedUntilTheNetworkAccepts) {
    start("reject=17");
    ASSERT_TRUE(wait_state("CONNECT_FAIL"));
    EXPECT_TRUE(cm_->wait_for("register_result2=17"));
    ASSERT_TRUE(wait_state("CONNECT_FAIL", 2)) << "a second attempt after 2 s";
    ASSERT_EQ(sim_command(std::string("set ") + kModem + " result1=0 result2=0").rfind("ok", 0),
              0u);
    ASSERT_TRUE(wait_state("CONNECTED"));
    EXPECT_NE(ipv4_of_link().find("inet 192.168.7.9/24"), std::string::npos);
}

TEST_F(EngineE2e, TheCardOfAnotherNetworkIsNotUsed) {
    start("sim.card=invalid");
    ASSERT_TRUE(wait_state("INVALID_UICC"));
    EXPECT_TRUE(cm_->wait_for("STATE_UICC_CHECK, EVT_IMSI_READ, Device Index=1, IMSI[45005"));
    EXPECT_TRUE(cm_->wait_for("the USIM card belongs to another network"));
    std::this_thread::sleep_for(6s); // past its 5 s timer
    EXPECT_EQ(last_state(), "INVALID_UICC") << "left only by removing the modem";
    EXPECT_EQ(cm_->output().find("-> NETWORK_SCAN"), std::string::npos);
}

TEST_F(EngineE2e, APinLockedCardWaitsInThePinCheck) {
    start("sim.lock=1 sim.verified=0");
    ASSERT_TRUE(cm_->wait_for("the USIM card is locked: its PIN must be entered"));
    EXPECT_TRUE(cm_->wait_for("message UWM_PIN_REQUIRED (21033)"));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(last_state(), "PIN_CHECK");
    EXPECT_EQ(cm_->output().find("EVT_IMSI_READ"), std::string::npos) << "no IMSI without the PIN";
    EXPECT_EQ(cm_->quit(), 0);
}

TEST_F(EngineE2e, APermanentlyBlockedCardEndsInTheErrorState) {
    start("sim.lock=1 sim.pin_tries=0 sim.puk_tries=0");
    ASSERT_TRUE(wait_state("ERROR"));
    EXPECT_TRUE(cm_->wait_for(": PIN PERMANENTLY BLOCKED"));
    EXPECT_TRUE(cm_->wait_for("STATE_PIN_CHECK, EVT_RETRY_TOUT, no IMSI, Goto STATE_ERROR"));
    EXPECT_TRUE(
        cm_->wait_for("error: the modem cannot be used (UICC Present,PIN Permanently Blocked)"));
}

// A firmware image handed to the headless program: it goes through the engine and the
// download worker to the modem's image store, whole, with progress on the way.
TEST_F(EngineE2e, AFirmwareDownloadFromTheFrontReachesTheModemWhole) {
    start();
    ASSERT_TRUE(wait_state("CONNECTED"));
    // More than 4 MiB, starting with the image signature.
    const std::string image = env_->root + "/cpu.bin";
    std::vector<char> bytes(4 * 1024 * 1024 + 5000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 31) ^ (i >> 11));
    const char signature[16] = {0x17, 0x05, 0x77, 0x19, static_cast<char>(0xD3)};
    std::copy(signature, signature + 16, bytes.begin());
    std::ofstream(image, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    cm_->say("download " + image);
    ASSERT_TRUE(cm_->wait_for("download: started (" + image + ")"));
    ASSERT_TRUE(cm_->wait_for("notify download finished (device 1)", 1, 120s));
    for (const char *step : {"notify download progress: image 1, 0 (device 1)",
                             "notify download progress: image 1, 50 (device 1)",
                             "notify download progress: image 1, 100 (device 1)"})
        EXPECT_TRUE(cm_->wait_for(step, 1, 1s)) << step;
    EXPECT_EQ(cm_->output().find("image 1, -1"), std::string::npos) << "no failure";
    const std::string saved = env_->root + "/stored.bin";
    const std::string store = sim_command(std::string("image ") + kModem + " 1 save=" + saved);
    EXPECT_NE(store.find("status=complete"), std::string::npos) << store;
    std::ifstream f(saved, std::ios::binary);
    const std::vector<char> stored((std::istreambuf_iterator<char>(f)),
                                   std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == bytes) << "the stored image differs";
    // The modem was busy only while it loaded: the connection is still served.
    cm_->say("disconnect");
    EXPECT_TRUE(wait_state("DISCONNECTED"));
}

} // namespace
