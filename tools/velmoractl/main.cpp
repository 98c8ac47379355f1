// velmoractl: sees and steers a running VelmoraCM through its control socket on 127.0.0.1.
// One command per run; errors on stderr with exit status 1, usage errors with 2.
#include "cli_output.h"
#include "engine_link.h"
#include "status_record.h"
#include "status_view.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmoractl {
namespace {

using cm::control::Frame;
using cm::control::MakeFrame;
using Got = EngineLink::Got;

constexpr const char *kProgram = "velmoractl";
// How long the engine has to answer a status request, in milliseconds.
constexpr int kAnswerMs = 3000;
// The download worker waits up to 30 s for a chunk's acknowledgement and 10 s for the
// closing record; a longer silence means the download is lost.
constexpr int kReportGapMs = 60000;
// How often --watch asks again, waited out in 50 ms steps.
constexpr int kWatchPeriodMs = 250;

// Set by the SIGINT and SIGTERM handler; Receive and the watch loop read it to stop.
volatile bool g_interrupted = false;

void on_signal(int) {
    g_interrupted = true;
}

// Filled by parse: the first non-option argument becomes command and later ones go to args. The
// port starts from kDefaultPort.
struct Options {
    uint16_t port = cm::control::kDefaultPort;
    bool json = false;
    bool watch = false;
    bool help = false;
    std::string command;
    std::vector<std::string> args;
};

// One row of kCommands: the name that find_command matches, the texts for both help screens, and
// the function that run calls.
struct Command {
    const char *name;
    const char *synopsis;
    const char *summary;
    const char *details;
    int (*run)(const Options &);
};

int run_status(const Options &o);
int run_airplane(const Options &o);
int run_wake(const Options &o);
int run_reset(const Options &o);
int run_power_off(const Options &o);
int run_download(const Options &o);

const Command kCommands[] = {
    {"status", "status [--json] [--watch]", "the engine's status record, one field a line",
     "Prints the engine's status record: state, IMSI, signal values, IPv4 address, firmware,\n"
     "attach reject cause, call-fail reason and USIM status. --json prints one object;\n"
     "--watch prints the record again whenever it changes, until Ctrl-C.\n",
     run_status},
    {"airplane", "airplane on|off", "switch airplane mode on or off",
     "Airplane mode on detaches the modem and keeps it off the network; off brings it back.\n"
     "A request for the mode already asked for changes nothing.\n",
     run_airplane},
    {"wake", "wake", "wake the modem from the engine's radio-off sleep",
     "The engine switches the radio off for a minute after three minutes without a network;\n"
     "wake brings it back at once. Outside that sleep there is nothing to wake (status 1).\n",
     run_wake},
    {"reset", "reset", "reset the modem", "The modem restarts; the engine finds it again.\n",
     run_reset},
    {"power-off", "power-off", "detach from the network before the modem loses power",
     "The engine detaches the connection (now, or as soon as one comes up) and does not\n"
     "reconnect until the modem is plugged again.\n",
     run_power_off},
    {"download", "download FILE", "load a firmware image into the modem, showing its progress",
     "FILE must be a firmware image of more than 4 MiB and less than 16 MiB. The engine reads\n"
     "it by its absolute path; progress is shown as the modem takes each part, then the\n"
     "result (status 0 only when the modem accepted the whole image).\n",
     run_download},
};

const Command *find_command(const std::string &name) {
    for (const Command &c : kCommands)
        if (name == c.name)
            return &c;
    // Returns nullptr for an unknown or empty name.
    return nullptr;
}

std::string program_help() {
    std::string s = "Usage: velmoractl [OPTIONS] COMMAND [ARGS]\n"
                    "Sees and steers a running VelmoraCM through its control socket on "
                    "127.0.0.1.\n\nCommands:\n";
    for (const Command &c : kCommands) {
        std::string syn = c.synopsis;
        // The synopsis is cut at its first optional part and padded to 20 columns: "status
        // [--json] [--watch]" becomes "status" plus 14 spaces. "airplane on|off" has no " [", so
        // it is kept whole.
        syn = syn.substr(0, syn.find(" ["));
        syn.resize(20, ' ');
        s += "  " + syn + c.summary + "\n";
    }
    s += "\nOptions:\n"
         "  -p, --port N        the control socket's port (default: VELMORA_CONTROL_PORT, "
         "else 6609)\n"
         "  -j, --json          JSON output: one object per line\n"
         "  -w, --watch         status: print the record again whenever it changes\n"
         "  -h, --help          this help (COMMAND --help: that command's)\n"
         "  -V, --version       the program's version\n"
         "\nExit status: 0 done, 1 failed (no engine listening, a refused request, no "
         "answer),\n2 usage error. Colour only on a terminal and without NO_COLOR.\n";
    return s;
}

std::string command_help(const Command &c) {
    return std::string("Usage: velmoractl [-p PORT] ") + c.synopsis + "\n" + c.summary + ".\n\n" +
           c.details;
}

bool parse_port(const std::string &text, uint16_t *out) {
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a decimal number from 1 to 65535. "", "0", "65536" and "80x" are all
    // refused, the last by the end-pointer check.
    if (text.empty() || *end != '\0' || v < 1 || v > 65535)
        return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

enum class Parsed { run, version, usage };

Parsed parse(int argc, char **argv, Options *o) {
    // The environment is read first so that -p or --port on the command line overrides it. An
    // unparsable value is still a usage error, even when --port is also given.
    if (const char *env = std::getenv("VELMORA_CONTROL_PORT"); env != nullptr && *env != '\0')
        if (!parse_port(env, &o->port)) {
            cli::usage_error(std::string("VELMORA_CONTROL_PORT=") + env + " is not a port");
            return Parsed::usage;
        }
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An argument after --, a lone -, and any word not starting with - is positional. The
        // first becomes the command and the rest become its arguments.
        if (options_end || a.empty() || a[0] != '-' || a == "-") {
            (o->command.empty() ? o->command : o->args.emplace_back()) = a;
        } else if (a == "--") {
            options_end = true;
        } else if (a == "-h" || a == "--help") {
            o->help = true;
        } else if (a == "-V" || a == "--version") {
            // --version returns at once, ignoring any later arguments.
            return Parsed::version;
        } else if (a == "-j" || a == "--json") {
            o->json = true;
        } else if (a == "-w" || a == "--watch") {
            o->watch = true;
        } else if (a == "-p" || a == "--port" || a.rfind("--port=", 0) == 0) {
            std::string v;
            // --port=N takes the text after '='. -p and --port take the next argument; when none
            // is left, v stays empty and parse_port refuses it.
            if (a.size() > 7 && a[6] == '=')
                v = a.substr(7);
            else if (i + 1 < argc)
                v = argv[++i];
            if (!parse_port(v, &o->port)) {
                cli::usage_error("--port needs a number from 1 to 65535");
                return Parsed::usage;
            }
        } else {
            // Any other word starting with - ends parsing as a usage error.
            cli::usage_error("unknown option " + a, o->command);
            return Parsed::usage;
        }
    }
    return Parsed::run;
}

// ---- Talking to the engine ----------------------------------------------------------------

// Connects and reads the status record once (so that every command knows the engine answers
// and what state it is in). Exit code 0 or 1 (after saying why).
int connect_and_read(const Options &o, EngineLink &link, StatusView *view, Frame *raw = nullptr) {
    std::string why;
    if (!link.Open(o.port, &why))
        return cli::fail(why);
    Frame local;
    // When raw is given, the caller keeps the undecoded status frame; run_status compares its
    // record bytes later.
    Frame &f = raw != nullptr ? *raw : local;
    // A status request that times out fails with the no-answer text. A closed or failed connection
    // is reported as closed before any reply.
    switch (link.Status(f, kAnswerMs)) {
    case Got::frame:
        *view = DecodeStatus(f.data() + cm::control::kPayloadOffset);
        return cli::kExitOk;
    case Got::timeout:
        return cli::fail(NoAnswerMessage(kAnswerMs));
    default:
        return cli::fail(ClosedMessage(true));
    }
}

// Sends a command that has no reply, then waits for a status reply: the engine has taken
// the command once that arrives (frames are executed in order).
int send_and_confirm(EngineLink &link, const Frame &command, StatusView *after) {
    Frame f;
    // A failed send is reported as a close after a reply, since connect_and_read already received
    // one on this link.
    if (!link.Send(command))
        return cli::fail(ClosedMessage(false));
    switch (link.Status(f, kAnswerMs)) {
    case Got::frame:
        *after = DecodeStatus(f.data() + cm::control::kPayloadOffset);
        return cli::kExitOk;
    case Got::timeout:
        return cli::fail(NoAnswerMessage(kAnswerMs));
    default:
        return cli::fail(ClosedMessage(false));
    }
}

bool manages_a_modem(const StatusView &v) {
    // The loading, modem-search and modem-not-found states mean there is no modem for reset or
    // power-off to act on.
    return v.state != kStateLoading && v.state != kStateModemSearch &&
           v.state != kStateModemNotFound;
}

void print_result(const char *what, const StatusView &state) {
    // In JSON mode the result is one object holding the request and both the state number and its
    // name; otherwise it is one line of text.
    if (cli::mode().json) {
        cli::print_line(cli::fields()
                            .add("requested", what)
                            .add("state", state.state)
                            .add("state_name", state.state_name));
    } else {
        cli::print_text(std::string(what) +
                        " requested (engine state: " + StateText(state, stdout) + ")");
    }
}

// ---- Commands ----------------------------------------------------------------------------

void print_status(const StatusView &v) {
    if (cli::mode().json) {
        cli::print_line(StatusFields(v));
        return;
    }
    // Text mode writes StatusLines as it is and flushes, so each --watch record appears at once.
    const std::string lines = StatusLines(v);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}

int run_status(const Options &o) {
    EngineLink link;
    StatusView v;
    Frame f;
    if (const int code = connect_and_read(o, link, &v, &f); code != cli::kExitOk)
        return code;
    print_status(v);
    if (!o.watch)
        return cli::kExitOk;
    // The watch compares the raw record bytes after the frame header, kStatusSize of them, not
    // decoded fields, so any change in the record prints it again.
    auto record_of = [](const Frame &frame) {
        return std::string(reinterpret_cast<const char *>(frame.data()) +
                               cm::control::kPayloadOffset,
                           cm::kStatusSize);
    };
    std::string shown = record_of(f);
    for (;;) {
        // Five 50 ms sleeps make up the 250 ms period, so Ctrl-C is noticed within about 50 ms. An
        // interrupt ends the watch with status 0.
        for (int slept = 0; slept < kWatchPeriodMs && !g_interrupted; slept += 50)
            usleep(50 * 1000);
        if (g_interrupted)
            return cli::kExitOk;
        if (!link.Send(MakeFrame(cm::control::kStatus)))
            return cli::fail(ClosedMessage(false));
        Got g;
        // Frames of other types are skipped. The stop flag lets an interrupt during this wait end
        // with status 0 too.
        do {
            g = link.Receive(f, kAnswerMs, &g_interrupted);
        } while (g == Got::frame && f[2] != cm::control::kStatus);
        if (g == Got::interrupted)
            return cli::kExitOk;
        if (g == Got::timeout)
            return cli::fail(NoAnswerMessage(kAnswerMs));
        if (g == Got::closed)
            return cli::fail(ClosedMessage(false));
        const std::string record = record_of(f);
        if (record != shown) {
            shown = record;
            // In text mode each reprinted record is preceded by a local-time stamp line; JSON mode
            // prints only the new object.
            if (!cli::mode().json) {
                char stamp[16];
                const std::time_t now = std::time(nullptr);
                std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
                cli::print_text(std::string("-- ") + stamp);
            }
            print_status(DecodeStatus(f.data() + cm::control::kPayloadOffset));
        }
    }
}

int run_airplane(const Options &o) {
    // run has already checked that there is exactly one argument and that it is on or off.
    const bool on = o.args[0] == "on";
    EngineLink link;
    StatusView v;
    if (const int code = connect_and_read(o, link, &v); code != cli::kExitOk)
        return code;
    // The confirming status replaces v, so the state printed is the one after the engine took the
    // request.
    if (const int code =
            send_and_confirm(link, MakeFrame(cm::control::kAirplane, on ? "1" : "0"), &v);
        code != cli::kExitOk)
        return code;
    print_result(on ? "airplane mode on" : "airplane mode off", v);
    return cli::kExitOk;
}

int run_wake(const Options &o) {
    EngineLink link;
    StatusView v;
    if (const int code = connect_and_read(o, link, &v); code != cli::kExitOk)
        return code;
    // Wake is refused before anything is sent unless the engine is in its sleep state.
    if (v.state != kStateSleep)
        return cli::fail("the modem is not asleep (engine state: " + StateText(v, stderr) +
                         "): nothing to wake");
    if (const int code = send_and_confirm(link, MakeFrame(cm::control::kWake), &v);
        code != cli::kExitOk)
        return code;
    print_result("wake-up", v);
    return cli::kExitOk;
}

int run_modem_command(const Options &o, uint8_t letter, const char *what) {
    EngineLink link;
    StatusView v;
    if (const int code = connect_and_read(o, link, &v); code != cli::kExitOk)
        return code;
    if (!manages_a_modem(v))
        return cli::fail("the engine has no modem (engine state: " + StateText(v, stderr) + ")");
    // Taken before send_and_confirm overwrites v with the state after the command.
    const bool was_connected = v.state == kStateConnected;
    if (const int code = send_and_confirm(link, MakeFrame(letter), &v); code != cli::kExitOk)
        return code;
    print_result(what, v);
    // Only power-off gets the note, and only when no connection was up before the request.
    if (letter == cm::control::kPowerOff && !was_connected)
        cli::note("not connected now: the engine detaches as soon as a connection comes up");
    return cli::kExitOk;
}

int run_reset(const Options &o) {
    return run_modem_command(o, cm::control::kReset, "modem reset");
}

int run_power_off(const Options &o) {
    return run_modem_command(o, cm::control::kPowerOff, "power-off detach");
}

// Turns the engine's refusal codes into messages; an unknown code is shown as its number.
std::string refusal_text(int32_t code, const std::string &path) {
    switch (code) {
    case cm::control::kNoModem:
        return "the engine has no modem to load";
    case cm::control::kCannotOpen:
        return "the engine cannot open " + path + " as a file";
    case cm::control::kBadSize:
        return path + " is no firmware image: its size must be more than 4 MiB and less than "
                      "16 MiB";
    case cm::control::kBadSignature:
        return path + " is no firmware image: it does not begin with the image signature";
    case cm::control::kBusy:
        return "a download to this modem is already running";
    default:
        return "the engine refused the download (" + std::to_string(code) + ")";
    }
}

std::string absolute(const std::string &path) {
    // realpath resolves a file that exists. For a missing one, an absolute path is kept as given,
    // and a relative one is joined to the working directory, or returned unchanged when that
    // cannot be read.
    if (char *real = realpath(path.c_str(), nullptr)) {
        std::string s = real;
        std::free(real);
        return s;
    }
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

int run_download(const Options &o) {
    const std::string path = absolute(o.args[0]);
    // The engine gets the path followed by a NUL byte, so the path must be shorter than
    // kPayloadSize.
    if (path.size() >= cm::control::kPayloadSize)
        return cli::usage_error("the image's path is too long for the engine (at most " +
                                    std::to_string(cm::control::kPayloadSize - 1) + " bytes)",
                                "download");
    EngineLink link;
    StatusView v;
    if (const int code = connect_and_read(o, link, &v); code != cli::kExitOk)
        return code;
    if (!link.Send(MakeFrame(cm::control::kDownload, path + std::string(1, '\0'))))
        return cli::fail(ClosedMessage(false));

    std::unique_ptr<cli::progress_bar> bar;
    // bar_image is the image the bar is drawing, and failed_image is the last image reported with
    // a negative value. printed_tenth is the last tenth written when there is no terminal.
    int bar_image = -1, failed_image = -1, printed_tenth = -1;
    Frame f;
    for (;;) {
        // Each report restarts the 60 s wait. The stop flag turns Ctrl-C into a failure, while the
        // engine carries on with the download.
        const Got g = link.Receive(f, kReportGapMs, &g_interrupted);
        if (g == Got::interrupted)
            return cli::fail("interrupted; the download goes on in the engine");
        if (g == Got::timeout)
            return cli::fail("no progress report from the engine for " +
                             std::to_string(kReportGapMs / 1000) + " s");
        if (g == Got::closed)
            return cli::fail("the engine closed the connection during the download");
        if (f[2] != cm::control::kDownload)
            continue;
        const int32_t value = cm::control::ReadInt32(f, cm::control::kPayloadOffset);
        // A request-result report means the engine refused the download, and its value is the
        // refusal code.
        if (f[cm::control::kReportKindOffset] == cm::control::kRequestResult)
            return cli::fail(refusal_text(value, path));
        const int image = f[cm::control::kReportImageOffset];
        // The whole-download report ends the run, with status 0 only when no image reported a
        // failure.
        if (image == cm::control::kWholeDownload) {
            if (bar)
                bar->finish();
            if (cli::mode().json)
                cli::print_line(
                    cli::fields().add("result", failed_image < 0 ? "complete" : "failed"));
            if (failed_image >= 0)
                return cli::fail("download failed: the modem did not take image " +
                                 std::to_string(failed_image));
            cli::print_text(cli::paint(stdout, cli::tone::green, "download complete"));
            return cli::kExitOk;
        }
        // JSON mode prints every report as it comes and still records failures for the final
        // result.
        if (cli::mode().json) {
            cli::print_line(cli::fields().add("image", image).add("progress", value));
            if (value < 0)
                failed_image = image;
            continue;
        }
        // A negative value marks an image as failed. Its bar is finished and dropped, so a later
        // report for any image starts a new one.
        if (value < 0) {
            failed_image = image;
            if (bar)
                bar->finish();
            bar.reset();
            cli::note("image " + std::to_string(image) + " failed");
            continue;
        }
        // Each new image gets its own bar out of 100, so each value is a percentage.
        if (image != bar_image) {
            bar = std::make_unique<cli::progress_bar>("image " + std::to_string(image), 100);
            bar_image = image;
            printed_tenth = -1;
        }
        bar->update(static_cast<uint64_t>(value));
        // Without a terminal: a line at each tenth.
        if (!bar->drawing() && value / 10 != printed_tenth) {
            printed_tenth = value / 10;
            cli::print_text("image " + std::to_string(image) + ": " + std::to_string(value) + "%");
        }
    }
}

int run(const Options &o) {
    const Command *c = find_command(o.command);
    if (c == nullptr)
        return cli::usage_error("unknown command " + o.command);
    // Only airplane and download take one argument; the other commands take none.
    const size_t wanted = c->run == run_airplane || c->run == run_download ? 1 : 0;
    if (o.args.size() < wanted)
        return cli::usage_error(
            o.command + " needs " + (c->run == run_airplane ? "on or off" : "a FILE"), o.command);
    if (o.args.size() > wanted)
        return cli::usage_error("too many arguments for " + o.command, o.command);
    if (c->run == run_airplane && o.args[0] != "on" && o.args[0] != "off")
        return cli::usage_error("airplane needs on or off, not " + o.args[0], o.command);
    if (o.watch && c->run != run_status)
        return cli::usage_error("--watch goes with status only", o.command);
    return c->run(o);
}

} // namespace
} // namespace velmoractl

int main(int argc, char **argv) {
    cli::set_program_name(velmoractl::kProgram);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = velmoractl::on_signal;
    // sa_flags is zero, so there is no SA_RESTART. A blocked recv or send then returns with EINTR,
    // and the loops recheck g_interrupted.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    velmoractl::Options o;
    const velmoractl::Parsed p = velmoractl::parse(argc, argv, &o);
    cli::init_output(o.json);
    if (p == velmoractl::Parsed::usage)
        return cli::kExitUsage;
    if (p == velmoractl::Parsed::version) {
        std::printf("velmoractl %s\n", VELMORACTL_VERSION);
        return cli::kExitOk;
    }
    // --help with a known command prints that command's help, and with no command the program's
    // help. An unknown command name is a usage error.
    if (o.help) {
        if (const velmoractl::Command *c = velmoractl::find_command(o.command))
            std::fputs(velmoractl::command_help(*c).c_str(), stdout);
        else if (o.command.empty())
            std::fputs(velmoractl::program_help().c_str(), stdout);
        else
            return cli::usage_error("unknown command " + o.command);
        return cli::kExitOk;
    }
    if (o.command.empty())
        return cli::usage_error("no command given");
    return velmoractl::run(o);
}
