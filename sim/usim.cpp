// The USIM card: card status, PIN status and the PIN operations with the counters a real
// card keeps (3 PIN tries, 10 PUK tries; a right code resets its counter; blocked after the
// last PIN try, permanently blocked after the last PUK try).
#include "usim_firmware.h"

#include "wire.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace modemsim::detail {
namespace {

// Message codes that usim_answer switches on, plus the answer codes. UICC requests here are
// answered with kUiccAnswer.
enum : std::uint16_t {
    kUicc = 0x3504,
    kUiccAnswer = 0xB505,
    kDeviceInfoRead = 0x3145,
    kDeviceInfoAnswer = 0xB146,
    kProtocolInfoRead = 0x3147,
    kProtocolInfoAnswer = 0xB148,
    kAtCommand = 0x3307,
    kAtCommandExt = 0x3323,
};

// The UICC request type is the first u16 of a request. The result code opens every UICC answer
// payload.
enum : std::uint16_t { kCardStatus = 0, kPinOperation = 6, kPinStatus = 7 };
enum : std::uint16_t { kResultOk = 0, kResultNoCard = 1, kResultUnsupported = 3 };

enum : std::uint8_t { kCmdVerify = 0, kCmdChange = 1, kCmdDisable = 2, kCmdEnable = 3 };
// Commands 0 to 4 index kNames in run_pin_operation in this order.
constexpr std::uint8_t kCmdUnblock = 4;

// uicc_ret of a PIN operation answer.
enum : std::uint8_t { kRetDone = 0, kRetWrongCode = 1, kRetRefused = 2 };

// The longest code a PIN operation field carries, and the exact length a PUK must have.
constexpr std::size_t kCodeMax = 8;

// Maps presence to the card status byte: absent 0, present 1, invalid 2. The final return covers
// values outside the enum.
std::uint8_t card_status(CardPresence p) {
    switch (p) {
    case CardPresence::present:
        return 1;
    case CardPresence::invalid:
        return 2;
    case CardPresence::absent:
        return 0;
    }
    return 0;
}

// Builds {result, type, data length, data}, each header field a little-endian u16. For example,
// result 0, type 7 and 8 data bytes give 00 00 07 00 08 00 followed by the data.
Bytes uicc_payload(std::uint16_t result, std::uint16_t type, const Bytes &data) {
    Bytes b;
    put_u16(b, result);
    put_u16(b, type);
    put_u16(b, static_cast<std::uint16_t>(data.size()));
    put_bytes(b, data);
    return b;
}

bool all_digits(const std::string &s) {
    // An empty string fails, so every validator built on this rejects empty input.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool valid_pin(const std::string &s) {
    return all_digits(s) && s.size() >= 4 && s.size() <= kCodeMax;
}

bool valid_puk(const std::string &s) {
    return all_digits(s) && s.size() == kCodeMax;
}

struct PinOperation {
    std::uint8_t pin_type = 0;
    std::uint8_t command = 0;
    std::string first;
    std::string second;
};

// {pin type, command, length, 8 code bytes, length, 8 code bytes}; missing bytes read as 0.
PinOperation parse_pin_operation(const Bytes &data) {
    // Bytes past the end read as 0, so a short request yields empty codes instead of reading out
    // of range.
    auto at = [&](std::size_t i) -> std::uint8_t { return i < data.size() ? data[i] : 0; };
    auto code = [&](std::size_t length_at) {
        std::string s;
        // The length byte is capped at 8, so a length of 12 reads 8 bytes. The second field always
        // starts at 11 (2 + 1 + 8), whatever the first length is.
        const std::size_t n = std::min<std::size_t>(at(length_at), kCodeMax);
        for (std::size_t i = 0; i < n; ++i)
            s.push_back(static_cast<char>(at(length_at + 1 + i)));
        return s;
    };
    return PinOperation{at(0), at(1), code(2), code(11)};
}

// Checks a PIN against the card: a right one resets the counter, a wrong one costs a try
// and the last try blocks the PIN. A blocked PIN takes no tries.
std::uint8_t check_pin(UsimCard &card, const std::string &code) {
    // A blocked PIN is refused without comparing the code or touching the counter.
    if (card.pin_tries == 0)
        return kRetRefused;
    if (code == card.pin) {
        card.pin_tries = UsimCard::kPinTries;
        return kRetDone;
    }
    // Only the last try clears verified, so pin_state then reports 4. For example, with 1 try
    // left, a wrong code leaves 0 tries, verified false, and kRetWrongCode.
    if (--card.pin_tries == 0)
        card.verified = false;
    return kRetWrongCode;
}

std::uint8_t run_pin_operation(UsimCard &card, const PinOperation &op, std::string &what) {
    static const char *const kNames[] = {"verify", "change", "disable", "enable", "unblock"};
    // what is set before the refusal checks, so the log note names the command even when it is
    // refused.
    what = op.command <= kCmdUnblock ? kNames[op.command] : "unknown command";
    // A permanently blocked card, or a pin type other than 0, is refused for every command. ret
    // starts as refused, so any unmet condition below falls through without changing counters.
    if (card.puk_tries == 0 || op.pin_type != 0)
        return kRetRefused;
    std::uint8_t ret = kRetRefused;
    switch (op.command) {
    case kCmdVerify:
        ret = check_pin(card, op.first);
        break;
    case kCmdChange:
        // Change needs the lock on and a valid new PIN. Only then is the old PIN checked, and only
        // then can it cost a try.
        if (card.pin_enabled && valid_pin(op.second))
            ret = check_pin(card, op.first);
        if (ret == kRetDone)
            card.pin = op.second;
        break;
    case kCmdDisable:
    case kCmdEnable: {
        const bool enable = op.command == kCmdEnable;
        // Enabling a lock that is on, or disabling one that is off, is refused without checking
        // the code, so it costs no try.
        if (card.pin_enabled != enable)
            ret = check_pin(card, op.first);
        if (ret == kRetDone)
            card.pin_enabled = enable;
        break;
    }
    case kCmdUnblock:
        // An invalid new PIN is refused before the PUK is compared, so it costs no PUK try.
        // puk_tries is at least 1 here because of the check above, so the decrement can't wrap.
        // Reaching 0 makes the card permanently blocked.
        if (!valid_pin(op.second))
            break;
        if (op.first != card.puk) {
            --card.puk_tries;
            ret = kRetWrongCode;
            break;
        }
        // A right PUK restores both counters, installs the new PIN and turns the lock on, whether
        // or not the PIN was blocked.
        card.puk_tries = UsimCard::kPukTries;
        card.pin_tries = UsimCard::kPinTries;
        card.pin = op.second;
        card.pin_enabled = true;
        ret = kRetDone;
        break;
    default:
        break;
    }
    // Every successful command, including change, enable and disable, marks the PIN as given.
    if (ret == kRetDone)
        card.verified = true;
    return ret;
}

// The answer data holds {ret, pin type, command, PIN tries, PUK tries}, read after the operation
// so the counters include this attempt. The note names only the command and the counters.
SimAnswer pin_operation_answer(UsimCard &card, const Bytes &data) {
    const PinOperation op = parse_pin_operation(data);
    std::string what;
    const std::uint8_t ret = run_pin_operation(card, op, what);
    SimAnswer a{kUiccAnswer,
                uicc_payload(kResultOk, kPinOperation,
                             Bytes{ret, op.pin_type, op.command, card.pin_tries, card.puk_tries}),
                {}};
    a.note = "PIN " + what + ": " +
             (ret == kRetDone        ? "done"
              : ret == kRetWrongCode ? "wrong code"
                                     : "refused") +
             ", tries left PIN " + std::to_string(card.pin_tries) + " PUK " +
             std::to_string(card.puk_tries);
    return a;
}

// {error, selector, group 1, group 2}; each group {PIN state, PIN tries, PUK tries}. PIN1
// goes in the group the selector names; the other holds a disabled second PIN.
Bytes pin_status_data(const UsimCard &card) {
    // 8 bytes: byte 0 is the error (0), byte 1 is the selector, and the groups sit at bytes 2-4
    // and 5-7. Selector 0 leaves both groups zero. Selector 3 lays out like 1, because only 2
    // moves PIN1 to the second group.
    Bytes d(8, 0);
    d[1] = card.status_selector;
    if (card.status_selector == 0)
        return d;
    const Bytes pin1{pin_state(card), card.pin_tries, card.puk_tries};
    const Bytes pin2{3, UsimCard::kPinTries, UsimCard::kPukTries};
    const bool second = card.status_selector == 2;
    std::copy(pin1.begin(), pin1.end(), d.begin() + (second ? 5 : 2));
    std::copy(pin2.begin(), pin2.end(), d.begin() + (second ? 2 : 5));
    return d;
}

SimAnswer uicc_answer(UsimCard &card, const Bytes &req) {
    // A request under 2 bytes gets type 0xFFFF, which matches no type. The data is clamped to the
    // request, so a declared length past the end is cut. For example, {07 00 05 00 AA} gives type
    // 7, length 5 and data {AA}.
    const std::uint16_t type = req.size() >= 2 ? get_u16(req.data()) : 0xFFFF;
    const std::uint16_t length = req.size() >= 4 ? get_u16(req.data() + 2) : 0;
    const Bytes data(req.begin() + std::min<std::size_t>(4, req.size()),
                     req.begin() + std::min<std::size_t>(4u + length, req.size()));
    // Card status is answered even with no card. Every other type gets kResultNoCard while the
    // card is absent. An invalid card goes on to the checks below.
    if (type == kCardStatus)
        return {kUiccAnswer, uicc_payload(kResultOk, type, Bytes{card_status(card.presence)}),
                "card status " + std::to_string(card_status(card.presence))};
    if (card.presence == CardPresence::absent)
        return {kUiccAnswer, uicc_payload(kResultNoCard, type, {}), "no card"};
    if (type == kPinStatus)
        return {kUiccAnswer, uicc_payload(kResultOk, type, pin_status_data(card)),
                "PIN status " + std::to_string(pin_state(card))};
    if (type == kPinOperation)
        return pin_operation_answer(card, data);
    return {kUiccAnswer, uicc_payload(kResultUnsupported, type, {}), "UICC type not supported"};
}

// ---- Control keys ----

bool parse_uint(const std::string &s, unsigned max, unsigned &out) {
    // Digits only, and at most 6 of them, so strtoul stays within 999999 and cannot overflow.
    if (!all_digits(s) || s.size() > 6)
        return false;
    out = static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 10));
    return out <= max;
}

