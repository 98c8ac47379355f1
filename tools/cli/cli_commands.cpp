// The command table, the help texts and the helpers commands share.
#include "cli.h"
#include "cli_diagnose.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#ifndef MK_VERSION
// Fallbacks for when the build does not define the versions; version_text prints them.
#define MK_VERSION "0"
#endif
#ifndef MK_SDK_VERSION
#define MK_SDK_VERSION "0"
#endif

namespace cli {
namespace {

// The order of the headings in --help; a section not named here comes after these.
constexpr const char *kSections[] = {"Modem", "USIM", "Network", "Events"};

// The table is a function-local static, so registrations made from other files' static objects
// find it constructed whatever the order of static initialisation. Pointers into it stay valid
// only while no rows are being added, because insert may reallocate.
std::vector<command> &rows() {
    static std::vector<command> table;
    return table;
}

// Returns the section's position in kSections, or 4 for any other name, so unknown sections sort
// after the known ones.
int section_rank(const char *section) {
    const auto *end = std::end(kSections);
    const auto *it = std::find_if(std::begin(kSections), end,
                                  [&](const char *s) { return std::strcmp(s, section) == 0; });
    return static_cast<int>(it - std::begin(kSections));
}

// An empty args string gives only the name, "imsi"; otherwise the result is the name, a space and
// the args.
std::string usage_of(const command &c) {
    return *c.args ? std::string(c.name) + " " + c.args : std::string(c.name);
}

// The names of the commands that support --json, in help order and separated by commas, for the
// options text.
std::string json_commands() {
    std::string out;
    for (const command *c : command_table())
        if (c->json)
            out += std::string(out.empty() ? "" : ", ") + c->name;
    return out;
}

// `text` folded to lines of at most `width` characters, each after `indent` spaces.
std::string wrapped(const std::string &text, size_t indent, size_t width) {
    // Greedy wrapping: a word joins the current line unless indent, line, one space and the word
    // together would exceed width, in which case the line is flushed first. The loop runs until
    // start passes the end, so the last word is taken. Every line, the first included, gets the
    // indent, and program_help strips the first one with substr(24). Example: "a bb" with indent 2
    // and width 5 gives "  a\n  bb\n".
    std::string out, line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty())
        out += std::string(indent, ' ') + line + "\n";
    return out;
}

} // namespace

// Rows are appended in initializer order, and each registering file adds its rows as a block.
command_registration::command_registration(std::initializer_list<command> rows_to_add) {
    rows().insert(rows().end(), rows_to_add.begin(), rows_to_add.end());
}

// A stable sort by the rank of each known section, then by section name among unknown sections,
// which all share one rank. Registration order is kept within a section.
std::vector<const command *> command_table() {
    std::vector<const command *> out;
    for (const command &c : rows())
        out.push_back(&c);
    std::stable_sort(out.begin(), out.end(), [](const command *a, const command *b) {
        const int ra = section_rank(a->section), rb = section_rank(b->section);
        if (ra != rb)
            return ra < rb;
        return std::strcmp(a->section, b->section) < 0;
    });
    return out;
}

