// The loopback test shares its state between the caller and the receive thread, and its
// packets share the modem's connection with other requests: exact counts while other threads
// read the run's status and exchange with the modem.
#include "loopback.h"
#include "sim_request_fixture.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

using namespace mk;
using namespace mk::test;

namespace {

// Sends the loopback printouts to a temporary file so printed() can count them.
class loopback_concurrency : public sim_request_test {
  protected:
    void SetUp() override {
        sim_request_test::SetUp();
        out = std::tmpfile();
        loopback_set_output(out);
    }
    void TearDown() override {
        // Detached before fclose, so the loopback code is never left holding the closed stream.
        loopback_set_output(nullptr);
        if (out)
            std::fclose(out);
        sim_request_test::TearDown();
    }
    // Counts lines that start with text; rfind(text, 0) == 0 is a prefix test, and a line longer
    // than 127 characters is read in several pieces.
    int printed(const std::string &text) {
        std::fflush(out);
        std::rewind(out);
        int n = 0;
        char line[128];
        while (std::fgets(line, sizeof line, out))
            n += std::string(line).rfind(text, 0) == 0;
        return n;
    }
    FILE *out = nullptr;
};

// While a two-way run of 400 packets goes on, a watcher polls the status; no snapshot may show
// more received than sent.
TEST_F(loopback_concurrency, two_way_run_counts_every_echo_while_its_status_is_read) {
    constexpr uint32_t kCount = 400;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};
    std::thread watcher([&] {
        LAPI_LOOPBACK_STATUS st{};
        while (!done) {
            ASSERT_EQ(LAPI_GetLoopbackStatus(api(), &st), LAPI_OK);
            EXPECT_LE(+st.received, +st.sent);
            ++reads;
        }
    });
    const LOOPBACK_INFO p{1, LAPI_LOOPBACK_BOTH, kCount, 64, {0, 0}};
    ASSERT_EQ(LAPI_LOOPBACK(api(), kDev, &p), LAPI_OK);
    LAPI_LOOPBACK_STATUS st{};
    // Polls every 2 ms until the run ends or 20 s pass, so a stuck run fails the checks instead of
    // hanging.
    const auto until = steady::now() + milliseconds(20000);
    do {
        std::this_thread::sleep_for(milliseconds(2));
        LAPI_GetLoopbackStatus(api(), &st);
    } while (st.active && steady::now() < until);
    done = true;
    watcher.join();
    EXPECT_EQ(+st.active, 0);
    EXPECT_EQ(+st.sent, kCount);
    EXPECT_EQ(+st.received, kCount);
    EXPECT_EQ(st.seq_errors + st.data_errors, 0u);
    // One "Recv SEQ[" line per echo, 400 in all.
    EXPECT_EQ(printed("Recv SEQ["), static_cast<int>(kCount));
    EXPECT_GT(reads.load(), 0u);
}

// A 3000-packet host-to-modem burst runs while another thread keeps reading a GPIO pin over the
// same connection.
TEST_F(loopback_concurrency, burst_and_memory_reads_share_the_connection) {
    constexpr uint32_t kCount = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> failed{0};
    std::thread reader([&] {
        while (!done) {
            GPIO_PIN_INFO pin{6};
            GPIO_STATE_INFO state{};
            if (LAPI_GetGPIO(api(), kDev, &pin, &state) == LAPI_OK)
                ++reads;
            else
                ++failed;
        }
    });
    const LOOPBACK_INFO p{1, LAPI_LOOPBACK_HOST_TO_MODEM, kCount, 200, {0, 0}};
    ASSERT_EQ(LAPI_LOOPBACK(api(), kDev, &p), LAPI_OK);
    // Waits on the simulator, since a one-way run's arrivals are counted there.
    ASSERT_TRUE(s->sim().wait_loopback_received(kModem, milliseconds(20000)));
    // A few exchanges after the burst too.
    const int after = reads + 3;
    const auto until = steady::now() + milliseconds(10000);
    while (reads < after && steady::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    done = true;
    reader.join();
    // The run as the simulator saw it: every packet, in order and intact.
    const auto run = *s->sim().loopback(kModem);
    EXPECT_EQ(run.received, kCount);
    EXPECT_EQ(run.seq_errors, 0u) << "packets arrive in the order sent";
    EXPECT_EQ(run.data_errors, 0u);
    // One "Send SEQ[" line per packet sent, 3000 in all.
    EXPECT_EQ(printed("Send SEQ["), static_cast<int>(kCount));
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GE(reads.load(), 3);
}

} // namespace