// Callers pass a max that fits T, so the cast does not cut the value.
template <typename T> bool set_uint(const std::string &s, unsigned max, T &field) {
    unsigned v = 0;
    if (!parse_uint(s, max, v))
        return false;
    field = static_cast<T>(v);
    return true;
}

// Only "1", "on", "0" and "off" are accepted; the field is untouched otherwise.
bool set_flag(const std::string &s, bool &field) {
    if (s == "1" || s == "on")
        field = true;
    else if (s == "0" || s == "off")
        field = false;
    else
        return false;
    return true;
}

// Splits on commas: "a,,b" gives {"a","","b"}. A trailing comma adds no empty item, and an empty
// string gives an empty list.
std::vector<std::string> split_list(const std::string &s) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ','))
        out.push_back(item);
    return out;
}

// Works on a copy, so one bad pair leaves every channel unchanged. "0:100,7:4095" sets channels 0
// and 7. A repeated channel keeps its last value, and an empty string succeeds without changing
// anything.
bool set_hkadc(const std::string &s, std::array<std::uint16_t, 8> &values) {
    auto trial = values;
    for (const std::string &pair : split_list(s)) {
        const auto colon = pair.find(':');
        unsigned channel = 0;
        unsigned value = 0;
        if (colon == std::string::npos || !parse_uint(pair.substr(0, colon), 7, channel) ||
            !parse_uint(pair.substr(colon + 1), 0xFFFF, value))
            return false;
        trial[channel] = static_cast<std::uint16_t>(value);
    }
    values = trial;
    return true;
}

