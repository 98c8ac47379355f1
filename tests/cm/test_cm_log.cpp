// The CM logger: line format, continuation lines, trimming at the buffer's limit, the file
// that always equals the buffer, the UDP mirror to 127.0.0.1:6610 and the set-up record.
#include "cm_log.h"
#include "test_env.h"
#ifdef MK_HAVE_SIM
#include "sim_fixture.h"
#endif

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace cm;
namespace fs = std::filesystem;

namespace {

// A fixed local time, so the file names built from it are known in advance. tm_mon counts from
// zero, which is why 1 gives the 02 in the names the tests spell out.
std::tm feb3_090507() {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    return t;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Defaults are the CM log on in mode 0 and the SDK log on in mode 1. config is built from the
// settings before Setup, so tests can read back what MakeLogConfig filled in. The logger is
// released before its folder is removed.
struct LogRig {
    std::string dir = mk::test::make_temp_dir("cmlog");
    CmLogger log;
    LAPI_LOG_CONFIG_EX config{};
    explicit LogRig(int on = 1, int mode = 0, int sdk_on = 1, int sdk_mode = 1) {
        LogSettings s;
        s.cm_on = on;
        s.cm_mode = mode;
        s.sdk_on = sdk_on;
        s.sdk_mode = sdk_mode;
        config = MakeLogConfig(s);
        log.Setup(config, s, dir, feb3_090507(), nullptr);
    }
    ~LogRig() {
        log.Release();
        fs::remove_all(dir);
    }
    // Splits Text at line feeds. getline drops each feed and gives no empty last piece, so a
    // buffer ending in a feed yields no empty final line.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(log.Text());
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
};

TEST(CmLog, LineFormatTagsAndContinuationLines) {
    LogRig r;
    const char *tags[] = {"[STATUS] ", "[INFO  ] ", "[TRACE ] ",
                          "[ERROR ] ", "[DEBUG ] ", "[CM    ] "};
    for (int level = 0; level < 6; ++level)
        r.log.Log(level, "[%03d] Request Attach", 1);
    r.log.Log(LOG_CM, "STATE_MODEM_SEARCH Enter\n"); // ends with its own line feed
    r.log.LogCont("MAC[%s]\n", "02:11:22:33:44:55");
    r.log.Log(LOG_CM, "%s", "");
    const auto lines = r.lines();
    // The nine lines are six tagged lines, one for the text that brings its own feed, one
    // continuation line and one for the empty text.
    ASSERT_EQ(lines.size(), 9u);
    const std::regex time(R"(^\d\d:\d\d:\d\d $)");
    for (int level = 0; level < 6; ++level) {
        const std::string &l = lines[static_cast<size_t>(level)];
        EXPECT_TRUE(std::regex_match(l.substr(0, 9), time)) << l;
        EXPECT_EQ(l.substr(9), std::string(tags[level]) + "[001] Request Attach");
    }
    EXPECT_EQ(lines[6].substr(9), "[CM    ] STATE_MODEM_SEARCH Enter") << "no second line feed";
    // A continuation line has no time or tag, only 18 spaces: the width of the 9-character time
    // plus the 9-character tag.
    EXPECT_EQ(lines[7], std::string(18, ' ') + "MAC[02:11:22:33:44:55]");
    EXPECT_EQ(lines[8].substr(9), "[CM    ] ") << "an empty text still makes a line";
    EXPECT_EQ(r.log.Text().back(), '\n');
}

// Both the tagged line and the continuation line must come out at exactly kLineMax characters,
// prefix included, since 20000 characters overflow either one.
TEST(CmLog, ALongTextIsCutToTheLineBuffer) {
    LogRig r;
    const std::string text(20000, 'x');
    r.log.Log(LOG_INFO, "%s", text.c_str());
    r.log.LogCont("%s", text.c_str());
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), CmLogger::kLineMax);
    EXPECT_EQ(lines[1].size(), CmLogger::kLineMax);
}

TEST(CmLog, NothingIsKeptBeforeSetupOrAfterRelease) {
    CmLogger log;
    log.Log(LOG_CM, "early");
    EXPECT_FALSE(log.HasBuffer());
    EXPECT_EQ(log.Text(), "");
    LAPI_LOG_CONFIG_EX c{};
    LogSettings s;
    s.cm_mode = 0;
    // Setup is expected to return 1 when no SDK callback is given, and the callback's result
    // otherwise. The missing folder does not stop lines from being kept in the buffer.
    EXPECT_EQ(log.Setup(c, s, "/nonexistent", feb3_090507(), nullptr), 1) << "no SDK to tell";
    EXPECT_EQ(
        log.Setup(c, s, "/nonexistent", feb3_090507(), [](LAPI_LOG_CONFIG_EX *) { return 0; }), 0);
    log.Log(LOG_CM, "kept");
    EXPECT_NE(log.Text().find("kept"), std::string::npos);
    log.Release();
    log.Log(LOG_CM, "late");
    EXPECT_EQ(log.Text(), "");
}

