// netsh for Linux, run as the SDK runs it (the command line split Windows-style) inside a
// network namespace that each test makes, on veth links; and the recording netsh.
#include "cmdline.h"
#include "fake_netsh.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn so the child inherits this process's environment, PATH included.
extern char **environ;

namespace fs = std::filesystem;
using mk::platform::split_command_line;

namespace {

// exit_code stays -1 when the program could not be started; err then holds the reason.
struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// MK_BIN_DIR, when set and not empty, wins; otherwise the folder holding this test binary, where
// netsh is looked for.
fs::path bin_dir() {
    if (const char *dir = std::getenv("MK_BIN_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// Runs `program` (a path, or a name looked up on PATH) with the arguments that the Windows-
// style split of `command_line` gives, as the SDK's command runner does.
run_result run_tool(const std::string &program, const std::string &command_line) {
    // The program's own path is put in front as argv[0], so the split line gives argv[1] onward.
    std::vector<std::string> args = split_command_line(command_line);
    args.insert(args.begin(), program);
    // The pointers point into the strings of args, which must stay unchanged and alive until the
    // spawn call returns.
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // Both streams go to files in a fresh temporary folder, so the parent only waits for the child
    // and then reads them.
    std::string dir = mk::test::make_temp_dir("netsh-run");
    std::string out = dir + "/out", err = dir + "/err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    run_result r;
    // A program name without a slash goes through posix_spawnp, which searches PATH; a path is run
    // as given.
    int rc = program.find('/') == std::string::npos
                 ? posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ)
                 : posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal is reported shell-style, e.g. SIGKILL (9) gives 137.
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read_file(out);
        r.err = read_file(err);
    } else {
        // The posix_spawn family returns the error number instead of setting errno, hence
        // strerror(rc).
        r.err = std::string("cannot start ") + program + ": " + std::strerror(rc);
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(dir, ec);
    return r;
}

run_result netsh(const std::string &command_line) {
    return run_tool((bin_dir() / "netsh").string(), command_line);
}

// Runs a shell command; its standard output and whether it exited 0.
std::string sh(const std::string &cmd, bool *ok = nullptr) {
    // Standard error is merged into the text returned. When ok is given the caller judges the
    // outcome; otherwise any failure becomes a test failure.
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "popen failed for: " << cmd;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) {
        out.append(buf, n);
    }
    int status = pclose(p);
    // Exit 0 is the only success; a failed wait (-1) or a death by signal counts as failure.
    bool fine = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok != nullptr) {
        *ok = fine;
    } else if (!fine) {
        ADD_FAILURE() << "command failed: " << cmd << "\n" << out;
    }
    return out;
}

// Writes the per-namespace network sysctl through /proc/sys/net, so a call made after unshare
// changes only the test's namespace.
void write_sysctl(const std::string &name, const std::string &value) {
    std::ofstream(std::string("/proc/sys/net/") + name) << value << "\n";
}

std::string read_sysctl(const std::string &name) {
    // Trailing newlines are stripped so a value compares equal to a plain string such as "0".
    std::string v = read_file(std::string("/proc/sys/net/") + name);
    while (!v.empty() && v.back() == '\n') {
        v.pop_back();
    }
    return v;
}

// Lines of `text` that mention `word`.
std::string lines_with(const std::string &text, const std::string &word) {
    // Matching is by substring, so lines naming oth0p also contain oth0 and are kept.
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.find(word) != std::string::npos) {
            out += line + "\n";
        }
    }
    return out;
}

