// What every modemkit-cli command shares: the parsed options, the context a command runs in,
// and the command table that files of commands join with a `command_registration`:
//
//   const command_registration kCommands({
//       {.name = "imsi", .summary = "the USIM's IMSI", .run = cmd_imsi, .json = true},
//   });
//
// Before run() is called the arguments have been counted and checked (check()), the
// callbacks of the row registered, detection started and, unless needs_device is false,
// the modem found. run() prints through cli_output.h and returns an exit code.
#pragma once

#include "cli_events.h"
#include "cli_output.h"
#include "cli_session.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct options {
    int dev_idx = 0;
    int timeout_s = 10;
    int log_level = 0;
    int verbose = 0;
    bool json = false;
    std::string log_file;
    std::string command;
    std::vector<std::string> args; // the command's arguments, its own flags included

    std::chrono::milliseconds timeout() const { return std::chrono::seconds(timeout_s); }
};

struct context {
    const options &o;
    session &s;
    int dev_idx;      // the device the command works on (0 when it needs none)
    std::string link; // that device's host link
};

struct command {
    const char *name;
    const char *args = "";    // its arguments as --help shows them: "[APN]", "PIN 0|1"
    const char *summary = ""; // one line for --help
    int (*run)(context &) = nullptr;
    const char *section = "Modem"; // the heading --help lists it under
    size_t min_args = 0;
    size_t max_args = 0;
    // Checks the arguments before any modem is looked for: "" or what is wrong (a usage
    // error, exit 2). May settle options the arguments imply (`info 2` is `-d 2`).
    std::string (*check)(options &) = nullptr;
    std::vector<int> callbacks = {}; // callbacks run() waits for
    bool needs_device = true;        // find the modem (-d, or the first) before run()
    bool runs_netsh = false;         // configures the modem's link: netsh must be there
    bool json = false;               // prints through print_line/print_report, so --json works
    const char *details = "";        // more lines for `modemkit-cli COMMAND --help`
};

// Adds rows to the command table; one static instance per file of commands.
struct command_registration {
    explicit command_registration(std::initializer_list<command> rows);
};
// In --help's order: by section (kSections' order first), then as registered.
std::vector<const command *> command_table();
const command *find_command(const std::string &name);

// The help texts: the whole program's, and one command's.
std::string program_help();
std::string command_help(const command &c);
std::string version_text();

// Set by SIGINT and SIGTERM: a command that runs until interrupted ends when it reads true.
extern std::atomic<bool> g_stop;

// ---- Helpers for commands ----------------------------------------------------------------

// A whole decimal or 0x number from 0 to `max`.
bool parse_number(const std::string &text, long max, long *out);
std::string mac_text(const uint8_t *mac);
std::string dotted_bytes(const uint8_t *bytes, size_t size); // "1.2.3.4" of any length
std::string hex_text(const uint8_t *bytes, size_t size);     // "0a 1b", trailing zeros cut

// Waits for the insertion of modem `wanted` (any when 0). Meanwhile it looks at the driver
// itself, and when a cause keeps every modem from being found it says so at once. nullopt
// (reported) when no modem came.
std::optional<event> wait_for_modem(const options &o, session &s, int wanted);

// Waits for the answer `id` to this command's device. When none comes, says why (the modem
// was removed, or no answer in time) and returns nullopt.
std::optional<event> await_answer(context &c, int id);
// await_answer, then prints the answer as one line. Returns the exit code.
int print_answer(context &c, int id);
// A request or read of the SDK failed: says "modem removed" when that is why (the removal
// arrives a moment after the failed call), else `what`. Returns kExitFailed.
int request_failed(context &c, const std::string &what);

} // namespace cli
