/*
 * Copies a fixed-layout status record into a StatusView, then renders that view as a JSON field
 * set or as aligned text lines. DecodeStatus must run first, and the two renderers only read the
 * view it returns. Signal values stay as the engine's text until JSON output, where they become
 * numbers if they parse. The state line in the text output is coloured through StateText for
 * stdout.
 */
#include "status_view.h"

#include "status_record.h"

#include <cstdlib>
#include <cstring>

namespace velmoractl {

using cm::StatusField;
namespace field = cm::status_field;

namespace {

// A text field up to its terminator (or its whole width).
std::string text_of(const uint8_t *record, StatusField f) {
    const auto *p = reinterpret_cast<const char *>(record + f.offset);
    // strnlen stops at the field width, so a field that fills its width with no terminator gives
    // exactly width characters and no read beyond it.
    return std::string(p, strnlen(p, f.width));
}

// A "%d" field as a JSON number when it is one, else as its text.
void add_number_text(cli::fields &out, const char *key, const std::string &text) {
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text would parse as 0 with end at the terminator, so the emptiness check keeps "" a
    // string; "-97" becomes the number -97, while "-97dB" stays text.
    if (!text.empty() && *end == '\0')
        out.add(key, v);
    else
        out.add(key, text);
}

} // namespace

StatusView DecodeStatus(const uint8_t *record) {
    StatusView v;
    // State and reject cause are single bytes, so they range from 0 to 255.
    v.state = record[field::state.offset];
    v.state_name = text_of(record, field::state_name);
    v.imsi = text_of(record, field::imsi);
    v.signal_a = text_of(record, field::signal_a);
    v.rsrp = text_of(record, field::signal_b);
    v.ipv4 = text_of(record, field::ipv4);
    v.firmware = text_of(record, field::firmware);
    v.reject_cause = record[field::reject_cause.offset];
    v.call_fail_reason = text_of(record, field::call_fail_reason);
    v.uicc_status = text_of(record, field::uicc_status);
    v.rs_snr = text_of(record, field::signal_c);
    return v;
}

cli::fields StatusFields(const StatusView &v) {
    cli::fields f;
    f.add("state", v.state).add("state_name", v.state_name).add("imsi", v.imsi);
    add_number_text(f, "signal_a", v.signal_a);
    add_number_text(f, "rsrp", v.rsrp);
    add_number_text(f, "rs_snr", v.rs_snr);
    f.add("ipv4", v.ipv4).add("firmware", v.firmware).add("reject_cause", v.reject_cause);
    f.add("call_fail_reason", v.call_fail_reason).add("uicc_status", v.uicc_status);
    return f;
}

std::string StatusLines(const StatusView &v) {
    const std::pair<const char *, std::string> rows[] = {
        {"state", StateText(v, stdout)},
        {"IMSI", cli::printable(v.imsi)},
        {"signal A", cli::printable(v.signal_a)},
        {"RSRP", cli::printable(v.rsrp)},
        {"RS-SNR", cli::printable(v.rs_snr)},
        {"IPv4 address", cli::printable(v.ipv4)},
        {"firmware", cli::printable(v.firmware)},
        {"reject cause", std::to_string(v.reject_cause)},
        {"call-fail reason", cli::printable(v.call_fail_reason)},
        {"USIM status", cli::printable(v.uicc_status)},
    };
    std::string out;
    for (const auto &[label, value] : rows) {
        std::string l = label;
        // Pads each label to 16 characters, the length of "call-fail reason", so every value
        // starts in the same column.
        l.resize(16, ' ');
        out += l + "  " + value + "\n";
    }
    return out;
}

std::string StateText(const StatusView &v, FILE *stream) {
    const std::string text = std::to_string(v.state) + " " + cli::printable(v.state_name);
    // For example, state 16 named CONNECTED is "16 CONNECTED" in green; states 23 and 2 are red,
    // and all others are yellow.
    switch (v.state) {
    case kStateConnected:
        return cli::paint(stream, cli::tone::green, text);
    case kStateError:
    case kStateModemNotFound:
        return cli::paint(stream, cli::tone::red, text);
    default:
        return cli::paint(stream, cli::tone::yellow, text);
    }
}

} // namespace velmoractl
