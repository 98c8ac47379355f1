// Service commands: GPIO pins, the crash log, firmware download and upload, the loopback
// throughput test and dedicated bearers.
#include "cli.h"
#include "cli_service.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace cli {
namespace {

// Upper bounds handed to parse_number for 16- and 32-bit fields.
constexpr long kU16 = 0xFFFF;
constexpr long kU32 = 0xFFFFFFFFL;

std::string pin_text(long pin) {
    return "pin " + std::to_string(pin);
}

// ---- gpio get PIN | gpio set PIN 0|1 --------------------------------------------------------

struct gpio_args {
    bool set = false;
    long pin = 0;
    long level = 0;
};

// Checks in order: subcommand, argument count, pin, level; the first failure fills error and
// returns nullopt.
std::optional<gpio_args> parse_gpio(const options &o, std::string *error) {
    gpio_args a;
    const size_t n = o.args.size();
    // At least two arguments, the first being get or set.
    if (n < 2 || (o.args[0] != "get" && o.args[0] != "set")) {
        *error = "gpio takes get PIN or set PIN 0|1";
        return std::nullopt;
    }
    a.set = o.args[0] == "set";
    // Exactly three arguments for set, two for get: "gpio set 5" fails here.
    if (n != (a.set ? 3u : 2u)) {
        *error = a.set ? "gpio set takes PIN and 0 or 1" : "gpio get takes one PIN";
        return std::nullopt;
    }
    // The pin runs from 0 to LAPI_GPIO_PIN_MAX.
    if (!parse_number(o.args[1], LAPI_GPIO_PIN_MAX, &a.pin)) {
        *error = "a GPIO pin is a number from 0 to " + std::to_string(LAPI_GPIO_PIN_MAX);
        return std::nullopt;
    }
    // The maximum of 1 limits the level to 0 or 1.
    if (a.set && !parse_number(o.args[2], 1, &a.level)) {
        *error = "the level is 0 or 1";
        return std::nullopt;
    }
    return a;
}

// Only the error text is wanted here.
std::string check_gpio(options &o) {
    std::string error;
    parse_gpio(o, &error);
    return error;
}

// The SDK rewrites the pin byte of the second bank: each call gets a fresh record.
std::optional<GPIO_STATE_INFO> read_pin(context &c, long pin) {
    // Only the pin is given; the rest of the record is value-initialised.
    GPIO_PIN_INFO p{static_cast<uint8_t>(pin)};
    // Value-initialised so any field the read leaves alone stays 0.
    GPIO_STATE_INFO state{};
    if (LAPI_GetGPIO(c.s.api(), c.dev_idx, &p, &state) != LAPI_OK) {
        // Reports the failure itself, so callers return kExitFailed without a further message.
        request_failed(c, pin_text(pin) + " could not be read");
        return std::nullopt;
    }
    return state;
}

int cmd_gpio(context &c) {
    std::string error;
    // Parses again with the parser check_gpio uses; the error text is not looked at.
    const gpio_args a = *parse_gpio(c.o, &error);
    // The pin is read first even for set, to learn its direction.
    auto state = read_pin(c, a.pin);
    if (!state)
        return kExitFailed;
    if (a.set) {
        // An input pin is refused before any write.
        if (state->is_input)
            return fail(pin_text(a.pin) + " is an input: it cannot be set");
        GPIO_SET_INFO s{static_cast<uint8_t>(a.pin), static_cast<uint8_t>(a.level)};
        if (LAPI_SetGPIO(c.s.api(), c.dev_idx, &s) != LAPI_OK)
            return request_failed(c, pin_text(a.pin) + " could not be set");
        // Read back: the modem takes the write before the read that follows it.
        state = read_pin(c, a.pin);
        if (!state)
            return kExitFailed;
        // A read-back that differs from the requested level fails, quoting the level the pin
        // shows.
        if (state->level != a.level)
            return fail(pin_text(a.pin) + " stays at " + std::to_string(state->level));
    }
    // The same line is printed for get and set; after set, state is the read-back, not the
    // request.
    print_line(fields()
                   .add("pin", a.pin)
                   .add("direction", state->is_input ? "input" : "output")
                   .add("level", state->level));
    return kExitOk;
}

// ---- crash-log [--erase] --------------------------------------------------------------------

std::string check_crash_log(options &o) {
    // Any argument other than --erase is rejected; the registration allows at most one.
    if (!o.args.empty() && o.args[0] != "--erase")
        return "crash-log takes only --erase";
    return {};
}

int cmd_crash_log(context &c) {
    // Any argument means erase, since the only argument check_crash_log accepts is --erase.
    if (!c.o.args.empty()) {
        if (LAPI_EraseCrashLogRequest(c.s.api(), c.dev_idx) != LAPI_OK)
            return request_failed(c, "the erase request could not be sent");
        const auto e = await_answer(c, LAPI_CB_ERASE_CRASH_LOG);
        if (!e)
            return kExitFailed;
        // The first byte of the answer is the result; an empty answer counts as 0, success.
        const int result = e->record.empty() ? 0 : e->record[0];
        if (result != 0)
            return fail("the modem did not erase its crash log (result " + std::to_string(result) +
                        ")");
        if (mode().json)
            print_line(fields().add("erased", true));
        else
            print_text("crash log erased");
        return kExitOk;
    }
    if (LAPI_GetCrashLogRequest(c.s.api(), c.dev_idx) != LAPI_OK)
        return request_failed(c, "the crash log request could not be sent");
    const auto e = await_answer(c, LAPI_CB_CRASH_LOG);
    if (!e)
        return kExitFailed;
    // A log is present when the first byte is 0; the text is every byte after it. Example: a
    // record of 0, 'o', 'k' is present with the 2-byte text "ok".
    const bool present = !e->record.empty() && e->record[0] == 0;
    const std::string text =
        e->record.size() > 1 ? std::string(e->record.begin() + 1, e->record.end()) : std::string();
    if (mode().json) {
        // JSON always gives present, length and text, even when no log is present.
        print_line(fields().add("present", present).add("length", text.size()).add("text", text));
    } else if (!present) {
        print_text("no crash log");
    } else {
        print_text("crash log, " + std::to_string(text.size()) + " bytes:");
        // In text mode the log passes through printable before it is shown.
        print_text(printable(text));
    }
    return kExitOk;
}

// ---- download FILE TYPE ---------------------------------------------------------------------

std::string check_download(options &o) {
    // Only the type in args[1] is checked; the file is opened when the command runs.
    long type = 0;
    if (!parse_number(o.args[1], kU16, &type))
        return "the image type is a number from 0 to 65535";
    return {};
}

// Sends one record and waits for the modem's answer to it; the answer's result, or nullopt
// (reported) when it could not be sent or no answer came.
std::optional<uint32_t> send_chunk(context &c, DOWNLOAD_REQ_INFO &record) {
    // Kept so the answer can be matched to this record and quoted in the error.
    const int32_t offset = record.offset;
    if (LAPI_DownloadBinary(c.s.api(), c.dev_idx, &record) != LAPI_OK) {
        request_failed(c, "the chunk at offset " + std::to_string(offset) + " could not be sent");
        return std::nullopt;
    }
    // Answers for another offset or image type are skipped; each await_answer has its own wait, so
    // stray answers lengthen the total wait.
    for (;;) {
        const auto e = await_answer(c, LAPI_CB_DOWNLOAD);
        if (!e)
            return std::nullopt;
        const auto r = e->as<DOWNLOAD_RSP_INFO>();
        // Returns the modem's result for this record; the caller treats 0 as accepted.
        if (r.offset == offset && r.image_type == record.image_type)
            return r.result;
    }
}

// The closing record: -2 after the last chunk (its answer is the verdict on the whole image),
// -3 to give the image up.
std::optional<uint32_t> close_image(context &c, DOWNLOAD_REQ_INFO &record, int32_t offset) {
    // A header-only record: no data bytes, and the offset holds the closing marker. The same
    // record is reused, so file_name and image_type stay as in the chunks.
    record.length = LAPI_DOWNLOAD_HEAD;
    record.offset = offset;
    return send_chunk(c, record);
}

int cmd_download(context &c) {
    const std::string &path = c.o.args[0];
    long type = 0;
    parse_number(c.o.args[1], kU16, &type);
    // Opening at the end makes tellg the file size; seekg then rewinds for reading.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return fail("cannot read " + printable(path) + ": " + std::strerror(errno));
    const uint64_t size = static_cast<uint64_t>(file.tellg());
    file.seekg(0);
    // Offsets travel as int32_t, so a file past INT32_MAX bytes is refused before anything is
    // sent.
    if (size > static_cast<uint64_t>(INT32_MAX))
        return fail(printable(path) + " is too large for an image (" + std::to_string(size) +
                    " bytes)");

    auto record = std::make_unique<DOWNLOAD_REQ_INFO>();
    // Zeroing leaves file_name NUL-terminated when the path fits and empty when it does not.
    std::memset(record.get(), 0, sizeof *record);
    // Named in the record, so that the closing record carries the file's CRC-32.
    char *full = realpath(path.c_str(), nullptr);
    // The strict less-than leaves room for the terminating zero; a failed realpath also takes the
    // note branch.
    if (full && std::strlen(full) < sizeof record->file_name)
        std::memcpy(record->file_name, full, std::strlen(full));
    else
        note("the path is too long to name in the record: the modem gets no image checksum");
    // free on a null pointer does nothing, so the failed realpath case needs no check.
    std::free(full);
    record->image_type = static_cast<uint16_t>(type);

    progress_bar bar("download", size);
    uint64_t offset = 0;
    uint32_t chunks = 0;
    for (;;) {
        // Reads up to a full data block; gcount gives the bytes actually read, fewer at the end of
        // the file.
        file.read(reinterpret_cast<char *>(record->data), LAPI_DOWNLOAD_DATA_MAX);
        const auto n = static_cast<uint32_t>(file.gcount());
        // The length counts the header plus this chunk's data bytes.
        record->length = LAPI_DOWNLOAD_HEAD + n;
        record->offset = static_cast<int32_t>(offset);
        const auto result = send_chunk(c, *record);
        // nullopt was already reported by send_chunk; a nonzero result first sends the abort
        // record, whose answer is ignored, then fails.
        if (!result || *result != 0) {
            bar.finish();
            if (result)
                close_image(c, *record, LAPI_DOWNLOAD_OFFSET_ABORT);
            return result ? fail("the modem refused the chunk at offset " + std::to_string(offset) +
                                 " (result " + std::to_string(*result) + "): the image is given up")
                          : kExitFailed;
        }
        offset += n;
        ++chunks;
        bar.update(offset);
        // A short read is the last chunk; a file of an exact multiple of the block size ends with
        // an empty chunk, e.g. two full blocks give three chunks, the last with no data.
        if (n < LAPI_DOWNLOAD_DATA_MAX) // the last chunk, possibly empty
            break;
    }
    // The closing record's answer decides the whole image; the bar is finished either way.
    const auto verdict = close_image(c, *record, LAPI_DOWNLOAD_OFFSET_END);
    bar.finish();
    if (!verdict)
        return kExitFailed;
    if (*verdict != 0)
        return fail("the modem refused the image (result " + std::to_string(*verdict) + ")");
    // bytes is the final offset, the total of data sent.
    print_line(fields()
                   .add("file", path)
                   .add("image_type", type)
                   .add("bytes", offset)
                   .add("chunks", chunks)
                   .add("accepted", true),
               "image accepted:");
    return kExitOk;
}

// ---- upload TYPE OFFSET FILE ----------------------------------------------------------------

std::string check_upload(options &o) {
    // One scratch variable serves both checks; only the ranges matter.
    long n = 0;
    if (!parse_number(o.args[0], kU16, &n))
        return "the image type is a number from 0 to 65535";
    if (!parse_number(o.args[1], kU32, &n))
        return "the offset is a number from 0 to 4294967295";
    return {};
}

int cmd_upload(context &c) {
    long type = 0;
    long start = 0;
    parse_number(c.o.args[0], kU16, &type);
    parse_number(c.o.args[1], kU32, &start);
    const std::string &path = c.o.args[2];
    // The output file is created or emptied before the first request, so a later failure leaves
    // what was written so far.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail("cannot write " + printable(path) + ": " + std::strerror(errno));
    // Piece after piece until the modem has nothing more from that offset on.
    uint64_t offset = static_cast<uint64_t>(start);
    for (;;) {
        // The 64-bit offset lets the loop stop past the 32-bit range instead of wrapping the
        // offset in the request.
        if (offset > static_cast<uint64_t>(kU32))
            break;
        // Type and offset only; each request asks for the piece starting at the current offset.
        const UPLOAD_REQ_INFO req{static_cast<uint16_t>(type), static_cast<uint32_t>(offset)};
        if (LAPI_UploadBinary(c.s.api(), c.dev_idx, &req) != LAPI_OK)
            return request_failed(c, "the upload request could not be sent");
        const auto e = await_answer(c, LAPI_CB_UPLOAD);
        if (!e)
            return kExitFailed;
        const auto r = e->as<UPLOAD_RSP_INFO>();
        // Unlike download, an answer for another offset or type is an error rather than skipped.
        if (r.offset != offset || r.image_type != type)
            return fail("the modem answered for image " + std::to_string(r.image_type) +
                        " at offset " + std::to_string(r.offset));
        // An empty piece marks the end of the image.
        if (r.length == 0)
            break;
        out.write(reinterpret_cast<const char *>(r.data), r.length);
        // The offset advances by the piece's length, so the next request continues where this one
        // ended.
        offset += r.length;
    }
    out.close();
    // Closing and then testing the stream catches a write error from any point, including the
    // final flush.
    if (!out)
        return fail("cannot write " + printable(path) + ": " + std::strerror(errno));
    // bytes is the distance covered from the start offset.
    print_line(fields()
                   .add("image_type", type)
                   .add("offset", start)
                   .add("bytes", offset - static_cast<uint64_t>(start))
                   .add("file", path),
               "uploaded:");
    return kExitOk;
}

// ---- loopback COUNT SIZE [--both] -----------------------------------------------------------

std::string check_loopback(options &o) {
    // COUNT up to 4294967295, SIZE up to LAPI_LOOPBACK_SIZE_MAX, and a third argument only if it
    // is --both.
    long n = 0;
    if (!parse_number(o.args[0], kU32, &n))
        return "the packet count is a number from 0 to 4294967295";
    if (!parse_number(o.args[1], LAPI_LOOPBACK_SIZE_MAX, &n))
        return "the packet size is a number from 0 to " + std::to_string(LAPI_LOOPBACK_SIZE_MAX);
    if (o.args.size() == 3 && o.args[2] != "--both")
        return "loopback takes only --both after COUNT and SIZE";
    return {};
}

int cmd_loopback(context &c) {
    long count = 0;
    long size = 0;
    parse_number(c.o.args[0], kU32, &count);
    parse_number(c.o.args[1], LAPI_LOOPBACK_SIZE_MAX, &size);
    // A third argument can only be --both, as check_loopback allows nothing else.
    const bool both = c.o.args.size() == 3;
    // The request is built once with the direction chosen by --both; count and size are the parsed
    // values.
    const LOOPBACK_INFO p{
        1,
        static_cast<uint8_t>(both ? LAPI_LOOPBACK_BOTH : LAPI_LOOPBACK_HOST_TO_MODEM),
        static_cast<uint32_t>(count),
        static_cast<uint32_t>(size),
        {0, 0}};
    using clock = std::chrono::steady_clock;
    // Timing starts before the request, so the rate includes its setup.
    const auto start = clock::now();
    if (LAPI_LOOPBACK(c.s.api(), c.dev_idx, &p) != LAPI_OK)
        return request_failed(c, "the loopback test could not be run");
    LAPI_LOOPBACK_STATUS st{};
    // The deadline counts from the start, using the command's timeout.
    const auto deadline = start + c.o.timeout();
    for (;;) {
        // Status is polled; the loop ends as soon as active clears.
        LAPI_GetLoopbackStatus(c.s.api(), &st);
        if (!st.active)
            break;
        // On timeout the message gives how many packets came back so far.
        if (clock::now() > deadline)
            return fail("the loopback test did not end within " + std::to_string(c.o.timeout_s) +
                        " s (" + std::to_string(st.received) + " of " + std::to_string(count) +
                        " packets back)");
        // The 5 ms wait for a removal event doubles as the poll interval.
        if (c.s.events().wait_for(LAPI_CB_DEVICE_REMOVED, c.dev_idx, std::chrono::milliseconds(5)))
            return fail("modem removed");
    }
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    // count is made a double first so the product cannot overflow; both directions count twice.
    // Example: 1000 packets of 1000 bytes one way in 0.5 s give 8,000,000 bits and 16.0 Mbit/s.
    const double bits = static_cast<double>(count) * size * 8 * (both ? 2 : 1);
    char rate[32];
    // A zero elapsed time gives a rate of 0.0 instead of a division by zero.
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? bits / seconds / 1e6 : 0.0);
    fields f;
    f.add("direction", both ? "both" : "host to modem")
        .add("packets", count)
        .add("size", size)
        .add("ms", static_cast<long long>(seconds * 1000))
        .add("mbit_per_s", std::string(rate));
    // The echo counters are printed only for --both, where echoes exist.
    if (both)
        f.add("received", st.received)
            .add("seq_errors", st.seq_errors)
            .add("data_errors", st.data_errors);
    print_line(f, "loopback:");
    // --both fails when any echo is missing or any sequence or data error was counted; host to
    // modem alone never fails here.
    if (both && (st.received != count || st.seq_errors || st.data_errors))
        return fail("the modem's echoes were not all right");
    return kExitOk;
}

