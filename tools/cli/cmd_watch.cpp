// watch: every callback as it arrives, one line (or one JSON object) per event, until
// interrupted or for the seconds given. What a person sees as one event is one line: the
// SDK's two removal callbacks of one removal are one. It also says what the SDK cannot:
// a modem the driver lists that the SDK will pick up only once the others are gone, and
// the driver ending and coming back.
#include "cli.h"
#include "cli_diagnose.h"
#include "cli_stop.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace cli {
namespace {

using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

// A removal is reported by two callbacks; the first is the event, the second is dropped
// until the same index is inserted again.
class removal_folding {
  public:
    bool shows(const event &e) {
        if (e.id == LAPI_CB_DEVICE_INSERTED)
            removed_.erase(e.dev_idx);
        if (e.id == LAPI_CB_DEVICE_REMOVED)
            return removed_.insert(e.dev_idx).second;
        return true;
    }

  private:
    std::set<int> removed_;
};

void print_note(const char *event_name, const fields &f, const std::string &text) {
    if (mode().json) {
        print_line(fields().add("event", event_name).append(f));
        return;
    }
    print_text(paint(stdout, tone::yellow, "note: ") + printable(text));
}

// Looks at the driver now and then: notes a modem it lists but the SDK has not picked up
// (the SDK looks for new modems only while none is present), and the driver's end and return.
class driver_watch {
  public:
    explicit driver_watch(session &s) : s_(s) {}

    void look() {
        const driver_state d = probe_driver(milliseconds(300));
        const bool serving = d.what == driver_state::listed;
        if (serving != serving_) {
            if (!serving && seen_serving_)
                print_note("driver ended", fields().add("folder", d.folder),
                           "the driver at " + d.folder + " ended");
            else if (serving && seen_serving_)
                print_note("driver back", fields().add("folder", d.folder),
                           "a driver serves " + d.folder + " again");
            serving_ = serving;
        }
        seen_serving_ = seen_serving_ || serving;
        std::set<std::string> waiting = serving ? not_picked_up(d.names) : std::set<std::string>{};
        for (const std::string &name : waiting)
            if (candidates_.count(name) && !noted_.count(name)) {
                noted_.insert(name);
                print_note("modem waiting", fields().add("name", name),
                           "modem " + name +
                               " is present, but the SDK looks for new modems only while none "
                               "is present: it will be picked up once the others are removed");
            }
        for (auto it = noted_.begin(); it != noted_.end();)
            it = waiting.count(*it) ? std::next(it) : noted_.erase(it);
        candidates_ = std::move(waiting); // noted on the next look if still waiting
    }

  private:
    // Listed names whose MAC none of the SDK's modems carries, while it has at least one.
    std::set<std::string> not_picked_up(const std::vector<std::string> &names) {
        std::set<std::string> out;
        const auto list = s_.devices();
        if (list->count == 0)
            return out;
        for (const std::string &name : names) {
            uint8_t mac[6];
            if (!mac_of_name(name, mac))
                continue;
            bool known = false;
            for (uint32_t i = 0; i < list->count && i < LAPI_MAX_DEVICES; ++i)
                known = known || std::memcmp(list->entries[i].mac, mac, 6) == 0;
            if (!known)
                out.insert(name);
        }
        return out;
    }

    session &s_;
    bool serving_ = false;
    bool seen_serving_ = false;
    std::set<std::string> candidates_, noted_;
};

std::string check_seconds(options &o) {
    long seconds = 0;
    if (!o.args.empty() && (!parse_number(o.args[0], 86400, &seconds) || seconds < 1))
        return "watch takes a number of seconds from 1 to 86400";
    return {};
}

int cmd_watch(context &c) {
    long seconds = 0;
    if (!c.o.args.empty())
        parse_number(c.o.args[0], 86400, &seconds);
    const auto end = clock_type::now() + std::chrono::seconds(seconds);
    print_text(seconds ? "watching for " + std::to_string(seconds) + " s; Ctrl-C to stop"
                       : "watching; Ctrl-C to stop");
    removal_folding removals;
    driver_watch driver(c.s);
    // The driver is looked at this often; in between the watch sleeps on its event queue.
    constexpr auto kLookEvery = milliseconds(2000);
    auto next_look = clock_type::now();
    // Ctrl-C ends the wait on the queue at once.
    stop_relay relay(c.s.events());
    while (!g_stop) {
        const auto now = clock_type::now();
        if (seconds != 0 && now >= end)
            break;
        if (now >= next_look) {
            driver.look();
            next_look = clock_type::now() + kLookEvery;
            continue;
        }
        const auto until = seconds != 0 ? std::min(next_look, end) : next_look;
        const auto wait = std::chrono::duration_cast<milliseconds>(until - now) + milliseconds(1);
        if (const auto e = c.s.events().next(wait);
            e && e->id != stop_relay::kStopEvent && removals.shows(*e))
            print_event(*e, c.o.verbose > 0);
    }
    print_text("stopped");
    return kExitOk;
}

const command_registration kCommands({
    {.name = "watch",
     .args = "[SECONDS]",
     .summary = "print the events as they arrive, until Ctrl-C or for SECONDS",
     .run = cmd_watch,
     .section = "Events",
     .max_args = 1,
     .check = check_seconds,
     .callbacks = all_callback_ids(),
     .needs_device = false,
     .json = true,
     .details = "One line per event (a removal is one event, though the SDK reports it\n"
                "twice); with -v each line also shows the callback's number. Notes say when\n"
                "the driver ends or comes back, and when a modem is present that the SDK\n"
                "will pick up only once the others are removed.\n"
                "With --json one object per line: {\"event\":NAME,\"device\":IDX,...}."},
});

} // namespace
} // namespace cli
