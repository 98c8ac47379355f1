/*
 * The constructor copies fake_netsh.sh into a fresh temporary folder as an executable named netsh
 * and creates an empty log there. It then puts the folder first on PATH and sets MK_NETSH_LOG to
 * the log. The destructor puts both variables back and deletes the folder, and lines, calls and
 * clear only read or truncate that log.
 */
#include "fake_netsh.h"

#include "cmdline.h"
#include "test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace mk::test {

namespace fs = std::filesystem;

namespace {

fs::path script_path() {
    // MK_SOURCE_DIR is used when it is set and not empty; otherwise the script is looked for next
    // to this source file's compile-time path.
    if (const char *src = std::getenv("MK_SOURCE_DIR"); src != nullptr && *src != '\0') {
        return fs::path(src) / "tests" / "support" / "fake_netsh.sh";
    }
    return fs::path(__FILE__).parent_path() / "fake_netsh.sh";
}

} // namespace

fake_netsh::fake_netsh() {
    dir_ = make_temp_dir("netsh");
    log_ = dir_ + "/netsh.log";
    fs::path tool = fs::path(dir_) / "netsh";
    fs::copy_file(script_path(), tool);
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(log_).close();

    const char *path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    const char *log = std::getenv("MK_NETSH_LOG");
    had_log_ = log != nullptr;
    old_log_ = had_log_ ? log : "";
    // With an empty PATH the folder becomes the whole PATH, since a trailing empty entry would
    // stand for the current directory.
    std::string new_path = old_path_.empty() ? dir_ : dir_ + ":" + old_path_;
    setenv("PATH", new_path.c_str(), 1);
    setenv("MK_NETSH_LOG", log_.c_str(), 1);
}

fake_netsh::~fake_netsh() {
    setenv("PATH", old_path_.c_str(), 1);
    if (had_log_) {
        setenv("MK_NETSH_LOG", old_log_.c_str(), 1);
    } else {
        unsetenv("MK_NETSH_LOG");
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ec);
}

std::vector<std::string> fake_netsh::lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
        // Each line goes through canonical, so it compares equal to canonical(...) of the expected
        // command however it was spaced or quoted.
        out.push_back(canonical(line));
    }
    return out;
}

std::vector<std::vector<std::string>> fake_netsh::calls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto &line : lines()) {
        out.push_back(platform::split_command_line(line));
    }
    return out;
}

void fake_netsh::clear() const {
    std::ofstream(log_, std::ios::trunc).close();
}

std::string fake_netsh::canonical(std::string_view command_line) {
    return platform::join_command_line(platform::split_command_line(command_line));
}

} // namespace mk::test