// ---- bearer alloc|modify|release ------------------------------------------------------------

struct bearer_args {
    // alloc, modify or release.
    std::string op;
    // The bearer number for modify and release; stays 0 for alloc.
    long bearer = 0;
    // QCI 9 by default, every bit rate 0.
    BEARER_QOS_INFO qos{9, 0, 0, 0, 0};
    // Set by any filter key; decides whether the request carries a filter.
    bool has_filter = false;
    // present[i] marks which filter fields the keys set.
    BEARER_PKT_FILTER filter{};
};

// "A/B" into two numbers.
bool parse_pair(const std::string &text, long max, long *a, long *b, char sep = '/') {
    // Splits at the first separator: "100/200" gives 100 and 200; no separator, or either part out
    // of range, gives false.
    const auto at = text.find(sep);
    return at != std::string::npos && parse_number(text.substr(0, at), max, a) &&
           parse_number(text.substr(at + 1), max, b);
}

bool parse_ipv4(const std::string &text, uint8_t *out) {
    long parts[4];
    size_t from = 0;
    // Each of the first three parts ends at the next dot, the fourth runs to the end of the text;
    // each must be 0 to 255.
    for (int i = 0; i < 4; ++i) {
        const size_t dot = i < 3 ? text.find('.', from) : text.size();
        if (dot == std::string::npos ||
            !parse_number(text.substr(from, dot - from), 255, &parts[i]))
            return false;
        from = dot + 1;
    }
    // out is written only when all four parts parsed.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(parts[i]);
    return true;
}

