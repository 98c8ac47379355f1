// When no modem can be used, modemkit-cli names the cause at once (well before its time-out):
// no driver folder, one this user cannot read, no driver on it, no modem listed, no link for
// a listed modem, no netsh; and a command waiting for an answer ends as soon as its modem is
// removed or its driver ends.
#include "e2e_env.h"

#include <gmock/gmock.h>

#include "named_lock.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace mk::e2e;
using ::testing::HasSubstr;

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr const char *kModem = "021122_334455";
// Every command here waits up to 10 s; an answer within this shows the cause was seen.
constexpr auto kPrompt = 2s;

class e2e_cli_causes : public e2e_test {
  protected:
    // Runs the command; checks it fails within `limit` with `message`.
    void expect_prompt_failure(const std::string &command, const std::string &message,
                               std::chrono::milliseconds limit = kPrompt) {
        const auto start = clock_type::now();
        const run_result r = run(command);
        const auto took = clock_type::now() - start;
        EXPECT_EQ(r.status, 1) << command << "\n" << r.output;
        EXPECT_THAT(r.output, HasSubstr(message)) << command;
        EXPECT_LT(took, limit) << command << "\n" << r.output;
    }
};

TEST_F(e2e_cli_causes, no_driver_folder_no_driver_and_no_modem_are_each_named) {
    expect_prompt_failure("KVXLTE_DIR=" + env_->root + "/nowhere modemkit-cli -t 10 info",
                          "the driver folder " + env_->root + "/nowhere does not exist");

    ASSERT_EQ(mkdir(env_->driver_dir.c_str(), 0700), 0);
    expect_prompt_failure("modemkit-cli -t 10 info",
                          "no driver answers at " + env_->driver_dir + "/kvxlte");
    rmdir(env_->driver_dir.c_str());

    start_simulator({});
    if (HasFailure())
        return;
    expect_prompt_failure("modemkit-cli -t 10 list",
                          "the driver at " + env_->driver_dir + " lists no modem");
}

TEST_F(e2e_cli_causes, a_listed_modem_without_a_link_is_named_with_its_mac) {
    start_simulator({"plug " + std::string(kModem)});
    if (HasFailure())
        return;
    // The modem's link lives in another network namespace than the command.
    expect_prompt_failure("unshare -n modemkit-cli -t 10 info",
                          "modem 021122_334455 is listed by the driver, but no network link "
                          "carries its MAC 02:11:22:33:44:55");
}

TEST_F(e2e_cli_causes, an_index_no_present_modem_has_is_named_once_all_are_found) {
    start_simulator({"plug " + std::string(kModem) + " link=lte0"});
    if (HasFailure())
        return;
    // The SDK first finds the modem present (its detection looks once a second).
    expect_prompt_failure("modemkit-cli -t 10 -d 2 info",
                          "modem 2 not found: the modems present are 1", 4s);
}

TEST_F(e2e_cli_causes, a_driver_folder_of_another_user_is_a_permission_problem) {
    start_simulator({"plug " + std::string(kModem)});
    if (HasFailure())
        return;
    // The unprivileged user reaches the private folders, not the driver's (mode 0700).
    chmod(env_->root.c_str(), 0755);
    chmod(env_->lock_dir.c_str(), 01777);
    chmod(env_->registry_dir.c_str(), 01777);
    if (run("setpriv --reuid=65534 --regid=65534 --clear-groups true").status != 0)
        GTEST_SKIP() << "setpriv cannot switch to the user nobody";
    expect_prompt_failure(
        "setpriv --reuid=65534 --regid=65534 --clear-groups modemkit-cli -t 10 info",
        "the driver folder " + env_->driver_dir +
            " cannot be read (permission denied; it belongs to root, mode 0700)");
}

