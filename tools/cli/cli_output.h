// How modemkit-cli prints: lines for people (colour and bold only on a terminal) or, with
// --json, one JSON object per line; errors on stderr; a progress bar only on a terminal.
// Nothing here knows the SDK, so the helpers are tested on their own.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Set once at start-up, before any output.
struct output_mode {
    bool json = false;
    bool color_stdout = false;
    bool color_stderr = false;
};
output_mode &mode();
// Colour on a stream only when it is a terminal, TERM is not "dumb" and NO_COLOR is unset.
bool wants_color(FILE *stream);
void init_output(bool json);
// The name that error lines and usage hints begin with (default "modemkit-cli"); a string
// that lives as long as the program.
void set_program_name(const char *name);
const char *program_name();

enum class tone { bold, red, green, yellow, dim };
// `text` wrapped in the tone's escape sequence when colour is on for that stream.
std::string paint(FILE *stream, tone t, std::string_view text);

// Text from a modem or the user made safe to print: control characters become escapes.
std::string printable(std::string_view text);

// An ordered set of named values: printed as `key=value ...` for people or as one JSON
// object. Keys are snake_case; text values may hold any bytes (escaped when printed).
class fields {
  public:
    fields &add(std::string_view key, std::string_view text);
    fields &add(std::string_view key, const char *text) { return add(key, std::string_view(text)); }
    fields &add(std::string_view key, const std::string &text) {
        return add(key, std::string_view(text));
    }
    fields &add(std::string_view key, bool flag);
    template <std::integral T>
    requires(!std::same_as<T, bool>) fields &add(std::string_view key, T number) {
        if constexpr (std::is_signed_v<T>)
            return add_number(key, std::to_string(static_cast<long long>(number)));
        else
            return add_number(key, std::to_string(static_cast<unsigned long long>(number)));
    }
    fields &add(std::string_view key, const fields &object);
    fields &add(std::string_view key, const std::vector<fields> &objects);
    fields &add(std::string_view key, const std::vector<std::string> &texts);
    // Every entry of `more`, after this one's.
    fields &append(const fields &more);

    bool empty() const { return entries_.empty(); }
    std::string json() const; // {"key":value,...}
    std::string text() const; // key=value key="two words" key=[...]

    struct entry {
        std::string key;
        std::string json;
        std::string text;
    };
    const std::vector<entry> &entries() const { return entries_; }

  private:
    fields &add_number(std::string_view key, std::string digits);
    std::vector<entry> entries_;
};

// A JSON string literal (quotes included) of any bytes: invalid UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

// What a command prints, through one of these so that --json needs nothing else:
// one line (text: `fields.text()` after an optional lead; JSON: the object alone)...
void print_line(const fields &f, std::string_view lead = {});
// ...or a record: text: the heading, then one aligned "label  value" line per field
// (the key with spaces for underscores); JSON: the object.
void print_report(std::string_view heading, const fields &f);
// A line for people only; nothing with --json.
void print_text(std::string_view text);

// "modemkit-cli: MESSAGE" on stderr; returns kExitFailed.
int fail(std::string_view message);
// A note on stderr that does not change the outcome.
void note(std::string_view message);
// One line saying what is wrong, one pointing to the help; returns kExitUsage. With a
// command, the hint names that command's own help.
int usage_error(std::string_view message, std::string_view command = {});

// Renders the bar's line: "LABEL [#####     ]  42%  DONE/TOTAL".
std::string progress_line(std::string_view label, uint64_t done, uint64_t total, int width);

// A progress bar on `stream`, drawn only when that stream is a terminal; redrawn only when
// the shown value changes. finish() (or the destructor) ends its line.
class progress_bar {
  public:
    progress_bar(std::string label, uint64_t total, FILE *stream = stderr);
    ~progress_bar();
    progress_bar(const progress_bar &) = delete;
    progress_bar &operator=(const progress_bar &) = delete;

    void update(uint64_t done);
    void finish();
    bool drawing() const { return active_; }

  private:
    std::string label_;
    uint64_t total_;
    FILE *stream_;
    bool active_;
    int shown_ = -1; // per mille last drawn
};

} // namespace cli
