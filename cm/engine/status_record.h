// The 245-byte status record the user interface reads: state and state name, IMSI, the
// three signal values, IPv4 address, firmware version, attach reject cause, call-fail reason
// text and USIM status text, at fixed offsets, texts NUL-terminated inside their fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cm {

inline constexpr size_t kStatusSize = 245;

struct StatusField {
    size_t offset;
    size_t width;
};

namespace status_field {
inline constexpr StatusField state{0, 1};
inline constexpr StatusField state_name{1, 31};
inline constexpr StatusField imsi{32, 21};
inline constexpr StatusField signal_a{53, 5};
inline constexpr StatusField signal_b{58, 5};
inline constexpr StatusField ipv4{63, 21};
inline constexpr StatusField firmware{84, 33};
inline constexpr StatusField reject_cause{117, 1};
inline constexpr StatusField call_fail_reason{118, 81};
inline constexpr StatusField uicc_status{199, 41};
inline constexpr StatusField signal_c{240, 5};
} // namespace status_field

// Writes `text` into the field, cut to the field's width less its terminator; bytes after
// the terminator keep what they held.
void PutStatusText(uint8_t *record, StatusField field, const char *text);
// The same for a number printed with "%d".
void PutStatusNumber(uint8_t *record, StatusField field, long value);

} // namespace cm
