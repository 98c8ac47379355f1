// Commands about the USIM card and the modem's identities: card and PIN status, the PIN
// operations, IMSI, ICCID, MSISDN, and AT commands. A PIN or PUK missing from the command
// line is read from the terminal without echo; no code is ever printed.
#include "cli_usim.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace cli {
namespace {

constexpr size_t kPinMin = 4;
constexpr size_t kPukLength = 8;

// ---- Codes ---------------------------------------------------------------------------------

bool all_digits(const std::string &s) {
    // An empty string is rejected here, so every code check built on this also rejects a missing
    // or empty code.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool valid_pin(const std::string &s) {
    // Length is counted in characters, and all_digits has already ensured these are ASCII digits,
    // so "0123" passes with four digits while "12a4" fails before its length is looked at.
    return all_digits(s) && s.size() >= kPinMin && s.size() <= LAPI_PIN_CODE_MAX;
}

bool valid_puk(const std::string &s) {
    // A PUK must have exactly kPukLength digits, unlike a PIN, which may fall anywhere in a range.
    return all_digits(s) && s.size() == kPukLength;
}

// One line from `fd`, without its line end; nullopt at its end or on an interruption.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char ch = 0;
    for (;;) {
        // Reads one byte at a time so that nothing past the line end is consumed from the terminal
        // or from standard input.
        const ssize_t n = ::read(fd, &ch, 1);
        // A signal interrupting the read is retried only while no stop was asked for; once g_stop
        // is set, the interruption ends the read like an end of input.
        if (n < 0 && errno == EINTR && !g_stop)
            continue;
        if (n <= 0)
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (ch == '\n')
            return line;
        // Carriage returns are dropped wherever they appear, so "1234\r\n" gives "1234".
        if (ch != '\r')
            line.push_back(ch);
    }
}

// Asks for a code on the terminal with echo off. Without a terminal (a pipe, a service) the
// code is one line of standard input, and no prompt is written.
std::optional<std::string> read_code(const std::string &prompt) {
    // Opens the controlling terminal directly instead of using standard input, so the prompt and
    // the hidden input still work when standard input or standard output is redirected.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return read_line(STDIN_FILENO);
    termios saved{};
    // If the terminal settings cannot be read, echo is left alone and the saved settings are never
    // written back.
    const bool quiet = ::tcgetattr(tty, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL keeps the newline echoed while the digits are hidden, so the cursor still moves
        // on after Enter.
        silent.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &silent);
    }
    const std::string text = prompt + ": ";
    // The prompt goes to the terminal rather than to standard output, so it never mixes into
    // printed results or JSON.
    [[maybe_unused]] const ssize_t w = ::write(tty, text.data(), text.size());
    auto code = read_line(tty);
    // Echo must be restored before returning, on every path after it was switched off; otherwise
    // the user's shell would be left without echo.
    if (quiet)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return code;
}

// The code at args[index], or asked for. A new PIN that is asked for is asked twice.
std::optional<std::string> code_argument(const context &c, size_t index, const std::string &prompt,
                                         bool confirm = false) {
    // A code given on the command line is used as given and is never asked for again, even when
    // confirm is set.
    if (index < c.o.args.size())
        return c.o.args[index];
    auto code = read_code(prompt);
    if (!code || !confirm)
        return code;
    const auto again = read_code(prompt + " again");
    // Ending the input at the second prompt counts as a mismatch, so a new PIN is only accepted
    // once it has been typed identically twice.
    if (!again || *again != *code) {
        fail("the two new PINs differ");
        return std::nullopt;
    }
    return code;
}

// ---- UICC requests -------------------------------------------------------------------------

bool send_uicc(context &c, uint16_t type, const void *data = nullptr, uint16_t length = 0) {
    UICC_REQ_INFO req;
    // Zeroing the whole request first leaves every byte past `length` in req.data set to zero.
    // Callers must keep `length` within the size of req.data.
    std::memset(&req, 0, sizeof req);
    req.type = type;
    req.length = length;
    if (length > 0)
        std::memcpy(req.data, data, length);
    // Success here only means the request was accepted for sending; the card's answer arrives
    // later as a LAPI_CB_UICC event, which await_uicc picks up.
    const bool sent = LAPI_UICCRequest(c.s.api(), c.dev_idx, &req) == LAPI_OK;
    std::memset(&req, 0, sizeof req); // the codes it may hold
    return sent;
}