// Each test runs in a network namespace of its own with two veth pairs: lte0 (peer lte0p),
// the link the commands name, and oth0 (peer oth0p), a second link that must never change.
class NetshTest : public ::testing::Test {
  protected:
    // A FAIL() here ends only SetUp; the test body is then skipped by gtest.
    void SetUp() override {
        if (!fs::exists(bin_dir() / "netsh")) {
            FAIL() << "netsh not built in " << bin_dir();
        }
        // The original namespace is kept open so TearDown can join it again; without that, later
        // tests would run in this test's namespace.
        saved_ns_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(saved_ns_, 0) << std::strerror(errno);
        // unshare needs CAP_SYS_ADMIN; without it the test is skipped rather than failed.
        if (unshare(CLONE_NEWNET) != 0) {
            GTEST_SKIP() << "cannot make a network namespace (needs root or CAP_SYS_ADMIN): "
                         << std::strerror(errno);
        }
        // Checked inside the new namespace, since every later step uses ip.
        bool have_ip = false;
        sh("command -v ip", &have_ip);
        ASSERT_TRUE(have_ip) << "the ip tool (iproute2) is needed to set up and check links";
        // No duplicate address detection: addresses never sit "tentative" while we compare.
        write_sysctl("ipv6/conf/all/accept_dad", "0");
        // The default setting too, so the veth links made next get it.
        write_sysctl("ipv6/conf/default/accept_dad", "0");
        // Loopback starts down in a new namespace.
        sh("ip link set lo up");
        sh("ip link add lte0 type veth peer name lte0p");
        sh("ip link add oth0 type veth peer name oth0p");
        for (const char *l : {"lte0", "lte0p", "oth0", "oth0p"}) {
            sh(std::string("ip link set ") + l + " up");
        }
        // oth0 gets IPv4 and IPv6 addresses and default routes, the IPv4 one with metric 1 like
        // the one the tests give lte0, so any command touching routes by metric alone would change
        // it.
        sh("ip addr add 10.5.0.2/24 dev oth0");
        sh("ip route add default via 10.5.0.1 dev oth0 metric 1");
        sh("ip -6 addr add 2001:db8:5::2/64 dev oth0 nodad");
        sh("ip -6 route add default via fe80::5 dev oth0 metric 1024");
        // The snapshot of oth0 is taken only after the kernel's asynchronous set-up has settled;
        // an earlier one could differ from the later reading for no fault of netsh.
        settled_state();
        other_before_ = other_link_state();
    }

    // Compares the second link only when SetUp got through, then rejoins the saved namespace.
    void TearDown() override {
        if (saved_ns_ >= 0) {
            if (!HasFatalFailure() && !IsSkipped()) {
                EXPECT_EQ(other_link_state(), other_before_) << "the second link was changed";
            }
            EXPECT_EQ(setns(saved_ns_, CLONE_NEWNET), 0) << std::strerror(errno);
            close(saved_ns_);
        }
    }

    // Everything of the namespace that a command could change.
    static std::string state() {
        // Addresses, IPv4 and IPv6 routes of all tables and both use_tempaddr values: what the
        // refusal tests compare before and after.
        return sh("ip -o addr show") + sh("ip -o -4 route show table all") +
               sh("ip -o -6 route show table all") + "use_tempaddr " +
               read_sysctl("ipv6/conf/all/use_tempaddr") + " " +
               read_sysctl("ipv6/conf/default/use_tempaddr") + "\n";
    }

    // The state once the kernel's asynchronous work (IPv6 address set-up, carrier) is done:
    // two readings 50 ms apart agree.
    static std::string settled_state() {
        // Up to 60 rounds of 50 ms, about 3 seconds, before the unsettled state is reported and
        // returned.
        std::string last = state();
        for (int i = 0; i < 60; ++i) {
            usleep(50 * 1000);
            std::string now = state();
            if (now == last) {
                return now;
            }
            last = now;
        }
        ADD_FAILURE() << "the namespace did not settle";
        return last;
    }

    // Includes link lines too, so a flag change on oth0 or oth0p shows up.
    static std::string other_link_state() {
        return lines_with(sh("ip -o addr show") + sh("ip -o -4 route show table all") +
                              sh("ip -o -6 route show table all") + sh("ip -o link show"),
                          "oth0");
    }

