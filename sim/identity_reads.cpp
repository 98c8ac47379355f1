// The identity and status reads and the AT commands: the modem's own items (0x3145), the
// protocol stack's items (0x3147), each answered as {result, item type, item length, value},
// and AT commands answered "OK" (or "ERROR" when empty).
#include "usim_firmware.h"

#include "wire.h"

#include <algorithm>
#include <ctime>

namespace modemsim::detail {
namespace {

// Reply codes for the two item reads. Every device item answer carries the first code and every
// protocol item answer the second, whether the read succeeded or failed.
enum : std::uint16_t { kDeviceInfoAnswer = 0xB146, kProtocolInfoAnswer = 0xB148 };
// at_command_answer uses the second code for an extended request, which begins with one extra byte
// that is echoed back.
enum : std::uint16_t { kAtAnswer = 0xB308, kAtAnswerExt = 0xB324 };

// Results of an item read.
enum : std::uint16_t { kOk = 0, kNoCard = 1, kPinNeeded = 2, kUnsupported = 3 };

// Device item numbers, matched against the first u16 of the request. Any other number is answered
// kUnsupported, with that number given as the item.
enum : std::uint16_t { kHkadc = 0, kMobileId = 1, kIccid = 2, kMsisdn = 3, kTemperature = 4 };
// Protocol item numbers; protocol_item_answer builds a value for each and answers any other number
// kUnsupported.
enum : std::uint16_t {
    kNid = 0,
    kTz = 1,
    kApnName = 2,
    kSearchStatus = 3,
    kIndicationMask = 4,
    kServingCellFreq = 5,
    kSearchInterval = 6,
    kSib1Pmax = 7,
    kEmmInformation = 8,
    kSearchMode = 9,
};

// Each MSISDN entry takes exactly this many bytes: up to 255 text bytes, then zero fill. So there
// is always at least one zero, and entry n starts at byte 2 + 256·n of the value.
constexpr std::size_t kMsisdnEntry = 256;
// The NID names are cut to this many bytes with no padding, so the NID value's length varies with
// the names.
constexpr std::size_t kNidText = 100;
constexpr std::size_t kEmmName = 255;
constexpr const char *kForeignNetwork = "45005";

// item starts as 0xFFFF, so a request too short for a header falls into each switch's default
// branch and is answered kUnsupported.
struct ItemRead {
    std::uint16_t item = 0xFFFF;
    Bytes argument;
};

// A request is a u16 item, a u16 argument length, then the argument. A declared length larger than
// the bytes present is clipped: a 6-byte request that declares 10 gets a 2-byte argument.
ItemRead parse_item_read(const Bytes &req) {
    ItemRead r;
    if (req.size() < 4)
        return r;
    r.item = get_u16(req.data());
    const std::size_t n = std::min<std::size_t>(get_u16(req.data() + 2), req.size() - 4);
    r.argument.assign(req.begin() + 4, req.begin() + 4 + static_cast<long>(n));
    return r;
}

// A missing argument byte reads as 0. So an HKADC read with no argument reads channel 0, and an
// identity read with no argument asks for the IMSI.
std::uint8_t argument_byte(const ItemRead &r, std::size_t i) {
    return i < r.argument.size() ? r.argument[i] : 0;
}

// A failed read carries only the result code. The item number, value length and value follow only
// on kOk, and the note adds the result so the log shows which read failed.
SimAnswer item_answer(std::uint16_t code, std::uint16_t result, std::uint16_t item,
                      const Bytes &value, const std::string &what) {
    SimAnswer a;
    a.code = code;
    put_u16(a.payload, result);
    if (result == kOk) {
        put_u16(a.payload, item);
        put_u16(a.payload, static_cast<std::uint16_t>(value.size()));
        put_bytes(a.payload, value);
    }
    a.note = what + (result == kOk ? "" : " failed, result " + std::to_string(result));
    return a;
}

// The PIN has to be given before the card's files can be read.
bool card_readable(const UsimCard &card) {
    // pin_state values 2 and 3 are the only readable ones; any other value makes IMSI and MSISDN
    // reads answer kPinNeeded.
    return pin_state(card) == 2 || pin_state(card) == 3;
}

// One byte per digit, holding the digit's value: "310" becomes {3, 1, 0}.
Bytes digit_values(const std::string &digits) {
    Bytes v;
    for (char d : digits)
        v.push_back(static_cast<std::uint8_t>(d - '0'));
    return v;
}

// Two digits per byte, low nibble first, as the card stores them; 'F' fills.
Bytes swapped_bcd(const std::string &digits) {
    // The buffer starts as all 0xFF, so an odd digit count leaves F in the last high nibble.
    // Tracing "123": 0xFF becomes 0xF1, then 0x21, and the next byte becomes 0xF3, giving {0x21,
    // 0xF3}.
    Bytes v((digits.size() + 1) / 2, 0xFF);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const char d = digits[i];
        const std::uint8_t nibble = d == 'F' || d == 'f' ? 0xF : static_cast<std::uint8_t>(d - '0');
        std::uint8_t &b = v[i / 2];
        b = i % 2 ? static_cast<std::uint8_t>((b & 0x0F) | (nibble << 4))
                  : static_cast<std::uint8_t>((b & 0xF0) | nibble);
    }
    return v;
}

// Copies at most max bytes of s, with no length prefix and no terminator; callers add those
// themselves.
void put_text(Bytes &b, const std::string &s, std::size_t max) {
    const std::size_t n = std::min(s.size(), max);
    b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(n));
}

