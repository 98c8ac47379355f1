// velmoractl as a program against an engine's control socket in this process (the engine
// with a recording SDK binding): what each command prints and sends, its exit codes, its
// messages when no engine listens or a request is refused, --json read back by a JSON
// parser, --watch, and a download's progress and result.
#include "../e2e/e2e_env.h"
#include "cm_test_support.h"
#include "control_server.h"
#include "control_test_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <thread>

using namespace cm;
using namespace std::chrono_literals;
using cmtest::EngineHarness;

namespace {

// Puts a control server on the harness engine and a temporary directory next to it; the destructor
// closes the server before removing the directory.
struct CtlHarness : EngineHarness {
    std::unique_ptr<ControlServer> server;
    std::string root = mk::test::make_temp_dir("velmoractl");

    CtlHarness() {
        ControlServerOptions o;
        // Port 0 lets the operating system choose a free port, which ctl reads back through Port()
        // for every command line.
        o.port = 0;
        o.print = [](const std::string &) {};
        server = std::make_unique<ControlServer>(*engine, o);
        EXPECT_TRUE(server->Open());
    }
    ~CtlHarness() {
        server->Close();
        std::filesystem::remove_all(root);
    }
    // NO_COLOR=1 is set through env on each command, so the output can be compared as exact text.
    std::string ctl(const std::string &args) const {
        return "env NO_COLOR=1 " + mk::e2e::bin_dir() + "/velmoractl --port " +
               std::to_string(server->Port()) + " " + args;
    }
    mk::e2e::run_result run(const std::string &args) const { return mk::e2e::run(ctl(args)); }
};

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class Velmoractl : public ::testing::Test {
  protected:
    // Skips rather than fails when no binary directory is known, as when the test runs outside
    // ctest.
    void SetUp() override {
        if (mk::e2e::bin_dir().empty())
            GTEST_SKIP() << "MK_BIN_DIR is not set (run through ctest)";
    }
};

TEST_F(Velmoractl, StatusOneFieldALineAndJsonThatParses) {
    CtlHarness h;
    h.set_state(STATE_CONNECTED, 1);
    std::strcpy(h.engine->m_Imsi, "001010123456789");
    h.engine->m_SignalA = 12;
    h.engine->m_SignalB = -97;
    h.engine->m_SignalC = 8;
    h.engine->m_UiccStatus = 4;

    const auto text = h.run("status");
    EXPECT_EQ(text.status, 0) << text.output;
    // Each field takes its own line with a label padded to the same width, and the state shows as
    // number and name.
    for (const char *line :
         {"state             16 CONNECTED\n", "IMSI              001010123456789\n",
          "RSRP              -97\n", "RS-SNR            8\n",
          "USIM status       UICC Present, No PIN Require\n"})
        EXPECT_TRUE(has(text.output, line)) << line << "\n" << text.output;

    const auto json =
        h.run("status --json | python3 -c 'import json,sys; d=json.load(sys.stdin); "
              "print(d[\"state\"], d[\"state_name\"], d[\"imsi\"], d[\"rsrp\"] + 1, d[\"rs_snr\"], "
              "d[\"reject_cause\"], repr(d[\"ipv4\"]), d[\"uicc_status\"])'");
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_EQ(json.output,
              "16 CONNECTED 001010123456789 -96 8 0 '0.0.0.0' UICC Present, No PIN Require\n");
}

TEST_F(Velmoractl, UsageErrorsHelpAndVersion) {
    const std::string ctl = mk::e2e::bin_dir() + "/velmoractl";
    struct row {
        std::string args;
        int status;
        std::string says;
    };
    const std::vector<row> rows = {
        {"", 2, "velmoractl: no command given\nTry 'velmoractl --help' for more information.\n"},
        {"frob", 2, "velmoractl: unknown command frob\n"},
        {"airplane", 2,
         "velmoractl: airplane needs on or off\n"
         "Try 'velmoractl airplane --help' for more information.\n"},
        {"airplane maybe", 2, "airplane needs on or off, not maybe"},
        {"download", 2, "download needs a FILE"},
        {"wake now", 2, "too many arguments for wake"},
        {"reset --watch", 2, "--watch goes with status only"},
        {"--port 70000 status", 2, "--port needs a number from 1 to 65535"},
        {"status --frob", 2,
         "unknown option --frob\n"
         "Try 'velmoractl status --help' for more information.\n"},
        {"--help", 0, "Usage: velmoractl [OPTIONS] COMMAND [ARGS]"},
        {"download --help", 0, "Usage: velmoractl [-p PORT] download FILE"},
        {"--version", 0, "velmoractl "},
    };
    // Usage errors exit with 2 and help or version with 0; says only needs to appear somewhere in
    // the output.
    for (const row &r : rows) {
        const auto got = mk::e2e::run(ctl + " " + r.args);
        EXPECT_EQ(got.status, r.status) << r.args << "\n" << got.output;
        EXPECT_TRUE(has(got.output, r.says)) << r.args << "\n" << got.output;
    }
    // A non-numeric port in VELMORA_CONTROL_PORT is a usage error too.
    const auto bad_env = mk::e2e::run("VELMORA_CONTROL_PORT=x " + ctl + " status");
    EXPECT_EQ(bad_env.status, 2);
}

TEST_F(Velmoractl, SaysWhyWhenNoEngineListensOrItIsFull) {
    CtlHarness h;
    const uint16_t port = h.server->Port();
    {
        std::vector<std::unique_ptr<cmtest::RawClient>> others;
        // Opens kMaxClients raw connections and waits until the server counts all of them, so
        // velmoractl's connection is the one over the limit and is closed unanswered.
        for (int i = 0; i < ControlServer::kMaxClients; ++i)
            others.push_back(std::make_unique<cmtest::RawClient>(port));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (h.server->Clients() < ControlServer::kMaxClients &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        const auto full = h.run("status");
        EXPECT_EQ(full.status, 1);
        EXPECT_TRUE(has(full.output, "velmoractl: the engine closed the connection before "
                                     "answering (it serves at most 8 clients at a time"))
            << full.output;
    }
    // With the server closed nothing listens on the same port, and the short -p form is used to
    // reach it.
    h.server->Close();
    const auto none =
        mk::e2e::run(mk::e2e::bin_dir() + "/velmoractl -p " + std::to_string(port) + " status");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(
        has(none.output, "velmoractl: no engine is listening on 127.0.0.1:" + std::to_string(port)))
        << none.output;
}

TEST_F(Velmoractl, CommandsReachTheEngineOrSayWhyNot) {
    struct row {
        std::string args;
        int state, device;
        int status;
        std::string says;
        std::vector<int> events;
        std::vector<std::string> sdk_calls;
    };
    const std::vector<row> rows = {
        {"airplane on",
         STATE_CONNECTED,
         1,
         0,
         "airplane mode on requested (engine state: 16 CONNECTED)",
         {EVT_AIRPLAIN_ON_REQ},
         {}},
        {"--json airplane off",
         STATE_AIRPLANE,
         1,
         0,
         R"({"requested":"airplane mode off","state":21,"state_name":"AIRPLANE"})",
         {},
         {}},
        {"wake", STATE_SLEEP, 1, 0, "wake-up requested", {EVT_SLEEP_WAKEUP_REQ}, {}},
        {"wake",
         STATE_CONNECTED,
         1,
         1,
         "velmoractl: the modem is not asleep (engine state: 16 CONNECTED): nothing to wake",
         {},
         {}},
        {"reset", STATE_CONNECT_READY, 2, 0, "modem reset requested", {}, {"DeviceReset(2)"}},
        {"reset",
         STATE_MODEM_NOTFOUND,
         0,
         1,
         "velmoractl: the engine has no modem (engine state: 2 MODEM_NOTFOUND)",
         {},
         {}},
        {"power-off",
         STATE_CONNECTED,
         1,
         0,
         "power-off detach requested",
         {EVT_POWEROFF_DETACH_REQ},
         {}},
        {"power-off",
         STATE_CONNECT_READY,
         1,
         0,
         "not connected now: the engine detaches as soon as a connection comes up",
         {EVT_POWEROFF_DETACH_REQ},
         {}},
    };
    for (const row &r : rows) {
        // A fresh harness per row keeps the queued events and SDK calls of earlier rows out of the
        // comparison.
        CtlHarness h;
        h.set_state(r.state, r.device);
        const auto got = h.run(r.args);
        EXPECT_EQ(got.status, r.status) << r.args << "\n" << got.output;
        EXPECT_TRUE(has(got.output, r.says)) << r.args << "\n" << got.output;
        // Some commands queue an event, reset calls the SDK directly with the device index (2 in
        // its row), and refused commands queue nothing and exit with 1.
        EXPECT_EQ(h.queued(), r.events) << r.args;
        EXPECT_EQ(h.sdk.calls(), r.sdk_calls) << r.args;
    }
}

// `velmoractl ARGS` in the background, its output in a file.
struct Background {
    pid_t pid;
    std::string out;
    Background(const std::string &command, const std::string &out_path) : out(out_path) {
        // Everything the child needs is made before the fork: the server's thread may hold
        // the allocator's lock at that moment.
        const std::string line = "exec " + command;
        // O_CLOEXEC keeps this descriptor out of programs exec'ed later; the copies that dup2
        // makes on 1 and 2 do not carry it, so the child's shell keeps its output.
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid = fork();
        if (pid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            // The shell runs "exec command", so velmoractl replaces the shell and pid is
            // velmoractl's own, which is what kill later signals.
            execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
            // _exit leaves the forked copy of the test process without running exit handlers or
            // flushing its stdio buffers.
            _exit(127);
        }
        close(fd);
    }
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal gives -1, so a 0 here means velmoractl caught SIGINT and
        // exited normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const {
        std::ifstream f(out);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(Velmoractl, WatchPrintsTheRecordAgainWhenItChangesAndEndsOnInterrupt) {
    CtlHarness h;
    h.set_state(STATE_CONNECTED, 1);
    const std::string out = h.root + "/watch.out";
    Background watch(h.ctl("status --watch --json"), out);
    const pid_t pid = watch.pid;
    auto lines = [&] {
        std::ifstream f(out);
        std::vector<std::string> v;
        for (std::string l; std::getline(f, l);)
            v.push_back(l);
        return v;
    };
    auto wait_lines = [&](size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (lines().size() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return lines().size() >= n;
    };
    // The first record prints as soon as the watch starts.
    ASSERT_TRUE(wait_lines(1));
    std::this_thread::sleep_for(600ms); // several polls of an unchanged record: nothing printed
    EXPECT_EQ(lines().size(), 1u);
    // Changing the engine's state directly is enough for the next poll to print a second line.
    h.engine->m_state = STATE_DISCONNECTED;
    ASSERT_TRUE(wait_lines(2));
    EXPECT_TRUE(has(lines()[1], R"("state":18,"state_name":"DISCONNECTED")")) << lines()[1];
    // After SIGINT the watch ends with status 0 and prints nothing more.
    kill(pid, SIGINT);
    EXPECT_EQ(watch.wait(), 0);
    EXPECT_EQ(lines().size(), 2u);
}

// ---- download ---------------------------------------------------------------------------

std::string image(const std::string &dir, off_t size, char first = 0x17) {
    // Writes a 16-byte head (the chosen first byte, four fixed bytes, eleven zeros) and extends
    // the file with ftruncate, so 5 << 20 gives a 5 MiB file without writing 5 MiB.
    const std::string path = dir + "/image.bin";
    const std::string head =
        std::string(1, first) + std::string("\x05\x77\x19\xD3", 4) + std::string(11, '\0');
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(write(fd, head.data(), head.size()), 16);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
    return path;
}

TEST_F(Velmoractl, DownloadRefusalsAreSaidInWords) {
    CtlHarness h;
    struct row {
        int device;
        off_t size;
        char first;
        std::string says;
    };
    // 5 << 20 is 5 MiB and 3 << 20 is 3 MiB; each row breaks one condition: no modem, too small
    // for the 4 MiB minimum, or a first byte of 0x18 instead of 0x17.
    const std::vector<row> rows = {
        {0, 5 << 20, 0x17, "the engine has no modem to load"},
        {1, 3 << 20, 0x17, "is no firmware image: its size must be more than 4 MiB"},
        {1, 5 << 20, 0x18, "is no firmware image: it does not begin with the image signature"},
    };
    for (const row &r : rows) {
        h.set_state(STATE_CONNECTED, r.device);
        // The same harness and path serve every row, and image() truncates and rewrites the file
        // each time.
        const std::string path = image(h.root, r.size, r.first);
        const auto got = h.run("download " + path);
        EXPECT_EQ(got.status, 1) << got.output;
        EXPECT_TRUE(has(got.output, r.says)) << got.output;
    }
    h.set_state(STATE_CONNECTED, 1);
    const auto missing = h.run("download " + h.root + "/none.bin");
    // The missing path is reported as one the engine cannot open, naming the full path.
    EXPECT_TRUE(has(missing.output, "the engine cannot open " + h.root + "/none.bin as a file"))
        << missing.output;
}

TEST_F(Velmoractl, DownloadShowsProgressAndTheResult) {
    struct row {
        std::string flags;
        std::vector<std::pair<int, int>> reports; // image type, value
        int status;
        std::string output;
    };
    // Type 255 ends the download. JSON mode prints every report, repeats included; the plain form
    // drops repeats and, as the second row shows, 45 after 40. A value of -1 fails the image, and
    // the later 255 then ends with exit 1.
    const std::vector<row> rows = {
        {"--json",
         {{1, 0}, {1, 0}, {1, 40}, {1, 80}, {1, 100}, {1, 100}, {255, 100}},
         0,
         "{\"image\":1,\"progress\":0}\n{\"image\":1,\"progress\":0}\n"
         "{\"image\":1,\"progress\":40}\n{\"image\":1,\"progress\":80}\n"
         "{\"image\":1,\"progress\":100}\n{\"image\":1,\"progress\":100}\n"
         "{\"result\":\"complete\"}\n"},
        {"",
         {{1, 0}, {1, 0}, {1, 40}, {1, 45}, {1, 100}, {1, 100}, {255, 100}},
         0,
         "image 1: 0%\nimage 1: 40%\nimage 1: 100%\ndownload complete\n"},
        {"",
         {{1, 0}, {1, 0}, {1, 0}, {1, -1}, {255, 100}},
         1,
         "image 1: 0%\nvelmoractl: image 1 failed\n"
         "velmoractl: download failed: the modem did not take image 1\n"},
    };
    for (const row &r : rows) {
        CtlHarness h;
        h.set_state(STATE_CONNECTED, 1);
        const std::string path = image(h.root, 5 << 20);
        Background ctl(h.ctl(r.flags + " download " + path), h.root + "/download.out");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits until the engine has passed velmoractl's request to the SDK, so the progress
        // reports are not fed in before the download has begun.
        while (h.sdk.calls().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(h.sdk.calls(), std::vector<std::string>{"DownloadRequest(1)"}) << ctl.output();
        // Reports go straight into the engine's progress handler for device 1, as the SDK would
        // send them.
        for (const auto &[type, value] : r.reports)
            h.engine->OnDownloadProgress(1, type, value);
        EXPECT_EQ(ctl.wait(), r.status) << ctl.output();
        EXPECT_EQ(ctl.output(), r.output);
    }
}

} // namespace
