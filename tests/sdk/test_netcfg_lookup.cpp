// The adapter lookup in a private network namespace with links made by the test, and the
// netsh runner with recording and sleeping netsh programs put first on PATH.
#include "adapter_lookup.h"
#include "log_capture.h"
#include "shell_runner.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawn so the busy netsh inherits the test's current environment.
extern char **environ;

using namespace mk;
using mk::test::log_capture;

namespace {

// std::system returns 0 only when the shell ran and the command exited with status 0, so any other
// result counts as false.
bool run(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

// An Ethernet-type link: a dummy link where the kernel has them, else a TAP link.
bool make_link(const std::string &name, const std::string &mac) {
    // A dummy link is tried first, with its error hidden, because a TAP link follows as the
    // fallback. The TAP link's MAC is then set in a separate step.
    if (run("ip link add " + name + " address " + mac + " type dummy 2>/dev/null"))
        return true;
    return run("ip tuntap add mode tap name " + name + " 2>/dev/null") &&
           run("ip link set " + name + " address " + mac);
}

// A namespace of our own with links of the given names and MACs, in that order.
std::string make_links(const std::vector<std::pair<std::string, std::string>> &links) {
    // The calling thread moves into a new network namespace, which holds only a loopback link and
    // is not left again. The ip commands run through std::system inherit it. On failure the
    // strerror text becomes the skip reason, and success returns an empty string.
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    for (const auto &[name, mac] : links)
        if (!make_link(name, mac))
            return "cannot make a dummy or TAP link " + name + " in the test's namespace";
    return "";
}

// Returns a heap record that the caller deletes. io_fd is -1, and description and adapter_name
// read "unchanged" so a test can tell whether net_open wrote them.
dev_record *new_record(const char *symlink) {
    auto *dev = new dev_record{};
    dev->io_fd = -1;
    std::strcpy(dev->symlink, symlink);
    std::strcpy(dev->description, "unchanged");
    std::strcpy(dev->adapter_name, "unchanged");
    return dev;
}

} // namespace

TEST(NetcfgLookup, FindsTheLinkCarryingTheModemMac) {
    // Two links in a fixed order, with the modem's MAC on the second, so the lookup has to pass a
    // non-matching link first.
    const std::string why =
        make_links({{"other0", "02:aa:bb:cc:dd:ee"}, {"lte7", "02:11:22:33:44:55"}});
    if (!why.empty())
        GTEST_SKIP() << why;
    log_capture log;
    // The symlink text carries the MAC as hex digit pairs, 021122_334455 for 02:11:22:33:44:55.
    // This is what ends up in mac and matches lte7.
    dev_record *dev = new_record("021122_334455");
    const int index = net_open(dev);
    EXPECT_EQ(index, static_cast<int>(if_nametoindex("lte7")));
    EXPECT_EQ(dev->if_index, index);
    EXPECT_STREQ(dev->description, "lte7");
    EXPECT_STREQ(dev->adapter_name, "lte7");
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(dev->mac, mac, 6), 0);
    EXPECT_TRUE(log.contains("MAC (device): 02:11:22:33:44:55"));
    EXPECT_TRUE(log.contains("MAC (interface): 02:aa:bb:cc:dd:ee"));
    // At least one mismatch, since other0 is compared and the loopback link may be too. There is
    // exactly one match.
    EXPECT_GE(log.count("MAC for Device and Interface not Match"), 1);
    EXPECT_EQ(log.count("MAC for Device and Interface Match"), 1);
    EXPECT_TRUE(log.contains("Device interface id: " + std::to_string(index)));
    EXPECT_TRUE(log.contains("Device description: lte7"));
    EXPECT_TRUE(log.contains("Device adapter name: lte7"));
    delete dev;
}

TEST(NetcfgLookup, NoMatchLeavesTheRecordButTheMac) {
    const std::string why = make_links({{"other0", "02:aa:bb:cc:dd:ee"}});
    if (!why.empty())
        GTEST_SKIP() << why;
    struct row {
        const char *symlink;
        bool mac_stored;
    };
    // A well-formed MAC with no matching link still fills mac. A name that is too short or holds a
    // non-hex digit leaves mac empty. Every row returns -1 with both names unchanged.
    for (const row &r :
         {row{"021122_334455", true}, row{"0211", false}, row{"02112g_334455", false}}) {
        dev_record *dev = new_record(r.symlink);
        EXPECT_EQ(net_open(dev), -1) << r.symlink;
        EXPECT_STREQ(dev->description, "unchanged");
        EXPECT_STREQ(dev->adapter_name, "unchanged");
        // new_record zero-initialises mac, so mac[0] is 0x02 only when net_open stored the parsed
        // MAC.
        EXPECT_EQ(dev->mac[0] == 0x02, r.mac_stored) << r.symlink;
        delete dev;
    }
}