// The UICC answer of `type`; answers of other types are passed over.
std::optional<UICC_RSP_INFO> await_uicc(context &c, uint16_t type) {
    for (;;) {
        // Blocks until the next UICC event or until await_answer gives up; the nullopt it passes
        // on is treated by every caller as a failure.
        const auto e = await_answer(c, LAPI_CB_UICC);
        if (!e)
            return std::nullopt;
        const auto r = e->as<UICC_RSP_INFO>();
        // Answers left over from an earlier request of another type are skipped, so a PIN status
        // request is never answered with a card status.
        if (r.type == type)
            return r;
    }
}

// Covers requests that carry no data; PIN operations, which carry codes, call send_uicc and
// await_uicc themselves.
std::optional<UICC_RSP_INFO> uicc_exchange(context &c, uint16_t type, const char *what) {
    if (!send_uicc(c, type)) {
        request_failed(c, std::string("the ") + what + " request could not be sent");
        return std::nullopt;
    }
    return await_uicc(c, type);
}

// Maps the first data byte of a card status answer; 0 is also the value card_problem treats as "no
// USIM card".
const char *card_text(uint8_t status) {
    switch (status) {
    case 1:
        return "present";
    case 2:
        return "present, of another network";
    case 0:
        return "not present";
    default:
        return "unknown";
    }
}

const char *pin_state_text(uint8_t state) {
    switch (state) {
    case LAPI_PIN_STATE_NOT_INITIALIZED:
        return "not initialised";
    case LAPI_PIN_STATE_ENABLED_NOT_VERIFIED:
        return "enabled, not verified";
    case LAPI_PIN_STATE_ENABLED_VERIFIED:
        return "enabled, verified";
    case LAPI_PIN_STATE_DISABLED:
        return "disabled";
    case LAPI_PIN_STATE_BLOCKED:
        return "blocked, PUK needed";
    case LAPI_PIN_STATE_PERM_BLOCKED:
        return "permanently blocked";
    default:
        return "unknown";
    }
}

// When has_pin is false, pin1 is still copied but callers do not use its state for anything.
struct pin_status {
    bool has_pin = false;
    UICC_PIN_GROUP pin1{};
};

// The PIN status answer, read as the selector says.
std::optional<pin_status> read_pin_status(context &c) {
    const auto r = uicc_exchange(c, LAPI_UICC_PIN_STATUS, "PIN status");
    if (!r)
        return std::nullopt;
    UICC_PIN_STATUS_RSP st;
    // The answer's data is copied into a local structure before it is read, so the raw bytes are
    // never accessed through a cast.
    std::memcpy(&st, r->data, sizeof st);
    // Both the request result and the card's own error must be zero; either one alone is enough to
    // fail.
    if (r->result != 0 || st.error != 0) {
        fail("the card did not give its PIN status (result " + std::to_string(r->result) +
             ", error " + std::to_string(st.error) + ")");
        return std::nullopt;
    }
    pin_status out;
    out.has_pin = st.selector != 0;
    // The selector picks the PIN group: 0 means the card has no PIN, 2 reads group[1], and any
    // other non-zero value reads group[0]. For example, selector 2 reports the state and tries of
    // the second group.
    out.pin1 = st.group[st.selector == 2 ? 1 : 0];
    return out;
}

fields tries_fields(uint8_t pin_tries, uint8_t puk_tries) {
    return fields().add("pin_tries_left", pin_tries).add("puk_tries_left", puk_tries);
}