// A name field of the EMM information item: its length, then 255 bytes.
void put_name_field(Bytes &b, const std::string &name) {
    // A field is always 256 bytes: the length byte, the name, then zero fill. A name longer than
    // 255 bytes is cut.
    const std::size_t n = std::min(name.size(), kEmmName);
    put_u8(b, static_cast<std::uint8_t>(n));
    put_text(b, name, n);
    b.insert(b.end(), kEmmName - n, 0);
}

struct Clock {
    int year, month, day, hour, minute, second;
};

// gmtime_r gives UTC, turned into calendar values (full year, month counted from 1). It is read on
// every call, so the TZ and EMM values carry the time of the request.
Clock utc_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Type 0 is the IMSI and type 1 is card.second_id; only the IMSI needs a present, readable card.
// The value is the type, a zero byte, the digit count, then one byte per digit.
SimAnswer mobile_identity(const UsimCard &card, std::uint8_t type) {
    if (type > 1)
        return item_answer(kDeviceInfoAnswer, kUnsupported, kMobileId, {}, "identity read");
    if (type == 0 && card.presence == CardPresence::absent)
        return item_answer(kDeviceInfoAnswer, kNoCard, kMobileId, {}, "IMSI read");
    if (type == 0 && !card_readable(card))
        return item_answer(kDeviceInfoAnswer, kPinNeeded, kMobileId, {}, "IMSI read");
    const std::string digits = type == 0 ? reported_imsi(card) : card.second_id;
    Bytes v{type, 0, static_cast<std::uint8_t>(digits.size())};
    put_bytes(v, digit_values(digits));
    return item_answer(kDeviceInfoAnswer, kOk, kMobileId, v,
                       type == 0 ? "IMSI read" : "second identity read");
}

// An absent card is reported before the PIN check. The value is a zero byte and the entry count,
// then the 256-byte entries in card order.
SimAnswer msisdn(const UsimCard &card) {
    if (card.presence == CardPresence::absent || !card_readable(card))
        return item_answer(kDeviceInfoAnswer,
                           card.presence == CardPresence::absent ? kNoCard : kPinNeeded, kMsisdn,
                           {}, "MSISDN read");
    Bytes v{0, static_cast<std::uint8_t>(card.msisdn.size())};
    for (const std::string &m : card.msisdn) {
        put_text(v, m, kMsisdnEntry - 1);
        v.insert(v.end(), kMsisdnEntry - std::min(m.size(), kMsisdnEntry - 1), 0);
    }
    return item_answer(kDeviceInfoAnswer, kOk, kMsisdn, v, "MSISDN read");
}

// The value starts with the first two argument bytes echoed back, then 0 and 2. After that come
// the full name and the short name, each as a length byte, a zero byte and up to 100 text bytes.
Bytes nid_value(const UsimCard &card, const ItemRead &r) {
    Bytes v{argument_byte(r, 0), argument_byte(r, 1), 0, 2};
    for (const std::string *name : {&card.full_name, &card.short_name}) {
        put_u8(v, static_cast<std::uint8_t>(std::min(name->size(), kNidText)));
        put_u8(v, 0);
        put_text(v, *name, kNidText);
    }
    return v;
}

// A zero u16, a zero byte, the offset byte, then eight u16s: the UTC year, month, day, hour,
// minute and second, and two zeros. That is 20 bytes in all.
Bytes tz_value() {
    const Clock c = utc_now();
    Bytes v;
    put_u16(v, 0);
    put_u8(v, 0);
    put_u8(v, 36); // quarter hours east of UTC
    for (int x : {c.year, c.month, c.day, c.hour, c.minute, c.second, 0, 0})
        put_u16(v, static_cast<std::uint16_t>(x));
    return v;
}

// A zero u16, two 256-byte name fields, then twelve bytes: the two-digit year, month, day, hour,
// minute, second, the offset 36 and five zeros. That is 526 bytes in all.
Bytes emm_information_value(const UsimCard &card) {
    const Clock c = utc_now();
    Bytes v;
    put_u16(v, 0);
    put_name_field(v, card.full_name);
    put_name_field(v, card.short_name);
    for (int x : {c.year % 100, c.month, c.day, c.hour, c.minute, c.second, 36, 0, 0, 0, 0, 0})
        put_u8(v, static_cast<std::uint8_t>(x));
    return v;
}

} // namespace