// Each test gets an isolated root with a recording netsh first on PATH and a second netsh
// directory kept off PATH. TearDown undoes the environment changes and resets the wait limit.
class NetshRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        env_ = std::make_unique<test::isolated_env>();
        bin_ = env_->root + "/bin";
        busy_bin_ = env_->root + "/busy";
        record_ = env_->root + "/record.txt";
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(busy_bin_);
        // Records its arguments; NETSH_SLEEP makes it take that long and then note that it
        // finished, NETSH_HANG makes it hang on (as the same process, so that a kill ends it).
        write_script(bin_ + "/netsh",
                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$NETSH_RECORD\"\n"
                     "if [ -n \"${NETSH_SLEEP:-}\" ]; then sleep \"$NETSH_SLEEP\"; "
                     "echo finished >> \"$NETSH_RECORD\"; fi\n"
                     "if [ -n \"${NETSH_HANG:-}\" ]; then exec sleep 300; fi\n");
        // Stays a process named netsh (the shell is not replaced) for as long as asked.
        write_script(busy_bin_ + "/netsh", "sleep \"$1\"\n");
        // getenv may return null. In that case PATH is saved as empty and restored as empty in
        // TearDown.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
        setenv("NETSH_RECORD", record_.c_str(), 1);
    }
    void TearDown() override {
        if (busy_ > 0) {
            // The negative pid signals the whole process group that the busy script leads,
            // reaching its sleep child too. waitpid then reaps the script.
            kill(-busy_, SIGKILL); // the script and its sleep
            waitpid(busy_, nullptr, 0);
        }
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("NETSH_SLEEP");
        unsetenv("NETSH_HANG");
        // 30000 ms is the limit AnUnrelatedNetshDelaysNothing expects at the start of a test.
        shell_set_wait_limit_ms(30000);
    }

    static void write_script(const std::string &path, const std::string &body) {
        // The ofstream closes at the end of the statement, before the mode is changed. owner_all
        // gives the owner execute permission so the script can run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    // An unrelated netsh process (started by the test, not the SDK), running for `seconds`
    // in a process group of its own.
    void start_busy_netsh(const char *seconds) {
        // Process group 0 makes the child lead a new group whose id is its own pid, which
        // TearDown's kill of -busy_ relies on. stdout and stderr go to /dev/null. The script lives
        // in busy_bin_, off PATH, so the SDK still finds the recording netsh.
        const std::string path = busy_bin_ + "/netsh";
        char *argv[] = {const_cast<char *>("netsh"), const_cast<char *>(seconds), nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&busy_, path.c_str(), &quiet, &attr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&quiet);
        posix_spawnattr_destroy(&attr);
    }
    // WNOHANG returns 0 while the child is still running. Once it has ended, this call reaps it,
    // and later calls no longer return 0.
    bool busy_running() const { return busy_ > 0 && waitpid(busy_, nullptr, WNOHANG) == 0; }
    // Each run of the recording script rewrites the file with one argument per line, plus a final
    // "finished" when NETSH_SLEEP was set. A missing file gives no lines.
    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    std::unique_ptr<test::isolated_env> env_;
    std::string bin_, busy_bin_, record_, old_path_;
    pid_t busy_ = -1;
};