bool set_presence(const std::string &s, CardPresence &p) {
    if (s == "present")
        p = CardPresence::present;
    else if (s == "absent")
        p = CardPresence::absent;
    else if (s == "invalid")
        p = CardPresence::invalid;
    else
        return false;
    return true;
}

const char *presence_name(CardPresence p) {
    // Any value other than present or absent is named "invalid".
    return p == CardPresence::present  ? "present"
           : p == CardPresence::absent ? "absent"
                                       : "invalid";
}

bool valid_iccid(const std::string &s) {
    // 19 or 20 characters, each a digit, 'F' or 'f'.
    return (s.size() == 19 || s.size() == 20) &&
           s.find_first_not_of("0123456789Ff") == std::string::npos;
}

} // namespace

std::uint8_t pin_state(const UsimCard &card) {
    // The order decides which state wins. A card whose lock is off but has 0 PIN tries reports 4,
    // not 3, and 0 PUK tries reports 5 whatever else holds.
    if (card.puk_tries == 0)
        return 5;
    if (card.pin_tries == 0)
        return 4;
    if (!card.pin_enabled)
        return 3;
    return card.verified ? 2 : 1;
}

void usim_power_cycle(UsimCard &card) {
    // Only verified is cleared; the tries, the lock and the codes persist.
    card.verified = false;
}