TEST_F(e2e_cli_causes, commands_that_configure_the_link_need_netsh_and_say_so) {
    // The program and its library alone in a folder, and a PATH without our netsh.
    const std::string lone = env_->root + "/lone";
    ASSERT_EQ(run("mkdir " + lone + " && cp " + bin_dir() + "/modemkit-cli " + bin_dir() +
                  "/libmodemkit.so* " + lone)
                  .status,
              0);
    start_simulator({"plug " + std::string(kModem) + " link=lte0"});
    if (HasFailure())
        return;
    for (const char *command : {"connect", "detach"})
        expect_prompt_failure("PATH=/usr/sbin:/usr/bin:/sbin:/bin " + lone + "/modemkit-cli " +
                                  command,
                              "netsh not found on PATH or beside libmodemkit.so");
}

// Only one program at a time opens the API: the command names the one that has it, or the
// file-system problem that kept it from the lock.
TEST_F(e2e_cli_causes, an_api_in_use_names_its_holder_or_the_permission_problem) {
    int fd = -1;
    ASSERT_EQ(mk::platform::named_lock_acquire(mk::platform::kSdkInstanceLock, &fd),
              mk::platform::lock_result::acquired);
    expect_prompt_failure("modemkit-cli -t 10 list",
                          "the modem API is in use by PID " + std::to_string(getpid()));
    EXPECT_THAT(run("modemkit-cli -t 10 list").output,
                HasSubstr("run this command beside it with a lock folder and a driver of its "
                          "own (VELMORA_LOCK_DIR=DIR KVXLTE_DIR=DIR)"));
    mk::platform::named_lock_release(fd);

    // The lock folder is root's own (mode 0700): another user cannot take the lock at all.
    chmod(env_->root.c_str(), 0755);
    if (run("setpriv --reuid=65534 --regid=65534 --clear-groups true").status != 0)
        GTEST_SKIP() << "setpriv cannot switch to the user nobody";
    expect_prompt_failure(
        "setpriv --reuid=65534 --regid=65534 --clear-groups modemkit-cli -t 10 list",
        "cannot open the modem API: ");
    EXPECT_THAT(
        run("setpriv --reuid=65534 --regid=65534 --clear-groups modemkit-cli -t 10 list").output,
        HasSubstr("Permission denied"));
}

// A request the modem never answers, then the modem goes: the command ends at once.
class e2e_cli_removed : public e2e_cli_causes {
  protected:
    void start_waiting_online() {
        start_simulator({"plug " + std::string(kModem) + " link=lte0",
                         "answer " + std::string(kModem) + " 0x3121 silent"});
        if (HasFailure())
            return;
        cli_ = std::make_unique<background_cli>(env_->root,
                                                std::vector<std::string>{"-t", "10", "online"});
        const auto deadline = clock_type::now() + 10s;
        while (sim_command("requests " + std::string(kModem) + " 0x3121").rfind("ok 1", 0) != 0) {
            ASSERT_LT(clock_type::now(), deadline) << "the online request never came";
            std::this_thread::sleep_for(20ms);
        }
    }
    // The command's status once it ended, which must be within kPrompt.
    void expect_removed_promptly() {
        const auto start = clock_type::now();
        const int status = cli_->wait_exit(5s);
        EXPECT_LT(clock_type::now() - start, kPrompt);
        EXPECT_EQ(status, 1) << cli_->output();
        EXPECT_THAT(cli_->output(), HasSubstr("modemkit-cli: modem removed"));
    }
    std::unique_ptr<background_cli> cli_;
};

TEST_F(e2e_cli_removed, a_modem_unplugged_while_a_command_waits_ends_it_at_once) {
    start_waiting_online();
    if (HasFailure())
        return;
    EXPECT_EQ(sim_command("unplug " + std::string(kModem)).rfind("ok", 0), 0u);
    expect_removed_promptly();
}

// The end of the driver is the removal of its modems.
TEST_F(e2e_cli_removed, a_driver_killed_while_a_command_waits_ends_it_at_once) {
    start_waiting_online();
    if (HasFailure())
        return;
    kill(sim_pid_, SIGKILL);
    waitpid(sim_pid_, nullptr, 0);
    sim_pid_ = -1;
    expect_removed_promptly();
}

} // namespace