// Numbered lines of about 100 characters until the buffer has trimmed several times.
void fill_past_the_limit(CmLogger &log, int count) {
    for (int i = 0; i < count; ++i)
        log.Log(LOG_INFO, "line %06d %s", i, std::string(80, 'a' + i % 26).c_str());
}

// Each line is 9 + 9 + 5 + 6 + 1 + 80 = 110 characters plus its feed, so 25000 lines come to about
// 2.8 MB and force many trims. Sampling Text every 97 lines checks the bound between trims too,
// not only at the end.
TEST(CmLog, TrimsTheOldestWholeLinesAtTheLimit) {
    LogRig r;
    size_t max_seen = 0;
    for (int i = 0; i < 25000; ++i) {
        r.log.Log(LOG_INFO, "line %06d %s", i, std::string(80, 'a' + i % 26).c_str());
        if (i % 97 == 0)
            max_seen = std::max(max_seen, r.log.Text().size());
    }
    const std::string text = r.log.Text();
    EXPECT_LE(max_seen, CmLogger::kMaxText);
    EXPECT_LE(text.size(), CmLogger::kMaxText);
    // The lower bound expects a trim to drop about kTrimStep bytes and not much more. The
    // 200-character slack is less than two of these 111-byte lines.
    EXPECT_GT(text.size(), CmLogger::kMaxText - CmLogger::kTrimStep - 200);
    // What is left is whole lines, consecutive, ending with the newest.
    const auto lines = r.lines();
    const std::regex shape(R"(^\d\d:\d\d:\d\d \[INFO  \] line (\d{6}) [a-z]{80}$)");
    int expected = -1;
    // Each line must match in full, so a line cut in the middle fails. Each number must be one
    // past the one before, and the last must be 24999.
    for (const std::string &l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
        const int n = std::stoi(m[1]);
        if (expected >= 0) {
            ASSERT_EQ(n, expected);
        }
        expected = n + 1;
    }
    EXPECT_EQ(expected, 25000);
    EXPECT_GT(std::stoi(lines.front().substr(23, 6)), 0) << "the oldest lines went first";
}

// Mode 2 writes a file named from the setup time. The file must equal the buffer exactly, even
// after trims. Rewrites counts whole-file writes, and staying under 30 for 30000 lines shows that
// lines are not written by rewriting the file.
TEST(CmLog, FileModeKeepsTheFileEqualToTheBufferWithoutRewritingPerLine) {
    LogRig r(1, 2);
    const std::string path = r.dir + "/VelmoraCM_CM_0203-090507.log";
    EXPECT_EQ(r.log.FilePath(), path);
    r.log.Log(LOG_CM, "first");
    EXPECT_EQ(read_file(path), r.log.Text());
    fill_past_the_limit(r.log, 30000); // about 3 MB through a 1 MB buffer
    EXPECT_EQ(read_file(path), r.log.Text());
    EXPECT_LE(read_file(path).size(), CmLogger::kMaxText);
    // One rewrite at the first line, then one per trim: far fewer than the lines.
    EXPECT_LT(r.log.Rewrites(), 30u);
    r.log.Release();
    // After Release, no temporary file may be left beside the log.
    EXPECT_EQ(fs::exists(path + ".tmp"), false);
}

// The second Setup uses the same time and folder, so the name repeats. The earlier text must be
// loaded rather than truncated, and later lines follow it in both the buffer and the file.
TEST(CmLog, SetupLoadsAnExistingFileOfTheSameName) {
    LogRig r(1, 2);
    r.log.Log(LOG_CM, "from the first session");
    const std::string before = r.log.Text();
    LogSettings s;
    s.cm_mode = 2;
    LAPI_LOG_CONFIG_EX c = MakeLogConfig(s);
    r.log.Setup(c, s, r.dir, feb3_090507(), nullptr); // same second: same name
    EXPECT_EQ(r.log.Text(), before);
    r.log.Log(LOG_CM, "second");
    EXPECT_EQ(read_file(r.log.FilePath()), r.log.Text());
    EXPECT_NE(r.log.Text().find("second"), std::string::npos);
}

