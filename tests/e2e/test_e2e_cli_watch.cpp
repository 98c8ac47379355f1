// `modemkit-cli --json watch` across plug, unplug and a driver restart: one JSON object per
// line, exactly one insertion and one removal object per event (the SDK's two removal
// callbacks of one removal are one event), and a note for a modem the SDK picks up only once
// the others are gone.
#include "e2e_env.h"

#include <gmock/gmock.h>

using namespace mk::e2e;
using ::testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

constexpr const char *kModem = "021122_334455";
constexpr const char *kSecond = "021122_334466";

class e2e_cli_watch : public e2e_test {
  protected:
    size_t count(const std::string &text) const {
        const std::string out = watch_->output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
    // Waits until `text` shows `n` times in the watch's output.
    void wait_count(const std::string &text, size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (count(text) < n) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "waiting for " << n << " x " << text << " in:\n"
                << watch_->output();
            std::this_thread::sleep_for(20ms);
        }
    }
    std::unique_ptr<background_cli> watch_;
};

constexpr const char *kInserted = "{\"event\":\"modem inserted\",\"device\":1,\"callback\":63}";
constexpr const char *kRemoved = "{\"event\":\"modem removed\",\"device\":1,\"callback\":64}";

TEST_F(e2e_cli_watch, one_object_per_insertion_and_removal_across_plug_unplug_and_restart) {
    start_simulator({});
    if (HasFailure())
        return;
    watch_ =
        std::make_unique<background_cli>(env_->root, std::vector<std::string>{"--json", "watch"});
    ASSERT_EQ(sim_command(std::string("plug ") + kModem).rfind("ok", 0), 0u);
    wait_count(kInserted, 1);
    ASSERT_EQ(sim_command(std::string("unplug ") + kModem).rfind("ok", 0), 0u);
    wait_count(kRemoved, 1);
    std::this_thread::sleep_for(1500ms); // the second removal callback comes 500 ms later
    ASSERT_EQ(sim_command(std::string("plug ") + kModem).rfind("ok", 0), 0u);
    wait_count(kInserted, 2);

    // The driver restarts: its modem is removed, then found again.
    stop_simulator();
    wait_count(kRemoved, 2);
    wait_count("{\"event\":\"driver ended\"", 1);
    start_simulator({std::string("plug ") + kModem});
    if (HasFailure())
        return;
    wait_count(kInserted, 3);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(watch_->interrupt(), 0);

    EXPECT_EQ(count(kInserted), 3u) << watch_->output();
    EXPECT_EQ(count(kRemoved), 2u) << watch_->output();
    EXPECT_EQ(count("\"driver back\""), 1u) << watch_->output();
    // Nothing but JSON objects, one per line.
    std::istringstream lines(watch_->output());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.size() > 2 && line.front() == '{' && line.back() == '}') << line;
}

TEST_F(e2e_cli_watch, a_modem_the_sdk_will_pick_up_later_is_noted_once) {
    start_simulator({std::string("plug ") + kModem});
    if (HasFailure())
        return;
    watch_ = std::make_unique<background_cli>(env_->root, std::vector<std::string>{"watch"});
    wait_count("[1] modem inserted", 1);
    ASSERT_EQ(sim_command(std::string("plug ") + kSecond).rfind("ok", 0), 0u);
    wait_count("note: modem 021122_334466 is present, but the SDK looks for new modems only "
               "while none is present",
               1);
    std::this_thread::sleep_for(2500ms); // more looks: still one note
    EXPECT_EQ(count("note: modem 021122_334466"), 1u) << watch_->output();

    // Once the first is gone, the second is found.
    ASSERT_EQ(sim_command(std::string("unplug ") + kModem).rfind("ok", 0), 0u);
    wait_count("modem inserted", 2);
    EXPECT_EQ(watch_->interrupt(), 0);
    EXPECT_EQ(count("[1] modem removed\n"), 1u) << watch_->output();
}

} // namespace
