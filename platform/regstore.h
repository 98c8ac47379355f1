// The registry store: HKEY_LOCAL_MACHINE\SOFTWARE and HKEY_LOCAL_MACHINE\SYSTEM kept as
// registry-editor export files, one per hive, in a root folder R:
//   $VELMORA_REGISTRY_DIR when set and not empty; else /var/lib/velmora/registry for root;
//   else $XDG_STATE_HOME/velmora/registry (default ~/.local/state/velmora/registry).
// R/SOFTWARE.reg and R/SYSTEM.reg start with "Windows Registry Editor Version 5.00" and hold
// one section per key ("[HKEY_LOCAL_MACHINE\SOFTWARE\...]") with lines "Name"=dword:0000000a
// and "Name"="text" (\\ and \" escaped). Key and value names compare without regard to
// ASCII case and keep the case they were created with.
//
// Every call reads the hive file under a shared flock on R/<hive>.lock; a change rewrites
// the whole file to a new temporary file of a random name (R/<hive>.reg.tmp.*, created with
// O_EXCL and O_NOFOLLOW), flushes it and renames it over R/<hive>.reg, under an exclusive
// flock. R and the folders above it that a write creates get mode 0755, the hive files 0644,
// whatever the umask. Values of other types (hex:, hex(2): ...) are kept as written and
// written back unchanged; they cannot be read through this interface (wrong_type). A file
// that cannot be parsed is reported (with its line number) and never written over. No call
// throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mk::reg {

enum class errc {
    ok = 0,
    not_found,        // no such key or value
    wrong_type,       // the value exists with another type
    invalid_argument, // malformed key path or name, unsupported hive, unstorable text
    corrupt,          // the hive file cannot be parsed; it is left as it is
    io_error,         // the file system refused (the message says what and why)
};

struct status {
    errc code = errc::ok;
    std::string message; // empty when ok

    bool ok() const noexcept { return code == errc::ok; }
    explicit operator bool() const noexcept { return ok(); }
};

template <class T> struct result {
    T value{};
    reg::status status;

    bool ok() const noexcept { return status.ok(); }
    explicit operator bool() const noexcept { return ok(); }
};

// The root folder the rules above give for this process (not created).
std::filesystem::path default_root();

// Key paths: "HKEY_LOCAL_MACHINE\SOFTWARE\A\B" (or "HKLM\SOFTWARE\A\B"), or the same without
// the first part, "SOFTWARE\A\B", relative to HKEY_LOCAL_MACHINE. The hive is the part after
// HKEY_LOCAL_MACHINE: SOFTWARE or SYSTEM. Parts are separated by single backslashes and are
// never empty. An empty value name stands for the key's default value (written @=...).
class store {
  public:
    store();                                    // default_root()
    explicit store(std::filesystem::path root); // a given root folder (tests)

    const std::filesystem::path &root() const noexcept { return root_; }

    result<std::uint32_t> read_dword(std::string_view key, std::string_view name) const;
    result<std::string> read_string(std::string_view key, std::string_view name) const;
    result<bool> key_exists(std::string_view key) const;
    // The names of the key's direct subkeys, in their created case, sorted without regard
    // to case.
    result<std::vector<std::string>> subkeys(std::string_view key) const;

    // Writes create the key (and the keys above it) when it does not exist yet. A text may
    // not hold line breaks or NUL characters.
    status write_dword(std::string_view key, std::string_view name, std::uint32_t value) const;
    status write_string(std::string_view key, std::string_view name, std::string_view value) const;
    status create_key(std::string_view key) const;
    // not_found when the key or the value does not exist.
    status delete_value(std::string_view key, std::string_view name) const;

  private:
    std::filesystem::path root_;
};

} // namespace mk::reg