std::optional<SimAnswer> usim_answer(ModemConfig &config, std::uint16_t code,
                                     const Bytes &request) {
    switch (code) {
    case kUicc:
        return uicc_answer(config.usim, request);
    case kDeviceInfoRead:
        return device_item_answer(config, request);
    case kProtocolInfoRead:
        return protocol_item_answer(config, request);
    case kAtCommand:
    case kAtCommandExt:
        return at_command_answer(request, code == kAtCommandExt);
    // Returns nullopt for any other code, so the caller can route that message elsewhere.
    default:
        return std::nullopt;
    }
}

bool usim_key_is_secret(const std::string &key) {
    // Compares the full key including the "sim." prefix, unlike apply_usim_key, which gets the key
    // without it.
    return key == "sim.pin" || key == "sim.puk";
}

bool apply_usim_key(UsimCard &card, const std::string &key, const std::string &value) {
    // Edits a copy and commits only on success, so an unknown key or a bad value leaves the card
    // unchanged. The comma expressions below assign only after validation passes.
    UsimCard c = card;
    bool ok = false;
    if (key == "card")
        ok = set_presence(value, c.presence);
    else if (key == "lock")
        ok = set_flag(value, c.pin_enabled);
    else if (key == "verified")
        ok = set_flag(value, c.verified);
    else if (key == "pin")
        ok = valid_pin(value) && (c.pin = value, true);
    else if (key == "puk")
        ok = valid_puk(value) && (c.puk = value, true);
    else if (key == "pin_tries")
        ok = set_uint(value, UsimCard::kPinTries, c.pin_tries);
    else if (key == "puk_tries")
        ok = set_uint(value, UsimCard::kPukTries, c.puk_tries);
    else if (key == "selector")
        ok = set_uint(value, 3, c.status_selector);
    else if (key == "imsi")
        ok = all_digits(value) && value.size() >= 6 && value.size() <= 15 && (c.imsi = value, true);
    else if (key == "id2")
        ok = all_digits(value) && value.size() <= 16 && (c.second_id = value, true);
    else if (key == "iccid")
        ok = valid_iccid(value) && (c.iccid = value, true);
    else if (key == "msisdn") {
        // An empty value gives an empty list, which is accepted. Up to 8 numbers are allowed, each
        // under 256 characters; their characters are not checked.
        c.msisdn = split_list(value);
        ok = c.msisdn.size() <= 8 &&
             std::all_of(c.msisdn.begin(), c.msisdn.end(),
                         [](const std::string &m) { return m.size() < 256; });
    } else if (key == "temp")
        ok = set_uint(value, 255, c.temperature);
    else if (key == "hkadc")
        ok = set_hkadc(value, c.hkadc);
    else if (key == "full_name")
        ok = value.size() <= 255 && (c.full_name = value, true);
    else if (key == "short_name")
        ok = value.size() <= 255 && (c.short_name = value, true);
    if (ok)
        card = c;
    return ok;
}

// The numbers are joined with commas. The IMSI shown is reported_imsi(card), not the stored field.
// The PIN, PUK, hkadc and names are left out.
std::string usim_summary(const UsimCard &card) {
    std::string msisdn;
    for (const std::string &m : card.msisdn)
        msisdn += (msisdn.empty() ? "" : ",") + m;
    return std::string("card=") + presence_name(card.presence) +
           " lock=" + (card.pin_enabled ? "on" : "off") +
           " verified=" + (card.verified ? "1" : "0") +
           " pin_state=" + std::to_string(pin_state(card)) +
           " pin_tries=" + std::to_string(card.pin_tries) +
           " puk_tries=" + std::to_string(card.puk_tries) +
           " selector=" + std::to_string(card.status_selector) + " imsi=" + reported_imsi(card) +
           " id2=" + card.second_id + " iccid=" + card.iccid + " msisdn=" + msisdn +
           " temp=" + std::to_string(card.temperature);
}

} // namespace modemsim::detail
