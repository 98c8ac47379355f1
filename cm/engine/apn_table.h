// The modem's APN table and the engine's copy of it. The modem keeps eight 214-byte entries
// (texts with a length byte in front); the engine keeps them widened, with NUL-terminated
// texts, and converts them back (lengths recomputed from the texts) when it writes the table
// to the modem.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cm {

struct EngineApnEntry {
    uint32_t enabled;
    uint32_t second_flag;
    char text1[101];
    char ni[101]; // the APN
    uint32_t pdn_type;
    uint32_t flag_a, flag_b, flag_c;
    uint32_t value16;
    char text2[101];
    char text3[101];
};

inline constexpr size_t kApnEntries = 8;
inline constexpr size_t kModemApnEntrySize = 214;
// A whole table as the modem takes it: kind 2 (16 bit), index 255, the eight entries.
inline constexpr size_t kApnTableRecordSize = 3 + kApnEntries * kModemApnEntrySize;
static_assert(kApnTableRecordSize == 1715, "kind, index and eight entries");
// Where the entries start in a get-protocol-info answer: result, kind, index.
inline constexpr size_t kApnTableAnswerEntries = 5;
inline constexpr uint16_t kProtocolInfoApnTable = 2;
inline constexpr uint8_t kApnTableWhole = 255;

// One modem entry (214 bytes) into the engine's form. A length byte larger than its field is
// cut to the field.
void ApnEntryFromModem(const uint8_t *entry, EngineApnEntry &out);
// The engine's entry back into 214 bytes (texts longer than their field are cut).
void ApnEntryToModem(const EngineApnEntry &in, uint8_t *entry);
// The set-protocol-info record for the whole table.
void BuildApnTableRecord(const EngineApnEntry (&table)[kApnEntries],
                         uint8_t (&record)[kApnTableRecordSize]);

} // namespace cm
