// watch: every callback as it arrives, one line (or one JSON object) per event, until
// interrupted.
#include "cli.h"

namespace cli {
namespace {

int cmd_watch(context &c) {
    print_text("watching; Ctrl-C to stop");
    while (!g_stop) {
        if (const auto e = c.s.events().next(std::chrono::milliseconds(200)))
            print_event(*e, c.o.verbose > 0);
    }
    print_text("stopped");
    return kExitOk;
}

const command_registration kCommands({
    {.name = "watch",
     .summary = "print every callback as it arrives, until Ctrl-C",
     .run = cmd_watch,
     .section = "Events",
     .callbacks = all_callback_ids(),
     .needs_device = false,
     .json = true,
     .details = "One line per event; with -v each line also shows the callback's number.\n"
                "With --json one object per event: {\"event\":NAME,\"device\":IDX,...}."},
});

} // namespace
} // namespace cli
