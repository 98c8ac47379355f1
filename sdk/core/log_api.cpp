// Exports of the SDK log: configuration exchange and application lines.
#include "sdk_log.h"

#include <cstring>

using namespace mk;

extern "C" {

// The handle is ignored, and only the SDK part is applied; the application part is only logged.
LAPI_EXPORT int LAPI_SetLogConfig(LAPI_HANDLE, LAPI_LOG_CONFIG_EX *config) {
    if (!config)
        return LAPI_FAIL;
    LAPI_LOG_CONFIG sdk;
    LAPI_LOG_CONFIG app;
    std::memcpy(&sdk, &config->sdk, sizeof sdk);
    std::memcpy(&app, &config->cm, sizeof app);
    if (log_set_sdk_config(sdk) != 0)
        return LAPI_FAIL;
    SDK_LOG(LAPI_LOG_DEBUG, " CM mode[%d], level[%d], SDK mode[%d], level[%d]\n", app.mode,
            app.level, sdk.mode, sdk.level);
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_GetLogConfig(LAPI_HANDLE, LAPI_LOG_CONFIG_EX *config) {
    if (!config)
        return LAPI_FAIL;
    LAPI_LOG_CONFIG app;
    LAPI_LOG_CONFIG sdk;
    // The current application and SDK settings go into the cm and sdk fields.
    log_get_config(&app, &sdk);
    std::memcpy(&config->cm, &app, sizeof app);
    std::memcpy(&config->sdk, &sdk, sizeof sdk);
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_Printf(LAPI_HANDLE, int level, const char *text) {
    // Always LAPI_OK, also for null text or a disabled channel.
    if (text && log_enabled(kChannelApp, level)) {
        // The application's own line break stays one; any other inside its text is escaped.
        const size_t length = std::strlen(text);
        // The trailing newline is dropped and written after the prefix, so "hi\n" becomes "LTE_CM
        // hi\n".
        if (length > 0 && text[length - 1] == '\n')
            sdk_log_write(kChannelApp, level, "%s%.*s\n", "LTE_CM ", static_cast<int>(length - 1),
                          text);
        else
            sdk_log_write(kChannelApp, level, "%s%s", "LTE_CM ", text);
    }
    return LAPI_OK;
}

} // extern "C"
