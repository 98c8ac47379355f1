// The command runner: starts the program `netsh` found on PATH (or, when PATH has none, the
// one beside this library) with a command line split the way a Windows program would split
// it (no shell involved), then waits for that child to end, 30 s at most. Processes it did
// not start are never waited for, whatever their name.
#pragma once

#include "context.h"

#include <string>

namespace mk {

// Run netsh with `parameters` and return when it has ended (or the wait was given up and the
// child killed). The two differ only in their log lines.
void shell_execute(const char *parameters);
void KShellExecute(const char *parameters);

// A link name as one argument of a command line: always in double quotes, with the quotes and
// backslashes inside escaped, so that the split gives back exactly the name. Empty when the
// name cannot be a link's name (empty, too long, or holding control characters); the caller
// then runs nothing.
std::string quoted_link_name(const char *name);

// "interface ip del addr \"NAME\" gateway=all" for a connection name; empty when the name is
// refused by quoted_link_name().
std::string gateway_removal_command(const char *connection_name);
// Runs the gateway-removal command for the device's connection name (before an attach).
void shell_remove_gateways(const dev_record *dev);

// The wait gives up after this many milliseconds (default 30000); tests shorten it.
void shell_set_wait_limit_ms(int ms);
int shell_wait_limit_ms();

} // namespace mk