// A linear search in registration order. Among duplicate names the first registered wins, and
// nullptr is returned when there is no match.
const command *find_command(const std::string &name) {
    for (const command &c : rows())
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string program_help() {
    std::string out = "Usage: modemkit-cli [OPTIONS] COMMAND [ARGS]\n"
                      "Talks to LTE modems through the modemkit library: one command per run.\n";
    const char *section = nullptr;
    for (const command *c : command_table()) {
        if (section == nullptr || std::strcmp(section, c->section) != 0) {
            section = c->section;
            out += std::string("\n") + section + ":\n";
        }
        // Usage sits in a 24-column field. A shorter usage is padded to column 24 and followed by
        // the wrapped summary without its first indent. A usage of 24 characters or more gets a
        // line of its own, with the fully indented summary below it.
        const std::string usage = "  " + usage_of(*c);
        const std::string summary = wrapped(c->summary, 24, 96);
        if (usage.size() < 24)
            out += usage + std::string(24 - usage.size(), ' ') + summary.substr(24);
        else
            out += usage + "\n" + summary;
    }
    out += "\nOptions:\n"
           "  -d, --device IDX      the modem to use (default: the first one found)\n"
           "  -t, --timeout SEC     how long to wait for a modem and for each answer\n"
           "                        (default 10)\n"
           "  -j, --json            print JSON, one object per line, for:\n" +
           wrapped(json_commands(), 24, 100) +
           "  -v, --verbose         more detail (watch: the callback numbers)\n"
           "  -l, --log-level L     the SDK's log: error, info, trace, debug, all or a number\n"
           "                        (default: none)\n"
           "  -f, --log-file PATH   write the SDK's log to PATH instead of stderr\n"
           "  -h, --help            this text; `modemkit-cli COMMAND --help` for one command\n"
           "  -V, --version         the program's and the library's versions\n"
           "\nEnvironment:\n"
           "  KVXLTE_DIR            the driver folder (default $XDG_RUNTIME_DIR/kvxlte,\n"
           "                        else /run/kvxlte)\n"
           "  VELMORA_LOCK_DIR      where the lock of the one open API lives\n"
           "  VELMORA_REGISTRY_DIR  the registry store\n"
           "  VELMORA_DEBUG_OUTPUT  stderr or a file: with --log-level, the SDK's log also\n"
           "                        goes there (its debugger output)\n"
           "  NO_COLOR              set: no colour or bold, even on a terminal\n"
           "\nExit status:\n"
           "  0  success\n"
           "  1  failure: no modem, no answer, a modem removed, an error of the host\n"
           "  2  usage error: an unknown command or option, a bad argument\n";
    return out;
}

std::string command_help(const command &c) {
    std::string out = "Usage: modemkit-cli [OPTIONS] " + usage_of(c) + "\n" + c.summary + "\n";
    // A newline is added only when details lack one, so a details text ending in "\n" is not
    // followed by a blank line.
    if (*c.details)
        out += std::string("\n") + c.details +
               (c.details[std::strlen(c.details) - 1] == '\n' ? "" : "\n");
    if (c.json)
        out += "\nWith --json it prints JSON, one object per line.\n";
    out += "\nSee 'modemkit-cli --help' for the options.\n";
    return out;
}

std::string version_text() {
    return std::string("modemkit-cli ") + MK_VERSION + " (modemkit " + MK_SDK_VERSION + ")\n";
}

// ---- Helpers for commands ----------------------------------------------------------------

bool parse_number(const std::string &text, long max, long *out) {
    // A leading sign is rejected outright, so strtol never sees a negative number. Base 0 accepts
    // "0x10" as 16 and "010" as octal 8. errno catches overflow, and *end must be the terminator,
    // so "12abc" fails. For example, "0x20" with max 31 fails, while "31" passes.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || v < 0 || v > max)
        return false;
    *out = v;
    return true;
}

// Reads six bytes; 17 characters and the terminator fit in text[18].
std::string mac_text(const uint8_t *m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

// Trailing zero bytes are dropped first, so all-zero input gives an empty string and {0x0a, 0x1b,
// 0, 0} gives "0a 1b". The 4-byte buffer holds a space, two digits and the terminator.
std::string hex_text(const uint8_t *bytes, size_t size) {
    while (size > 0 && bytes[size - 1] == 0)
        --size;
    std::string out;
    char b[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        out += b;
    }
    return out;
}

std::string dotted_bytes(const uint8_t *bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i)
        out += (i ? "." : "") + std::to_string(bytes[i]);
    return out;
}

namespace {

// Once the SDK has found every modem the driver lists, an index none of them has will not
// come: "modem N not found: the modems present are 1, 3".
std::string absent_index(session &s, const driver_state &d, int wanted) {
    // Reports only when the driver listed its modems and the SDK already knows at least as many as
    // that list, so the missing index is not just a modem still being detected. An empty SDK list
    // also says nothing. The loop is capped at LAPI_MAX_DEVICES entries.
    const auto list = s.devices();
    if (d.what != driver_state::listed || list->count == 0 || list->count < d.names.size())
        return {};
    std::string present;
    for (uint32_t i = 0; i < list->count && i < LAPI_MAX_DEVICES; ++i) {
        if (list->entries[i].dev_idx == wanted)
            return {};
        present += (present.empty() ? "" : ", ") + std::to_string(list->entries[i].dev_idx);
    }
    return "modem " + std::to_string(wanted) + " not found: the modems present are " + present;
}

} // namespace

// Each round probes the driver and then waits a slice of at most 400 ms for the insertion. A cause
// is reported only when two consecutive probes give the same text; a different or empty cause
// replaces the remembered one. So a driver that stays down fails after the second probe instead of
// waiting out the whole timeout.
std::optional<event> wait_for_modem(const options &o, session &s, int wanted) {
    using clock = std::chrono::steady_clock;
    // A cause seen by two probes this far apart is reported; one seen once may be a modem
    // being plugged or a driver starting at that moment.
    constexpr auto kProbeEvery = std::chrono::milliseconds(400);
    constexpr auto kDriverAnswer = std::chrono::milliseconds(300);
    const auto deadline = clock::now() + o.timeout();
    std::string last_cause;
    for (auto now = clock::now(); now < deadline; now = clock::now()) {
        const driver_state d = probe_driver(kDriverAnswer);
        std::string cause = no_modem_cause(d);
        if (cause.empty() && wanted != 0)
            cause = absent_index(s, d, wanted);
        if (!cause.empty() && cause == last_cause) {
            fail(cause);
            return std::nullopt;
        }
        last_cause = cause;
        // The slice is clipped to the time left, so the last wait ends at the deadline.
        const auto slice = std::min<clock::duration>(kProbeEvery, deadline - clock::now());
        if (auto e = s.wait_inserted(wanted,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(slice)))
            return e;
    }
    // A cause seen only once is still added to the final message, e.g. "no modem found: " followed
    // by that cause.
    std::string text = wanted ? "modem " + std::to_string(wanted) + " not found" : "no modem found";
    fail(last_cause.empty() ? text : text + ": " + last_cause);
    return std::nullopt;
}

// wait_or_removed gives either the wanted answer or this device's removal. A removal counts as
// failure unless the removal itself was the awaited event.
std::optional<event> await_answer(context &c, int id) {
    auto e = c.s.wait_or_removed(id, c.dev_idx, c.o.timeout());
    if (!e) {
        fail(std::string("no ") + kind_of(id).name + " from the modem within " +
             std::to_string(c.o.timeout_s) + " s");
        return std::nullopt;
    }
    if (e->id == LAPI_CB_DEVICE_REMOVED && id != LAPI_CB_DEVICE_REMOVED) {
        fail("modem removed");
        return std::nullopt;
    }
    return e;
}

// Returns kExitFailed when no answer came, with the reason already printed by await_answer.
// Otherwise it prints the event, adding detail under --verbose.
int print_answer(context &c, int id) {
    const auto e = await_answer(c, id);
    if (!e)
        return kExitFailed;
    print_event(*e, c.o.verbose > 0);
    return kExitOk;
}

int request_failed(context &c, const std::string &what) {
    // The SDK fails a request on a removed modem at once; its removal callback follows from
    // another thread a moment later.
    constexpr auto kRemovalGrace = std::chrono::milliseconds(300);
    // When this device's removal callback arrives within 300 ms, the failure is reported as a
    // removal; otherwise it is reported with `what` after that wait. Either way, fail()'s result
    // is returned as the exit code.
    if (c.s.events().wait_for(LAPI_CB_DEVICE_REMOVED, c.dev_idx, kRemovalGrace))
        return fail("modem removed");
    return fail(what);
}

} // namespace cli