// One KEY=VALUE of the QoS or the filter; "" or what is wrong.
std::string bearer_key(bearer_args &a, const std::string &key, const std::string &value) {
    long x = 0;
    long y = 0;
    BEARER_PKT_FILTER &f = a.filter;
    // Marks field i present and the request as carrying a filter.
    auto flag = [&](int i) {
        f.present[i] = 1;
        a.has_filter = true;
    };
    // A key whose value fails to parse falls through to the final else and gets its generic
    // message; a repeated key overwrites the earlier value.
    if (key == "qci" && parse_number(value, 255, &x)) {
        a.qos.qci = static_cast<uint32_t>(x);
    } else if (key == "mbr" && parse_pair(value, kU32, &x, &y)) {
        a.qos.max_bit_rate_ul = static_cast<uint32_t>(x);
        a.qos.max_bit_rate_dl = static_cast<uint32_t>(y);
    } else if (key == "gbr" && parse_pair(value, kU32, &x, &y)) {
        a.qos.guaranteed_bit_rate_ul = static_cast<uint32_t>(x);
        a.qos.guaranteed_bit_rate_dl = static_cast<uint32_t>(y);
    } else if (key == "dir" && parse_number(value, 3, &x)) {
        f.direction = static_cast<uint32_t>(x);
        flag(0);
    } else if (key == "remote") {
        // Without a slash, substr takes the whole value as the address.
        const auto slash = value.find('/');
        if (!parse_ipv4(value.substr(0, slash), f.remote_ipv4))
            return "remote takes A.B.C.D or A.B.C.D/BITS";
        flag(1);
        if (slash != std::string::npos) {
            if (!parse_number(value.substr(slash + 1), 32, &x))
                return "remote takes A.B.C.D or A.B.C.D/BITS";
            // The prefix length becomes a mask from the top bit: 24 gives 0xFFFFFF00. 0 is handled
            // apart because shifting a 32-bit value by 32 is undefined.
            const uint32_t mask = x == 0 ? 0 : ~0u << (32 - x);
            for (int i = 0; i < 4; ++i)
                f.ipv4_subnet_mask[i] = static_cast<uint8_t>(mask >> (24 - 8 * i));
            // The mask is marked present only when a prefix length was given.
            flag(2);
        }
    } else if (key == "proto" && parse_number(value, 255, &x)) {
        f.protocol_id_next_hdr = static_cast<uint32_t>(x);
        flag(5);
    } else if (key == "lport" && parse_number(value, kU16, &x)) {
        f.single_local_port = static_cast<uint16_t>(x);
        flag(6);
    } else if (key == "rport" && parse_number(value, kU16, &x)) {
        f.single_remote_port = static_cast<uint16_t>(x);
        flag(7);
    } else if (key == "lports" && parse_pair(value, kU16, &x, &y, '-')) {
        // "1000-2000" gives low 1000 and high 2000; both range fields are flagged.
        f.local_port_range_low = static_cast<uint16_t>(x);
        f.local_port_range_high = static_cast<uint16_t>(y);
        flag(8);
        flag(9);
    } else if (key == "rports" && parse_pair(value, kU16, &x, &y, '-')) {
        f.remote_port_range_low = static_cast<uint16_t>(x);
        f.remote_port_range_high = static_cast<uint16_t>(y);
        flag(10);
        flag(11);
    } else if (key == "spi" && parse_number(value, kU32, &x)) {
        f.security_param_index = static_cast<uint32_t>(x);
        flag(12);
    } else if (key == "tos" &&
               parse_pair(value + (value.find('/') == std::string::npos ? "/255" : ""), 255, &x,
                          &y)) {
        f.tos_traffic_class = static_cast<uint16_t>(x);
        f.tos_traffic_class_mask = static_cast<uint16_t>(y);
        flag(13);
        flag(14);
    } else if (key == "flow" && parse_number(value, 0xFFFFF, &x)) {
        f.flow_label = static_cast<uint32_t>(x);
        flag(15);
    } else if (key == "id" && parse_number(value, 15, &x)) {
        f.packet_filter_id = static_cast<uint32_t>(x);
        flag(16);
    } else if (key == "precedence" && parse_number(value, 255, &x)) {
        f.precedence = static_cast<uint32_t>(x);
        flag(17);
    } else {
        // Returned for unknown keys and for known keys with bad values alike.
        return "bad bearer setting '" + key + "=" + value + "' (see modemkit-cli bearer --help)";
    }
    return {};
}

