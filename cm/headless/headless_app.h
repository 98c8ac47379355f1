// `VelmoraCM --headless`: start-up (crash report, settings, language table, single instance),
// the engine without windows, and the shutdown sequence on SIGINT or SIGTERM.
#pragma once

#include <cstdint>
#include <string>

namespace cm {

struct HeadlessOptions {
    bool echo_log = false;    // every CM log line on standard output too
    std::string library_path; // empty: beside the program
};

// Exit codes of the program.
enum HeadlessExit : int {
    EXIT_CLEAN = 0,
    EXIT_NO_SDK = 1, // the modem library cannot be loaded or opened
    EXIT_USAGE = 2,
    EXIT_ALREADY_RUNNING = 3,
};

int RunHeadless(const HeadlessOptions &options);

// The control socket's port: VELMORA_CONTROL_PORT when it names one, else 6609.
uint16_t ControlPort();

// When another copy holds the single-instance lock: the message for a copy that is closing
// (after `before_ms`, then `after_ms` more), or the running copy's process; always ends the
// start-up. Returns the exit code.
int ReportRunningCopy(bool closing, int before_ms, int after_ms);

} // namespace cm
