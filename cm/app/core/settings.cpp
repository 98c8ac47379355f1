/*
 * Holds the process-wide Settings and fills it from the registry. Filling it is a two-step pass.
 * First, each settings group that has no subkeys yet gets its first-run values. Then every value
 * is read into the atomics, and the profile store is loaded in the middle of the reads.
 */
#include "settings.h"

#include "profiles.h"

namespace cm {

Settings &settings() {
    static Settings s;
    return s;
}

namespace {

// Each group is tested on its own, so one missing group gets its defaults without touching groups
// the user already has. Profile and General values are written only when the root has no subkeys
// at all.
void write_first_run_defaults(const Registry &reg) {
    if (reg.EnumRegSubkeys(kRegRoot).empty()) {
        reg.WriteRegDword(kRegProfile, "SelectMode", 0);
        reg.WriteRegString(kRegProfile, "CurProfileName", ProfileStore::kBuiltinName);
        reg.WriteRegDword(kRegGeneral, "Language", 0);
        reg.WriteRegDword(kRegGeneral, "UpdatePopup", 0);
    }
    if (reg.EnumRegSubkeys(kRegLog).empty()) {
        for (const char *key : {kRegLogCm, kRegLogSdk}) {
            reg.WriteRegDword(key, "OnOff", 1);
            reg.WriteRegDword(key, "Mode", 1);
            reg.WriteRegDword(key, "Level", 86);
        }
    }
    // Each connection setting lives in its own subkey named after the value, for example
    // Connection\AutoRun holding AutoRun = 1.
    if (reg.EnumRegSubkeys(kRegConnection).empty()) {
        for (const char *name : {"AutoRun", "AutoConnectHide", "AutoConnect"})
            reg.WriteRegDword(std::string(kRegConnection) + "\\" + name, name, 1);
    }
}

int32_t connection_value(const Registry &reg, const char *name) {
    return reg.ReadRegDword(std::string(kRegConnection) + "\\" + name, name);
}

} // namespace

void LoadSettings(const Registry &reg, Settings &out, ProfileStore &profiles) {
    // Defaults come first so a first run reads the written values instead of 0 for missing keys.
    write_first_run_defaults(reg);
    out.select_mode = reg.ReadRegDword(kRegProfile, "SelectMode");
    // Reads the current profile name and all profile subkeys into the store.
    profiles.Load(reg);
    out.language = reg.ReadRegDword(kRegGeneral, "Language");
    out.update_popup = reg.ReadRegDword(kRegGeneral, "UpdatePopup");
    out.auto_run = connection_value(reg, "AutoRun");
    out.auto_connect_hide = connection_value(reg, "AutoConnectHide");
    out.auto_connect = connection_value(reg, "AutoConnect");
    out.cm_log_on = reg.ReadRegDword(kRegLogCm, "OnOff");
    out.cm_log_mode = reg.ReadRegDword(kRegLogCm, "Mode");
    out.cm_log_level = reg.ReadRegDword(kRegLogCm, "Level");
    out.sdk_log_on = reg.ReadRegDword(kRegLogSdk, "OnOff");
    out.sdk_log_mode = reg.ReadRegDword(kRegLogSdk, "Mode");
    out.sdk_log_level = reg.ReadRegDword(kRegLogSdk, "Level");
}

} // namespace cm
