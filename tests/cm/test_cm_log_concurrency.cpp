// Appends from several threads at once in file mode: every line whole, each thread's lines
// in order, and the file equal to the buffer at the end.
#include "cm_log.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace cm;

TEST(CmLogConcurrency, LinesFromManyThreadsStayWholeAndTheFileEqualsTheBuffer) {
    const std::string dir = mk::test::make_temp_dir("cmlogc");
    CmLogger log;
    LogSettings s;
    s.cm_mode = 2;
    LAPI_LOG_CONFIG_EX c = MakeLogConfig(s);
    std::tm now{};
    log.Setup(c, s, dir, now, nullptr);
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (i % 2 == 0)
                    log.Log(LOG_DEBUG, "thread %d line %d %s", t, i, std::string(60, 'x').c_str());
                else
                    log.LogCont("thread %d line %d %s", t, i, std::string(60, 'y').c_str());
            }
        });
    for (auto &t : threads)
        t.join();
    const std::string text = log.Text();
    std::ifstream in(log.FilePath(), std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str(), text);

    const std::regex shape(
        R"(^(\d\d:\d\d:\d\d \[DEBUG \] | {18})thread (\d) line (\d+) (x{60}|y{60})$)");
    std::vector<int> last(kThreads, -1);
    std::istringstream lines(text);
    int newest = -1;
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
        const int t = std::stoi(m[2]), i = std::stoi(m[3]);
        ASSERT_GT(i, last[static_cast<size_t>(t)]);
        last[static_cast<size_t>(t)] = i;
        newest = i;
    }
    // The buffer trimmed (about 2 MB went through it) and ends with the last line written,
    // which is some thread's final one.
    EXPECT_LT(text.size() + 500000, size_t{kThreads} * kEach * 100);
    EXPECT_EQ(newest, kEach - 1);
    log.Release();
    std::filesystem::remove_all(dir);
}
