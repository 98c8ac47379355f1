/*
 * Converts between the modem's 214-byte APN entries and the engine's widened EngineApnEntry, and
 * assembles the whole-table record. Fixed offsets inside an entry locate each field. Text1's
 * length byte sits at 2 with 10 characters after it. NI's length sits at 13 (characters 14..77),
 * then pdn_type at 78, three flags at 79..81, and value16 at 82..83. Text2's length sits at 84 and
 * text3's at 149, whose 64 characters end at byte 213. The static_asserts tie these offsets to the
 * SDK's APN_ENTRY layout, so a change in either breaks the build instead of the data.
 */
#include "apn_table.h"

#include "modemkit.h"

#include <cstddef>
#include <cstring>

namespace cm {

namespace {

// A text of the modem entry: its length byte, then up to `width` characters.
struct text_field {
    size_t length_at;
    size_t width;
};
constexpr text_field kText1{2, 10};
constexpr text_field kNi{13, 64};
constexpr text_field kText2{84, 64};
constexpr text_field kText3{149, 64};

// The same layout as the SDK's record of one entry.
static_assert(sizeof(APN_ENTRY) == kModemApnEntrySize);
static_assert(offsetof(APN_ENTRY, text1_len) == kText1.length_at &&
              sizeof(APN_ENTRY::text1) == kText1.width);
static_assert(offsetof(APN_ENTRY, ni_len) == kNi.length_at && sizeof(APN_ENTRY::ni) == kNi.width);
static_assert(offsetof(APN_ENTRY, pdnType) == 78 && offsetof(APN_ENTRY, value16) == 82);
static_assert(offsetof(APN_ENTRY, text2_len) == kText2.length_at &&
              sizeof(APN_ENTRY::text2) == kText2.width);
static_assert(offsetof(APN_ENTRY, text3_len) == kText3.length_at &&
              sizeof(APN_ENTRY::text3) == kText3.width);
static_assert(sizeof(PROTOCOL_INFO_SET_REQ) == kApnTableRecordSize, "kind and the whole table");
static_assert(offsetof(PROTOCOL_INFO_GET_RSP, data) + 1 == kApnTableAnswerEntries,
              "result, kind, index, then the entries");

// The length byte is capped at the field width. Byte 70 in the 64-wide NI field copies 64
// characters. Since every width is at most 64, out[n] stays inside the 101-byte buffer.
void text_from_modem(const uint8_t *entry, text_field f, char (&out)[101]) {
    size_t n = entry[f.length_at];
    if (n > f.width)
        n = f.width;
    std::memcpy(out, entry + f.length_at + 1, n);
    out[n] = '\0';
    // A text the modem padded with NULs ends at its first NUL.
    out[strnlen(out, n)] = '\0';
}

// strnlen cuts a longer text to the field width. Bytes after the copied text keep the zeros
// ApnEntryToModem wrote beforehand.
void text_to_modem(const char (&text)[101], text_field f, uint8_t *entry) {
    const size_t n = strnlen(text, f.width);
    entry[f.length_at] = static_cast<uint8_t>(n);
    std::memcpy(entry + f.length_at + 1, text, n);
}

} // namespace

void ApnEntryFromModem(const uint8_t *entry, EngineApnEntry &out) {
    // Zeroing first leaves every unused text byte zero.
    std::memset(&out, 0, sizeof out);
    out.enabled = entry[0];
    out.second_flag = entry[1];
    text_from_modem(entry, kText1, out.text1);
    text_from_modem(entry, kNi, out.ni);
    out.pdn_type = entry[78];
    out.flag_a = entry[79];
    out.flag_b = entry[80];
    out.flag_c = entry[81];
    // Little-endian: bytes 0x34 at 82 and 0x12 at 83 give 0x1234.
    out.value16 = static_cast<uint32_t>(entry[82] | entry[83] << 8);
    text_from_modem(entry, kText2, out.text2);
    text_from_modem(entry, kText3, out.text3);
}

void ApnEntryToModem(const EngineApnEntry &in, uint8_t *entry) {
    // Zeroing must come first because text_to_modem writes only the text's own bytes, not the
    // padding.
    std::memset(entry, 0, kModemApnEntrySize);
    entry[0] = static_cast<uint8_t>(in.enabled);
    entry[1] = static_cast<uint8_t>(in.second_flag);
    text_to_modem(in.text1, kText1, entry);
    text_to_modem(in.ni, kNi, entry);
    entry[78] = static_cast<uint8_t>(in.pdn_type);
    entry[79] = static_cast<uint8_t>(in.flag_a);
    entry[80] = static_cast<uint8_t>(in.flag_b);
    entry[81] = static_cast<uint8_t>(in.flag_c);
    entry[82] = static_cast<uint8_t>(in.value16 & 0xFF);
    // Only bits 0..15 of value16 reach the modem.
    entry[83] = static_cast<uint8_t>(in.value16 >> 8);
    text_to_modem(in.text2, kText2, entry);
    text_to_modem(in.text3, kText3, entry);
}

void BuildApnTableRecord(const EngineApnEntry (&table)[kApnEntries],
                         uint8_t (&record)[kApnTableRecordSize]) {
    std::memset(record, 0, sizeof record);
    // The kind goes in little-endian, so 2 becomes bytes 2, 0, followed by the whole-table index
    // 255.
    record[0] = kProtocolInfoApnTable & 0xFF;
    record[1] = kProtocolInfoApnTable >> 8;
    record[2] = kApnTableWhole;
    // Entry i starts at 3 + i*214, so entry 7 starts at 1501 and ends at byte 1714, the last of
    // the 1715.
    for (size_t i = 0; i < kApnEntries; ++i)
        ApnEntryToModem(table[i], record + 3 + i * kModemApnEntrySize);
}

} // namespace cm
