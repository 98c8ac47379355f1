// modemkit-cli: a thin engineer's tool over the public modemkit API. One command per run;
// answers are printed as they arrive; errors go to stderr with exit status 1, usage errors
// with 2. The commands live in cmd_*.cpp files, each adding its rows to the command table.
#include "cli.h"
#include "cli_diagnose.h"
#include "cli_stop.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace cli {

// Set by on_signal when SIGINT or SIGTERM arrives and never cleared in this file; being atomic
// lets the handler and ordinary code share it.
std::atomic<bool> g_stop{false};

namespace {

// Runs in signal context, so it only stores to the atomic flag and calls
// stop_relay::notify_from_signal; anything added here must stay async-signal-safe.
void on_signal(int) {
    g_stop = true;
    stop_relay::notify_from_signal();
}

bool parse_log_level(const std::string &text, int *out) {
    // Each name is a bit mask of LAPI_LOG_* flags; "debug" adds DEBUG to ERROR and INFO but leaves
    // TRACE out, so only "all" sets all four.
    static const std::map<std::string, int> kNames = {
        {"error", LAPI_LOG_ERROR},
        {"info", LAPI_LOG_ERROR | LAPI_LOG_INFO},
        {"trace", LAPI_LOG_ERROR | LAPI_LOG_INFO | LAPI_LOG_TRACE},
        {"debug", LAPI_LOG_ERROR | LAPI_LOG_INFO | LAPI_LOG_DEBUG},
        {"all", LAPI_LOG_ERROR | LAPI_LOG_INFO | LAPI_LOG_TRACE | LAPI_LOG_DEBUG},
    };
    if (auto it = kNames.find(text); it != kNames.end()) {
        *out = it->second;
        return true;
    }
    // Text that is none of the names is handed to parse_number with 0xFFFF as its limit, so a raw
    // mask can be given.
    long v = 0;
    if (!parse_number(text, 0xFFFF, &v))
        return false;
    *out = static_cast<int>(v);
    return true;
}

// The outcome of parsing that main acts on: run a command, print help or the version, or exit with
// the usage status.
enum class parsed { run, help, version, usage_error };

// Options may stand before or after the command; after it, anything else (its own flags
// included) is the command's. "--" ends the options. `--name=value` is `--name value`.
parsed parse_options(int argc, char **argv, options *o) {
    bool options_end = false;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string inline_value;
        bool has_inline = false;
        // Only a word starting with "--" is split at its first '='; "--timeout=30" becomes
        // "--timeout" with the value "30", while "-t=30" stays one word and matches no option.
        if (!options_end && a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            inline_value = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
            has_inline = true;
        }
        // Yields the inline value if there was one, otherwise consumes the next argv entry by
        // advancing i; false when the option is the last argument.
        auto value = [&](std::string *out) {
            if (has_inline) {
                *out = inline_value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        // The first non-option word becomes the command and each later one is appended to its
        // arguments; "-", an empty word and anything after "--" count as such words.
        if (options_end || a == "-" || a.empty() || a[0] != '-') {
            (o->command.empty() ? o->command : o->args.emplace_back()) = argv[i];
        } else if (a == "--") {
            options_end = true;
        } else if (a == "-h" || a == "--help") {
            help = true;
        } else if (a == "-V" || a == "--version") {
            // -V returns at once, ignoring the rest of the line, whereas -h only sets a flag, so
            // later words are still parsed and a later usage error still wins.
            return parsed::version;
        } else if (a == "-j" || a == "--json") {
            o->json = true;
        } else if (a == "-v" || a == "--verbose") {
            ++o->verbose;
        } else if (a == "-d" || a == "--device") {
            // Requiring at least 1 means the index 0, which find_device takes as "the first
            // device", cannot be given explicitly.
            if (!value(&v) || !parse_number(v, LAPI_MAX_DEVICES, &n) || n < 1) {
                usage_error("--device needs an index from 1 to 128");
                return parsed::usage_error;
            }
            o->dev_idx = static_cast<int>(n);
        } else if (a == "-t" || a == "--timeout") {
            if (!value(&v) || !parse_number(v, 3600, &n) || n < 1) {
                usage_error("--timeout needs a number of seconds from 1 to 3600");
                return parsed::usage_error;
            }
            o->timeout_s = static_cast<int>(n);
        } else if (a == "-l" || a == "--log-level") {
            if (!value(&v) || !parse_log_level(v, &o->log_level)) {
                usage_error("--log-level needs error, info, trace, debug, all or a number");
                return parsed::usage_error;
            }
        } else if (a == "-f" || a == "--log-file") {
            // The value is stored in o->log_file before it is checked; an empty or overlong path
            // still ends parsing with a usage error.
            if (!value(&o->log_file) || o->log_file.empty() || o->log_file.size() > 255) {
                usage_error("--log-file needs a path of at most 255 characters");
                return parsed::usage_error;
            }
        } else if (!o->command.empty()) {
            o->args.push_back(argv[i]); // one of the command's own flags
        } else {
            usage_error("unknown option " + a);
            return parsed::usage_error;
        }
    }
    return help ? parsed::help : parsed::run;
}

// Everything that can be said about the arguments before any modem is looked for.
int check_arguments(const command &row, options &o) {
    // Checks run in this order: argument count, then the row's own check, then JSON support, so
    // only the first problem is reported; a non-empty row.args says what is missing.
    if (o.args.size() < row.min_args)
        return usage_error(std::string(row.name) + " needs " +
                               (*row.args ? std::string(row.args) : "more arguments"),
                           row.name);
    if (o.args.size() > row.max_args)
        return usage_error("too many arguments for " + std::string(row.name), row.name);
    if (row.check != nullptr)
        if (const std::string problem = row.check(o); !problem.empty())
            return usage_error(problem, row.name);
    if (o.json && !row.json)
        return usage_error(std::string(row.name) + " has no JSON output", row.name);
    return kExitOk;
}

// The device a command works on: the wanted one (or the first) once its insertion arrived.
int find_device(const options &o, session &s, context *c) {
    if (!wait_for_modem(o, s, o.dev_idx))
        return kExitFailed;
    const auto list = s.devices();
    // The scan is bounded by both the reported count and LAPI_MAX_DEVICES, so a count larger than
    // the entries array is never followed.
    for (uint32_t i = 0; i < list->count && i < LAPI_MAX_DEVICES; ++i) {
        const LAPI_DEVICE_ENTRY &d = list->entries[i];
        if (o.dev_idx == 0 || d.dev_idx == o.dev_idx) {
            c->dev_idx = d.dev_idx;
            c->link = text_field(d.description, sizeof d.description);
            return kExitOk;
        }
    }
    // Reached when the wait succeeded but no listed entry matches; this is reported as a removal.
    return fail("modem removed");
}

// No session is opened until the command, its arguments and any needed netsh binary have passed,
// so argument mistakes never reach a modem.
int run(options &o) {
    const command *row = find_command(o.command);
    if (row == nullptr)
        return usage_error("unknown command " + o.command);
    if (const int code = check_arguments(*row, o); code != kExitOk)
        return code;

    if (row->runs_netsh && find_netsh().empty())
        return fail("netsh not found on PATH or beside libmodemkit.so: " + o.command +
                    " needs it to configure the modem's link (build or install it with "
                    "modemkit-cli)");

    session s(o);
    if (s.open() != LAPI_OK)
        return fail(api_open_cause());
    // Device insertion and removal are added to the row's callbacks when absent, since find_device
    // waits for an insertion; std::find keeps an id from appearing twice.
    std::vector<int> callbacks = row->callbacks;
    for (int id : {LAPI_CB_DEVICE_INSERTED, LAPI_CB_DEVICE_REMOVED})
        if (std::find(callbacks.begin(), callbacks.end(), id) == callbacks.end())
            callbacks.push_back(id);
    if (!s.listen(callbacks))
        return fail("cannot register the callbacks");
    if (!s.initialize())
        return kExitFailed;

    // dev_idx stays 0 and the link empty unless find_device fills them for a command that needs a
    // device.
    context c{o, s, 0, {}};
    if (row->needs_device)
        if (const int code = find_device(o, s, &c); code != kExitOk)
            return code;
    const int code = row->run(c);
    // Output is flushed before returning, since stdout may be fully buffered when redirected.
    std::fflush(stdout);
    return code;
}

} // namespace
} // namespace cli

int main(int argc, char **argv) {
    // The zeroed struct gives the handler an empty mask and no flags, so without SA_RESTART a
    // blocking call interrupted by either signal returns EINTR.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = cli::on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    cli::options o;
    const cli::parsed p = cli::parse_options(argc, argv, &o);
    // Called after parsing because it depends on --json; usage errors found inside parse_options
    // are reported before it.
    cli::init_output(o.json);
    switch (p) {
    case cli::parsed::usage_error:
        return cli::kExitUsage;
    case cli::parsed::version:
        std::fputs(cli::version_text().c_str(), stdout);
        return cli::kExitOk;
    case cli::parsed::help:
        // With -h, a known command shows its own help, no command shows the program's help, and an
        // unknown command is a usage error.
        if (const cli::command *c = cli::find_command(o.command))
            std::fputs(cli::command_help(*c).c_str(), stdout);
        else if (o.command.empty())
            std::fputs(cli::program_help().c_str(), stdout);
        else
            return cli::usage_error("unknown command " + o.command);
        return cli::kExitOk;
    case cli::parsed::run:
        break;
    }
    if (o.command.empty())
        return cli::usage_error("no command given");
    return cli::run(o);
}
