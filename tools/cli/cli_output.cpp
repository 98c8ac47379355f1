/*
 * Formats everything the tool prints. output_mode, filled by init_output, chooses between text for
 * people and JSON and decides colour for each stream; the print functions read it on every call.
 * Outside text passes through printable (backslash escapes) or json_string (JSON escapes, U+FFFD
 * for bad UTF-8). fields renders each value both ways when it is added, so printing only picks one
 * form. fail and note flush stdout first, so their lines follow whatever was already printed.
 */
#include "cli_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace cli {
namespace {

const char *g_program = "modemkit-cli";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t utf8_sequence(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // s must be non-empty, since s[0] is read before any size check. Callers pass the rest of a
    // string from a position inside it.
    const unsigned char c = b(0);
    size_t n = 0;
    // Lead bytes 0x80-0xC1 and 0xF5 and above leave n at 0. The second byte then rules out the
    // remaining overlong, surrogate and out-of-range forms: E2 82 AC gives 3, while ED A0 80, a
    // surrogate, gives 0.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    if (n == 0 || s.size() < n)
        return 0;
    for (size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F) || (c == 0xF0 && b(1) < 0x90) ||
        (c == 0xF4 && b(1) > 0x8F))
        return 0;
    return n;
}

// Bare only if non-empty printable ASCII without space, quote, backslash, '=' or brackets, which
// would make key=value text ambiguous. So "ready" stays bare, while "two words" and "a=b" get
// quoted.
bool bare_word(std::string_view text) {
    if (text.empty())
        return false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == '"' || c == '\\' || c == '=' || c == '[' || c == ']' || c == 0x7F ||
            c >= 0x80)
            return false;
    }
    return true;
}

std::string quoted_text(std::string_view text) {
    return bare_word(text) ? std::string(text) : "\"" + printable(text) + "\"";
}

} // namespace

// A function-local static, shared by every caller and all false until init_output sets it.
output_mode &mode() {
    static output_mode m;
    return m;
}

bool wants_color(FILE *stream) {
    const char *no_color = std::getenv("NO_COLOR");
    const char *term = std::getenv("TERM");
    // An empty NO_COLOR counts as unset, so NO_COLOR= keeps colour.
    return isatty(fileno(stream)) == 1 && (no_color == nullptr || *no_color == '\0') &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
}

void init_output(bool json) {
    mode().json = json;
    // stdout never gets colour with --json, where escape codes would break the objects. stderr can
    // still get it.
    mode().color_stdout = !json && wants_color(stdout);
    mode().color_stderr = wants_color(stderr);
}

void set_program_name(const char *name) {
    g_program = name;
}

const char *program_name() {
    return g_program;
}

