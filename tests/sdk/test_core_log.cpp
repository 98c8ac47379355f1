// The SDK log: level filtering, line and dump formats, the log file and its size limit.
#include "context.h"
#include "log_capture.h"
#include "sdk_log.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

using mk::test::isolated_env;
using mk::test::log_capture;

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a file-mode config for the sdk log only. memset zeroes everything else, the cm part
// included, and strncpy leaves the last path byte zero, so the path stays terminated.
LAPI_LOG_CONFIG_EX file_config(const std::string &path, uint64_t limit, uint16_t level = 0x06) {
    LAPI_LOG_CONFIG_EX ex;
    std::memset(&ex, 0, sizeof ex);
    ex.header[0] = ex.header[1] = 1;
    ex.sdk.mode = LAPI_LOG_MODE_FILE;
    ex.sdk.level = level;
    ex.sdk.file_size_limit = limit;
    std::strncpy(ex.sdk.file_path, path.c_str(), sizeof ex.sdk.file_path - 1);
    return ex;
}

TEST(SdkLog, LevelMaskFiltersLines) {
    isolated_env env;
    log_capture log(LAPI_LOG_ERROR | LAPI_LOG_INFO);
    // The capture's mask lets only ERROR and INFO through, so the TRACE and DEBUG lines vanish.
    // Each line that passes gets "MODEMKIT [" and the name padded to 25 columns.
    SDK_LOGN("op", LAPI_LOG_TRACE, "+\n");
    SDK_LOGN("op", LAPI_LOG_DEBUG, " detail\n");
    SDK_LOGN("op", LAPI_LOG_ERROR, " bad thing %d\n", 7);
    SDK_LOGN("op", LAPI_LOG_INFO, " note\n");
    EXPECT_EQ((std::vector<std::string>{"MODEMKIT [op                       ] bad thing 7\n",
                                        "MODEMKIT [op                       ] note\n"}),
              log.lines());
}