TEST_F(NetshRunner, RunsNetshWithTheCommandLineSplitAndReapsIt) {
    log_capture log;
    EXPECT_EQ(gateway_removal_command("lte 0"), "interface ip del addr \"lte 0\" gateway=all");
    // The quoted name "lte 0" reaches netsh as a single argument, while the rest of the line is
    // split at spaces.
    shell_execute(gateway_removal_command("lte 0").c_str());
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"interface", "ip", "del", "addr", "lte 0", "gateway=all"}));
    EXPECT_TRUE(log.contains("[netsh interface ip del addr \"lte 0\" gateway=all]"));
    KShellExecute("interface ipv6 set privacy disable");
    // KShellExecute runs the same recording netsh, and its five words replace the earlier six
    // lines.
    EXPECT_EQ(recorded().size(), 5u);
    EXPECT_TRUE(log.contains("Wait for process is killed"));
    // Both children were reaped: no zombie is left behind.
    errno = 0;
    // waitpid(-1) fails with ECHILD only when the process has no child left at all, running or
    // unreaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(NetshRunner, LinkNamesReachNetshExactlyOrNothingRuns) {
    log_capture log;
    // Quotes, backslashes, spaces and a name shaped like extra netsh arguments must each arrive as
    // one argument equal to the name.
    for (const char *name : {"lte0", "x\"y", "x\"", "a\\", "a\\\"b c", "\"\" gateway=all \"lte1"}) {
        const std::string command = gateway_removal_command(name);
        ASSERT_FALSE(command.empty()) << name;
        shell_execute(command.c_str());
        EXPECT_EQ(recorded(),
                  (std::vector<std::string>{"interface", "ip", "del", "addr", name, "gateway=all"}))
            << command;
    }
    // Removing the record lets the final check tell whether any refused name ran netsh.
    std::remove(record_.c_str());
    EXPECT_EQ(gateway_removal_command(std::string(256, 'a').c_str()), "");
    for (const char *name : {"", "lte\n0", "lte\x1b[2J"}) {
        EXPECT_EQ(gateway_removal_command(name), "") << name;
        dev_record dev{};
        std::snprintf(dev.description, sizeof dev.description, "%s", name);
        shell_remove_gateways(&dev);
    }
    EXPECT_TRUE(recorded().empty()) << "a refused name runs nothing";
    // Seven: the 256-character name once, plus each of the three names twice, once from
    // gateway_removal_command and once from shell_remove_gateways.
    EXPECT_EQ(log.count("cannot be passed to netsh, nothing run"), 7);
}

TEST_F(NetshRunner, AnUnrelatedNetshDelaysNothing) {
    log_capture log;
    start_busy_netsh("300");
    ASSERT_EQ(shell_wait_limit_ms(), 30000);
    // The busy netsh runs 300 s against a 30 s limit. A wait that took it for its own child would
    // give up and log.
    shell_execute("interface ip show");
    KShellExecute("interface ip show");
    // Both runs ended with their own child, long before the unrelated netsh does.
    EXPECT_TRUE(busy_running());
    // Each run rewrites the record, so it holds what the second run wrote.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"interface", "ip", "show"}));
    EXPECT_FALSE(log.contains("wait given up"));
}

TEST_F(NetshRunner, WaitsForItsOwnNetshUpToTheBound) {
    log_capture log;
    // The script sleeps 0.3 s and then appends finished. Seeing that as the last line shows
    // shell_execute waited for the script to end.
    setenv("NETSH_SLEEP", "0.3", 1);
    shell_execute("interface ip show");
    EXPECT_EQ(recorded().back(), "finished") << "returned before its netsh ended";
    unsetenv("NETSH_SLEEP");

    // NETSH_HANG makes the script exec a 300 s sleep in the same process. With a 300 ms limit, the
    // wait gives up and the kill reaches the sleeping process.
    setenv("NETSH_HANG", "1", 1);
    shell_set_wait_limit_ms(300);
    KShellExecute("interface ip show");
    EXPECT_TRUE(log.contains("netsh still running after 300 ms, wait given up"));
    // The hanging child was killed and reaped: no zombie is left behind.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// PATH is cut to the isolated root, which holds no netsh, so the netsh beside the running code is
// used. It prints the unknown-command message to stderr.
TEST_F(NetshRunner, WithoutNetshOnThePathTheOneBesideTheLibraryRuns) {
    // Our netsh sits beside the code running it (here the test program, linked statically).
    setenv("PATH", env_->root.c_str(), 1); // no netsh there
    const std::string err = env_->root + "/stderr.txt";
    // fd 2 is saved and pointed at a file for the one call only, then restored before the file is
    // read.
    const int saved = dup(2);
    const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    log_capture log;
    shell_execute("interface ip show");
    dup2(saved, 2);
    close(saved);
    close(file);
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("netsh: unknown command line \"interface ip show\""), std::string::npos)
        << text;
    EXPECT_FALSE(log.contains("fail to ShellExecuteExA"));
}
