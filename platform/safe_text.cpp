/*
 * Formats printf-style output into a fixed buffer, escaping every %s and %c argument so that the
 * result holds only printable ASCII, valid UTF-8 and escapes. format_escaped walks the format,
 * copies the literal runs, and parses each conversion into a conversion. It then takes any '*'
 * width and precision and then the value from the argument list, in printf's order. Text arguments
 * are escaped first and printed as %s, keeping the flags and width. Output goes through writer,
 * which clips to the buffer but counts the full length as snprintf does.
 */
#include "safe_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace mk::platform {

namespace {

// Length of the valid UTF-8 sequence (of two bytes or more) at `s`, or 0.
size_t utf8_sequence(const unsigned char *s, size_t left) {
    const unsigned char c = s[0];
    size_t n = 0;
    // The lead-byte checks follow standard UTF-8: 0xc0, 0xc1 and 0xf5 and above are rejected, and
    // these second-byte bounds exclude overlong forms, surrogates and code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf; // no UTF-16 surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is rejected before
    // s[1] is read.
    if (left < n || s[1] < low || s[1] > high)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (s[i] < 0x80 || s[i] > 0xbf)
            return 0;
    return n;
}

void append_hex(std::string &out, unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0xf];
}

// printf into a fixed buffer, never past its end, counting the whole length.
class writer {
  public:
    // An empty string is kept in the buffer from the start, so it ends in a NUL even when nothing
    // fits.
    writer(char *buffer, size_t size) : buffer_(buffer), size_(size) {
        if (size_ > 0)
            buffer_[0] = '\0';
    }
    void put(const char *text, size_t n) {
        // One byte is held back for the NUL. With size 8, used 5 and n 4, room is 2 and 2 bytes
        // are copied, but total still grows by 4.
        if (size_ > used_ + 1) {
            const size_t room = size_ - used_ - 1;
            const size_t copied = n < room ? n : room;
            std::memcpy(buffer_ + used_, text, copied);
            used_ += copied;
            buffer_[used_] = '\0';
        }
        total_ += n;
    }
    template <typename... A> void print(const char *spec, A... args) {
        // snprintf accepts a null pointer with size 0 and still returns the full length, so a
        // zero-sized buffer only counts.
        char *at = size_ > used_ ? buffer_ + used_ : nullptr;
        const size_t room = size_ > used_ ? size_ - used_ : 0;
        const int n = std::snprintf(at, room, spec, args...);
        if (n < 0)
            return;
        total_ += static_cast<size_t>(n);
        // snprintf wrote at most room-1 characters before its NUL. With room 3 and n 10, used
        // grows by 2.
        if (room > 0)
            used_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    }
    // The length the complete output would have; a result of size or more means it was cut.
    int total() const { return static_cast<int>(total_); }

  private:
    char *buffer_;
    size_t size_;
    size_t used_ = 0;
    size_t total_ = 0;
};

// One conversion specification: "%-25s" is flags "-", width 25, conversion 's'.
struct conversion {
    std::string flags, width, precision, length;
    bool width_star = false, precision_star = false, has_precision = false;
    char type = 0;

    // The specification as printf reads it; `text_out` swaps the conversion for %s without
    // precision (for escaped text).
    std::string spec(bool text_out) const {
        // Example: flags "-", width "25" and text_out give "%-25s". Without text_out, "%.*ld" is
        // rebuilt as "%.*ld".
        std::string s = "%" + flags + (width_star ? "*" : width);
        if (text_out)
            return s + "s";
        if (has_precision)
            s += "." + (precision_star ? std::string("*") : precision);
        return s + length + type;
    }
};

// Returns the position after the conversion character. If the format ends early, type stays 0 and
// the NUL is returned, so the caller's loop stops.
const char *parse_conversion(const char *p, conversion &c) {
    while (*p && std::strchr("-+ #0'", *p))
        c.flags += *p++;
    if (*p == '*') {
        c.width_star = true;
        ++p;
    } else {
        while (*p >= '0' && *p <= '9')
            c.width += *p++;
    }
    if (*p == '.') {
        c.has_precision = true;
        ++p;
        if (*p == '*') {
            c.precision_star = true;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                c.precision += *p++;
        }
    }
    while (*p && std::strchr("hlLqjzZt", *p))
        c.length += *p++;
    c.type = *p;
    return *p ? p + 1 : p;
}

