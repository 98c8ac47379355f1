// The program's settings: loaded once at start-up from the registry store, writing the
// first-run defaults group by group; read later from several threads.
#pragma once

#include "registry.h"

#include <atomic>
#include <cstdint>

namespace cm {

class ProfileStore;

// Registry keys below the root.
inline constexpr const char *kRegProfile = "SOFTWARE\\BRIMWORKS\\ZephraCM\\Profile";
inline constexpr const char *kRegGeneral = "SOFTWARE\\BRIMWORKS\\ZephraCM\\General";
inline constexpr const char *kRegConnection = "SOFTWARE\\BRIMWORKS\\ZephraCM\\Connection";
inline constexpr const char *kRegLog = "SOFTWARE\\BRIMWORKS\\ZephraCM\\Log";
inline constexpr const char *kRegLogCm = "SOFTWARE\\BRIMWORKS\\ZephraCM\\Log\\CM";
inline constexpr const char *kRegLogSdk = "SOFTWARE\\BRIMWORKS\\ZephraCM\\Log\\SDK";

struct Settings {
    std::atomic<int32_t> language{0}; // 0 Korean, anything else English
    std::atomic<int32_t> update_popup{0};
    std::atomic<int32_t> select_mode{0};
    std::atomic<int32_t> auto_run{0};
    std::atomic<int32_t> auto_connect_hide{0};
    std::atomic<int32_t> auto_connect{0};
    std::atomic<int32_t> cm_log_on{0};
    std::atomic<int32_t> cm_log_mode{0};
    std::atomic<int32_t> cm_log_level{0};
    std::atomic<int32_t> sdk_log_on{0};
    std::atomic<int32_t> sdk_log_mode{0};
    std::atomic<int32_t> sdk_log_level{0};
};

// The process's settings.
Settings &settings();

// Writes the defaults of every group that has no subkeys yet, then reads every setting
// into `out` and the profiles into `profiles` (with the current profile name). A DWORD
// whose key is missing reads 0, one whose value is missing -1.
void LoadSettings(const Registry &reg, Settings &out, ProfileStore &profiles);

} // namespace cm