std::optional<bearer_args> parse_bearer(const options &o, std::string *error) {
    bearer_args a;
    // No argument leaves op empty, which the test below rejects.
    a.op = o.args.empty() ? "" : o.args[0];
    if (a.op != "alloc" && a.op != "modify" && a.op != "release") {
        *error = "bearer takes alloc, modify BEARER or release BEARER";
        return std::nullopt;
    }
    size_t next = 1;
    // modify and release need the bearer's number in args[1]; settings then start at args[2].
    if (a.op != "alloc") {
        if (o.args.size() < 2 || !parse_number(o.args[1], kU16, &a.bearer)) {
            *error = "bearer " + a.op + " takes the bearer's number (0 to 65535)";
            return std::nullopt;
        }
        next = 2;
    }
    // release takes no settings.
    if (a.op == "release" && o.args.size() > 2) {
        *error = "bearer release takes only the bearer's number";
        return std::nullopt;
    }
    // Each argument overwrites error; an empty text means it was accepted, and the first bad one
    // ends the parse.
    for (size_t i = next; i < o.args.size(); ++i) {
        const auto eq = o.args[i].find('=');
        *error = eq == std::string::npos
                     ? "bearer settings are KEY=VALUE, not '" + o.args[i] + "'"
                     : bearer_key(a, o.args[i].substr(0, eq), o.args[i].substr(eq + 1));
        if (!error->empty())
            return std::nullopt;
    }
    return a;
}

