// Log lines and the debugger output under hostile text and curious users: text from the modem
// cannot forge lines or reach the terminal, log files are not readable by everybody, and the
// stderr copy is not handed to the programs the SDK starts.
#include "debug_output.h"
#include "network_fixture.h"
#include "safe_text.h"
#include "sdk_log.h"

#include <gmock/gmock.h>

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace mk;
using namespace mk::test;
using ::testing::HasSubstr;

namespace {

int format_into(char *buf, size_t size, const char *f, ...) __attribute__((format(printf, 3, 4)));
int format_into(char *buf, size_t size, const char *f, ...) {
    va_list args;
    va_start(args, f);
    const int n = platform::format_escaped(buf, size, f, args);
    va_end(args);
    return n;
}

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *f, ...) {
    char buf[256];
    va_list args;
    va_start(args, f);
    platform::format_escaped(buf, sizeof buf, f, args);
    va_end(args);
    return buf;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned mode_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(SafeText, TextArgumentsAreEscapedAndTheFormatIsNot) {
    struct row {
        std::string got, want;
    };
    const char unterminated[3] = {'a', '\n', 'b'}; // a precision may bound text without a NUL
    const row rows[] = {
        {format("%.*s", 3, unterminated), "a\\nb"},
        {format("Device Message:\n [%s]\n", "a\nb\r\tc"), "Device Message:\n [a\\nb\\r\\tc]\n"},
        {format("[%-6s]", "a\x1b"), "[a\\x1b ]"},
        {format("%.*s|", 3, "ab\ncd"), "ab\\n|"},
        {format("%s", "\x1b[2J\x7f back\\slash"), "\\x1b[2J\\x7f back\\slash"},
        // UTF-8 text stays; C1 controls, stray and cut sequences do not.
        {format("%s", "h\xc3\xa9 \xed\x95\x9c"), "h\xc3\xa9 \xed\x95\x9c"},
        {format("%s", "\xc2\x9b"
                      "31m"),
         "\\xc2\\x9b31m"},
        {format("%s", "\xff\xe0\xa0"), "\\xff\\xe0\\xa0"},
        {format("%s", "\xed\xa0\x80"), "\\xed\\xa0\\x80"}, // a UTF-16 surrogate
        {format("%c%c", '\n', 'x'), "\\nx"},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.got, r.want);

    // Everything else prints as printf prints it.
    char want[128];
    std::snprintf(want, sizeof want, "%5d|%-3u|%lx|%zu|%lld|%5.2f|%p|%%|%#8.3x|%*d", -42, 7u,
                  0xbeefUL, size_t{9}, -1LL, 3.14159, static_cast<void *>(want), 0x1f, 4, 5);
    EXPECT_EQ(format("%5d|%-3u|%lx|%zu|%lld|%5.2f|%p|%%|%#8.3x|%*d", -42, 7u, 0xbeefUL, size_t{9},
                     -1LL, 3.14159, static_cast<void *>(want), 0x1f, 4, 5),
              want);

    // Cut at the buffer's end, counting the whole length like snprintf.
    char small[8];
    EXPECT_EQ(format_into(small, sizeof small, "%s", "ab\ncdefgh"), 10);
    EXPECT_STREQ(small, "ab\\ncde");
}

class modem_text : public network_device_test {};

TEST_F(modem_text, a_device_message_cannot_forge_log_lines_or_reach_the_terminal) {
    const std::string text = "fw ok\n[MODEMKIT forged] Already opened\x1b[2J";
    receive(0xB701, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(log.contains("Device Message:\n [fw ok\\n[MODEMKIT forged] Already "
                             "opened\\x1b[2J]\n"));
    for (const std::string &line : log.lines())
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST(DebugOutput, ApplicationLinesKeepTheirLineBreakAndTheFileIsPrivate) {
    isolated_env env;
    const std::string path = env.root + "/debugger.log";
    setenv("VELMORA_DEBUG_OUTPUT", path.c_str(), 1);
    const mode_t old = umask(0);
    platform::debug_output_reload();
    umask(old);
    log_set_defaults();
    LAPI_Printf(nullptr, LAPI_LOG_ERROR, "one\ntwo\n");
    LAPI_Printf(nullptr, LAPI_LOG_ERROR, "three");
    log_reset_all();
    unsetenv("VELMORA_DEBUG_OUTPUT");
    platform::debug_output_reload();
    EXPECT_THAT(read_file(path), HasSubstr(" LTE_CM one\\ntwo\n"));
    EXPECT_THAT(read_file(path), HasSubstr(" LTE_CM three"));
    EXPECT_EQ(mode_of(path), 0640u);
}

TEST(DebugOutput, LogFilesAreCreatedForOwnerAndGroupOnly) {
    isolated_env env;
    const std::string path = env.root + "/sdk.log";
    LAPI_LOG_CONFIG_EX ex;
    std::memset(&ex, 0, sizeof ex);
    ex.sdk.mode = LAPI_LOG_MODE_FILE;
    ex.sdk.level = LAPI_LOG_ERROR;
    ex.sdk.file_size_limit = 1 << 20;
    std::snprintf(ex.sdk.file_path, sizeof ex.sdk.file_path, "%s", path.c_str());
    const mode_t old = umask(0);
    ASSERT_EQ(LAPI_SetLogConfig(nullptr, &ex), LAPI_OK);
    umask(old);
    std::memset(&ex, 0, sizeof ex);
    LAPI_SetLogConfig(nullptr, &ex);
    EXPECT_EQ(mode_of(path), 0640u);
}

TEST(DebugOutput, TheStderrCopyIsNotInheritedByChildPrograms) {
    isolated_env env;
    // A private stderr, so that the only other descriptor of that file is the channel's copy.
    const std::string err = env.root + "/stderr.txt";
    const int saved = dup(2);
    const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
    setenv("VELMORA_DEBUG_OUTPUT", "stderr", 1);
    platform::debug_output_reload();
    ASSERT_TRUE(platform::debug_output_enabled());

    // A real program started the way the SDK starts netsh: its descriptors are listed while
    // it runs.
    pid_t child = -1;
    char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("5"), nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    struct stat target {};
    fstat(2, &target);
    int inherited = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat st {};
        const std::string link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd);
        if (stat(link.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino)
            ++inherited;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    unsetenv("VELMORA_DEBUG_OUTPUT");
    platform::debug_output_reload();
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(inherited, 0);
}
