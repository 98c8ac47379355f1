// Byte-order helpers. The wire order is little-endian like the host's, so each returns its
// argument; each pair is one function exported under two names.
#include "modemkit.h"

extern "C" {

LAPI_EXPORT uint16_t H2L(uint16_t value) {
    return value;
}
LAPI_EXPORT uint16_t L2H(uint16_t value) __attribute__((alias("H2L")));

LAPI_EXPORT uint32_t H4L(uint32_t value) {
    return value;
}
LAPI_EXPORT uint32_t L4H(uint32_t value) __attribute__((alias("H4L")));

LAPI_EXPORT uint64_t H8L(uint64_t value) {
    return value;
}
LAPI_EXPORT uint64_t L8H(uint64_t value) __attribute__((alias("H8L")));

} // extern "C"