// Why the card cannot be read (when `need_pin`: its files behind the PIN), or "" when it can.
std::string card_problem(context &c, bool need_pin) {
    // The card status is checked first; the PIN status is only requested when need_pin is set and
    // a card is present.
    const auto r = uicc_exchange(c, LAPI_UICC_CARD_STATUS, "card status");
    if (!r)
        return "no card status";
    // A data byte of 0 is the value card_text prints as "not present".
    if (r->result != 0 || r->data[0] == 0)
        return "no USIM card";
    if (!need_pin)
        return {};
    const auto st = read_pin_status(c);
    if (!st)
        return "no PIN status";
    const uint8_t state = st->pin1.pin_state;
    // A card without a PIN is ready whatever pin_state holds.
    if (!st->has_pin)
        return {};
    // Not initialised, verified and disabled all fall to the default case and count as ready; only
    // the three listed states keep the PIN-protected files closed.
    switch (state) {
    case LAPI_PIN_STATE_ENABLED_NOT_VERIFIED:
        return "PIN needed: give it with pin verify";
    case LAPI_PIN_STATE_BLOCKED:
        return "PIN blocked: unblock it with puk unblock";
    case LAPI_PIN_STATE_PERM_BLOCKED:
        return "card permanently blocked";
    default:
        return {};
    }
}

bool card_ready(context &c, bool need_pin) {
    // The empty string returned by card_problem is the only signal for "ready".
    const std::string problem = card_problem(c, need_pin);
    if (!problem.empty())
        fail(problem);
    return problem.empty();
}

// ---- Commands ------------------------------------------------------------------------------

int cmd_sim_status(context &c) {
    const auto r = uicc_exchange(c, LAPI_UICC_CARD_STATUS, "card status");
    if (!r)
        return kExitFailed;
    if (r->result != 0)
        return fail("the card status could not be read (result " + std::to_string(r->result) + ")");
    // Both the text and the raw status byte are printed, so a value outside the known three still
    // shows its number next to "unknown".
    print_line(fields().add("card", card_text(r->data[0])).add("card_status", r->data[0]));
    return kExitOk;
}

int cmd_pin_status(context &c) {
    const auto st = read_pin_status(c);
    if (!st)
        return kExitFailed;
    if (!st->has_pin) {
        print_line(fields().add("pin", "none"));
        return kExitOk;
    }
    print_line(fields()
                   .add("pin", pin_state_text(st->pin1.pin_state))
                   .add("pin_state", st->pin1.pin_state)
                   .append(tries_fields(st->pin1.pin_retry_cnt, st->pin1.puk_retry_cnt)));
    return kExitOk;
}

struct pin_operation {
    const char *name;    // as typed: verify, change, ...
    uint8_t command;     // umm_pin_cmd
    const char *first;   // prompt of the first code
    const char *second;  // prompt of the second code, or null
    const char *success; // what a success says
};

// An entry whose second prompt is not null takes two codes, the second always being a new PIN;
// only change and unblock do so.
constexpr pin_operation kPinOperations[] = {
    {"verify", LAPI_PIN_VERIFY, "PIN", nullptr, "PIN verified"},
    {"change", LAPI_PIN_CHANGE, "Current PIN", "New PIN", "PIN changed"},
    {"disable", LAPI_PIN_DISABLE, "PIN", nullptr, "PIN lock disabled"},
    {"enable", LAPI_PIN_ENABLE, "PIN", nullptr, "PIN lock enabled"},
    {"unblock", LAPI_PIN_UNBLOCK, "PUK", "New PIN", "PIN unblocked"},
};

const pin_operation *find_operation(const std::string &command, const std::string &name) {
    // "puk" matches only unblock and "pin" matches every entry but unblock, so "pin unblock" and
    // "puk verify" both give nullptr.
    for (const pin_operation &op : kPinOperations)
        if (name == op.name && (command == "puk") == (op.command == LAPI_PIN_UNBLOCK))
            return &op;
    return nullptr;
}

// Codes given on the command line are checked before any modem is looked for; the message
// never repeats them.
std::string check_codes(const std::string &command, const options &o) {
    const pin_operation *op = o.args.empty() ? nullptr : find_operation(command, o.args[0]);
    if (op == nullptr)
        return command == "puk" ? "puk takes: unblock [PUK [NEW-PIN]]"
                                : "pin takes: verify|change|enable|disable [PIN ...]";
    // The first argument is the operation name; for example "pin verify 1234 5678" gives 2 codes
    // against a limit of 1, and fails as too many.
    const size_t codes = o.args.size() - 1;
    if (codes > (op->second ? 2u : 1u))
        return std::string("too many codes for ") + command + " " + op->name;
    const bool puk_first = op->command == LAPI_PIN_UNBLOCK;
    // Only shape is checked here; whether the card accepts the code is known only after the
    // request is sent.
    if (codes >= 1 && !(puk_first ? valid_puk(o.args[1]) : valid_pin(o.args[1])))
        return puk_first ? "a PUK has 8 digits" : "a PIN has 4 to 8 digits";
    if (codes >= 2 && !valid_pin(o.args[2]))
        return "a new PIN has 4 to 8 digits";
    return {};
}

