// Text that comes from outside (the modem's messages, device and link names) made safe for a
// log line or a terminal: it can neither start a new line nor send a control sequence.
//
// Control characters (0x00-0x1f, 0x7f) become \n, \r, \t or \xHH; bytes that are not valid
// UTF-8, and the C1 controls U+0080-U+009F written in UTF-8, become \xHH per byte. Printable
// ASCII and valid UTF-8 text stay as they are (a backslash included).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace mk::platform {

void append_escaped(std::string &out, std::string_view text);
std::string escaped(std::string_view text);

// vsnprintf() whose %s and %c arguments are escaped as above, while the format's own text
// (its line breaks included) is copied unchanged. Flags, width and precision work as in
// printf; a precision limits the bytes taken from the argument, a width pads the escaped text.
// Writes at most `size` bytes including the NUL; returns the length the whole text has.
int format_escaped(char *buffer, size_t size, const char *format, va_list args);

} // namespace mk::platform
