// Starting a helper program found on PATH and collecting it again, without a shell.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace mk {

// What becomes of a child's standard output and error.
enum class child_output { inherit, discard };

// Starts args[0] (looked up on PATH) with `args` as its argument vector. The child's pid, or -1.
pid_t spawn_program(std::vector<std::string> args, child_output output = child_output::inherit);

// Reaps the child if it has ended, without waiting. True when it is gone: reaped now, or no
// longer ours to reap.
bool child_reaped(pid_t child);

// Runs args[0] (on PATH) with its output discarded and waits up to `limit` for it: its exit
// status; 127 when it could not start (as a shell says of a program it cannot find), -1 when
// it was killed by a signal or overran (then killed).
// With `output`, the program's standard output is collected there (its first 64 KiB).
int run_program(std::vector<std::string> args, int limit_ms, std::string *output = nullptr);

// Reaps the child if it has ended; otherwise kills it and waits for it, so that no zombie is
// left behind.
void reap_or_kill(pid_t child);

} // namespace mk