    // Success means exit code 0 and nothing written to standard error.
    static void expect_ok(const std::string &command_line) {
        run_result r = netsh(command_line);
        EXPECT_EQ(r.exit_code, 0) << command_line << "\n" << r.err;
        EXPECT_EQ(r.err, "") << command_line;
    }

    // Stays -1 when SetUp stopped before opening it; TearDown then does nothing.
    int saved_ns_ = -1;
    std::string other_before_;
};

} // namespace

TEST_F(NetshTest, SetAddrGivesAddressMaskAndDefaultRoute) {
    // Two old addresses and an old default route on lte0, all of which set addr must replace.
    sh("ip addr add 172.16.0.5/16 dev lte0");
    sh("ip addr add 172.16.0.6/16 dev lte0");
    sh("ip route add default via 172.16.0.1 dev lte0 metric 7");

    expect_ok("interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 1");
    std::string addrs = sh("ip -o -4 addr show dev lte0");
    EXPECT_NE(addrs.find("inet 192.168.7.9/24 brd 192.168.7.255 "), std::string::npos) << addrs;
    EXPECT_EQ(addrs.find("172.16."), std::string::npos) << "old addresses stay:\n" << addrs;
    EXPECT_EQ(sh("ip -4 route show default dev lte0"),
              "default via 192.168.7.246 proto static metric 1 \n");
    // The other link's default route of the same metric is still there.
    EXPECT_NE(sh("ip -4 route show default").find("default via 10.5.0.1 dev oth0 metric 1"),
              std::string::npos);

    // Again: the same state.
    std::string before = settled_state();
    // Running the same command again must leave every part of the state unchanged.
    expect_ok("interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 1");
    EXPECT_EQ(state(), before);

    // Another address and mask, a gateway outside the subnet, another metric.
    expect_ok("interface ip set addr \"lte0\" static 10.20.30.41 255.255.255.252 10.20.99.1 20");
    addrs = sh("ip -o -4 addr show dev lte0");
    EXPECT_NE(addrs.find("inet 10.20.30.41/30 brd 10.20.30.43 "), std::string::npos) << addrs;
    EXPECT_EQ(addrs.find("192.168.7.9"), std::string::npos) << addrs;
    EXPECT_EQ(sh("ip -4 route show default dev lte0"),
              "default via 10.20.99.1 proto static metric 20 onlink \n");
}

// gateway=all removes every default route on lte0 but keeps its addresses and any other route.
TEST_F(NetshTest, DelGatewayAllRemovesTheLinksDefaultRoutes) {
    expect_ok("interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 1");
    // A second default route with another metric, to show all of them go, not just the one set
    // addr made.
    sh("ip route add default via 192.168.7.250 dev lte0 metric 9");
    sh("ip route add 10.99.0.0/16 via 192.168.7.250 dev lte0");

    expect_ok("interface ip del addr \"lte0\" gateway=all");
    EXPECT_EQ(sh("ip -4 route show default dev lte0"), "");
    EXPECT_NE(sh("ip -o -4 addr show dev lte0").find("inet 192.168.7.9/24"), std::string::npos);
    EXPECT_NE(sh("ip -4 route show dev lte0").find("10.99.0.0/16 via 192.168.7.250"),
              std::string::npos)
        << "only default routes go";
    // Nothing left to remove is fine.
    expect_ok("interface ip del addr \"lte0\" gateway=all");
}

