/*
 * Wraps the registry store with the fallback results the settings code expects. Every store status
 * passes through note(). note() keeps the message of the latest real failure under a mutex, so
 * another thread can read it through LastError. A missing key or value, or a value of the wrong
 * type, counts as an expected result, not a failure.
 */
#include "registry.h"

namespace cm {

Registry::Registry() = default;

Registry::Registry(const std::string &folder) : store_(folder) {}

// not_found and wrong_type are skipped, so LastError reports only store failures. A later failure
// replaces an earlier message.
void Registry::note(const mk::reg::status &s) const {
    if (s.ok() || s.code == mk::reg::errc::not_found || s.code == mk::reg::errc::wrong_type)
        return;
    std::lock_guard<std::mutex> g(m_);
    last_error_ = s.message;
}

// The key is checked first so callers can tell a missing key (0) from a missing or unreadable
// value (-1). A failed existence check also gives 0.
int32_t Registry::ReadRegDword(std::string_view key, std::string_view value) const {
    const auto exists = store_.key_exists(key);
    note(exists.status);
    if (!exists.ok() || !exists.value)
        return 0;
    const auto r = store_.read_dword(key, value);
    note(r.status);
    return r.ok() ? static_cast<int32_t>(r.value) : -1;
}

std::string Registry::ReadRegString(std::string_view key, std::string_view value) const {
    const auto r = store_.read_string(key, value);
    note(r.status);
    return r.ok() ? r.value : std::string();
}

void Registry::WriteRegDword(std::string_view key, std::string_view value, uint32_t number) const {
    note(store_.write_dword(key, value, number));
}

void Registry::WriteRegString(std::string_view key, std::string_view value,
                              std::string_view text) const {
    note(store_.write_string(key, value, text));
}

std::vector<std::string> Registry::EnumRegSubkeys(std::string_view key) const {
    auto r = store_.subkeys(key);
    note(r.status);
    return r.ok() ? std::move(r.value) : std::vector<std::string>();
}

// A negative value is stored as its 32-bit pattern; ReadRegDword casts it back to int32_t.
void Registry::SetClosing(int value) const {
    WriteRegDword(kRegRoot, "Closing", static_cast<uint32_t>(value));
}

int32_t Registry::GetClosing() const {
    return ReadRegDword(kRegRoot, "Closing");
}

std::string Registry::LastError() const {
    std::lock_guard<std::mutex> g(m_);
    return last_error_;
}

} // namespace cm
