// modemkit-cli, modemsim and netsh as a user meets them: usage errors in one line with a hint,
// --help and --version everywhere, JSON from the reads, and watch ending cleanly on Ctrl-C.
#include "e2e_env.h"

#include <gmock/gmock.h>

using namespace mk::e2e;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Adds nothing to e2e_test; each case below uses only the inherited helpers `run`,
// `start_simulator`, `env_` and `background_cli`.
class e2e_cli : public e2e_test {};

// Counts newline characters, not lines, so a last line without a trailing '\n' is not counted. For
// example, "a\nb\n" gives 2 and "a\nb" gives 1.
size_t line_count(const std::string &text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each row pairs a command with a fragment of its error. A usage error must exit 2 and print
// exactly two newline-ended lines: the error, then a hint naming --help.
TEST_F(e2e_cli, usage_errors_say_what_is_wrong_in_one_line_with_a_hint_and_exit_2) {
    struct row {
        std::string command, message;
    };
    // The APN rows sit on the limit's edge and past it: 65 characters is one over the 64 allowed
    // for attach, and 100 checks connect too. The option rows cover a value given separately (-t
    // 0) and one joined with '=' (--device=200).
    const row rows[] = {
        {"modemkit-cli", "no command given"},
        {"modemkit-cli frobnicate", "unknown command frobnicate"},
        {"modemkit-cli --bogus list", "unknown option --bogus"},
        {"modemkit-cli -t 0 list", "--timeout needs"},
        {"modemkit-cli --device=200 info", "--device needs"},
        {"modemkit-cli plmn-search 12", "plmn-search takes a PLMN"},
        {"modemkit-cli pdn-disconnect", "pdn-disconnect needs KEY"},
        {"modemkit-cli stats extra", "too many arguments for stats"},
        {"modemkit-cli --json connect", "connect has no JSON output"},
        {"modemkit-cli attach " + std::string(65, 'a'), "an APN has at most 64 characters"},
        {"modemkit-cli connect " + std::string(100, 'b'), "an APN has at most 64 characters"},
        {"modemsim --bogus", "unknown option --bogus"},
        {"modemsim --dir", "--dir needs a value"},
        {"netsh interface frob", "unknown command line"},
        {"netsh", "no command line given"},
    };
    for (const row &r : rows) {
        const run_result res = run(r.command);
        // The command and the full output go into the failure message, so a failing row names
        // itself among the fifteen.
        EXPECT_EQ(res.status, 2) << r.command << "\n" << res.output;
        EXPECT_THAT(res.output, HasSubstr(r.message)) << r.command;
        // Two lines exactly: any extra line, such as a full usage text, fails this check.
        EXPECT_EQ(line_count(res.output), 2u) << r.command << "\n" << res.output;
        EXPECT_THAT(res.output, HasSubstr("--help' for")) << r.command;
    }
}

// Bad input that is not a usage error: an error naming the cause and exit 1, never a silent
// no-op.
TEST_F(e2e_cli, a_log_file_that_cannot_be_written_is_an_error) {
    // The parent folders do not exist, so opening the log fails with ENOENT, whose system text "No
    // such file or directory" must appear in the message.
    const std::string missing = env_->root + "/no/such/folder/x.log";
    struct row {
        std::string command, message;
    };
    const row rows[] = {
        {"modemsim --quiet --log " + missing,
         "modemsim: cannot write the log file " + missing + ": No such file or directory"},
        {"modemkit-cli -t 1 -f " + missing + " list",
         "modemkit-cli: cannot write the log file " + missing + ": No such file or directory"},
    };
    for (const row &r : rows) {
        // Standard input comes from /dev/null, so a tool that reads it sees end of file at once
        // instead of the test's own input.
        const run_result res = run(r.command + " </dev/null");
        EXPECT_EQ(res.status, 1) << r.command << "\n" << res.output;
        EXPECT_THAT(res.output, HasSubstr(r.message)) << r.command;
    }
}

// For each of the three tools, --help must exit 0 and show an exit-status section starting with 0
// and listing 2 as a usage error. --version must exit 0 and print one line.
TEST_F(e2e_cli, every_tool_has_help_with_its_exit_codes_and_a_version) {
    for (const char *tool : {"modemkit-cli", "modemsim", "netsh"}) {
        const run_result help = run(std::string(tool) + " --help");
        EXPECT_EQ(help.status, 0) << tool << help.output;
        EXPECT_THAT(help.output, HasSubstr("Exit status:\n  0 ")) << tool;
        EXPECT_THAT(help.output, HasSubstr("\n  2  usage error")) << tool;
        const run_result version = run(std::string(tool) + " --version");
        EXPECT_EQ(version.status, 0) << tool;
        // The line starts with a lowercase name of letters and hyphens, then a space, then
        // somewhere a three-part dotted number.
        EXPECT_THAT(version.output, ContainsRegex("^[a-z-]+ .*[0-9]+\\.[0-9]+\\.[0-9]+"));
        EXPECT_EQ(line_count(version.output), 1u) << version.output;
    }
    // Help for one subcommand also exits 0 and shows that subcommand's own usage line.
    const run_result one = run("modemkit-cli attach --help");
    EXPECT_EQ(one.status, 0);
    EXPECT_THAT(one.output, HasSubstr("Usage: modemkit-cli [OPTIONS] attach [APN]"));
    // Bold and colour only on a terminal: none through a pipe.
    EXPECT_THAT(run("modemkit-cli --help; modemkit-cli frobnicate").output,
                Not(HasSubstr("\033[")));
}

// Each line of `text` parsed as one JSON object by an independent parser, printed back with
// sorted keys (one line each), or "invalid" lines.
std::string as_json_lines(const std::string &text) {
    // The script fails on any line that is not valid JSON or not an object. `sort_keys` fixes key
    // order, and json.dumps separates with ", " and ": ", which is why the expected fragments use
    // that spacing.
    const std::string script = "import json,sys\n"
                               "for line in sys.stdin:\n"
                               "    v = json.loads(line)\n"
                               "    assert isinstance(v, dict)\n"
                               "    print(json.dumps(v, sort_keys=True))\n";
    // The getenv result goes straight into std::string, so KVXLTE_DIR must be set in the test's
    // environment. The file sits in the folder above it.
    const std::string path = std::string(std::getenv("KVXLTE_DIR")) + "/../json.in";
    std::ofstream(path) << text;
    // The script contains no single quote, so the shell passes it through the single quotes
    // unchanged.
    const run_result r = run("python3 -c '" + script + "' < " + path);
    // A failed parse or assertion makes python exit non-zero. The "invalid: " prefix then marks
    // the result, so callers can tell it from a clean re-print.
    return r.status == 0 ? r.output : "invalid: " + r.output;
}

// With one modem plugged on lte0, each read must exit 0, print exactly one line, and parse as an
// object containing the fragment. The plug name 021122_334455 appears in `list` as index 1 with
// MAC 02:11:22:33:44:55.
TEST_F(e2e_cli, reads_print_one_json_object_per_line) {
    start_simulator({"plug 021122_334455 link=lte0"});
    // If the simulator did not come up, the failure is already recorded, and running the reads
    // would only add noise.
    if (HasFailure())
        return;
    struct row {
        const char *command;
        const char *expected; // in the sorted re-print
    };
    const row rows[] = {
        {"list",
         "{\"modems\": [{\"index\": 1, \"link\": \"lte0\", \"mac\": \"02:11:22:33:44:55\"}]}"},
        {"info", "\"device\": 1"},
        {"info", "\"interface_name\": "},
        {"stats", "\"rx_packets\": "},
        {"connection-info", "{\"device\": 1, \"pdns\": []}"},
    };
    for (const row &r : rows) {
        // Standard error is discarded, so only standard output is counted and parsed as JSON.
        const run_result res =
            run(std::string("modemkit-cli --json ") + r.command + " 2>/dev/null");
        EXPECT_EQ(res.status, 0) << r.command << res.output;
        EXPECT_EQ(line_count(res.output), 1u) << r.command << res.output;
        EXPECT_THAT(as_json_lines(res.output), HasSubstr(r.expected)) << r.command << res.output;
    }
}

TEST_F(e2e_cli, watch_names_events_and_ends_cleanly_on_interrupt) {
    start_simulator({"plug 021122_334455 link=lte0"});
    if (HasFailure())
        return;
    // Runs watch twice. Verbose mode must add a number in parentheses after the event name; plain
    // mode must end the line right after it.
    for (const bool verbose : {false, true}) {
        background_cli watch(env_->root, verbose ? std::vector<std::string>{"-v", "watch"}
                                                 : std::vector<std::string>{"watch"});
        // ASSERT ends the test here if the insertion never shows, rather than interrupting a watch
        // that never started reporting.
        ASSERT_TRUE(watch.wait_for_output("modem inserted", std::chrono::seconds(10)))
            << watch.output();
        // `interrupt` returns the exit status. 0 means the interrupt ended watch as a normal stop,
        // and its output must then say "stopped".
        EXPECT_EQ(watch.interrupt(), 0) << watch.output();
        if (verbose)
            EXPECT_THAT(watch.output(), HasSubstr("[1] modem inserted (63)\n"));
        else
            EXPECT_THAT(watch.output(), HasSubstr("[1] modem inserted\n"));
        EXPECT_THAT(watch.output(), HasSubstr("stopped"));
    }
}

} // namespace