std::string check_pin(options &o) {
    return check_codes("pin", o);
}
std::string check_puk(options &o) {
    return check_codes("puk", o);
}

void put_code(uint8_t &length, uint8_t *digits, const std::string &code) {
    // The copy is capped at LAPI_PIN_CODE_MAX bytes; the codes checked before this call have
    // digits only and are copied without a terminator.
    length = static_cast<uint8_t>(std::min<size_t>(code.size(), LAPI_PIN_CODE_MAX));
    std::memcpy(digits, code.data(), length);
}

int run_pin_operation(context &c, const pin_operation &op) {
    // The code may come from the terminal, where check_codes never saw it, so it is checked again
    // below.
    auto first = code_argument(c, 1, op.first);
    if (!first)
        return fail("no code given");
    const bool puk = op.command == LAPI_PIN_UNBLOCK;
    if (!(puk ? valid_puk(*first) : valid_pin(*first)))
        return fail(puk ? "a PUK has 8 digits" : "a PIN has 4 to 8 digits");
    std::string second;
    if (op.second) {
        auto code = code_argument(c, 2, op.second, true);
        if (!code)
            return fail("no new PIN given");
        if (!valid_pin(*code))
            return fail("a new PIN has 4 to 8 digits");
        second = *code;
    }
    UICC_PIN_OP_INFO rec;
    std::memset(&rec, 0, sizeof rec);
    rec.umm_pin_cmd = op.command;
    put_code(rec.code1_len, rec.code1, *first);
    if (op.second)
        put_code(rec.code2_len, rec.code2, second);
    // The digits are wiped from both strings as soon as they are copied into the request, which
    // keeps them only in rec until it is sent.
    std::fill(first->begin(), first->end(), '\0');
    std::fill(second.begin(), second.end(), '\0');
    const bool sent = send_uicc(c, LAPI_UICC_PIN_OPERATION, &rec, sizeof rec);
    // The request is cleared right after sending, whether or not the send succeeded.
    std::memset(&rec, 0, sizeof rec);
    if (!sent)
        return request_failed(c, "the PIN request could not be sent");
    const auto r = await_uicc(c, LAPI_UICC_PIN_OPERATION);
    if (!r)
        return kExitFailed;
    // A non-zero result means the request itself failed; a wrong code is reported separately,
    // through uicc_ret in the answer.
    if (r->result != 0)
        return fail("the card refused the request (result " + std::to_string(r->result) + ")");
    UICC_PIN_OP_RSP a;
    std::memcpy(&a, r->data, sizeof a);
    const std::string said = a.uicc_ret == 0 ? op.success
                             : puk           ? "PUK not accepted"
                                             : "PIN not accepted";
    print_line(fields()
                   .add("operation", op.name)
                   .add("result", a.uicc_ret == 0 ? "done" : "refused")
                   .add("uicc_ret", a.uicc_ret)
                   .append(tries_fields(a.pin_retry_cnt, a.puk_retry_cnt)),
               said + ":");
    // A refused code prints the remaining tries and still ends with a failure exit status.
    return a.uicc_ret == 0 ? kExitOk : kExitFailed;
}

int cmd_pin(context &c) {
    // The first argument must name an operation: check_pin and check_puk return an error for any
    // name find_operation does not match.
    return run_pin_operation(c, *find_operation(c.o.command, c.o.args[0]));
}

// Digit values as the modem sends them, printed as digits.
std::string digits_text(const uint8_t *digits, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += digits[i] <= 9 ? static_cast<char>('0' + digits[i]) : '?';
    return s;
}

