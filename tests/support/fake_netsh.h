// A recording netsh for tests that only need to see the command lines the SDK runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mk::test {

// Installs fake_netsh.sh as an executable named `netsh` in a fresh temporary folder, puts that
// folder first on PATH and points MK_NETSH_LOG at the folder's log file; the destructor puts
// PATH and MK_NETSH_LOG back and removes the folder. Each run of that netsh appends one line:
// its arguments joined Windows-style. Make it before the test starts threads (it changes the
// environment).
class fake_netsh {
  public:
    fake_netsh();
    ~fake_netsh();
    fake_netsh(const fake_netsh &) = delete;
    fake_netsh &operator=(const fake_netsh &) = delete;

    const std::string &dir() const { return dir_; }
    const std::string &log_path() const { return log_; }

    // The recorded command lines, oldest first, each in canonical form (see canonical()).
    std::vector<std::string> lines() const;
    // The recorded runs as argument lists.
    std::vector<std::vector<std::string>> calls() const;
    // Forgets what was recorded so far.
    void clear() const;

    // A command line as the recording netsh writes it after the SDK ran it: split the way
    // the SDK splits it, then joined again. Compare lines() with canonical("interface ip set
    // addr \"lte0\" static ...") to check that the SDK ran exactly that command line.
    static std::string canonical(std::string_view command_line);

  private:
    std::string dir_;
    std::string log_;
    std::string old_path_;
    std::string old_log_;
    bool had_log_ = false;
};

} // namespace mk::test