TEST(SdkLog, TimeStampedLineFormatAndLengthCut) {
    isolated_env env;
    const std::string path = env.root + "/sdk.log";
    auto ex = file_config(path, 1 << 20);
    ex.sdk.time_stamp = 1;
    // The log config is set with a null handle.
    ASSERT_EQ(LAPI_OK, LAPI_SetLogConfig(nullptr, &ex));
    SDK_LOGN("LAPI_DeviceReset", LAPI_LOG_ERROR, " There is No Device dev idx : %d\n", 4);
    const std::string longer(2000, 'x');
    // A 2000-character argument is longer than one log line may be.
    SDK_LOGN("op", LAPI_LOG_ERROR, " %s\n", longer.c_str());
    // Zeroing the config turns file mode off and closes the file, so read_file sees every line.
    std::memset(&ex, 0, sizeof ex);
    LAPI_SetLogConfig(nullptr, &ex);

    std::istringstream lines(read_file(path));
    std::string first;
    std::getline(lines, first);
    // The 25-character time string comes first, then a space and the usual head;
    // "LAPI_DeviceReset" is 16 characters, hence 9 spaces of padding.
    EXPECT_TRUE(std::regex_match(
        first,
        std::regex(
            R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\] MODEMKIT \[LAPI_DeviceReset {9}\] There is No Device dev idx : 4)")))
        << first;
    std::string second;
    std::getline(lines, second);
    EXPECT_EQ(1023u, second.size()); // 1024 characters with the terminator; no newline left
}

TEST(SdkLog, FileModeWithoutPathIsRefusedAndOldConfigKept) {
    isolated_env env;
    log_capture log;
    LAPI_LOG_CONFIG_EX before;
    LAPI_GetLogConfig(nullptr, &before);
    // File mode with an empty path is refused.
    auto ex = file_config("", 100);
    EXPECT_EQ(LAPI_FAIL, LAPI_SetLogConfig(nullptr, &ex));
    EXPECT_TRUE(log.contains("Log file mode requested with no file name\n"));
    LAPI_LOG_CONFIG_EX after;
    LAPI_GetLogConfig(nullptr, &after);
    // Only the sdk part is compared, since that is the part the call would have replaced.
    EXPECT_EQ(0, std::memcmp(&before.sdk, &after.sdk, sizeof before.sdk));
    EXPECT_EQ(LAPI_FAIL, LAPI_SetLogConfig(nullptr, nullptr));
    EXPECT_EQ(LAPI_FAIL, LAPI_GetLogConfig(nullptr, nullptr));
}

TEST(SdkLog, FileAboveItsLimitStartsEmptyOtherwiseItGrows) {
    isolated_env env;
    struct Case {
        size_t existing;
        uint64_t limit;
        bool kept;
    } cases[] = {{3u << 20, 1u << 20, false}, {1000, 1u << 20, true}, {1000, 1000, true}};
    for (const Case &c : cases) {
        const std::string path = env.root + "/limit.log";
        {
            // The inner scope closes the ofstream, so its contents are on disk before the SDK
            // opens the file.
            std::ofstream out(path, std::ios::trunc);
            out << std::string(c.existing, 'o');
        }
        auto ex = file_config(path, c.limit);
        ASSERT_EQ(LAPI_OK, LAPI_SetLogConfig(nullptr, &ex));
        SDK_LOGN("op", LAPI_LOG_ERROR, " after\n");
        std::memset(&ex, 0, sizeof ex);
        LAPI_SetLogConfig(nullptr, &ex); // closes the file
        const std::string text = read_file(path);
        const std::string line = "MODEMKIT [op                       ] after\n";
        EXPECT_EQ(c.kept ? std::string(c.existing, 'o') + line : line, text) << c.existing;
    }
}

TEST(SdkLog, UnopenableFileIsReportedAndNoFileKept) {
    isolated_env env;
    log_capture log;
    auto ex = file_config(env.root + "/no/such/dir/x.log", 100);
    // Callback mode with a null callback is added as well. The call still returns LAPI_OK even
    // though the file cannot be opened.
    ex.sdk.mode |= LAPI_LOG_MODE_CALLBACK;
    ex.sdk.callback = nullptr;
    EXPECT_EQ(LAPI_OK, LAPI_SetLogConfig(nullptr, &ex));
    EXPECT_TRUE(log.contains("MODEMKIT [file_open                ] fail to fopen\n"));
    EXPECT_TRUE(log.contains("] File " + env.root + "/no/such/dir/x.log cannot be opened\n"));
}

TEST(SdkLog, PacketDumpFormat) {
    isolated_env env;
    log_capture log(LAPI_LOG_DEBUG);
    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    // Sixteen bytes per row, each row headed by a tab and a 4-digit hex offset, each byte followed
    // by a space. 20 bytes give one full row and a row of 4, all in one log entry under
    // "[name:count]".
    mk::sdk_log_dump("LAPI_OnlineRequest", bytes, sizeof bytes);
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("[LAPI_OnlineRequest:20]\n"
              "\t0x0000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
              "\t0x0010: 10 11 12 13 \n",
              log.lines()[0]);
}

TEST(SdkLog, PacketDumpStopsNear1004Characters) {
    isolated_env env;
    log_capture log(LAPI_LOG_DEBUG);
    // 2000 bytes would take far more than 1024 characters, so the dump is cut between 1004 and
    // 1023 characters but still headed by the full count.
    std::vector<uint8_t> bytes(2000, 0xAB);
    mk::sdk_log_dump("big", bytes.data(), bytes.size());
    ASSERT_EQ(1u, log.lines().size());
    const std::string block = log.lines()[0];
    EXPECT_GE(block.size(), 1004u);
    EXPECT_LT(block.size(), 1024u);
    EXPECT_EQ(0u, block.rfind("[big:2000]\n", 0));
    // Not dumped at all below the debug level.
    log_capture quiet(LAPI_LOG_ERROR);
    mk::sdk_log_dump("big", bytes.data(), bytes.size());
    EXPECT_TRUE(quiet.lines().empty());
}

} // namespace