TEST_F(NetshTest, Ipv6DelRouteAndAddrInTheSdksAddressForm) {
    // Of the three addresses, two are removed below and 2001:db8::2 must stay.
    sh("ip -6 addr add 2001:db8::1/64 dev lte0 nodad");
    sh("ip -6 addr add fe80::a00/64 dev lte0 nodad");
    sh("ip -6 addr add 2001:db8::2/64 dev lte0 nodad");
    sh("ip -6 route add default via fe80::1 dev lte0 metric 1");

    // The route of metric 1 is removed without naming the next hop.
    expect_ok("interface ipv6 del route ::/0 \"lte0\"");
    EXPECT_EQ(sh("ip -6 route show default dev lte0"), "");
    // No default route left: refused, as Windows reports a missing element.
    run_result again = netsh("interface ipv6 del route ::/0 \"lte0\"");
    EXPECT_NE(again.exit_code, 0);
    EXPECT_NE(again.err.find("not found"), std::string::npos) << again.err;

    // The SDK writes all eight groups, with leading zeros such as 01; netsh must find the address
    // 2001:db8::1 from that form, and fe80:0:0:0:0:0:0:a00 as fe80::a00.
    expect_ok("interface ipv6 del addr \"lte0\" 2001:db8:0:0:0:0:0:01 store=persistent");
    expect_ok("interface ipv6 del addr \"lte0\" fe80:0:0:0:0:0:0:a00 store=persistent");
    std::string addrs = sh("ip -o -6 addr show dev lte0");
    EXPECT_EQ(addrs.find("2001:db8::1/"), std::string::npos) << addrs;
    EXPECT_EQ(addrs.find("fe80::a00/"), std::string::npos) << addrs;
    EXPECT_NE(addrs.find("2001:db8::2/64"), std::string::npos) << addrs;

    // An address already removed is refused with "not found", like the default route above.
    run_result gone =
        netsh("interface ipv6 del addr \"lte0\" 2001:db8:0:0:0:0:0:01 store=persistent");
    EXPECT_NE(gone.exit_code, 0);
    EXPECT_NE(gone.err.find("not found"), std::string::npos) << gone.err;
}

TEST_F(NetshTest, Ipv6DelRouteKeepsTheOtherLinksNextHop) {
    // A default route with next hops on both links (same metric): only lte0's hop goes.
    sh("ip -6 route add default via fe80::1 dev lte0 metric 5");
    // append adds a second next hop to the same default route, making one route with hops on both
    // links.
    sh("ip -6 route append default via fe80::2 dev oth0 metric 5");
    ASSERT_NE(sh("ip -6 route show default").find("nexthop via fe80::1 dev lte0"),
              std::string::npos);

    expect_ok("interface ipv6 del route ::/0 \"lte0\"");
    std::string routes = sh("ip -6 route show default");
    EXPECT_EQ(routes.find("lte0"), std::string::npos) << routes;
    EXPECT_NE(routes.find("default via fe80::2 dev oth0 metric 5"), std::string::npos) << routes;
    // Takes away the hop added on oth0 above so TearDown finds the second link as SetUp left it.
    sh("ip -6 route del default via fe80::2 dev oth0 metric 5"); // the second link as it was
}

TEST_F(NetshTest, PrivacyDisableTurnsOffTemporaryAddresses) {
    // Value 2 in both settings, so the command must write 0 to all and default alike.
    write_sysctl("ipv6/conf/all/use_tempaddr", "2");
    write_sysctl("ipv6/conf/default/use_tempaddr", "2");
    expect_ok("interface ipv6 set privacy disable");
    EXPECT_EQ(read_sysctl("ipv6/conf/all/use_tempaddr"), "0");
    EXPECT_EQ(read_sysctl("ipv6/conf/default/use_tempaddr"), "0");
}

