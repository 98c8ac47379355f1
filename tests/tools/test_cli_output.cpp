// The command line's output helpers: JSON that any parser takes whatever bytes a modem sent,
// text that cannot forge lines or drive a terminal, and a progress bar only on a terminal.
#include "cli_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using cli::fields;

// Each row pairs a raw input with the exact JSON literal expected for it. On a mismatch the input
// is streamed, which shows the failing row.
TEST(cli_output, json_strings_escape_what_json_requires_and_replace_broken_utf8) {
    struct row {
        std::string in, json;
    };
    const row rows[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
        {std::string("nul\0esc\x1b", 8), "\"nul\\u0000esc\\u001b\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // valid UTF-8 stays
        {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},      // invalid bytes, a cut sequence
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // a surrogate is not UTF-8
    };
    for (const row &r : rows)
        EXPECT_EQ(cli::json_string(r.in), r.json) << r.in;
}

// The same fields are rendered both ways. Text shows true as yes and quotes only values that are
// empty or contain a space. Lists and nested objects appear in brackets and braces, with no JSON
// punctuation.
TEST(cli_output, fields_print_as_one_json_object_or_as_key_value_text) {
    fields f;
    f.add("index", 1)
        .add("big", 4294967295u)
        .add("negative", -3)
        .add("ok", true)
        .add("link", "lte0")
        .add("apn", "two words")
        .add("empty", "")
        .add("dns", std::vector<std::string>{"1.1.1.1", "8.8.8.8"})
        .add("pdns", std::vector<fields>{fields().add("key", "0x5"), fields().add("key", "0x6")})
        .add("nested", fields().add("a", 1));
    EXPECT_EQ(f.json(), "{\"index\":1,\"big\":4294967295,\"negative\":-3,\"ok\":true,"
                        "\"link\":\"lte0\",\"apn\":\"two words\",\"empty\":\"\","
                        "\"dns\":[\"1.1.1.1\",\"8.8.8.8\"],\"pdns\":[{\"key\":\"0x5\"},"
                        "{\"key\":\"0x6\"}],\"nested\":{\"a\":1}}");
    EXPECT_EQ(f.text(), "index=1 big=4294967295 negative=-3 ok=yes link=lte0 apn=\"two words\" "
                        "empty=\"\" dns=[1.1.1.1 8.8.8.8] pdns=[{key=0x5} {key=0x6}] nested={a=1}");
}

// The newline and ESC inside the value are escaped, so the text stays on one line and cannot clear
// the screen. printable() escapes DEL and the C1 byte 0x9b but keeps valid UTF-8 such as é.
TEST(cli_output, text_from_a_modem_cannot_forge_a_line_or_reach_the_terminal) {
    fields f;
    f.add("name", "modem\n[2] modem removed\x1b[2J");
    EXPECT_EQ(f.text(), "name=\"modem\\n[2] modem removed\\x1b[2J\"");
    EXPECT_EQ(cli::printable("ok \xc3\xa9 \x7f\x9b"), "ok \xc3\xa9 \\x7f\\x9b");
    // The two-byte UTF-8 CSI (c2 9b) is escaped byte by byte, while the no-break space c2 a0 is
    // kept. The literal is split so that \x9b does not absorb the following "31" as more hex
    // digits.
    EXPECT_EQ(cli::printable("\xc2\x9b"
                             "31m \xc2\xa0"),
              "\\xc2\\x9b31m \xc2\xa0"); // UTF-8 CSI
}

// A pipe never gets colour. A pseudo-terminal gets colour with TERM=xterm, until NO_COLOR is set.
TEST(cli_output, colour_only_on_a_terminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *pipe_end = fdopen(fds[1], "w");
    EXPECT_FALSE(cli::wants_color(pipe_end));
    fclose(pipe_end);
    close(fds[0]);

    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    FILE *tty = fdopen(slave, "w");
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    EXPECT_TRUE(cli::wants_color(tty));
    setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(cli::wants_color(tty));
    fclose(tty);
    close(master);
}

// Reads until end of file, which a pipe reports only after every write end is closed. Callers
// therefore close the write end first.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(cli_output, the_progress_bar_draws_on_a_terminal_only_and_only_when_it_changes) {
    // With a width of 10 cells, 512 of 1024 fills 5 cells and shows 50%. A total of 0 is drawn as
    // full, at 100% and 0/0, whatever the done count is.
    EXPECT_EQ(cli::progress_line("download", 512, 1024, 10),
              "download [#####     ]  50%  512/1024");
    EXPECT_EQ(cli::progress_line("x", 9, 0, 4), "x [####] 100%  0/0");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *pipe_end = fdopen(fds[1], "w");
    {
        // On a pipe the bar neither draws nor writes anything, even when it is destroyed, so the
        // pipe reads back empty.
        cli::progress_bar bar("download", 100, pipe_end);
        EXPECT_FALSE(bar.drawing());
        bar.update(50);
    }
    fclose(pipe_end);
    EXPECT_EQ(drain(fds[0]), "");
    close(fds[0]);

    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    // The terminal's buffer is small: read it while the bar draws.
    std::string drawn;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0) {
            drawn.append(buf, static_cast<size_t>(n));
            // Stops at the closing line, 100% followed by a newline, because a read on the master
            // does not see end of file while the slave is still open.
            if (drawn.find("100%") != std::string::npos && drawn.back() == '\n')
                break;
        }
    });
    FILE *tty = fdopen(slave, "w");
    {
        // Updates far outnumber the changes in the drawn line, so counting redraws shows that
        // unchanged lines are skipped.
        cli::progress_bar bar("download", 1000000, tty);
        EXPECT_TRUE(bar.drawing());
        for (uint64_t done = 0; done <= 1000000; done += 100) // 10001 updates, 1001 values
            bar.update(done);
    }
    reader.join();
    fclose(tty);
    close(master);
    size_t redraws = 0;
    for (size_t at = drawn.find('\r'); at != std::string::npos; at = drawn.find('\r', at + 1))
        ++redraws;
    // The terminal turns the closing "\n" into "\r\n": one carriage return more.
    EXPECT_EQ(redraws, 1001u + 1u);
    EXPECT_NE(drawn.find("download [##############################] 100%  1000000/1000000"),
              std::string::npos);
}

} // namespace
