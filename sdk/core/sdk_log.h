// SDK logging: two channels (0 = SDK lines, 1 = application lines), each with its own
// configuration. The level check is a single relaxed atomic load, so a filtered call costs
// almost nothing and never evaluates its arguments.
#pragma once

#include "modemkit.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mk {

enum LogChannel { kChannelSdk = 0, kChannelApp = 1 };

extern std::atomic<uint16_t> g_log_level[2];

inline bool log_enabled(int channel, int level) {
    return (g_log_level[channel].load(std::memory_order_relaxed) & level) != 0;
}

void sdk_log_write(int channel, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes "[YYYY-MM-DD hh:mm:ss:mmm]" (local time) and returns its length.
size_t format_time_stamp(char *buffer, size_t size);

// Dumps bytes on channel 0 at debug level as "[name:count]" and rows of hex.
void sdk_log_dump(const char *name, const uint8_t *bytes, size_t count);
// Same, showing "**" instead of the bytes whose `secret` flag is set (secret may be null).
void sdk_log_dump_masked(const char *name, const uint8_t *bytes, size_t count,
                         const uint8_t *secret);

// Log configuration for tests and the exports.
void log_set_defaults();
void log_reset_all(); // back to all-zero: nothing is logged
void log_get_config(LAPI_LOG_CONFIG *app, LAPI_LOG_CONFIG *sdk);
int log_set_sdk_config(const LAPI_LOG_CONFIG &config);

constexpr const char *kSdkTag = "MODEMKIT ";

} // namespace mk

// SDK line with the "%s[%-25s]" prefix, named after the calling function.
#define SDK_LOG(level, fmt, ...)                                                                   \
    do {                                                                                           \
        if (::mk::log_enabled(::mk::kChannelSdk, (level)))                                         \
            ::mk::sdk_log_write(::mk::kChannelSdk, (level), "%s[%-25s]" fmt, ::mk::kSdkTag,        \
                                __func__ __VA_OPT__(, ) __VA_ARGS__);                              \
    } while (0)

// Same, under an explicit operation name.
#define SDK_LOGN(name, level, fmt, ...)                                                            \
    do {                                                                                           \
        if (::mk::log_enabled(::mk::kChannelSdk, (level)))                                         \
            ::mk::sdk_log_write(::mk::kChannelSdk, (level), "%s[%-25s]" fmt, ::mk::kSdkTag,        \
                                (name)__VA_OPT__(, ) __VA_ARGS__);                                 \
    } while (0)

#define SDK_ENTER() SDK_LOG(LAPI_LOG_TRACE, "+\n")
#define SDK_LEAVE() SDK_LOG(LAPI_LOG_TRACE, "-\n")
#define SDK_LEAVE_RET(ret) SDK_LOG(LAPI_LOG_TRACE, "- ret[%d]\n", (int)(ret))
