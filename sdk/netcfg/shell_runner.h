// The command runner: starts the program `netsh` found on PATH with a command line split
// the way a Windows program would split it (no shell involved), then waits until no
// process named netsh is left on the machine.
#pragma once

#include "context.h"

#include <string>

namespace mk {

// Run netsh with `parameters` and return when the wait has ended. The two differ only in
// their log lines.
void shell_execute(const char *parameters);
void KShellExecute(const char *parameters);

// "interface ip del addr \"NAME\" gateway=all" for a connection name.
std::string gateway_removal_command(const char *connection_name);
// Runs the gateway-removal command for the device's connection name (before an attach).
void shell_remove_gateways(const dev_record *dev);

// The wait gives up after this many milliseconds (default 30000); tests shorten it.
void shell_set_wait_limit_ms(int ms);
int shell_wait_limit_ms();

// Running processes whose name is `name` (compared without regard to case; zombies are not
// counted). -1 when the process list cannot be read.
int count_processes_named(const char *name);

} // namespace mk