// Two digits per byte, low nibble first; an 'F' nibble ends the number.
std::string swapped_bcd_text(const uint8_t *bytes, size_t size) {
    std::string s;
    // Low nibble first: the bytes 0x98 0xF1 read 8, 9, 1, then the F nibble ends the number,
    // giving "891".
    for (size_t i = 0; i < size; ++i)
        for (uint8_t nibble :
             {static_cast<uint8_t>(bytes[i] & 0xF), static_cast<uint8_t>(bytes[i] >> 4)}) {
            // Any nibble above 9 ends the number, not only F.
            if (nibble > 9)
                return s;
            s += static_cast<char>('0' + nibble);
        }
    return s;
}

std::optional<std::string> read_identity(context &c, uint8_t type) {
    // The identity type is passed by address; the answer's id_type must match it before it is
    // taken.
    if (LAPI_MobileIDReadRequest(c.s.api(), c.dev_idx, &type) != LAPI_OK) {
        request_failed(c, "the identity read could not be sent");
        return std::nullopt;
    }
    for (;;) {
        const auto e = await_answer(c, LAPI_CB_MOBILE_ID_READ);
        if (!e)
            return std::nullopt;
        const auto r = e->as<MOBILE_ID_READ_INFO>();
        if (r.id_type == type)
            return digits_text(r.digits, std::min<size_t>(r.digit_count, sizeof r.digits));
    }
}

int cmd_imsi(context &c) {
    // The IMSI is read only once the card is present and its PIN does not block access.
    if (!card_ready(c, true))
        return kExitFailed;
    const auto imsi = read_identity(c, LAPI_MOBILE_ID_IMSI);
    if (!imsi)
        return kExitFailed;
    print_line(fields().add("imsi", *imsi));
    return kExitOk;
}

int cmd_iccid(context &c) {
    // The ICCID needs a card but no PIN, so need_pin is false here.
    if (!card_ready(c, false))
        return kExitFailed;
    if (LAPI_ICCIDReadRequest(c.s.api(), c.dev_idx) != LAPI_OK)
        return request_failed(c, "the ICCID read could not be sent");
    const auto e = await_answer(c, LAPI_CB_ICCID_READ);
    if (!e)
        return kExitFailed;
    const auto r = e->as<ICCID_READ_INFO>();
    print_line(fields().add("iccid", swapped_bcd_text(r.iccid, sizeof r.iccid)));
    return kExitOk;
}

int cmd_msisdn(context &c) {
    if (!card_ready(c, true))
        return kExitFailed;
    if (LAPI_MSISDNReadRequest(c.s.api(), c.dev_idx) != LAPI_OK)
        return request_failed(c, "the MSISDN read could not be sent");
    const auto e = await_answer(c, LAPI_CB_MSISDN_READ);
    if (!e)
        return kExitFailed;
    const auto r = e->as<MSISDN_READ_INFO>();
    std::vector<std::string> numbers;
    // The count is clamped to LAPI_MSISDN_MAX_ENTRIES; each entry is a fixed-size field read
    // through text_field.
    for (size_t i = 0; i < r.count && i < LAPI_MSISDN_MAX_ENTRIES; ++i)
        numbers.push_back(
            text_field(reinterpret_cast<const char *>(r.entry[i]), LAPI_MSISDN_ENTRY_SIZE));
    print_line(fields().add("msisdn", numbers));
    return kExitOk;
}

// ---- AT commands ---------------------------------------------------------------------------