TEST_F(NetshTest, RefusalsChangeNothing) {
    sh("ip addr add 172.16.0.5/16 dev lte0");
    sh("ip route add default via 172.16.0.1 dev lte0 metric 7");
    sh("ip -6 addr add 2001:db8::1/64 dev lte0 nodad");
    sh("ip -6 route add default via fe80::1 dev lte0 metric 1");
    // A nonzero use_tempaddr makes a wrongly accepted privacy command show up in state().
    write_sysctl("ipv6/conf/all/use_tempaddr", "2");
    // The kernel finds a link by an alternative name too; netsh must not.
    sh("ip link property add dev lte0 altname wan0");

    // Each row must fail with a message that starts with "netsh: " and contains says, and leave
    // the state as it was.
    struct row {
        const char *line;
        const char *says; // a piece of the error message
    };
    const row rows[] = {
        {"", "no command line"},
        {"interface", "unknown command line"},
        {"interface ip show config", "unknown command line"},
        {"interface ip set address \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 1",
         "unknown"},
        {"interface ip set addr \"lte0\" dhcp", "expected \"static\""},
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246",
         "missing <metric>"},
        {"interface ip set addr \"lte0\" static 192.168.7.9", "missing <mask>"},
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 1 2",
         "unexpected argument"},
        {"interface ip set addr \"lte0\" static 192.168.7 255.255.255.0 192.168.7.246 1",
         "invalid IPv4 address"},
        {"interface ip set addr \"lte0\" static 192.168.7.256 255.255.255.0 192.168.7.246 1",
         "invalid IPv4 address"},
        {"interface ip set addr \"lte0\" static 192.168.7.9x 255.255.255.0 192.168.7.246 1",
         "invalid IPv4 address"},
        {"interface ip set addr \"lte0\" static 0.0.0.0 255.255.255.0 192.168.7.246 1",
         "invalid IPv4 address"},
        {"interface ip set addr \"lte0\" static 224.0.0.1 255.255.255.0 192.168.7.246 1",
         "invalid IPv4 address"},
        {"interface ip set addr \"lte0\" static 192.168.7.0 255.255.255.0 192.168.7.246 1",
         "network or broadcast"},
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.0.255.0 192.168.7.246 1",
         "invalid netmask"},
        {"interface ip set addr \"lte0\" static 192.168.7.9 0.0.0.0 192.168.7.246 1",
         "invalid netmask"},
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 none 1",
         "invalid gateway"},
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 127.0.0.1 1",
         "invalid gateway"},
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.9 1",
         "cannot be reached"},
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.255 1",
         "cannot be reached"},
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 -1",
         "invalid metric"},
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 10000",
         "invalid metric"},
        {"interface ip set addr \"nope0\" static 192.168.7.9 255.255.255.0 192.168.7.246 1",
         "no link named \"nope0\""},
        {"interface ip set addr \"\" static 192.168.7.9 255.255.255.0 192.168.7.246 1",
         "invalid link name"},
        {"interface ip set addr \"a_very_long_link_name\" static 192.168.7.9 255.255.255.0 "
         "192.168.7.246 1",
         "invalid link name"},
        // Found wrong only by the kernel (the gateway is the other link's address): undone.
        {"interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 10.5.0.2 1",
         "nothing was changed"},
        {"interface ip del addr \"lte0\"", "missing gateway=all"},
        {"interface ip del addr \"lte0\" gateway=1.2.3.4", "expected \"gateway=all\""},
        {"interface ip del addr \"nope0\" gateway=all", "no link named"},
        {"interface ip del addr \"wan0\" gateway=all", "no link named exactly \"wan0\""},
        {"interface ipv6 del route ::/0 \"wan0\"", "no link named exactly \"wan0\""},
        {"interface ipv6 del route ::/64 \"lte0\"", "only the default route"},
        {"interface ipv6 del route 2001:db8::/0 \"lte0\"", "only the default route"},
        {"interface ipv6 del route ::/0", "missing <name>"},
        {"interface ipv6 del route ::/0 \"nope0\"", "no link named"},
        {"interface ipv6 del addr \"lte0\" 2001:db8::g store=persistent", "invalid IPv6 address"},
        {"interface ipv6 del addr \"lte0\" 2001:db8:0:0:0:0:0:0:1 store=persistent",
         "invalid IPv6 address"},
        {"interface ipv6 del addr \"lte0\" 2001:db8:0:0:0:0:0:00001 store=persistent",
         "invalid IPv6 address"},
        {"interface ipv6 del addr \"lte0\" 2001:db8::1/64 store=persistent",
         "invalid IPv6 address"},
        {"interface ipv6 del addr \"lte0\" 2001:db8:0:0:0:0:0:01", "missing store=persistent"},
        {"interface ipv6 del addr \"lte0\" 2001:db8:0:0:0:0:0:01 store=active",
         "expected \"store=persistent\""},
        {"interface ipv6 del addr \"nope0\" 2001:db8:0:0:0:0:0:01 store=persistent",
         "no link named"},
        {"interface ipv6 del addr \"oth0\" 2001:db8:0:0:0:0:0:01 store=persistent", "not found"},
        {"interface ipv6 set privacy enable", "unknown command line"},
        {"interface ipv6 set privacy disable now", "unexpected argument"},
    };
    // One snapshot for all rows: a row that changes something also makes every later row fail the
    // comparison.
    const std::string before = settled_state();
    for (const auto &r : rows) {
        run_result res = netsh(r.line);
        EXPECT_NE(res.exit_code, 0) << r.line;
        // rfind from position 0 is a prefix test.
        EXPECT_EQ(res.err.rfind("netsh: ", 0), 0u) << r.line << "\n" << res.err;
        EXPECT_NE(res.err.find(r.says), std::string::npos)
            << r.line << "\nexpected \"" << r.says << "\" in:\n"
            << res.err;
        EXPECT_EQ(state(), before) << "changed by: " << r.line;
    }
}

