// modemkit-cli and what the network reports: `watch` shows one readable line per indication,
// `signal` prints the signal reports as they come and ends them, `dm-log` reads one record.
#include "e2e_env.h"

#include <gmock/gmock.h>

using namespace mk::e2e;
using ::testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// The simulated modem's name, used in every plug, net and push command below.
constexpr const char *kModem = "021122_334455";

// Pairs a raw packet, handed to the simulator's push command as hex, with the line watch must
// print for it.
struct shown_packet {
    const char *hex; // an HCI packet as the modem sends it
    const char *line;
};

class e2e_cli_indications : public e2e_test {
  protected:
    // Prefixes "net <modem>" so each case names only the event and its arguments.
    std::string net(const std::string &event) {
        return sim_command(std::string("net ") + kModem + " " + event);
    }
};

// Events are sent one at a time, and each line is awaited before the next event. A refused
// simulator command stops the test through ASSERT, so a later watch timeout cannot be mistaken for
// a display fault.
TEST_F(e2e_cli_indications, watch_shows_one_line_per_indication) {
    start_simulator({std::string("plug ") + kModem + " link=lte0"});
    if (HasFailure())
        return;
    background_cli watch(env_->root, {"watch"});
    ASSERT_TRUE(watch.wait_for_output("[1] modem inserted", 10s)) << watch.output();
    struct shown {
        const char *event;
        const char *line;
    };
    // In the cell row, the expected value lists the bytes of 0x0a0b0c0d lowest first, then the tac
    // 2.
    const shown cases[] = {
        {"service-loss", "[1] service lost"},
        {"emm 0", "[1] EMM status status=0 state=deregistered"},
        {"rrc-reject", "[1] RRC connection rejected"},
        {"tau 1 reason=10 attempts=2", "[1] tracking area update result=1 reason=10 attempts=2"},
        {"attach-fail 7", "[1] attach failure cause=7 attempts=1"},
        {"cell 0x0a0b0c0d tac=2 earfcn=0", "[1] cell change value=\"0d 0c 0b 0a 02\""},
        {"usim-deactivate", "[1] USIM deactivated status=0"},
        {"usim-activate", "[1] USIM activated status=1"},
        {"items 13: 15:0102", "[1] packet service deactivated"},
    };
    for (const shown &s : cases) {
        ASSERT_EQ(net(s.event).rfind("ok", 0), 0u) << s.event;
        // Each line gets up to 10 s. `wait_for_output` is handed the whole line, including the
        // "[1]" device prefix.
        EXPECT_TRUE(watch.wait_for_output(s.line, 10s)) << s.event << "\n" << watch.output();
    }
    // No event in the loop is sent for this line alone. The test only requires that it appears
    // within 10 s after them.
    EXPECT_TRUE(watch.wait_for_output("[1] USIM authentication error value=\"01 02\"", 10s))
        << watch.output();
}

// The modem is configured with a reporting period of 200 and fixed values, RSRP -97 and RS-SNR 14.
// The text run must show at least three reports, and the simulator must record the reports being
// both requested and ended.
TEST_F(e2e_cli_indications, signal_prints_rsrp_and_rs_snr_as_they_come_then_stops_them) {
    start_simulator(
        {std::string("plug ") + kModem + " link=lte0 dm.period=200 dm.rsrp=-97 " + "dm.rssnr=14"});
    if (HasFailure())
        return;
    const run_result signal = run("modemkit-cli signal 2");
    ASSERT_EQ(signal.status, 0) << signal.output;
    size_t reports = 0;
    // Finds the first full report line, then counts each later "RSRP -97 dBm" after it.
    for (size_t at = signal.output.find("RSRP -97 dBm   RS-SNR 14 dB"); at != std::string::npos;
         at = signal.output.find("RSRP -97 dBm", at + 1))
        ++reports;
    EXPECT_GE(reports, 3u) << signal.output;
    // The reports were asked for and ended again.
    EXPECT_THAT(sim_command(std::string("requests ") + kModem + " 0x3318"),
                HasSubstr("183309000000050000030002FF 18330900000005000003010000"));

    // With --json, a run of 1 must print the compact object with device, rsrp and rs_snr.
    const run_result json = run("modemkit-cli --json signal 1");
    EXPECT_THAT(json.output, HasSubstr("{\"device\":1,\"rsrp\":-97,\"rs_snr\":14}"));
}

// Connects first so a PDN exists, then reads records 17, 54 and 3, each with its own expected
// text.
TEST_F(e2e_cli_indications, dm_log_reads_one_record_by_its_index) {
    start_simulator({std::string("plug ") + kModem + " link=lte0 ip=192.168.7.9"});
    if (HasFailure())
        return;
    // ASSERT stops here if connect fails, because the records read next would then not reflect a
    // connection.
    ASSERT_EQ(run("modemkit-cli -t 15 connect").status, 0);
    const run_result pdn = run("modemkit-cli dm-log 17");
    ASSERT_EQ(pdn.status, 0) << pdn.output;
    // The PDN slots are those of this process, which has seen no PDN: no addressing added.
    EXPECT_THAT(pdn.output,
                HasSubstr("index=17 pdns=[{bearer=5 netmask=0.0.0.0 gateway=0.0.0.0}]"));

    const run_result ext = run("modemkit-cli dm-log 54");
    ASSERT_EQ(ext.status, 0) << ext.output;
    EXPECT_THAT(ext.output, HasSubstr("DM log extended record index=54 data=\"21 03 36\""));

    const run_result plain = run("modemkit-cli dm-log 3");
    EXPECT_THAT(plain.output, HasSubstr("DM log record index=3 data=\"03 01 03 00 03 00 5a 5a\""));

    // 89 is one past the last valid index 88, so it is a usage error with exit 2 and the range in
    // the message.
    const run_result bad = run("modemkit-cli dm-log 89");
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.output, HasSubstr("dm-log takes a record index from 0 to 88"));
}

// What the modem sends unasked in the control and reporting family, one line each.
TEST_F(e2e_cli_indications, watch_shows_reports_warnings_and_debug_prints) {
    start_simulator({std::string("plug ") + kModem + " link=lte0"});
    if (HasFailure())
        return;
    background_cli watch(env_->root, {"watch"});
    ASSERT_TRUE(watch.wait_for_output("[1] modem inserted", 10s)) << watch.output();
    // The hex strings are pushed to the modem exactly as written. Only the printed lines are
    // checked.
    const shown_packet cases[] = {
        {"64B110000000050008000102A1FFF6FF0C00BFFF",
         "[1] RF measure report result=0 value6=1 value7=2 values=[-95 -10 12 -65]"},
        {"6BB10300112233", "[1] CBS/ETWS warning data=\"11 22 33\""},
        {"27B309007272633A2069646C65", "[1] debug print text=\"rrc: idle\""},
        {"02B90500ABCD000000", "[1] vendor-specific indication length=5 data=\"ab cd\""},
    };
    for (const shown_packet &c : cases) {
        // The simulator must acknowledge each push with "ok" before its line is awaited.
        ASSERT_EQ(sim_command(std::string("push ") + kModem + " " + c.hex).rfind("ok", 0), 0u);
        EXPECT_TRUE(watch.wait_for_output(c.line, 10s)) << c.hex << "\n" << watch.output();
    }
}

} // namespace
