// End-to-end set-up: a private network namespace for this test process, private driver,
// registry and lock folders, the real modem simulator program, and our programs (cli, netsh)
// first on PATH.
#pragma once

#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mk::e2e {

struct run_result {
    int status = -1; // exit code, or -1 when the command did not end normally
    std::string output;
};

// Runs a shell command line and collects its standard output and error.
inline run_result run(const std::string &command) {
    run_result r;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        r.output += buf;
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// `modemkit-cli ARGS` running in the background, its output in a file of its own.
struct background_cli {
    pid_t pid = -1;
    std::string out;

    background_cli(const std::string &root, std::vector<std::string> args) {
        static int runs = 0;
        out = root + "/cli" + std::to_string(++runs) + ".out";
        pid = fork();
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> argv{const_cast<char *>("modemkit-cli")};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    background_cli(const background_cli &) = delete;
    background_cli &operator=(const background_cli &) = delete;
    ~background_cli() {
        if (pid > 0)
            interrupt();
    }

    std::string output() const {
        std::ifstream f(out);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool wait_for_output(const std::string &text, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Waits for the exit: its status, or -1 when it did not exit normally within `limit`.
    int wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // SIGINT, then the exit status (-1 when it did not exit normally).
    int interrupt() {
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

inline std::string bin_dir() {
    const char *dir = std::getenv("MK_BIN_DIR");
    return dir != nullptr ? dir : "";
}

// Starts `VelmoraCM --headless` (with `--log` when asked) from the build's program folder,
// standard input from /dev/null and both outputs into the file OUT. Returns the child's PID.
inline pid_t start_headless_program(const std::string &out, bool with_log) {
    const std::string program = bin_dir() + "/VelmoraCM";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(program.c_str(), program.c_str(), "--headless", with_log ? "--log" : nullptr,
              nullptr);
        _exit(127);
    }
    close(fd);
    return pid;
}

inline std::string file_text(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits until the file at PATH holds TEXT, at most LIMIT.
inline bool wait_for_file_text(const std::string &path, const std::string &text,
                               std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (file_text(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class e2e_test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (bin_dir().empty())
            GTEST_SKIP() << "MK_BIN_DIR is not set (run through ctest)";
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "cannot make a private network namespace (unshare: "
                         << std::strerror(errno) << "); end-to-end tests need root";
        env_ = std::make_unique<mk::test::isolated_env>();
        const std::string path = bin_dir() + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        setenv("VELMORA_DNS_FLUSH", "0", 1); // the resolver cache is the host's
        // Programs under test never talk to the host's logind (a test brings its own bus).
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + env_->root + "/no-system-bus").c_str(),
               1);
        ASSERT_EQ(run("ip link set lo up").status, 0);
    }

    void TearDown() override { stop_simulator(); }

    // Starts the simulator program with these control commands; waits for its "ready". With a
    // log file, the simulator's log goes there.
    void start_simulator(const std::vector<std::string> &commands,
                         const std::string &log_file = {}) {
        sim_out_ = env_->root + "/modemsim.out";
        sim_pid_ = fork();
        if (sim_pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(sim_out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<std::string> args = {bin_dir() + "/modemsim", "--quiet"};
            if (!log_file.empty())
                args.insert(args.end(), {"--log", log_file});
            for (const std::string &c : commands) {
                args.push_back("-c");
                args.push_back(c);
            }
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(sim_pid_, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (simulator_output().find("ready") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the simulator did not start:\n"
                << simulator_output();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void stop_simulator() {
        if (sim_pid_ <= 0)
            return;
        kill(sim_pid_, SIGTERM);
        int status = 0;
        waitpid(sim_pid_, &status, 0);
        sim_pid_ = -1;
    }

    // One control command line to the running simulator (D/modemsim.ctl); its reply line.
    std::string sim_command(const std::string &line) const {
        const std::string path = env_->driver_dir + "/modemsim.ctl";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            if (fd >= 0)
                close(fd);
            return "error: no control socket";
        }
        const std::string text = line + "\n";
        std::string reply;
        if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n')
                reply += c;
        }
        close(fd);
        return reply;
    }

    std::string simulator_output() const {
        std::ifstream f(sim_out_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::string registry_file(const char *hive) const {
        std::ifstream f(env_->registry_dir + "/" + hive + ".reg");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::unique_ptr<mk::test::isolated_env> env_;
    pid_t sim_pid_ = -1;
    std::string sim_out_;
};

} // namespace mk::e2e
