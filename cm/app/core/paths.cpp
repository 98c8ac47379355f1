/*
 * Finds the running program and its folder through /proc/self/exe, reports the built-in version,
 * picks the log folder from the environment and the user, and creates folder chains. The helpers
 * in the unnamed namespace only feed LogDir. Nothing here caches a result, so each call reads the
 * environment or the file system again.
 */
#include "paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cm {

namespace {

// A variable that is unset and one set to an empty value both give an empty string, so callers
// test only empty().
std::string env_or_empty(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

// Falls back from $HOME to the password entry of the real user, then to /tmp when neither gives a
// folder.
std::string home_dir() {
    std::string home = env_or_empty("HOME");
    if (!home.empty())
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

} // namespace

std::string GetModulePath() {
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string GetProgramDir() {
    const std::string path = GetModulePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // "/usr/bin/VelmoraCM" gives "/usr/bin"; a program directly under the root, "/VelmoraCM",
    // gives "/" rather than an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string GetFileVersion() {
    return kProgramVersion;
}

std::string LogDir() {
    std::string dir = env_or_empty("VELMORA_LOG_DIR");
    if (!dir.empty())
        return dir;
    if (geteuid() == 0)
        return "/var/log/velmora";
    std::string state = env_or_empty("XDG_STATE_HOME");
    if (state.empty())
        state = home_dir() + "/.local/state";
    return state + "/velmora/log";
}

bool MakeDirs(const std::string &dir) {
    if (dir.empty())
        return false;
    // Calls mkdir for each prefix ending before a '/' and for the whole path. "/var/log/x" tries
    // "/var", "/var/log", then "/var/log/x". Starting at 1 skips the lone leading "/".
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also returned for an existing non-folder, so the final stat confirms a folder is
    // really there.
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace cm