std::string check_bearer(options &o) {
    std::string error;
    parse_bearer(o, &error);
    return error;
}

int cmd_bearer(context &c) {
    std::string error;
    const bearer_args a = *parse_bearer(c.o, &error);
    int sent = LAPI_FAIL;
    // One filter is sent only when some filter key was given; otherwise the count is 0 and
    // filters[0] is the untouched, zeroed filter.
    const uint32_t filters = a.has_filter ? 1 : 0;
    if (a.op == "alloc") {
        // Zeroed so fields not set below are 0.
        auto req = std::make_unique<BEARER_ALLOC_REQ_INFO>();
        std::memset(req.get(), 0, sizeof *req);
        req->value0 = 1;
        req->qos = a.qos;
        req->filter_count = filters;
        req->filters[0] = a.filter;
        sent = LAPI_BearerResourceAllocation(c.s.api(), c.dev_idx, req.get());
    } else if (a.op == "modify") {
        auto req = std::make_unique<BEARER_MODIFY_REQ_INFO>();
        std::memset(req.get(), 0, sizeof *req);
        req->value0 = 1;
        // The bearer number goes into value6 for modify and into value2 for release.
        req->value6 = static_cast<uint16_t>(a.bearer);
        req->qos = a.qos;
        req->filter_count = filters;
        req->filters[0] = a.filter;
        sent = LAPI_BearerResourceModification(c.s.api(), c.dev_idx, req.get());
    } else {
        BEARER_RELEASE_REQ_INFO req;
        std::memset(&req, 0, sizeof req);
        req.value0 = 1;
        req.value2 = static_cast<uint16_t>(a.bearer);
        sent = LAPI_BearerResourceRelease(c.s.api(), c.dev_idx, &req);
    }
    if (sent != LAPI_OK)
        return request_failed(c, "the bearer request could not be sent");
    // alloc and modify share one answer event; release has its own.
    const int id = a.op == "release" ? LAPI_CB_BEARER_RELEASE : LAPI_CB_BEARER_RESOURCE;
    const auto e = await_answer(c, id);
    if (!e)
        return kExitFailed;
    print_event(*e, c.o.verbose > 0);
    const auto header = e->as<BEARER_RSP_HEADER>();
    // A nonzero value2 is a refusal, and value4 is quoted as the cause.
    if (header.value2 != 0)
        return fail("the network refused (cause " + std::to_string(header.value4) + ")");
    return kExitOk;
}

