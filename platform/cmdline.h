// Splitting and quoting command lines the way the Windows C runtime does, so that a
// command line written for a Windows program reaches our Linux programs as the same
// argument strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mk::platform {

// Splits the argument part of a Windows command line (everything after the program name)
// into arguments, with the rules of the Microsoft C runtime:
// - spaces and tabs separate arguments outside double quotes;
// - a double quote starts or ends a quoted part; inside a quoted part "" stands for one
//   literal double quote;
// - 2n backslashes followed by a double quote give n backslashes, and the quote acts as
//   above; 2n+1 backslashes followed by a double quote give n backslashes and a literal
//   double quote;
// - backslashes not followed by a double quote are literal.
// `interface ip set addr "lte 0" static 10.0.0.2` gives
// {"interface", "ip", "set", "addr", "lte 0", "static", "10.0.0.2"}.
std::vector<std::string> split_command_line(std::string_view command_line);

// Quotes one argument so that split_command_line() gives it back unchanged: as it is when it
// is not empty and has no space, tab, newline, vertical tab or double quote (unless `always`);
// otherwise in double quotes, with a backslash before each double quote inside and the
// backslashes before a quote (or before the closing quote) doubled.
std::string quote_argument(std::string_view argument, bool always = false);

// The arguments quoted with quote_argument() and joined with single spaces:
// split_command_line(join_command_line(a)) == a.
std::string join_command_line(const std::vector<std::string> &arguments);

} // namespace mk::platform
