#include "named_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mk::platform {

namespace {

std::string env_or_empty(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// "Global\Name" becomes "Global_Name.lock": one flat file per name.
std::string lock_file_name(const char *name) {
    std::string out;
    for (const char *p = name; *p; ++p)
        out += (*p == '\\' || *p == '/') ? '_' : *p;
    return out + ".lock";
}

} // namespace

std::string lock_dir() {
    std::string dir = env_or_empty("VELMORA_LOCK_DIR");
    if (!dir.empty())
        return dir;
    if (access("/run/lock", W_OK) == 0)
        return "/run/lock";
    dir = env_or_empty("XDG_RUNTIME_DIR");
    if (!dir.empty())
        return dir;
    return "/tmp";
}

lock_result named_lock_acquire(const char *name, int *fd) {
    std::string path = lock_dir() + "/" + lock_file_name(name);
    int f = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (f < 0)
        return lock_result::error;
    // Each open() is its own open file description, so a second take inside the same
    // process conflicts with the first, like a named mutex that already exists.
    if (flock(f, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(f);
        return err == EWOULDBLOCK ? lock_result::already_held : lock_result::error;
    }
    *fd = f;
    return lock_result::acquired;
}

void named_lock_release(int fd) {
    if (fd >= 0)
        close(fd);
}

} // namespace mk::platform
