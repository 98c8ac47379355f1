// The modem's diagnostic records: `signal` asks for the periodic signal reports and prints RSRP
// and RS-SNR as they come; `dm-log INDEX` reads one record by its index (0..88).
#include "cli.h"
#include "cli_indications.h"
#include "cli_stop.h"

namespace cli {
namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Both requests name the signal record, with different values: one starts the periodic reports and
// the other stops them. cmd_signal and a dm-log read of that record both send the stop afterwards.
constexpr DM_LOG_REQ_INFO kSignalStart = {LAPI_DM_LOG_SIGNAL, {0, 2, 255}};
constexpr DM_LOG_REQ_INFO kSignalStop = {LAPI_DM_LOG_SIGNAL, {1, 0, 0}};

std::string check_seconds(options &o) {
    long seconds = 0;
    // With no argument there is no limit. A given value is capped at 86400, and 0 is refused.
    if (!o.args.empty() && (!parse_number(o.args[0], 86400, &seconds) || seconds < 1))
        return "signal takes a number of seconds from 1 to 86400";
    return {};
}

void print_signal(const event &e) {
    const auto s = e.as<DM_LOG_SIGNAL_RECORD>();
    // The JSON line includes the device index; the text form shows only the two values.
    if (mode().json) {
        print_line(fields().add("device", e.dev_idx).add("rsrp", s.rsrp).add("rs_snr", s.rssnr));
        return;
    }
    print_text("RSRP " + std::to_string(s.rsrp) + " dBm   RS-SNR " + std::to_string(s.rssnr) +
               " dB");
}

// Waits for the next signal report of the device, its removal or Ctrl-C, until `end`.
// nullopt when the time is up.
std::optional<event> next_report(context &c, clock_type::time_point end) {
    for (;;) {
        const auto now = clock_type::now();
        if (now >= end)
            return std::nullopt;
        // The added millisecond makes up for duration_cast rounding down: with 0.4 ms left, the
        // wait lasts 1 ms instead of 0.
        auto e = c.s.events().wait_for_any(
            {LAPI_CB_DM_LOG, LAPI_CB_DEVICE_REMOVED, stop_relay::kStopEvent}, 0,
            std::chrono::duration_cast<milliseconds>(end - now) + milliseconds(1));
        if (!e)
            return std::nullopt;
        // The stop event is checked before the device, because the relay queues it with device 0.
        if (e->id == stop_relay::kStopEvent)
            return e;
        if (e->dev_idx != c.dev_idx)
            continue;
        if (e->id == LAPI_CB_DEVICE_REMOVED)
            return e;
        const auto r = e->as<DM_LOG_SIGNAL_RECORD>();
        // Reports with a non-zero result or another record index are dropped, and the wait goes
        // on.
        if (r.result == 0 && r.index == LAPI_DM_LOG_SIGNAL)
            return e;
    }
}

int cmd_signal(context &c) {
    long seconds = 0;
    if (!c.o.args.empty())
        parse_number(c.o.args[0], 86400, &seconds);
    if (LAPI_DMLogReadRequest(c.s.api(), c.dev_idx, &kSignalStart) != LAPI_OK)
        return request_failed(c, "the signal report request could not be sent");
    print_text(seconds ? "signal reports for " + std::to_string(seconds) + " s; Ctrl-C to stop"
                       : "signal reports; Ctrl-C to stop");
    stop_relay relay(c.s.events());
    // A distant end that stays below the clock's maximum, leaving room for the arithmetic
    // next_report does on it.
    const auto forever = clock_type::time_point::max() - std::chrono::hours(24);
    const auto end = seconds ? clock_type::now() + std::chrono::seconds(seconds) : forever;
    int result = kExitOk;
    // The first report must come within the time-out; later ones as the modem sends them.
    auto wait_until = std::min(end, clock_type::now() + c.o.timeout());
    for (bool first = true; !g_stop; first = false) {
        const auto e = next_report(c, wait_until);
        if (!e) {
            if (first && wait_until < end)
                result = fail("no signal report from the modem within " +
                              std::to_string(c.o.timeout_s) + " s");
            break;
        }
        if (e->id == stop_relay::kStopEvent)
            break;
        // A removal returns at once, without sending the stop request or printing the "stopped"
        // line.
        if (e->id == LAPI_CB_DEVICE_REMOVED)
            return fail("modem removed");
        print_signal(*e);
        wait_until = end;
    }
    // This point is reached on time-up, on Ctrl-C and on the first-report failure, so the reports
    // are ended in each of those cases.
    LAPI_DMLogReadRequest(c.s.api(), c.dev_idx, &kSignalStop);
    print_text("stopped");
    return result;
}

std::string check_index(options &o) {
    long index = 0;
    if (!parse_number(o.args[0], LAPI_DM_LOG_INDEXES - 1, &index))
        return "dm-log takes a record index from 0 to " + std::to_string(LAPI_DM_LOG_INDEXES - 1);
    return {};
}

// Sends the read of one record: a plain identifier for 0..21, a category and item for 22..88.
bool send_read(context &c, int index) {
    // Indexes below LAPI_DM_LOG_PLAIN_INDEXES use the index itself as the identifier; higher ones
    // go through the extended request.
    if (index < LAPI_DM_LOG_PLAIN_INDEXES) {
        // Record 8 is the signal report: it starts the reports, which end after the first.
        const DM_LOG_REQ_INFO req = index == LAPI_DM_LOG_SIGNAL
                                        ? kSignalStart
                                        : DM_LOG_REQ_INFO{static_cast<uint16_t>(index), {0, 0, 0}};
        return LAPI_DMLogReadRequest(c.s.api(), c.dev_idx, &req) == LAPI_OK;
    }
    DM_LOG_EXT_REQ_INFO req{};
    uint8_t category = 0, item = 0;
    // The library maps the index to a category and an item. The request carries the category in
    // value[0] and the item as one byte of data.
    LAPI_DMLogExtOfIndex(index, &category, &item);
    req.value[0] = category;
    req.data_len = 1;
    req.data[0] = item;
    return LAPI_DMLogExtReadRequest(c.s.api(), c.dev_idx, &req) == LAPI_OK;
}

int cmd_dm_log(context &c) {
    long index = 0;
    parse_number(c.o.args[0], LAPI_DM_LOG_INDEXES - 1, &index);
    if (!send_read(c, static_cast<int>(index)))
        return request_failed(c, "the DM log read could not be sent");
    // Each kind of request is answered on its own callback, matching the choice made in send_read.
    const int id = index < LAPI_DM_LOG_PLAIN_INDEXES ? LAPI_CB_DM_LOG : LAPI_CB_DM_LOG_EXT;
    const auto e = await_answer(c, id);
    // The stop is sent whether or not the answer came, because send_read started the periodic
    // reports for this record.
    if (index == LAPI_DM_LOG_SIGNAL)
        LAPI_DMLogReadRequest(c.s.api(), c.dev_idx, &kSignalStop);
    if (!e)
        return kExitFailed;
    // Both kinds of answer are read as DM_LOG_RECORD to get their result.
    const auto r = e->as<DM_LOG_RECORD>();
    if (r.result != 0)
        return fail("the modem has no record " + std::to_string(index) + " (result " +
                    std::to_string(r.result) + ")");
    print_event(*e, c.o.verbose > 0);
    return kExitOk;
}

// signal listens only for DM log answers; next_report also waits for removal and for the relay's
// event.
const command_registration kCommands({
    {.name = "signal",
     .args = "[SECONDS]",
     .summary = "ask for the signal reports and print RSRP and RS-SNR as they come, until "
                "Ctrl-C or for SECONDS",
     .run = cmd_signal,
     .section = "Diagnostics",
     .max_args = 1,
     .check = check_seconds,
     .callbacks = {LAPI_CB_DM_LOG},
     .json = true,
     .details = "Asks for DM log record 8, then prints one line per report; ends the reports\n"
                "when it stops. With --json: {\"device\":IDX,\"rsrp\":DBM,\"rs_snr\":DB}."},
    {.name = "dm-log",
     .args = "INDEX",
     .summary = "read one DM log record: 0-21 by identifier, 22-88 by category and item",
     .run = cmd_dm_log,
     .section = "Diagnostics",
     .min_args = 1,
     .max_args = 1,
     .check = check_index,
     .callbacks = {LAPI_CB_DM_LOG, LAPI_CB_DM_LOG_EXT},
     .json = true,
     .details = "Record 8 is the signal report (RSRP, RS-SNR), record 17 the PDN information\n"
                "(with the netmask and gateway the SDK keeps for each bearer, which in this\n"
                "process, started for one command, are those of no PDN: 0.0.0.0); other\n"
                "records are shown as their bytes."},
});

} // namespace
} // namespace cli
