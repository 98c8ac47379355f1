// Protocol configuration records: the conversions between the caller's records and the bytes
// the modem keeps. Each record has the same layout on both sides; a conversion copies only
// what the record carries (a count limits the values copied, a kind the bytes that follow it,
// a byte that is never carried is written 0), so a record that reaches the modem or the
// application holds nothing the other side did not mean to send.
#pragma once

#include "hci_reader.h"
#include "modemkit.h"

#include <cstddef>
#include <cstdint>

namespace mk {

constexpr size_t kApnEntrySize = sizeof(APN_ENTRY);
constexpr size_t kApnTableOneSize = 1 + kApnEntrySize;                    // 215
constexpr size_t kApnTableAllSize = 1 + LAPI_APN_ENTRIES * kApnEntrySize; // 1713
constexpr size_t kImeiIdentitySize = 9; // length byte 8, then the eight identity octets
constexpr size_t kOperatorKind1Size = 10;

// The conversions read their source through `src` (a missing byte reads 0) and write the
// converted record at `dst`, zeroed beforehand by the caller. Each returns the bytes of the
// converted record. `name` is the operation the log lines name.
size_t convert_apn_table(hci_reader &src, uint8_t *dst, const char *name);
size_t convert_psb_info(hci_reader &src, uint8_t *dst, const char *name);
size_t convert_search_info(hci_reader &src, uint8_t *dst, const char *name);
size_t convert_operator_specific(hci_reader &src, uint8_t *dst, const char *name);

// Bytes of an APN table record whose first byte is `index`: 215 for one entry (0..7), 1713
// for the whole table (255), 0 for any other index.
size_t apn_table_size(uint8_t index);
// Bytes of an operator-specific record of this kind: 10 for kind 1, else 1.
size_t operator_specific_size(uint8_t kind);

// The Luhn check digit over the fourteen IMEI digits (values 0..9).
uint8_t imei_check_digit(const uint8_t digits[14]);
// The IMEI as a mobile identity: {8, eight octets}. False (nothing written) when a digit is
// above 9.
bool imei_to_identity(const IMEI_INFO &imei, uint8_t out[kImeiIdentitySize]);
// The reverse: digits and check digit from {length, octets}; missing octets give 0 digits.
IMEI_INFO imei_from_identity(hci_reader &src);

// The data of a get answer of `type` decoded into `out` (LAPI_PS_INFO_DATA_MAX bytes, zeroed
// beforehand). False for a type the get side does not know.
bool decode_ps_info(uint16_t type, const uint8_t *data, size_t length, uint8_t *out,
                    const char *name);

// The data of a set request for the caller's record `record` of `type`, written to `out`
// (room for kApnTableAllSize bytes). Returns the data length; -1 when the record cannot be
// sent (an APN index that is neither an entry nor the whole table, an IMEI digit above 9);
// 0 for a type the set side does not know (sent with no data, as the modem expects).
int encode_ps_info(uint16_t type, const uint8_t *record, uint8_t *out, const char *name);

} // namespace mk