TEST(CmLog, SetupFillsTheConfigurationRecord) {
    struct row {
        int cm_on, cm_mode, sdk_on, sdk_mode;
        const char *cm_file, *sdk_file;
    };
    // Only the first row names files: mode 3 writes both, mode 1 writes none (as the mirror test
    // also checks), and the third row has both logs off. The header, level and size-limit fields
    // are expected to be the same on every row.
    const row rows[] = {
        {1, 3, 1, 2, "VelmoraCM_CM_0203-090507.log", "VelmoraCM_SDK_0203-090507.log"},
        {1, 1, 1, 1, "", ""},
        {0, 2, 0, 2, "", ""}, // a log that is off writes no file
    };
    for (const row &w : rows) {
        LogRig r(w.cm_on, w.cm_mode, w.sdk_on, w.sdk_mode);
        // Packed fields are read by value.
        const LAPI_LOG_CONFIG cm_half = r.config.cm, sdk_half = r.config.sdk;
        EXPECT_EQ(r.config.header[0], 1);
        EXPECT_EQ(r.config.header[1], 1);
        EXPECT_EQ(int{cm_half.mode}, w.cm_mode);
        EXPECT_EQ(int{sdk_half.mode}, w.sdk_mode);
        EXPECT_EQ(int{cm_half.level}, 86);
        EXPECT_EQ(uint64_t{cm_half.file_size_limit}, 0x100000u);
        EXPECT_EQ(uint64_t{sdk_half.file_size_limit}, 0x100000u);
        EXPECT_TRUE(cm_half.callback == nullptr);
        // An empty expected name means the path field must be an empty string. Otherwise the path
        // is the rig's folder joined with the name.
        auto expect_path = [&](const char *field, const char *name) {
            EXPECT_EQ(std::string(field), *name ? r.dir + "/" + name : std::string());
        };
        expect_path(r.config.cm.file_path, w.cm_file);
        expect_path(r.config.sdk.file_path, w.sdk_file);
    }
}

#ifdef MK_HAVE_SIM
// A UDP receiver on 127.0.0.1:6610 inside a network namespace of this test.
struct MirrorListener {
    int fd = -1;
    std::string why;
    // A network namespace of the test's own gives it a loopback where the fixed port is free. Any
    // failure leaves a reason in why, and the tests that see it skip.
    MirrorListener() {
        if (!simtest::enter_private_netns(why))
            return;
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(6610);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            why = "cannot bind 127.0.0.1:6610";
    }
    ~MirrorListener() {
        if (fd >= 0)
            close(fd);
    }
    // Collects datagrams on a thread of its own while the test logs (a burst may be larger
    // than the socket's receive buffer).
    void start() {
        // Reads until 300 ms pass with nothing new, so the thread ends on its own once logging
        // stops. A failed recv stores an empty string as a datagram.
        reader = std::thread([this] {
            pollfd p{fd, POLLIN, 0};
            while (poll(&p, 1, 300) == 1) {
                char buf[20000];
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                got.emplace_back(buf, static_cast<size_t>(n > 0 ? n : 0));
            }
        });
    }
    // The datagrams received until none came for 300 ms.
    std::vector<std::string> collected() {
        reader.join();
        return got;
    }
    std::thread reader;
    std::vector<std::string> got;
};

// Mode 3 both mirrors each line and writes the file. The listener starts before the first line so
// none is missed. 200 datagrams for 200 lines, which together equal the buffer and the file byte
// for byte, show that each datagram carries exactly one line with its feed.
TEST(CmLog, MirrorSendsEachLineInOrderAndTheFileHoldsTheSameText) {
    MirrorListener udp;
    if (!udp.why.empty())
        GTEST_SKIP() << udp.why;
    LogRig r(1, 3);
    udp.start();
    for (int i = 0; i < 200; ++i)
        r.log.Log(LOG_STATUS, "[%03d] line %d", 1, i);
    const auto datagrams = udp.collected();
    ASSERT_EQ(datagrams.size(), 200u);
    std::string joined;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        EXPECT_NE(datagrams[i].find("[001] line " + std::to_string(i) + "\n"), std::string::npos);
        joined += datagrams[i];
    }
    EXPECT_EQ(joined, r.log.Text());
    EXPECT_EQ(read_file(r.log.FilePath()), joined);
}

// One listener covers both rigs. The rig with the CM log off still buffers its line but sends
// nothing and leaves its folder empty, so the only datagram must come from the mode-1 rig, which
// also writes no file.
TEST(CmLog, NothingLeavesWhenTheCmLogIsOffAndNothingReachesDiskInMirrorMode) {
    MirrorListener udp;
    if (!udp.why.empty())
        GTEST_SKIP() << udp.why;
    udp.start();
    {
        LogRig off(0, 3);
        off.log.Log(LOG_CM, "kept only in the buffer");
        EXPECT_NE(off.log.Text().find("kept only"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(off.dir)) << "no file";
    }
    LogRig mirror(1, 1);
    mirror.log.Log(LOG_CM, "to the window only");
    const auto datagrams = udp.collected();
    ASSERT_EQ(datagrams.size(), 1u) << "only the line logged with the CM log on";
    EXPECT_NE(datagrams[0].find("to the window only"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(mirror.dir)) << "mode 1 writes nothing to disk";
}
#endif

} // namespace
