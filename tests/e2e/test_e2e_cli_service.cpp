// modemkit-cli's service commands against the simulator program: a firmware image downloaded
// chunk by chunk and confirmed byte for byte by the modem's image store, a chunk damaged on
// the way refused and reported, the same image uploaded back, GPIO and the LED, the crash
// log, the loopback test and dedicated bearers.
#include "e2e_env.h"

#include <gmock/gmock.h>

#include <random>

using namespace mk::e2e;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr const char *kModem = "021122_334455";

// SetUp plugs one modem without a link before every test. The helpers write a reproducible
// pseudo-random image and read a file back whole for byte comparison.
class e2e_cli_service : public e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        // If the base setup skipped or failed, no simulator is started, and the test body then
        // sees that state.
        if (IsSkipped() || HasFailure())
            return;
        start_simulator({std::string("plug ") + kModem});
    }
    std::string sim(const std::string &command) { return sim_command(command); }
    // The generator is seeded with the size, so a given size always yields the same bytes. Each
    // byte keeps the low 8 bits of one 32-bit draw through the cast.
    std::string write_image(const std::string &name, size_t size) {
        std::mt19937 rng(static_cast<unsigned>(size));
        std::string bytes(size, '\0');
        for (char &b : bytes)
            b = static_cast<char>(rng());
        const std::string path = env_->root + "/" + name;
        // Binary mode and a sized string mean zero bytes are written like any other byte, with no
        // text translation.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file that cannot be opened yields an empty string, because the stream copy then moves
    // nothing.
    static std::string file_bytes(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(e2e_cli_service, download_lands_byte_for_byte_and_a_damaged_chunk_is_refused) {
    // 300001 is 18 × 16384 + 5089, which gives the 19 chunks expected below. The same 16384-byte
    // chunk puts the third chunk at offset 32768.
    const std::string image = write_image("firmware.bin", 300001); // 18 full chunks and a short one
    const run_result ok = run("modemkit-cli download " + image + " 1");
    ASSERT_EQ(ok.status, 0) << ok.output;
    EXPECT_THAT(ok.output, HasSubstr("image accepted: file=" + image +
                                     " image_type=1 bytes=300001 chunks=19 accepted=yes"));
    const std::string saved = env_->root + "/stored.bin";
    // The simulator saves its stored copy of image type 1 to a file, and that file is compared to
    // the source byte for byte.
    EXPECT_THAT(sim(std::string("image ") + kModem + " 1 save=" + saved),
                StartsWith("ok status=complete size=300001 "));
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch prints the short message, not two
    // 300001-byte strings.
    EXPECT_TRUE(file_bytes(saved) == file_bytes(image)) << "the stored image differs";

    // Read back through uploads.
    const std::string back = env_->root + "/uploaded.bin";
    // The JSON result must report all 300001 bytes, and the file written must equal the source.
    const run_result up = run("modemkit-cli --json upload 1 0 " + back);
    ASSERT_EQ(up.status, 0) << up.output;
    EXPECT_THAT(up.output, HasSubstr("\"bytes\":300001"));
    EXPECT_TRUE(file_bytes(back) == file_bytes(image)) << "the uploaded image differs";

    // The third chunk arrives damaged: the modem refuses it, the image is given up and the
    // command fails saying where.
    EXPECT_EQ(sim(std::string("download ") + kModem + " corrupt=3"), "ok");
    const run_result bad = run("modemkit-cli download " + image + " 1");
    EXPECT_EQ(bad.status, 1) << bad.output;
    // Offset 32768 is 2 × 16384, the start of the third chunk. The store then keeps only those
    // 32768 bytes and reports the image aborted.
    EXPECT_THAT(bad.output,
                HasSubstr("the modem refused the chunk at offset 32768 (result 1): the image is "
                          "given up"));
    EXPECT_THAT(sim(std::string("image ") + kModem + " 1"),
                StartsWith("ok status=aborted size=32768 "));

    // A source file that does not exist fails with exit 1, not 2, and the message names the file
    // with the system error text.
    const run_result missing = run("modemkit-cli download " + env_->root + "/none.bin 1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.output, HasSubstr("none.bin: No such file or directory"));
}

// Setting pin 6 to 1 must turn the simulator's LED on. Pin 1 is an input, so setting it fails with
// exit 1, and reading pin 40 as JSON shows an output at level 0.
TEST_F(e2e_cli_service, gpio_crash_log_and_loopback) {
    const run_result set = run("modemkit-cli gpio set 6 1");
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_THAT(set.output, HasSubstr("pin=6 direction=output level=1"));
    EXPECT_THAT(sim(std::string("gpio ") + kModem), StartsWith("ok led=on "));
    const run_result input = run("modemkit-cli gpio set 1 0");
    EXPECT_EQ(input.status, 1);
    EXPECT_THAT(input.output, HasSubstr("pin 1 is an input: it cannot be set"));
    EXPECT_THAT(run("modemkit-cli --json gpio get 40").output,
                HasSubstr("{\"pin\":40,\"direction\":\"output\",\"level\":0}"));

    EXPECT_EQ(sim(std::string("crash ") + kModem + " watchdog in task 3"), "ok");
    EXPECT_THAT(run("modemkit-cli crash-log").output, HasSubstr("watchdog in task 3"));
    // The order matters: the log is read, then erased, then read as empty.
    EXPECT_EQ(run("modemkit-cli crash-log --erase").output, "crash log erased\n");
    EXPECT_EQ(run("modemkit-cli crash-log").output, "no crash log\n");

    // 200 packets of 1400 bytes go host to modem. The simulator's counters must show 200 received,
    // none sent, and no sequence or data errors.
    const run_result burst = run("modemkit-cli loopback 200 1400");
    EXPECT_EQ(burst.status, 0) << burst.output;
    EXPECT_THAT(burst.output, HasSubstr("Send SEQ[200]\n"));
    EXPECT_THAT(burst.output, HasSubstr("loopback: direction=\"host to modem\" packets=200"));
    EXPECT_THAT(sim(std::string("loopback ") + kModem),
                HasSubstr("received=200 sent=0 seq_errors=0 data_errors=0"));
    // --both also sends packets back, so the command itself reports 50 received and the last
    // sequence number 50.
    const run_result both = run("modemkit-cli loopback 50 512 --both");
    EXPECT_EQ(both.status, 0) << both.output;
    EXPECT_THAT(both.output, HasSubstr("Recv SEQ[50]\n"));
    EXPECT_THAT(both.output, HasSubstr("received=50 seq_errors=0 data_errors=0"));
}

// The allocation must return bearer 7 with one filter. Releasing 7 succeeds once, and a second
// release is refused by the network with cause 43 and exit 1.
TEST_F(e2e_cli_service, bearers_and_usage_errors) {
    const run_result alloc =
        run("modemkit-cli bearer alloc qci=1 gbr=64/64 remote=10.0.0.1/24 rport=5060");
    EXPECT_EQ(alloc.status, 0) << alloc.output;
    EXPECT_THAT(alloc.output, HasSubstr("result=0 cause=0 bearer=7"));
    EXPECT_THAT(alloc.output, HasSubstr("filters=1"));
    EXPECT_THAT(run("modemkit-cli bearer release 7").output,
                HasSubstr("entries=[{bearer=7 cause=0}]"));
    const run_result refused = run("modemkit-cli bearer release 7");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.output, HasSubstr("the network refused (cause 43)"));

    // Each of these malformed forms must be rejected as a usage error with exit 2, whatever its
    // fault: a bad value, a missing argument or an unknown flag or subcommand.
    for (const char *command :
         {"gpio set 64 1", "gpio get", "gpio set 3 2", "crash-log --all", "download x.bin 70000",
          "upload 1 -1 x.bin", "loopback 10 40000", "loopback 10 10 --twice", "bearer frob",
          "bearer alloc qci=x", "bearer release"}) {
        const run_result r = run(std::string("modemkit-cli ") + command);
        EXPECT_EQ(r.status, 2) << command << "\n" << r.output;
    }
}

} // namespace