// With lte0 down, netsh must refuse before touching anything, so its old address stays.
TEST_F(NetshTest, DownLinkIsRefusedBeforeAnyChange) {
    sh("ip addr add 172.16.0.5/16 dev lte0");
    sh("ip link set lte0 down");
    const std::string before = settled_state();
    run_result r =
        netsh("interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 1");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("is down"), std::string::npos) << r.err;
    EXPECT_EQ(state(), before);
}

// The fake records each run twice: as a canonical line and as its argument list.
TEST(FakeNetsh, RecordsTheCommandLinesItIsRunWith) {
    const std::vector<std::string> lines = {
        "interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 1",
        "interface ip del addr \"Local Area Connection 2\" gateway=all",
        "interface ipv6 del addr \"lte0\" 2001:db8:0:0:0:0:0:01 store=persistent",
        "odd \"\" \"a\\\"b\" \"tail\\\\\" back\\slash",
    };
    mk::test::fake_netsh fake;
    for (const auto &line : lines) {
        run_result r = run_tool("netsh", line); // found on PATH
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    std::vector<std::string> expected;
    std::vector<std::vector<std::string>> expected_calls;
    for (const auto &line : lines) {
        // The expected values come from the same helpers, and the checks after them pin concrete
        // results.
        expected.push_back(mk::test::fake_netsh::canonical(line));
        expected_calls.push_back(split_command_line(line));
    }
    EXPECT_EQ(fake.lines(), expected);
    EXPECT_EQ(fake.calls(), expected_calls);
    // The canonical form drops the quotes around lte0.
    EXPECT_EQ(fake.lines()[0],
              "interface ip set addr lte0 static 192.168.7.9 255.255.255.0 192.168.7.246 1");
    EXPECT_EQ(fake.calls()[1][4], "Local Area Connection 2");
    EXPECT_EQ(fake.calls()[3],
              (std::vector<std::string>{"odd", "", "a\"b", "tail\\", "back\\slash"}));

    // After clear the recorded lines are empty, and the log checked below must hold only the
    // single run that follows.
    fake.clear();
    EXPECT_TRUE(fake.lines().empty());
    // The raw log line is what the canonical form says, so a person reading it sees the same.
    ASSERT_EQ(run_tool("netsh", lines[3]).exit_code, 0);
    // The log file holds the canonical line with one newline, matching what lines() returns.
    EXPECT_EQ(read_file(fake.log_path()), mk::test::fake_netsh::canonical(lines[3]) + "\n");
}
