// The USIM through modemkit-cli and the real simulator: a PIN-locked card unlocked, a wrong
// PIN costing exactly one try, three blocking the card, the PUK with a new PIN unblocking it,
// the IMSI read; and, with the SDK log at its most verbose, no PIN or PUK in any log.
#include "e2e_env.h"

#include <gmock/gmock.h>

#include <regex>

using namespace mk::e2e;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char *kModem = "021122_334455";
// Codes no log, address or identity of these runs holds by chance.
constexpr const char *kPin = "46809137";
constexpr const char *kWrongPin = "13572460";
constexpr const char *kPuk = "97531864";
constexpr const char *kNewPin = "58203746";

class e2e_usim : public e2e_test {
  protected:
    // The locked card: PIN and PUK of our own.
    void start_card(const std::string &log_file = {}) {
        start_simulator({std::string("plug ") + kModem + " link=lte0 sim.lock=1 sim.pin=" + kPin +
                         " sim.puk=" + kPuk},
                        log_file);
    }
    // One run of the tool, without a terminal (codes it asks for come from `input`).
    run_result cli(const std::string &args, const std::string &input = {}) {
        const std::string in = env_->root + "/cli.in";
        std::ofstream(in) << input;
        run_result r = run("setsid -w modemkit-cli -t 5 " + options_ + args + " < " + in);
        outputs_ += r.output;
        return r;
    }
    void expect_tries(const std::string &args, int status, int pin_tries, int puk_tries,
                      const std::string &input = {}) {
        const run_result r = cli(args, input);
        EXPECT_EQ(r.status, status) << args << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr("pin_tries_left=" + std::to_string(pin_tries) +
                                        " puk_tries_left=" + std::to_string(puk_tries)))
            << args;
    }
    // The whole story a user may go through.
    void unlock_block_and_unblock() {
        run_result r = cli("pin-status");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr("pin=\"enabled, not verified\" pin_state=1 "
                                        "pin_tries_left=3 puk_tries_left=10"));
        r = cli("imsi");
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.output, HasSubstr("PIN needed"));

        // A wrong PIN costs one try; the right one unlocks the card and restores them.
        expect_tries(std::string("pin verify ") + kWrongPin, 1, 2, 10);
        expect_tries("pin verify", 0, 3, 10, std::string(kPin) + "\n");
        r = cli("imsi");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr("imsi=001011012345678"));

        // After a reset the card wants its PIN again; three wrong ones block it.
        EXPECT_EQ(cli("reset").status, 0);
        expect_tries(std::string("pin verify ") + kWrongPin, 1, 2, 10);
        expect_tries(std::string("pin verify ") + kWrongPin, 1, 1, 10);
        expect_tries("pin verify", 1, 0, 10, std::string(kWrongPin) + "\n");
        r = cli("pin-status");
        EXPECT_THAT(r.output, HasSubstr("pin=\"blocked, PUK needed\" pin_state=4 "
                                        "pin_tries_left=0 puk_tries_left=10"));
        expect_tries(std::string("pin verify ") + kPin, 1, 0, 10);
        EXPECT_THAT(cli("imsi").output, HasSubstr("PIN blocked"));

        // The PUK with a new PIN unblocks it (the new PIN asked twice, without a terminal
        // read from standard input); then the IMSI can be read.
        expect_tries("puk unblock", 0, 3, 10,
                     std::string(kPuk) + "\n" + kNewPin + "\n" + kNewPin + "\n");
        r = cli("imsi");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr("imsi=001011012345678"));
        expect_tries(std::string("pin verify ") + kNewPin, 0, 3, 10);
    }

    std::string options_;
    std::string outputs_; // everything the tool printed
};

TEST_F(e2e_usim, a_locked_card_is_unlocked_blocked_and_unblocked_with_the_puk) {
    start_card();
    if (HasFailure())
        return;
    unlock_block_and_unblock();
}

std::string file_text(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The bytes of every hex dump in a log, in order, with the dumps' row breaks taken out.
std::string dumped_bytes(const std::string &log) {
    static const std::regex kByte(R"((?:^|\s)([0-9a-f]{2}|\*\*)(?=\s|$))");
    std::string out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kByte);
         it != std::sregex_iterator(); ++it)
        out += (*it)[1].str() + " ";
    return out;
}

std::string hex_of(const std::string &code) {
    std::string out;
    char b[4];
    for (unsigned char ch : code) {
        std::snprintf(b, sizeof b, "%02x ", ch);
        out += b;
    }
    return out;
}

TEST_F(e2e_usim, no_pin_or_puk_reaches_any_log) {
    const std::string sim_log = env_->root + "/modemsim.log";
    const std::string sdk_log = env_->root + "/sdk.log";
    const std::string debug_log = env_->root + "/debug.log";
    setenv("VELMORA_DEBUG_OUTPUT", debug_log.c_str(), 1);
    options_ = "-l all -f " + sdk_log + " ";
    start_card(sim_log);
    if (HasFailure())
        return;
    unlock_block_and_unblock();
    options_ = "-l all ";
    cli("--verbose pin verify", std::string(kNewPin) + "\n"); // the log on stderr this time
    stop_simulator();

    const struct {
        const char *name;
        std::string text;
    } logs[] = {{"SDK log file", file_text(sdk_log)},
                {"debug output", file_text(debug_log)},
                {"simulator log", file_text(sim_log) + simulator_output()},
                {"the tool's output", outputs_}};
    for (const auto &l : logs) {
        // Each log was written, at its most verbose: the PIN requests' dumps are in it.
        if (std::string(l.name) != "simulator log")
            EXPECT_THAT(l.text, HasSubstr("[LAPI_UICCRequest:28]")) << l.name;
        else
            EXPECT_THAT(l.text, HasSubstr("PIN verify: wrong code")) << l.name;
        const std::string bytes = dumped_bytes(l.text);
        for (const char *code : {kPin, kWrongPin, kPuk, kNewPin}) {
            EXPECT_THAT(l.text, Not(HasSubstr(code))) << l.name;
            EXPECT_THAT(bytes, Not(HasSubstr(hex_of(code)))) << l.name;
        }
    }
}

} // namespace