std::string paint(FILE *stream, tone t, std::string_view text) {
    const bool on = stream == stdout ? mode().color_stdout : mode().color_stderr;
    if (!on)
        return std::string(text);
    // Indexed in tone's order (bold, red, green, yellow, dim), so a new tone needs its code added
    // here at the same position.
    static constexpr const char *kCodes[] = {"1", "31", "32", "33", "2"};
    return std::string("\033[") + kCodes[static_cast<int>(t)] + "m" + std::string(text) + "\033[0m";
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A byte not starting a valid sequence, such as a lone 0xFF, falls through to the \x
        // escape one byte at a time. So C2 9B prints as \xc2\x9b.
        if (c >= 0x80) {
            const size_t n = utf8_sequence(text.substr(i));
            // U+0080-U+009F are controls too (U+009B starts a terminal command): escaped.
            if (n > 0 && !(c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F || c >= 0x80) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = utf8_sequence(text.substr(i));
            out += n > 0 ? std::string(text.substr(i, n)) : "\\ufffd";
            i += n > 0 ? n : 1;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char u[7];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

fields &fields::add(std::string_view key, std::string_view text) {
    // Both renderings are made here, so json() and text() only join stored strings.
    entries_.push_back({std::string(key), json_string(text), quoted_text(text)});
    return *this;
}

fields &fields::add(std::string_view key, bool flag) {
    entries_.push_back({std::string(key), flag ? "true" : "false", flag ? "yes" : "no"});
    return *this;
}

// Digits go into both forms unquoted, as JSON takes numbers bare.
fields &fields::add_number(std::string_view key, std::string digits) {
    entries_.push_back({std::string(key), digits, digits});
    return *this;
}

fields &fields::add(std::string_view key, const fields &object) {
    // The object is rendered now, so later changes to it don't show here. In text it appears in
    // braces, as in a={b=1}.
    entries_.push_back({std::string(key), object.json(), "{" + object.text() + "}"});
    return *this;
}

fields &fields::add(std::string_view key, const std::vector<fields> &objects) {
    std::string json = "[", text = "[";
    for (size_t i = 0; i < objects.size(); ++i) {
        json += (i ? "," : "") + objects[i].json();
        text += (i ? " {" : "{") + objects[i].text() + "}";
    }
    entries_.push_back({std::string(key), json + "]", text + "]"});
    return *this;
}

fields &fields::add(std::string_view key, const std::vector<std::string> &texts) {
    std::string json = "[", text = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        json += (i ? "," : "") + json_string(texts[i]);
        text += (i ? " " : "") + quoted_text(texts[i]);
    }
    entries_.push_back({std::string(key), json + "]", text + "]"});
    return *this;
}

fields &fields::append(const fields &more) {
    entries_.insert(entries_.end(), more.entries_.begin(), more.entries_.end());
    return *this;
}

std::string fields::json() const {
    std::string out = "{";
    // Keys are escaped here, while values were escaped when they were added.
    for (size_t i = 0; i < entries_.size(); ++i)
        out += (i ? "," : "") + json_string(entries_[i].key) + ":" + entries_[i].json;
    return out + "}";
}

std::string fields::text() const {
    std::string out;
    // Keys are written as given, so they must be bare words for the text to stay parseable.
    for (size_t i = 0; i < entries_.size(); ++i)
        out += (i ? " " : "") + entries_[i].key + "=" + entries_[i].text;
    return out;
}

void print_line(const fields &f, std::string_view lead) {
    std::string line;
    if (mode().json) {
        line = f.json();
    } else {
        line = std::string(lead);
        // In text an empty set prints only the lead (an empty line if there is none); with JSON it
        // prints {}.
        if (!f.empty())
            line += (line.empty() ? "" : " ") + f.text();
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed per line, so a reader on a pipe gets each line when it is printed rather than when a
    // buffer fills.
    std::fflush(stdout);
}

void print_report(std::string_view heading, const fields &f) {
    if (mode().json) {
        print_line(f);
        return;
    }
    // Labels are padded to the longest key so the values line up: keys imei and rs_snr become
    // "imei  " and "rs snr".
    size_t width = 0;
    for (const fields::entry &e : f.entries())
        width = std::max(width, e.key.size());
    std::string out = paint(stdout, tone::bold, printable(heading)) + "\n";
    for (const fields::entry &e : f.entries()) {
        std::string label = e.key;
        std::replace(label.begin(), label.end(), '_', ' ');
        label.resize(width, ' ');
        out += "  " + label + "  " + e.text + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void print_text(std::string_view text) {
    if (mode().json)
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(std::string_view message) {
    // Flushing stdout first keeps the error after the output that came before it on a shared
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", g_program,
                 paint(stderr, tone::red, printable(message)).c_str());
    return kExitFailed;
}

void note(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", g_program,
                 paint(stderr, tone::yellow, printable(message)).c_str());
}

int usage_error(std::string_view message, std::string_view command) {
    std::fprintf(stderr, "%s: %s\n", g_program, printable(message).c_str());
    if (command.empty())
        std::fprintf(stderr, "Try '%s --help' for more information.\n", g_program);
    else
        std::fprintf(stderr, "Try '%s %s --help' for more information.\n", g_program,
                     printable(command).c_str());
    return kExitUsage;
}

// done is clamped to total, and a total of 0 counts as complete. With width 30, done 42 and total
// 100, filled is 42*30/100 = 12 hashes then 18 spaces, and percent is 42.
std::string progress_line(std::string_view label, uint64_t done, uint64_t total, int width) {
    done = std::min(done, total);
    const int filled = total == 0 ? width : static_cast<int>(done * width / total);
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    // 64 bytes fit the longest tail, two 20-digit counts included.
    char tail[64];
    std::snprintf(tail, sizeof tail, "] %3d%%  %llu/%llu", percent,
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    return std::string(label) + " [" + std::string(filled, '#') + std::string(width - filled, ' ') +
           tail;
}

// Whether the bar draws is decided once, here, from whether the stream is a terminal.
progress_bar::progress_bar(std::string label, uint64_t total, FILE *stream)
    : label_(std::move(label)), total_(total), stream_(stream),
      active_(isatty(fileno(stream)) == 1) {}

progress_bar::~progress_bar() {
    finish();
}

void progress_bar::update(uint64_t done) {
    if (!active_)
        return;
    // Redraws only when the per-mille value changes, so a growing count draws at most 1001 times.
    // \r returns to the line start, and \033[K clears what a longer earlier line left behind.
    const int permille =
        total_ == 0 ? 1000 : static_cast<int>(std::min(done, total_) * 1000 / total_);
    if (permille == shown_)
        return;
    shown_ = permille;
    std::fprintf(stream_, "\r%s\033[K", progress_line(label_, done, total_, 30).c_str());
    std::fflush(stream_);
}

void progress_bar::finish() {
    if (!active_)
        return;
    // Ends the line only if something was drawn. Clearing active_ makes the destructor's call, and
    // any later update, do nothing.
    if (shown_ >= 0)
        std::fputc('\n', stream_);
    std::fflush(stream_);
    active_ = false;
}

} // namespace cli
