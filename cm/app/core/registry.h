// The program's access to the registry store (HKEY_LOCAL_MACHINE): the read and write
// helpers every settings reader and writer uses, with the results the callers rely on.
#pragma once

#include "regstore.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cm {

// Root key of the program's settings.
inline constexpr const char *kRegRoot = "SOFTWARE\\BRIMWORKS\\ZephraCM";

class Registry {
  public:
    Registry();                                   // the store's default root folder
    explicit Registry(const std::string &folder); // a given root folder (tests)

    // The stored number; 0 when the key cannot be opened, -1 when the value cannot be read.
    int32_t ReadRegDword(std::string_view key, std::string_view value) const;
    // The stored text; empty when the key or the value is missing.
    std::string ReadRegString(std::string_view key, std::string_view value) const;
    // Create missing keys; failures are remembered (LastError) and otherwise ignored.
    void WriteRegDword(std::string_view key, std::string_view value, uint32_t number) const;
    void WriteRegString(std::string_view key, std::string_view value, std::string_view text) const;
    // Names of the key's subkeys; empty when the key cannot be opened.
    std::vector<std::string> EnumRegSubkeys(std::string_view key) const;

    // The root's "Closing" value.
    void SetClosing(int value) const;
    int32_t GetClosing() const;

    // The last failure other than a missing key or value (a store that cannot be read or
    // written), empty when none: the program reports it instead of hiding it.
    std::string LastError() const;

  private:
    void note(const mk::reg::status &s) const;

    mk::reg::store store_;
    mutable std::mutex m_;
    mutable std::string last_error_;
};

} // namespace cm
