// A process that ends without LAPI_DeInitialize while a modem is present and every SDK
// thread waits (returning from main, exit() on another thread, unloading the library) ends
// cleanly: no abort, no hang, no crash in code that was unloaded.
#include "sim_fixture.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using std::chrono::milliseconds;

// Runs the probe and returns its wait status; -1 when it had to be killed.
int run_probe(const std::string &probe, const std::string &mode, const std::string &library) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
            env.emplace_back(*e);
    // The process ends without freeing what the SDK holds, by design.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {probe, mode, library};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return status;
}

} // namespace

TEST(CoreExit, ProcessEndsCleanlyWithoutShutdown) {
    const char *bin = std::getenv("MK_BIN_DIR");
    if (!bin)
        GTEST_SKIP() << "MK_BIN_DIR is not set (run through ctest)";
    std::string why;
    if (!simtest::enter_private_netns(why))
        GTEST_SKIP() << "no private network namespace for the modem link: " << why;
    mk::test::isolated_env env;
    modemsim::Options options = simtest::SimFixture::default_options();
    options.make_taps = true; // the modem's adapter exists, so its receive thread runs
    simtest::SimFixture sim(options);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.plug());

    const std::string probe = std::string(bin) + "/exit_probe";
    const std::string library = std::string(bin) + "/libmodemkit.so";
    for (const char *mode : {"return", "exit", "unload"}) {
        const int status = run_probe(probe, mode, library);
        ASSERT_NE(status, -2) << "cannot start " << probe;
        EXPECT_NE(status, -1) << mode << ": the process hung at its end";
        if (status >= 0 && WIFSIGNALED(status)) {
            ADD_FAILURE() << mode << ": ended by signal " << WTERMSIG(status);
        } else if (status >= 0) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << mode;
        }
        // The next probe finds the modem free of this one's connections.
        ASSERT_TRUE(sim->wait_io_open(simtest::kModem, false, milliseconds(5000)));
    }
}
