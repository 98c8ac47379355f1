// modemkit-cli as an engineer meets it: usage errors, a missing modem, and watch ending
// cleanly on Ctrl-C with the callbacks it saw.
#include "e2e_env.h"

#include <gmock/gmock.h>

using namespace mk::e2e;
using ::testing::HasSubstr;

namespace {

class e2e_cli : public e2e_test {};

TEST_F(e2e_cli, usage_errors_exit_2_and_a_missing_modem_exits_1) {
    run_result r = run("modemkit-cli");
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.output, HasSubstr("usage: modemkit-cli"));
    r = run("modemkit-cli frobnicate");
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.output, HasSubstr("unknown command frobnicate"));
    r = run("modemkit-cli -t 1 plmn-search 12");
    EXPECT_EQ(r.status, 2);

    r = run("modemkit-cli -t 1 info");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, HasSubstr("no modem found"));
}

TEST_F(e2e_cli, watch_prints_callbacks_and_ends_cleanly_on_interrupt) {
    start_simulator({"plug 021122_334455 link=lte0"});
    if (HasFailure())
        return;
    const std::string out = env_->root + "/watch.out";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execlp("modemkit-cli", "modemkit-cli", "watch", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    auto output = [&] {
        std::ifstream f(out);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output().find("modem inserted (63)") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(output(), HasSubstr("[1] modem inserted (63)"));
    EXPECT_THAT(output(), HasSubstr("stopped"));
}

} // namespace