// Prints one value with the specification, passing the width and precision taken by '*'.
template <typename T>
void print_value(writer &w, const conversion &c, int width, int precision, T value,
                 bool text_out = false) {
    const std::string spec = c.spec(text_out);
    // When text_out is set, a '*' precision has already been applied to the source bytes, so it is
    // not passed again. Passing it would cut the escaped output in the middle of an escape.
    const bool p_star = c.precision_star && !text_out;
    // Arguments go in printf's order: width, then precision, then the value.
    if (c.width_star && p_star)
        w.print(spec.c_str(), width, precision, value);
    else if (c.width_star)
        w.print(spec.c_str(), width, value);
    else if (p_star)
        w.print(spec.c_str(), precision, value);
    else
        w.print(spec.c_str(), value);
}

void print_integer(writer &w, const conversion &c, int width, int precision, va_list *ap) {
    const bool is_unsigned = c.type != 'd' && c.type != 'i';
    const std::string &l = c.length;
    // The length modifier decides which promoted type va_arg reads. h and hh fall through to int
    // or unsigned, because short and char arguments are promoted to int.
    if (l == "l") {
        if (is_unsigned)
            print_value(w, c, width, precision, va_arg(*ap, unsigned long));
        else
            print_value(w, c, width, precision, va_arg(*ap, long));
    } else if (l == "ll" || l == "q" || l == "j" || l == "L") {
        if (is_unsigned)
            print_value(w, c, width, precision, va_arg(*ap, unsigned long long));
        else
            print_value(w, c, width, precision, va_arg(*ap, long long));
    } else if (l == "z" || l == "Z" || l == "t") {
        print_value(w, c, width, precision, va_arg(*ap, size_t));
    } else if (is_unsigned) {
        print_value(w, c, width, precision, va_arg(*ap, unsigned));
    } else {
        print_value(w, c, width, precision, va_arg(*ap, int));
    }
}

} // namespace

void append_escaped(std::string &out, std::string_view text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (const size_t len = c >= 0x80 ? utf8_sequence(s + i, n - i) : 0;
                   len > 0 && !(c == 0xc2 && s[i + 1] <= 0x9f)) {
            out.append(text.data() + i, len);
            i += len;
        } else {
            append_hex(out, c); // a control, a C1 control's lead byte, or a byte outside UTF-8
            ++i;
        }
    }
}

std::string escaped(std::string_view text) {
    std::string out;
    append_escaped(out, text);
    return out;
}

int format_escaped(char *buffer, size_t size, const char *format, va_list args) {
    writer w(buffer, size);
    va_list ap;
    // The copy is read so that the caller's args are left unread; it is released at the end.
    va_copy(ap, args);
    for (const char *p = format; *p;) {
        const char *percent = std::strchr(p, '%');
        if (percent == nullptr) {
            w.put(p, std::strlen(p));
            break;
        }
        w.put(p, static_cast<size_t>(percent - p));
        if (percent[1] == '%') {
            w.put("%", 1);
            p = percent + 2;
            continue;
        }
        conversion c;
        const char *next = parse_conversion(percent + 1, c);
        // A '*' width and precision are taken before the value, as printf takes them.
        const int width = c.width_star ? va_arg(ap, int) : 0;
        const int precision = c.precision_star ? va_arg(ap, int) : -1;
        switch (c.type) {
        case 's':
            if (c.length == "l") {
                print_value(w, c, width, precision, va_arg(ap, const wchar_t *));
            } else {
                const char *text = va_arg(ap, const char *);
                if (text == nullptr)
                    text = "(null)";
                // With a precision the text need not end in a NUL: never read past it.
                const long cap = c.precision_star  ? precision
                                 : c.has_precision ? std::strtol(c.precision.c_str(), nullptr, 10)
                                                   : -1;
                const size_t limit =
                    cap >= 0 ? strnlen(text, static_cast<size_t>(cap)) : std::strlen(text);
                print_value(w, c, width, precision, escaped({text, limit}).c_str(), true);
            }
            break;
        case 'c': {
            // A char argument arrives promoted to int and is narrowed back before escaping.
            const char ch = static_cast<char>(va_arg(ap, int));
            print_value(w, c, width, precision, escaped({&ch, 1}).c_str(), true);
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            print_integer(w, c, width, precision, &ap);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (c.length == "L")
                print_value(w, c, width, precision, va_arg(ap, long double));
            else
                print_value(w, c, width, precision, va_arg(ap, double));
            break;
        case 'p':
            print_value(w, c, width, precision, va_arg(ap, void *));
            break;
        case 'n':
            (void)va_arg(ap, int *); // never written
            break;
        // Example: "%y" is copied as "%y", and a trailing lone "%" is copied as "%".
        default: // not a conversion: copied as it stands
            w.put(percent, static_cast<size_t>(next - percent));
            break;
        }
        p = next;
    }
    va_end(ap);
    // Like snprintf, this returns the untruncated length, not the number of bytes stored.
    return w.total();
}

} // namespace mk::platform