// bearer's max_args of 20 allows up to 19 settings after alloc and 18 after a bearer number;
// loopback sets neither callbacks nor json.
const command_registration kCommands({
    {.name = "gpio",
     .args = "get PIN | set PIN 0|1",
     .summary = "read a GPIO pin (direction and level), or drive an output pin",
     .run = cmd_gpio,
     .section = "Service",
     .min_args = 2,
     .max_args = 3,
     .check = check_gpio,
     .json = true,
     .details = "Pins 0 to 63. set refuses a pin whose direction is input, and reads the pin\n"
                "back after writing it."},
    {.name = "crash-log",
     .args = "[--erase]",
     .summary = "print the modem's crash log, or erase it",
     .run = cmd_crash_log,
     .section = "Service",
     .max_args = 1,
     .check = check_crash_log,
     .callbacks = {LAPI_CB_CRASH_LOG, LAPI_CB_ERASE_CRASH_LOG},
     .json = true},
    {.name = "download",
     .args = "FILE TYPE",
     .summary = "send a firmware image to the modem in 16384-byte chunks, each checked by the "
                "modem, and print its verdict",
     .run = cmd_download,
     .section = "Service",
     .min_args = 2,
     .max_args = 2,
     .check = check_download,
     .callbacks = {LAPI_CB_DOWNLOAD},
     .json = true,
     .details = "Each chunk waits for the modem's answer (-t seconds at most). A refused chunk\n"
                "gives the image up (closing record -3); after the last chunk the closing\n"
                "record (-2) carries the file's CRC-32 and the modem's answer to it is the\n"
                "verdict. A progress bar is shown on a terminal."},
    {.name = "upload",
     .args = "TYPE OFFSET FILE",
     .summary = "copy an image of the modem from OFFSET to its end into FILE",
     .run = cmd_upload,
     .section = "Service",
     .min_args = 3,
     .max_args = 3,
     .check = check_upload,
     .callbacks = {LAPI_CB_UPLOAD},
     .json = true},
    {.name = "loopback",
     .args = "COUNT SIZE [--both]",
     .summary = "the loopback throughput test: COUNT packets of SIZE data bytes host to modem, "
                "or with --both each echoed back before the next; prints the rate",
     .run = cmd_loopback,
     .section = "Service",
     .min_args = 2,
     .max_args = 3,
     .check = check_loopback,
     .details = "The SDK prints its own lines for every packet on standard output; the last\n"
                "line is the command's: packets, size, time and rate (both ways counted for\n"
                "--both). --both fails when an echo is missing or wrong."},
    {.name = "bearer",
     .args = "alloc|modify BEARER|release BEARER [KEY=VALUE...]",
     .summary = "ask the network for a dedicated bearer, change one or release it",
     .run = cmd_bearer,
     .section = "Service",
     .min_args = 1,
     .max_args = 20,
     .check = check_bearer,
     .callbacks = {LAPI_CB_BEARER_RESOURCE, LAPI_CB_BEARER_RELEASE},
     .json = true,
     .details = "QoS: qci=N (default 9), mbr=UL/DL, gbr=UL/DL (kbit/s).\n"
                "One packet filter from any of: dir=N, remote=A.B.C.D[/BITS], proto=N,\n"
                "lport=N, rport=N, lports=LO-HI, rports=LO-HI, spi=N, tos=N[/MASK], flow=N,\n"
                "id=N, precedence=N.\n"
                "Fails when the network refuses, with its cause."},
});

} // namespace
} // namespace cli
