// VelmoraCM: the connection manager. Until the windows are built, the program runs with
// --headless only (the engine with a text front on standard output).
#include "headless_app.h"
#include "paths.h"

#include <cstdio>
#include <cstring>

namespace {

// Called with stdout for --help and with stderr after a usage error.
void usage(std::FILE *to) {
    std::fputs("usage: VelmoraCM --headless [--log]\n"
               "  --headless   run the connection engine without windows; each state change,\n"
               "               notification and window message is printed as one line;\n"
               "               SIGINT or SIGTERM ends it cleanly\n"
               "  --log        print every CM log line too\n"
               "  --version    print the program's version\n",
               to);
}

} // namespace

// Options are handled left to right. --version and --help return at once, so options after them
// are never checked. An unknown option stops the program with EXIT_USAGE even after --headless,
// for example "--headless --bogus".
int main(int argc, char **argv) {
    cm::HeadlessOptions options;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--log") == 0) {
            options.echo_log = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("VelmoraCM %s\n", cm::kProgramVersion);
            return cm::EXIT_CLEAN;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return cm::EXIT_CLEAN;
        } else {
            std::fprintf(stderr, "VelmoraCM: unknown option %s\n", argv[i]);
            usage(stderr);
            return cm::EXIT_USAGE;
        }
    }
    // --log alone is not enough; without --headless the run ends with EXIT_USAGE.
    if (!headless) {
        std::fputs("VelmoraCM: this build has no windows; run VelmoraCM --headless\n", stderr);
        return cm::EXIT_USAGE;
    }
    // Returns RunHeadless's result as the exit status.
    return cm::RunHeadless(options);
}
