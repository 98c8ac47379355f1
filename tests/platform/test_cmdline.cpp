// Windows-style command-line splitting and quoting.
#include "cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mk::platform::join_command_line;
using mk::platform::quote_argument;
using mk::platform::split_command_line;
using args = std::vector<std::string>;

// Each row pairs a command line with the arguments the Windows runtime gives it; backslashes act
// as escapes only when a quote follows them.
TEST(CmdLine, SplitsLikeTheWindowsRuntime) {
    struct row {
        const char *line;
        args expected;
    };
    // Trace of the 2-backslash row a\\"b c": the backslash pair becomes one backslash and the
    // quote opens quoting, so the space joins b and c into one argument, a\b c. In the last row,
    // the two backslashes before the closing quote give one backslash and that quote closes,
    // leaving y\.
    const row rows[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"\ta\tb\t", {"a", "b"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(x"a b"y z)", {"xa by", "z"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}},
        {R"(a\"b)", {R"(a"b)"}},            // 1 backslash + quote: literal quote
        {R"(a\\"b c")", {R"(a\b c)"}},      // 2 backslashes + quote: one backslash, quote opens
        {R"(a\\\"b)", {R"(a\"b)"}},         // 3: one backslash and a literal quote
        {R"("a\\\\" b)", {R"(a\\)", "b"}},  // 4 before the closing quote: two backslashes
        {R"("a ""b"" c")", {R"(a "b" c)"}}, // "" inside quotes is a literal quote
        {R"("unterminated arg)", {"unterminated arg"}},
        {R"(C:\Program Files\x "C:\Program Files\y\\")",
         {R"(C:\Program)", R"(Files\x)", R"(C:\Program Files\y\)"}},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(split_command_line(r.line), r.expected) << "line: " << r.line;
    }
}

// Command lines of the form the SDK passes to netsh: a quoted link name, even one with spaces,
// becomes a single argument without its quotes.
TEST(CmdLine, SplitsTheNetshCommandLines) {
    EXPECT_EQ(
        split_command_line(
            "interface ip set addr \"lte0\" static 192.168.7.9 255.255.255.0 192.168.7.246 1"),
        (args{"interface", "ip", "set", "addr", "lte0", "static", "192.168.7.9", "255.255.255.0",
              "192.168.7.246", "1"}));
    EXPECT_EQ(split_command_line("interface ip del addr \"Local Area Connection 2\" gateway=all"),
              (args{"interface", "ip", "del", "addr", "Local Area Connection 2", "gateway=all"}));
    EXPECT_EQ(split_command_line("interface ipv6 del route ::/0 \"lte0\""),
              (args{"interface", "ipv6", "del", "route", "::/0", "lte0"}));
    EXPECT_EQ(split_command_line(
                  "interface ipv6 del addr \"lte0\" 2001:db8:0:0:0:0:0:01 store=persistent"),
              (args{"interface", "ipv6", "del", "addr", "lte0", "2001:db8:0:0:0:0:0:01",
                    "store=persistent"}));
}

TEST(CmdLine, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(quote_argument("lte0"), "lte0");
    EXPECT_EQ(quote_argument(R"(a\b)"), R"(a\b)");
    EXPECT_EQ(quote_argument(""), R"("")");
    EXPECT_EQ(quote_argument("a b"), R"("a b")");
    EXPECT_EQ(quote_argument(R"(a"b)"), R"("a\"b")");
    EXPECT_EQ(quote_argument(R"(a\"b)"), R"("a\\\"b")");
    EXPECT_EQ(quote_argument(R"(dir\ x\)"), R"("dir\ x\\")");
}

// For every list, splitting the joined line must give the list back, including empty strings, a
// lone tab, quotes and trailing backslashes.
TEST(CmdLine, JoinAndSplitRoundTrip) {
    const args cases[] = {
        {},
        {"interface", "ip", "set", "addr", "lte0"},
        {"", "a b", "\t", "\"", "\\", "\\\\", "a\\", "a\\\"", "\"\"", "x\"y z\\"},
        {"C:\\Program Files\\", "\\\\server\\share\\", "quote\\\\\"d"},
    };
    for (const auto &a : cases) {
        std::string line = join_command_line(a);
        EXPECT_EQ(split_command_line(line), a) << "joined: " << line;
    }
}
