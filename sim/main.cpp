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

volatile std::sig_atomic_t g_signalled = 0;

void on_signal(int) {
    g_signalled = 1;
}

void usage() {
    std::fprintf(stderr, "usage: modemsim [--dir D] [--no-tap] [--no-ctl] [--log FILE] [--quiet]\n"
                         "                [--driver-version V] [-c COMMAND]...\n"
                         "  -c runs a control command at start, e.g. -c \"plug 021122_334455\".\n"
                         "  Command lines are read from standard input and from D/modemsim.ctl.\n");
}

} // namespace

int main(int argc, char **argv) {
    modemsim::Options opts;
    std::vector<std::string> startup;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--dir")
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
        else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    modemsim::Simulator sim(opts);
    if (!sim.start()) {
        std::fprintf(stderr, "modemsim: cannot start\n");
        return 1;
    }
    for (const std::string &c : startup) {
        const std::string reply = sim.command(c);
        std::printf("%s\n", reply.c_str());
        if (reply.rfind("error", 0) == 0) {
            sim.stop();
            return 1;
        }
    }
    std::printf("ready %s\n", sim.driver_dir().c_str());
    std::fflush(stdout);

    bool stdin_open = true;
    std::string pending;
    while (!g_signalled && !sim.quit_requested()) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int n = ::poll(&p, stdin_open ? 1 : 0, 200);
        if (n <= 0 || !(p.revents & (POLLIN | POLLHUP)))
            continue;
        char buf[4096];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got <= 0) {
            stdin_open = false; // keep serving until told to stop
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(got));
        std::size_t pos;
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
