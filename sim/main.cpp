// modemsim: the modem simulator as a process. It serves the driver folder until it gets
// SIGINT, SIGTERM or the "quit" command, and reads command lines from standard input
// (and from D/modemsim.ctl) with one reply line each.
#include "modemsim.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Only the signal handler writes this and only the main loop reads it; volatile sig_atomic_t makes
// the handler's write visible to the loop.
volatile std::sig_atomic_t g_signalled = 0;

void on_signal(int) {
    g_signalled = 1;
}

const char *const kHelp =
    "Usage: modemsim [OPTIONS]\n"
    "Plays the modem driver, the modems' firmware and the network behind them: serves a\n"
    "driver folder until SIGINT, SIGTERM or the \"quit\" command. Control command lines are\n"
    "read from standard input and from D/modemsim.ctl, one reply line each (sim/README.md).\n"
    "\nOptions:\n"
    "  --dir D               the driver folder (default $KVXLTE_DIR, else\n"
    "                        $XDG_RUNTIME_DIR/kvxlte, else /run/kvxlte)\n"
    "  --no-tap              make no TAP link per modem\n"
    "  --no-ctl              no control socket D/modemsim.ctl\n"
    "  --log FILE            append the log to FILE\n"
    "  --quiet               no log on stderr\n"
    "  --driver-version V    the driver file's version (default 1.0.12.3)\n"
    "  -c COMMAND            run a control command at start, e.g. -c \"plug 021122_334455\"\n"
    "  -h, --help            this text\n"
    "  -V, --version         the program's version\n"
    "\nExit status:\n"
    "  0  ended by a signal or \"quit\"\n"
    "  1  could not start, or a start-up command failed\n"
    "  2  usage error\n";

// Returns 2, the usage exit status, so a caller can either return the result from main or pass it
// to std::exit.
int usage_error(const std::string &what) {
    std::fprintf(stderr, "modemsim: %s\nTry 'modemsim --help' for more information.\n",
                 what.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    modemsim::Options opts;
    std::vector<std::string> startup;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's value by advancing i. When none is left, the
        // process exits with status 2 from inside the parse loop; for example "modemsim --dir"
        // exits there.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                std::exit(usage_error(a + " needs a value"));
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--version" || a == "-V") {
            std::printf("modemsim (velmora) %s\n", MK_VERSION);
            return 0;
        } else if (a == "--dir")
            opts.driver_dir = value();
        else if (a == "--no-tap")
            opts.make_taps = false;
        else if (a == "--no-ctl")
            opts.control_socket = false;
        else if (a == "--log")
            opts.log_file = value();
        else if (a == "--quiet")
            opts.log_to_stderr = false;
        else if (a == "--driver-version")
            opts.driver_version = value();
        else if (a == "-c")
            startup.push_back(value());
        else
            return usage_error("unknown option " + a);
    }

    // The zeroed sigaction carries no flags. SIGHUP ends the main loop just as SIGINT and SIGTERM
    // do. With SIGPIPE ignored, a write to a closed reader fails with an error instead of ending
    // the process.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    modemsim::Simulator sim(opts);
    if (!sim.start()) {
        std::fprintf(stderr, "modemsim: %s\n", sim.start_error().c_str());
        return 1;
    }
    // Start-up commands run in the given order after start(). The first reply that begins with
    // "error" stops the simulator and exits with 1, and the commands after it do not run.
    for (const std::string &c : startup) {
        const std::string reply = sim.command(c);
        std::printf("%s\n", reply.c_str());
        if (reply.rfind("error", 0) == 0) {
            sim.stop();
            return 1;
        }
    }
    // "ready" is printed only after every start-up command has succeeded. It is flushed so that a
    // reader on a pipe sees it at once.
    std::printf("ready %s\n", sim.driver_dir().c_str());
    std::fflush(stdout);

    bool stdin_open = true;
    std::string pending;
    while (!g_signalled && !sim.quit_requested()) {
        // The 200 ms timeout makes the loop recheck the signal flag and quit_requested about five
        // times a second. Once stdin is closed, nfds is 0, so poll only sleeps.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int n = ::poll(&p, stdin_open ? 1 : 0, 200);
        if (n <= 0 || !(p.revents & (POLLIN | POLLHUP)))
            continue;
        char buf[4096];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        // End of file or a read error marks stdin closed. Serving goes on until a signal or
        // "quit".
        if (got <= 0) {
            stdin_open = false; // keep serving until told to stop
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(got));
        std::size_t pos;
        // pending holds a partial line from one read to the next, and only complete lines are run.
        // A final line with no newline never runs. A line of only spaces, tabs or CRs gets no
        // reply.
        while ((pos = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, pos);
            pending.erase(0, pos + 1);
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            std::printf("%s\n", sim.command(line).c_str());
            std::fflush(stdout);
        }
    }
    sim.stop();
    return 0;
}
