// velmoractl against VelmoraCM --headless, the real library and the simulator program: the
// status of a connected modem read by a JSON parser, and a firmware image downloaded through
// the engine with its progress and result, confirmed byte for byte by the modem's image
// store; a chunk damaged on the way fails the download and velmoractl says so.
#include "e2e_env.h"

#include <gmock/gmock.h>

#include <random>

using namespace mk::e2e;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr const char *kModem = "021122_334455";

class ControlE2e : public e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        start_simulator({std::string("plug ") + kModem});
        out_ = env_->root + "/cm.out";
        pid_ = start_headless_program(out_, false);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (HasFailure())
            std::cerr << "---- VelmoraCM output ----\n" << output();
        e2e_test::TearDown();
    }
    std::string output() const { return file_text(out_); }
    bool wait_for(const std::string &text, std::chrono::seconds limit = 60s) const {
        return wait_for_file_text(out_, text, limit);
    }
    // A firmware image: the signature, then `size` - 16 random bytes.
    std::string write_image(size_t size) const {
        std::mt19937 rng(7);
        std::string bytes(size, '\0');
        for (char &b : bytes)
            b = static_cast<char>(rng());
        const char signature[16] = {0x17, 0x05, 0x77, 0x19, static_cast<char>(0xD3)};
        bytes.replace(0, 16, signature, 16);
        const std::string path = env_->root + "/firmware.bin";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string file_bytes(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::string out_;
    pid_t pid_ = -1;
};

TEST_F(ControlE2e, StatusOfAConnectedModemReadsAsJson) {
    ASSERT_TRUE(wait_for(" -> CONNECTED\n")) << output();
    const run_result r = run("velmoractl status --json | python3 -c 'import json,sys; "
                             "d=json.load(sys.stdin); print(d[\"state\"], d[\"state_name\"], "
                             "d[\"ipv4\"], len(d[\"imsi\"]), d[\"uicc_status\"])'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "16 CONNECTED 192.168.7.9 15 UICC Present,PIN Disabled\n");
}

TEST_F(ControlE2e, DownloadShowsProgressAndTheResultAndTheImageLandsWhole) {
    ASSERT_TRUE(wait_for(" -> CONNECTED\n")) << output();
    const size_t size = (5 << 20) + 12345;
    const std::string image = write_image(size);

    const run_result ok = run("velmoractl --json download " + image);
    ASSERT_EQ(ok.status, 0) << ok.output;
    std::vector<int> progress;
    std::istringstream lines(ok.output);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        last = line;
        int value = 0;
        if (std::sscanf(line.c_str(), "{\"image\":1,\"progress\":%d}", &value) == 1)
            progress.push_back(value);
    }
    EXPECT_EQ(last, "{\"result\":\"complete\"}");
    ASSERT_GT(progress.size(), 10u) << ok.output;
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ok.output;
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);

    const std::string saved = env_->root + "/stored.bin";
    EXPECT_THAT(sim_command(std::string("image ") + kModem + " 1 save=" + saved),
                StartsWith("ok status=complete size=" + std::to_string(size) + " "));
    EXPECT_TRUE(file_bytes(saved) == file_bytes(image)) << "the stored image differs";

    // A damaged chunk: the modem refuses it and velmoractl says the download failed.
    EXPECT_EQ(sim_command(std::string("download ") + kModem + " corrupt=3"), "ok");
    const run_result bad = run("NO_COLOR=1 velmoractl download " + image);
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_THAT(bad.output, HasSubstr("image 1: 0%"));
    EXPECT_THAT(bad.output, HasSubstr("velmoractl: download failed: the modem did not take "
                                      "image 1"));
    // The engine is still there and answers.
    EXPECT_EQ(run("velmoractl status").status, 0);
}

} // namespace
