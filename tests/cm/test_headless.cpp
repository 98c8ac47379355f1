// VelmoraCM --headless as a program: a second copy refused, the library never taken from the
// current folder, a crash report on SIGSEGV, and against the simulator its first states and a
// clean end on SIGINT.
#ifdef MK_HAVE_SIM

#include "../e2e/e2e_env.h"
#include "headless_app.h"
#include "headless_front.h"
#include "private_bus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/signalfd.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One run of a program with its standard output and error in a file.
class Program {
  public:
    // The child sends stdin from /dev/null and writes stdout and stderr to one file, truncated and
    // created with mode 0600. It changes folder when one is given, then runs argv[0] as a path.
    // Exit status 126 means the chdir failed and 127 means the exec failed, so the parent can tell
    // them apart from the program's own codes.
    Program(const std::vector<std::string> &argv, const std::string &out_path,
            const std::string &cwd = {})
        : out_(out_path) {
        // If fork fails, pid_ is negative, and the destructor's pid_ > 0 check skips the kill.
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            // execv does no PATH search, so callers pass full paths.
            execv(args[0], args.data());
            _exit(127);
        }
    }
    // The destructor kills and reaps a program that is still running. After wait() pid_ is -1, so
    // a process that has already been reaped is never signalled.
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The whole file is read on each call, so while the program runs it holds only what has been
    // written so far.
    std::string output() const {
        std::ifstream f(out_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // This polls every 20 ms until the text appears count times, and returns false once the
    // deadline has passed.
    bool wait_for(const std::string &text, std::chrono::seconds timeout = 20s,
                  int count = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (occurrences(text) < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The search resumes one byte past each match, so overlapping matches are counted too.
    int occurrences(const std::string &text) const {
        const std::string out = output();
        int n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
    // Waits for the end; the raw wait status.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    // The signal is sent and the process reaped in one step. The raw status goes to WIFEXITED,
    // WIFSIGNALED and related macros.
    int signal_and_wait(int sig) {
        kill(pid_, sig);
        return wait();
    }

  private:
    pid_t pid_ = -1;
    std::string out_;
};

// After the base setup, unless the test was skipped, this points VELMORA_LOG_DIR at a folder under
// the test root. The crash test looks for its report there.
class Headless : public mk::e2e::e2e_test {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        if (IsSkipped())
            return;
        log_dir_ = env_->root + "/log";
        setenv("VELMORA_LOG_DIR", log_dir_.c_str(), 1);
    }
    std::string program() const { return mk::e2e::bin_dir() + "/VelmoraCM"; }
    std::string log_dir_;
};

// The first copy runs until it enters modem search. The second copy must exit with
// EXIT_ALREADY_RUNNING and name the first copy's process id. SIGTERM then makes the first copy
// exit 0 after logging the signal. Its output must end with exactly "stopped\n", and its registry
// must show Closing set to 0.
TEST_F(Headless, ASecondCopyIsRefusedAndTheFirstEndsCleanly) {
    Program first({program(), "--headless"}, env_->root + "/first.out");
    ASSERT_TRUE(first.wait_for("state LOADING -> MODEM_SEARCH")) << first.output();
    // The notification is printed after the state change, by the front's own thread.
    EXPECT_TRUE(first.wait_for("notify state MODEM_SEARCH (device 0)")) << first.output();

    Program second({program(), "--headless"}, env_->root + "/second.out");
    const int status = second.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), cm::EXIT_ALREADY_RUNNING);
    EXPECT_NE(second.output().find("VelmoraCM is already running (process " +
                                   std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.output();

    const int end = first.signal_and_wait(SIGTERM);
    ASSERT_TRUE(WIFEXITED(end)) << first.output();
    EXPECT_EQ(WEXITSTATUS(end), 0);
    const std::string out = first.output();
    EXPECT_NE(out.find("signal 15: shutting down"), std::string::npos);
    // "stopped\n" is eight characters, so the output must end with it and with nothing after it.
    EXPECT_EQ(out.substr(out.size() - 8), "stopped\n");
    EXPECT_NE(registry_file("SOFTWARE").find("\"Closing\"=dword:00000000"), std::string::npos);
}

// The program is copied alone into its own folder and started from another folder. That other
// folder holds a foreign library, and LD_LIBRARY_PATH is ".". The program must refuse to start
// with EXIT_NO_SDK, naming the library path beside itself. The marker path reaches the foreign
// library through CM_TEST_MARKER, and the marker must never appear. With the real library copied
// beside the program, it starts normally.
TEST_F(Headless, NeverLoadsTheLibraryFromTheCurrentFolder) {
    const std::string prog_dir = env_->root + "/prog", cwd = env_->root + "/cwd";
    fs::create_directories(prog_dir);
    fs::create_directories(cwd);
    fs::copy_file(program(), prog_dir + "/VelmoraCM");
    fs::copy_file(CM_FOREIGN_LIBRARY, cwd + "/libmodemkit.so");
    const std::string marker = env_->root + "/foreign-library-loaded";
    setenv("CM_TEST_MARKER", marker.c_str(), 1);
    setenv("LD_LIBRARY_PATH", ".", 1);

    {
        Program alone({prog_dir + "/VelmoraCM", "--headless"}, env_->root + "/alone.out", cwd);
        const int status = alone.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), cm::EXIT_NO_SDK);
        EXPECT_NE(alone.output().find("VelmoraCM: cannot load the modem library " + prog_dir +
                                      "/libmodemkit.so"),
                  std::string::npos)
            << alone.output();
        EXPECT_FALSE(fs::exists(marker));
    }
    fs::copy_file(mk::e2e::bin_dir() + "/libmodemkit.so", prog_dir + "/libmodemkit.so");
    Program beside({prog_dir + "/VelmoraCM", "--headless"}, env_->root + "/beside.out", cwd);
    ASSERT_TRUE(beside.wait_for("state LOADING -> MODEM_SEARCH")) << beside.output();
    EXPECT_EQ(WEXITSTATUS(beside.signal_and_wait(SIGTERM)), 0);
    EXPECT_FALSE(fs::exists(marker)) << "the library beside the program was the one loaded";
    // LD_LIBRARY_PATH is removed so that later programs in this process do not search the current
    // folder.
    unsetenv("LD_LIBRARY_PATH");
}

// The SIGSEGV is sent from outside once the program is running. The process must still end by that
// signal, not with an exit status. It must leave exactly one .dmp file in the log folder with the
// signal, the version, the pid, the time and a backtrace.
TEST_F(Headless, SigsegvLeavesACrashReportAndStillEndsTheProcessBySignal) {
    Program p({program(), "--headless"}, env_->root + "/crash.out");
    ASSERT_TRUE(p.wait_for("state LOADING -> MODEM_SEARCH")) << p.output();
    const int status = p.signal_and_wait(SIGSEGV);
    ASSERT_TRUE(WIFSIGNALED(status)) << "a crash is not reported as success";
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    std::vector<fs::path> reports;
    for (const auto &e : fs::directory_iterator(log_dir_))
        if (e.path().extension() == ".dmp")
            reports.push_back(e.path());
    ASSERT_EQ(reports.size(), 1u);
    // The name is four digits, then five two-digit groups, all joined by dots, followed by .dmp.
    EXPECT_TRUE(std::regex_match(reports[0].filename().string(),
                                 std::regex(R"(\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.dmp)")))
        << reports[0];
    std::ifstream f(reports[0]);
    std::stringstream s;
    s << f.rdbuf();
    const std::string report = s.str();
    EXPECT_NE(report.find("signal: 11 (SIGSEGV)"), std::string::npos) << report;
    EXPECT_NE(report.find("version: 3.6.14.0"), std::string::npos);
    EXPECT_NE(report.find("\npid: "), std::string::npos);
    EXPECT_NE(report.find("\ntime: "), std::string::npos);
    const size_t trace = report.find("backtrace:\n");
    ASSERT_NE(trace, std::string::npos);
    // At least one frame is taken to be present when more than 20 bytes follow the backtrace
    // header.
    EXPECT_GT(report.size(), trace + 20) << "at least one frame";
}

// The simulator plugs in one modem, and --log adds the engine's log lines to the output. The
// program must enter modem search and see the insertion for device 1. On SIGINT it must exit 0,
// and every listed line must appear somewhere in its output.
TEST_F(Headless, WithAModemShowsTheFirstStatesAndEndsCleanlyOnSigint) {
    start_simulator({"plug 021122_334455"});
    Program p({program(), "--headless", "--log"}, env_->root + "/run.out");
    ASSERT_TRUE(p.wait_for("STATE_MODEM_SEARCH Enter")) << p.output();
    ASSERT_TRUE(p.wait_for("STATE_MODEM_SEARCH, EVT_MODEM_INSERT, Device Index=1")) << p.output();
    const int status = p.signal_and_wait(SIGINT);
    ASSERT_TRUE(WIFEXITED(status)) << p.output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = p.output();
    for (const char *line : {"Api open & init success", "state LOADING -> MODEM_SEARCH",
                             "notify state MODEM_SEARCH (device 0)", "signal 2: shutting down",
                             "CLteCmMgr::Terminate()", "stopped"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// The program's own status client connects first. velmoractl then reads the status as JSON, and
// python3 prints the state number and name. After SIGTERM the output must show two connections and
// one disconnection, since velmoractl's connection came and went.
TEST_F(Headless, ServesItsStatusOnTheControlSocketAndKeepsTheProgramsCopy) {
    start_simulator({"plug 021122_334455"});
    Program p({program(), "--headless"}, env_->root + "/run.out");
    ASSERT_TRUE(p.wait_for("state LOADING -> MODEM_SEARCH")) << p.output();
    // The program's own status client is the first to connect.
    ASSERT_TRUE(p.wait_for("LteCmInterfaceThread , Client connected!")) << p.output();
    const auto status = mk::e2e::run(
        mk::e2e::bin_dir() + "/velmoractl status --json | python3 -c 'import json,sys; "
                             "d=json.load(sys.stdin); print(d[\"state\"], d[\"state_name\"])'");
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_EQ(status.output, "1 MODEM_SEARCH\n");
    const int end = p.signal_and_wait(SIGTERM);
    ASSERT_TRUE(WIFEXITED(end)) << p.output();
    EXPECT_EQ(WEXITSTATUS(end), 0);
    // velmoractl's connection came and went while the status client stayed.
    const std::string out = p.output();
    // The count is of "Client connected!" anywhere in the output, whichever thread printed it.
    size_t connected = 0;
    for (size_t at = out.find("Client connected!"); at != std::string::npos;
         at = out.find("Client connected!", at + 1))
        ++connected;
    EXPECT_EQ(connected, 2u) << out;
    EXPECT_NE(out.find("LteCmInterfaceThread , Client Disconnected!"), std::string::npos) << out;
}

// A private bus with a fake logind is made the system bus through DBUS_SYSTEM_BUS_ADDRESS. Once
// connected, the program must hold exactly one inhibitor lock. A sleep signal removes the DM log
// request and a wake-up asks for it again, with no state change in between. A shutdown signal
// moves the engine to disconnecting.
TEST_F(Headless, HearsTheSystemsSleepAndShutdownFromLogind) {
    cmtest::PrivateBus bus(env_->root);
    ASSERT_TRUE(bus.ok());
    cmtest::FakeLogind logind(bus);
    ASSERT_TRUE(logind.ok());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    start_simulator({"plug 021122_334455"});
    Program p({program(), "--headless", "--log"}, env_->root + "/run.out");
    ASSERT_TRUE(p.wait_for(" -> CONNECTED\n", 60s)) << p.output();
    ASSERT_TRUE(p.wait_for("DmLogReadReq <-E, Device Index=1")) << p.output();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The lock is taken some time after the connection, so this polls for up to 10 s.
    while (logind.locks_held() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(logind.locks_held(), 1) << p.output();

    // Before the sleep the signal reports stop, and the connection stays.
    logind.emit_sleep(true);
    ASSERT_TRUE(p.wait_for("DmLogReadReqRemove <-E, Device Index=1")) << p.output();
    // The output length at this point marks where to start searching for state changes after the
    // wake-up.
    const size_t asleep = p.output().size();
    // After it they are asked for again.
    logind.emit_sleep(false);
    ASSERT_TRUE(p.wait_for("power: the system woke up")) << p.output();
    ASSERT_TRUE(p.wait_for("DmLogReadReq <-E, Device Index=1", 5s, 2)) << p.output();
    EXPECT_EQ(p.output().find(" -> ", asleep), std::string::npos) << "no state changed";

    // Before a shutdown the engine disconnects.
    logind.emit_shutdown(true);
    ASSERT_TRUE(p.wait_for("power: the system is shutting down")) << p.output();
    ASSERT_TRUE(p.wait_for(" -> DISCONNECTING\n")) << p.output();
    const int end = p.signal_and_wait(SIGTERM);
    ASSERT_TRUE(WIFEXITED(end)) << p.output();
    EXPECT_EQ(WEXITSTATUS(end), 0);
}

// Running with no argument or with an unknown option gives EXIT_USAGE. Without arguments a hint is
// also printed. --version prints exactly one line and exits 0.
TEST_F(Headless, UsageAndVersion) {
    const auto none = mk::e2e::run(program());
    EXPECT_EQ(none.status, cm::EXIT_USAGE);
    EXPECT_NE(none.output.find("run VelmoraCM --headless"), std::string::npos);
    EXPECT_EQ(mk::e2e::run(program() + " --bogus").status, cm::EXIT_USAGE);
    const auto version = mk::e2e::run(program() + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "VelmoraCM 3.6.14.0\n");
}

TEST(HeadlessStart, ACopyStartedWhileTheFirstClosesShowsTheWaitMessage) {
    testing::internal::CaptureStderr();
    // A true first argument selects the message for a copy that is still closing. It is printed on
    // stderr, and the return value is still EXIT_ALREADY_RUNNING.
    EXPECT_EQ(cm::ReportRunningCopy(true, 0, 0), cm::EXIT_ALREADY_RUNNING);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Velmora LTE 접속 프로그램이 종료 중입니다.\n잠시 후 다시 실행해주세요.\n");
}

// Each event becomes one printed line. Loop reads signalfd_siginfo records from the descriptor it
// is given and returns the signal number. Here that descriptor is a pipe's read end, so writing a
// SIGTERM record ends the loop.
TEST(HeadlessFront, PrintsOneLinePerEventAndRunsPostedMessagesAndTimers) {
    std::FILE *out = std::tmpfile();
    cm::HeadlessFront front(out);
    int fired = 0;
    // The timer kills itself on its second firing. The expected lines are therefore one "set", two
    // "fired" and one "killed".
    front.on_timer = [&](int id) {
        if (++fired == 2)
            front.kill_timer(id);
    };
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::thread loop([&] { EXPECT_EQ(front.Loop(pipe_fds[0]), SIGTERM); });
    front.state_changed(0, 1);
    // State value 12 is printed as CONNECT_READY.
    const int32_t state = 12;
    front.notified(0, 1, &state, 4);
    const uint8_t pin[3] = {1, 3, 10};
    front.notified(2, 1, pin, 3);
    // Sent messages are printed at once in call order. Posted messages and timers are printed by
    // the loop thread, so only their counts are checked, not their positions.
    front.send(21032, 0, 0);
    front.post(21037, 0, 0);
    front.set_timer(98, 10);
    // The loop must handle both timer firings before the stop record is written.
    while (fired < 2)
        std::this_thread::sleep_for(5ms);
    signalfd_siginfo info{};
    info.ssi_signo = SIGTERM;
    ASSERT_EQ(write(pipe_fds[1], &info, sizeof info), static_cast<ssize_t>(sizeof info));
    loop.join();
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    std::rewind(out);
    std::vector<std::string> lines;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out) != nullptr)
        lines.emplace_back(buf, std::strlen(buf) - 1);
    std::fclose(out);
    const std::vector<std::string> expected = {
        "state LOADING -> MODEM_SEARCH",
        "notify state CONNECT_READY (device 1)",
        "notify PIN status: state 1, PIN retries 3, PUK retries 10",
        "message UWM_MODEM_REMOVED (21032) wParam=0 lParam=0",
    };
    // The four lines printed at once come first. The lines from the loop thread follow them.
    ASSERT_GE(lines.size(), expected.size() + 4);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
    auto has = [&](const std::string &l) { return std::count(lines.begin(), lines.end(), l); };
    EXPECT_EQ(has("message UWM_TRAY_DISCONNECTED (21037) wParam=0 lParam=0 (posted)"), 1);
    EXPECT_EQ(has("timer 98 set (10 ms)"), 1);
    EXPECT_EQ(has("timer 98 fired"), 2);
    EXPECT_EQ(has("timer 98 killed"), 1);
}

} // namespace

#endif // MK_HAVE_SIM
