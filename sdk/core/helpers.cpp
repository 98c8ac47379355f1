// Small exported time and address helpers.
#include "sdk_log.h"

#include <cstdio>
#include <cstring>
#include <sys/time.h>

extern "C" {

// Wall-clock seconds from gettimeofday, cut to 32 bits.
LAPI_EXPORT uint32_t get_time_sec(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(tv.tv_sec);
}

LAPI_EXPORT int get_time_string(char *buffer, int size) {
    // A null buffer or a size of zero or less returns 0 and writes nothing; otherwise the count
    // comes from format_time_stamp.
    if (!buffer || size <= 0)
        return 0;
    return static_cast<int>(mk::format_time_stamp(buffer, static_cast<size_t>(size)));
}

LAPI_EXPORT int ipv4_ntoa(char *buffer, const uint8_t *a, int padded) {
    if (!buffer || !a)
        return -1;
    std::snprintf(buffer, 16, padded ? "%3d.%3d.%3d.%3d" : "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return 0;
}

// Groups of two bytes as "%02x%02x"; with compress, inner all-zero groups are left out and
// each run of them becomes "::".
LAPI_EXPORT int ipv6_ntoa(char *buffer, const uint8_t *a, int byte_count, int compress) {
    // Only 8 or 16 bytes are accepted, giving 4 or 8 groups; the widest result, 8 groups and 7
    // colons, needs 40 bytes.
    if (!buffer || !a || (byte_count != 8 && byte_count != 16))
        return -1;
    const int groups = byte_count / 2;
    size_t used = 0;
    buffer[0] = '\0';
    for (int g = 0; g < groups; ++g) {
        // A colon goes before each later group unless the text already ends in "::"; with fe80, 0,
        // 0, 1 the skipped zero groups give "fe80::0001".
        if (g > 0 && !(used >= 2 && buffer[used - 1] == ':' && buffer[used - 2] == ':')) {
            buffer[used++] = ':';
            buffer[used] = '\0';
        }
        const uint8_t hi = a[2 * g], lo = a[2 * g + 1];
        // The first and last groups are always printed, even when zero.
        const bool inner_zero = compress && hi == 0 && lo == 0 && g != 0 && g != groups - 1;
        if (!inner_zero)
            used +=
                static_cast<size_t>(std::snprintf(buffer + used, 40 - used, "%02x%02x", hi, lo));
    }
    return 0;
}

LAPI_EXPORT int ipv4_gateway_and_mask(const uint8_t *address, uint8_t *gateway, uint8_t *mask) {
    if (!address || !gateway || !mask)
        return -1;
    int network_bytes;
    // The first byte picks the network length: below 128 one byte, below 192 two, below 224 three;
    // 224 and up are refused.
    if (address[0] < 128)
        network_bytes = 1;
    else if (address[0] < 192)
        network_bytes = 2;
    else if (address[0] < 224)
        network_bytes = 3;
    else {
        SDK_LOG(LAPI_LOG_ERROR, " Invalid IP address %d.%d.%d.%d\n", address[0], address[1],
                address[2], address[3]);
        return -1;
    }
    for (int i = 0; i < 4; ++i) {
        mask[i] = i < network_bytes ? 255 : 0;
        gateway[i] = i < network_bytes ? address[i] : 0;
    }
    gateway[3] = static_cast<uint8_t>(~address[3]);
    return 0;
}

LAPI_EXPORT int ipv4_address_valid(const uint8_t *a) {
    if (!a)
        return 0;
    if (a[0] == 0)
        return 0;
    // These ranges are refused only when the second and third bytes are both zero.
    if ((a[0] == 127 || a[0] == 224 || a[0] == 240) && a[1] == 0 && a[2] == 0)
        return 0;
    if (a[0] == 169 && a[1] == 254)
        return 0;
    if (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255)
        return 0;
    return 1;
}

LAPI_EXPORT int ipv6_address_valid(const uint8_t *a) {
    // Only null and a zero first byte count as invalid.
    return a && a[0] != 0 ? 1 : 0;
}

} // extern "C"
