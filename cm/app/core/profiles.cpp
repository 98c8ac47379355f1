/*
 * Keeps the profile table and the current profile name for the process-wide store. The constructor
 * seeds the built-in profile, and Load rebuilds the whole table from the registry. All access to
 * the table and the name goes through one mutex.
 */
#include "profiles.h"

#include "settings.h"

namespace cm {

ProfileStore &profiles() {
    static ProfileStore p;
    return p;
}

ProfileStore::ProfileStore() {
    table_[kBuiltinName] = kDefaultApn;
}

// Builds the new table and reads the name before taking the lock, then swaps both in together. A
// registry subkey named like the built-in overwrites its APN here.
void ProfileStore::Load(const Registry &reg) {
    std::map<std::string, std::string> table{{kBuiltinName, kDefaultApn}};
    for (const std::string &name : reg.EnumRegSubkeys(kRegProfile))
        table[name] = reg.ReadRegString(std::string(kRegProfile) + "\\" + name, "APN");
    std::string current = reg.ReadRegString(kRegProfile, "CurProfileName");
    std::lock_guard<std::mutex> g(m_);
    table_ = std::move(table);
    current_ = std::move(current);
}

// Reads the name from the registry on each call rather than using current_, so it sees changes
// made since Load.
std::string ProfileStore::ResolveApn(const Registry &reg) const {
    const std::string name = reg.ReadRegString(kRegProfile, "CurProfileName");
    std::lock_guard<std::mutex> g(m_);
    const auto it = table_.find(name);
    return it != table_.end() ? it->second : std::string();
}

// Any other APN leaves the registry and current_ untouched.
void ProfileStore::ConfirmApn(const Registry &reg, const std::string &apn) {
    if (apn != kDefaultApn)
        return;
    reg.WriteRegString(kRegProfile, "CurProfileName", kBuiltinName);
    reg.WriteRegDword(kRegProfile, "SelectMode", 0);
    std::lock_guard<std::mutex> g(m_);
    current_ = kBuiltinName;
}

std::string ProfileStore::CurrentName() const {
    std::lock_guard<std::mutex> g(m_);
    return current_;
}

std::map<std::string, std::string> ProfileStore::Table() const {
    std::lock_guard<std::mutex> g(m_);
    return table_;
}

} // namespace cm