// The answer's lines without their line ends and the empty lines between them.
std::vector<std::string> answer_lines(const std::vector<uint8_t> &text) {
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t ch : text) {
        // Both CR and LF end a line, and empty lines are dropped, so "\r\nOK\r\n" gives the single
        // line "OK".
        if (ch != '\r' && ch != '\n') {
            line.push_back(static_cast<char>(ch));
            continue;
        }
        if (!line.empty())
            lines.push_back(line);
        line.clear();
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

int cmd_at(context &c) {
    std::string text;
    // The arguments are joined with single spaces, so "at AT+CGMI" and "at AT +CGMI" send
    // different text.
    for (const std::string &a : c.o.args)
        text += (text.empty() ? "" : " ") + a;
    // cmd points into `text`, which stays alive until the command has been sent.
    const AT_CMD_INFO cmd{text.c_str(), static_cast<uint32_t>(text.size())};
    if (LAPI_ATCommandToDevice(c.s.api(), c.dev_idx, &cmd) != LAPI_OK)
        return request_failed(c, "the AT command could not be sent");
    const auto e = await_answer(c, LAPI_CB_AT_COMMAND);
    if (!e)
        return kExitFailed;
    const std::vector<std::string> lines = answer_lines(e->record);
    if (mode().json)
        print_line(fields().add("answer", lines));
    for (const std::string &l : lines)
        print_text(printable(l));
    // Success needs "OK" as the last non-empty line; an empty answer or a final "ERROR" both give
    // a failure.
    return !lines.empty() && lines.back() == "OK" ? kExitOk : kExitFailed;
}

std::string check_at(options &o) {
    // The argument count alone is checked; the command text is sent as typed.
    return o.args.empty() ? "at needs a command, e.g. at ATI" : "";
}

// The callbacks listed for each command are the events its await_answer calls wait for.
const command_registration kCommands({
    {.name = "sim-status",
     .summary = "whether a USIM card is present",
     .run = cmd_sim_status,
     .section = "USIM",
     .callbacks = {LAPI_CB_UICC},
     .json = true},
    {.name = "pin-status",
     .summary = "the card's PIN state and the PIN and PUK tries left",
     .run = cmd_pin_status,
     .section = "USIM",
     .callbacks = {LAPI_CB_UICC},
     .json = true},
    {.name = "pin",
     .args = "verify|change|enable|disable [PIN [NEW-PIN]]",
     .summary = "give, change, or switch on or off the card's PIN",
     .run = cmd_pin,
     .section = "USIM",
     .min_args = 1,
     .max_args = 3,
     .check = check_pin,
     .callbacks = {LAPI_CB_UICC},
     .json = true,
     .details = "Codes not given are asked for on the terminal, without echo (or read one a line "
                "from standard input when there is no terminal). The result shows the PIN and "
                "PUK tries left; a wrong PIN costs one try, the last one blocks the PIN."},
    {.name = "puk",
     .args = "unblock [PUK [NEW-PIN]]",
     .summary = "unblock a blocked PIN with the PUK and set a new PIN",
     .run = cmd_pin,
     .section = "USIM",
     .min_args = 1,
     .max_args = 3,
     .check = check_puk,
     .callbacks = {LAPI_CB_UICC},
     .json = true,
     .details = "Codes not given are asked for on the terminal, without echo. A wrong PUK costs "
                "one of its 10 tries; the last one blocks the card for good."},
    {.name = "imsi",
     .summary = "the card's IMSI",
     .run = cmd_imsi,
     .section = "USIM",
     .callbacks = {LAPI_CB_UICC, LAPI_CB_MOBILE_ID_READ},
     .json = true},
    {.name = "iccid",
     .summary = "the card's ICCID",
     .run = cmd_iccid,
     .section = "USIM",
     .callbacks = {LAPI_CB_UICC, LAPI_CB_ICCID_READ},
     .json = true},
    {.name = "msisdn",
     .summary = "the card's subscriber numbers",
     .run = cmd_msisdn,
     .section = "USIM",
     .callbacks = {LAPI_CB_UICC, LAPI_CB_MSISDN_READ},
     .json = true},
    {.name = "at",
     .args = "COMMAND...",
     .summary = "send an AT command and print the modem's answer",
     .run = cmd_at,
     .min_args = 1,
     .max_args = 64,
     .check = check_at,
     .callbacks = {LAPI_CB_AT_COMMAND},
     .json = true},
});

} // namespace

fields identity_fields(context &c) {
    fields f;
    // The second identity is read before the card is checked, and only added if the read gives an
    // answer.
    if (const auto id2 = read_identity(c, LAPI_MOBILE_ID_SECOND))
        f.add("second_identity", *id2);
    const std::string why = card_problem(c, true);
    if (!why.empty()) {
        // When the card is not ready, the imsi field carries the reason in parentheses, and no
        // IMSI is read.
        f.add("imsi", "(" + why + ")");
        return f;
    }
    if (const auto imsi = read_identity(c, LAPI_MOBILE_ID_IMSI))
        f.add("imsi", *imsi);
    return f;
}

} // namespace cli
