// The profile store: profile name -> APN. It always holds the built-in profile; profiles
// provisioned in the registry (subkeys of "Profile", each with an "APN") are added after it,
// and one with the built-in's name replaces its APN.
#pragma once

#include "registry.h"

#include <map>
#include <mutex>
#include <string>

namespace cm {

class ProfileStore {
  public:
    static constexpr const char *kBuiltinName = "Velmora";
    // The carrier's default internet APN; never stored in the registry.
    static constexpr const char *kDefaultApn = "lte.velmora.net";

    ProfileStore();

    // Reads "CurProfileName" and every profile subkey.
    void Load(const Registry &reg);

    // The APN the engine uses: the registry's current profile name looked up in the table;
    // empty when the name is not there.
    std::string ResolveApn(const Registry &reg) const;
    // After the engine prepared its record with `apn`: when it is the default APN, the
    // registry's current profile becomes the built-in one (name and SelectMode 0), in memory
    // too.
    void ConfirmApn(const Registry &reg, const std::string &apn);

    std::string CurrentName() const;
    std::map<std::string, std::string> Table() const;

  private:
    mutable std::mutex m_;
    std::map<std::string, std::string> table_;
    std::string current_;
};

// The process's profile store.
ProfileStore &profiles();

} // namespace cm
