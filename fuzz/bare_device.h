// An opened API and a device record of our own with no driver behind it: what the fuzz
// targets, their replay drivers and the benchmarks drive the receive path and the PDN manager
// with. Header-only because those link only the SDK's static library. Failures abort: there
// is nothing to measure or fuzz without them.
#pragma once

#include "context.h"
#include "pdn_manager.h"
#include "sdk_log.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace mk::bare {

// Opens an API whose lock files go to a fresh folder /tmp/<prefix>-XXXXXX, so that a run
// never meets the locks of an installed SDK or of another run.
inline LAPI_HANDLE open_api(const char *prefix) {
    std::string dir = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(dir.data()))
        std::abort();
    setenv("VELMORA_LOCK_DIR", dir.c_str(), 1);
    LAPI_HANDLE api = nullptr;
    if (LAPI_LTEAPIOpen(&api) != LAPI_OK)
        std::abort();
    return api;
}

// Device 1 of `api`, without file descriptors. Given a connection name it also gets its PDN
// slots (free them with pdn_slots_destroy).
inline dev_record *new_device(LAPI_HANDLE api, const char *description = nullptr) {
    auto *dev = new dev_record();
    dev->api = api;
    dev->dev_idx = 1;
    dev->io_fd = -1;
    dev->detach_fd = -1;
    if (description != nullptr) {
        std::strcpy(dev->description, description);
        if (!pdn_slots_create(dev))
            std::abort();
    }
    return dev;
}

// Formats every log line, of every level, and sends it nowhere: the formatting is exercised,
// the run stays quiet.
inline void log_everything_nowhere() {
    LAPI_LOG_CONFIG quiet;
    std::memset(&quiet, 0, sizeof quiet);
    quiet.level = 0xFF;
    log_set_sdk_config(quiet);
}

} // namespace mk::bare