// Only a card marked invalid is changed. Its IMSI keeps everything after the fifth digit, and
// kForeignNetwork replaces the first five. Other cards, and IMSIs shorter than five digits, are
// returned as stored.
std::string reported_imsi(const UsimCard &card) {
    if (card.presence != CardPresence::invalid || card.imsi.size() < 5)
        return card.imsi;
    return kForeignNetwork + card.imsi.substr(5);
}

// Answers from config.usim alone and changes nothing.
SimAnswer device_item_answer(const ModemConfig &config, const Bytes &request) {
    const UsimCard &card = config.usim;
    const ItemRead r = parse_item_read(request);
    switch (r.item) {
    case kHkadc: {
        // The value is the channel byte and that channel's u16 reading. A channel past the end of
        // card.hkadc reads 0 instead of failing.
        const std::uint8_t channel = argument_byte(r, 0);
        Bytes v{channel};
        put_u16(v, channel < card.hkadc.size() ? card.hkadc[channel] : 0);
        return item_answer(kDeviceInfoAnswer, kOk, kHkadc, v, "HKADC read");
    }
    case kMobileId:
        return mobile_identity(card, argument_byte(r, 0));
    case kIccid: {
        // The ICCID needs the card present but not the PIN.
        if (card.presence == CardPresence::absent)
            return item_answer(kDeviceInfoAnswer, kNoCard, kIccid, {}, "ICCID read");
        // A length byte of 10, then the swapped BCD padded with 0xFF or cut to exactly 10 bytes. A
        // 19-digit ICCID therefore ends in an F nibble.
        Bytes v{10};
        Bytes bcd = swapped_bcd(card.iccid);
        bcd.resize(10, 0xFF);
        put_bytes(v, bcd);
        return item_answer(kDeviceInfoAnswer, kOk, kIccid, v, "ICCID read");
    }
    case kMsisdn:
        return msisdn(card);
    case kTemperature:
        // The temperature is answered even without a card: card.temperature, then a zero byte.
        return item_answer(kDeviceInfoAnswer, kOk, kTemperature, Bytes{card.temperature, 0},
                           "temperature read");
    default:
        return item_answer(kDeviceInfoAnswer, kUnsupported, r.item, {}, "device item read");
    }
}

// Every known item succeeds. Items 3, 5, 6, 7 and 9 are fixed values that ignore config, and TZ
// depends only on the clock.
SimAnswer protocol_item_answer(const ModemConfig &config, const Bytes &request) {
    const ItemRead r = parse_item_read(request);
    Bytes v;
    switch (r.item) {
    case kNid:
        v = nid_value(config.usim, r);
        break;
    case kTz:
        v = tz_value();
        break;
    case kApnName:
        // The length byte is capped at 100, just as put_text is, so it always matches the text
        // that follows.
        put_u16(v, 0);
        put_u8(v, static_cast<std::uint8_t>(std::min<std::size_t>(config.attach.apn.size(), 100)));
        put_text(v, config.attach.apn, 100);
        break;
    case kSearchStatus:
        put_u16(v, 0);
        break;
    case kIndicationMask:
        // The mask is returned exactly as configured, whatever its length.
        v.assign(config.protocol.indication_mask.begin(), config.protocol.indication_mask.end());
        break;
    case kServingCellFreq:
        put_u16(v, 1);
        put_u16(v, 1850);
        break;
    case kSearchInterval:
        for (std::uint16_t x : {10, 20, 40})
            put_u16(v, x);
        v.push_back(3);
        v.push_back(1);
        break;
    case kSib1Pmax:
        put_u16(v, 23);
        put_u16(v, 0);
        break;
    case kEmmInformation:
        v = emm_information_value(config.usim);
        break;
    case kSearchMode:
        v = {0, 0, 0, 0};
        break;
    default:
        return item_answer(kProtocolInfoAnswer, kUnsupported, r.item, {}, "protocol item read");
    }
    return item_answer(kProtocolInfoAnswer, kOk, r.item, v,
                       "protocol item " + std::to_string(r.item) + " read");
}

// The extended form's first byte is echoed back and kept out of the command text. Trailing spaces,
// tabs, CR and LF are dropped. A command left blank gets ERROR; anything else gets OK, whatever it
// says.
SimAnswer at_command_answer(const Bytes &request, bool extended) {
    const std::size_t from = extended ? 1 : 0;
    std::string text(request.begin() + static_cast<long>(std::min(from, request.size())),
                     request.end());
    const auto last = text.find_last_not_of(" \t\r\n");
    // If every character is whitespace, find_last_not_of returns npos and erase(0) empties the
    // text.
    text.erase(last == std::string::npos ? 0 : last + 1);
    const std::string reply = text.empty() ? "\r\nERROR\r\n" : "\r\nOK\r\n";
    SimAnswer a;
    a.code = extended ? kAtAnswerExt : kAtAnswer;
    if (extended)
        put_u8(a.payload, request.empty() ? 0 : request[0]);
    put_text(a.payload, reply, reply.size());
    a.note = text.empty() ? "empty AT command: ERROR" : "AT command: OK";
    return a;
}

} // namespace modemsim::detail
