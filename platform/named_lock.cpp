#include "named_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace mk::platform {

namespace {

constexpr mode_t kLockFileMode = 0644;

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

std::string failure(const std::string &path, const char *what, int err) {
    return path + ": " + what + ": " + std::strerror(err);
}

// Printable text only: names end up on terminals and in log lines.
std::string printable(const char *text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f)
            out += static_cast<char>(c);
    }
    return out;
}

// O_NONBLOCK: a FIFO planted under the lock's name must not stall the open.
int open_lock_file(const std::string &path, int flags) {
    return open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockFileMode);
}

// Writes "PID PROGRAM\n" into the lock file if it is our own plain file, through a descriptor
// of its own (the lock stays on the read-only one). A file of another user is left alone: its
// line then names an earlier holder, and readers go by the kernel's lock table.
void write_holder_line(const std::string &path, const struct stat &locked) {
    const int w = open_lock_file(path, O_WRONLY);
    if (w < 0)
        return;
    struct stat st;
    if (fstat(w, &st) == 0 && st.st_dev == locked.st_dev && st.st_ino == locked.st_ino &&
        S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 && ftruncate(w, 0) == 0) {
        char line[128];
        const std::string program =
            printable(program_invocation_short_name, std::strlen(program_invocation_short_name));
        const int n = std::snprintf(line, sizeof line, "%d %.100s\n", static_cast<int>(getpid()),
                                    program.c_str());
        if (n > 0 && pwrite(w, line, static_cast<size_t>(n), 0) != n) {
            // A short line is only a missing name; the lock itself is held.
        }
    }
    close(w);
}

// The holder of the flock on the file (device, inode) in the kernel's lock table:
// 1 held (with *pid, 0 when the holder is not visible from this PID namespace), 0 not held,
// -1 when the table cannot be read.
int kernel_lock_holder(const struct stat &st, pid_t *pid) {
    FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return -1;
    int found = 0;
    char line[256];
    while (!found && std::fgets(line, sizeof line, locks)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; waiters carry "->" after the number.
        char kind[16], type[16], mode[16];
        long holder = 0;
        unsigned dev_major = 0, dev_minor = 0;
        unsigned long long ino = 0;
        const char *colon = std::strchr(line, ':');
        if (!colon || std::sscanf(colon + 1, " %15s %15s %15s %ld %x:%x:%llu", kind, type, mode,
                                  &holder, &dev_major, &dev_minor, &ino) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && dev_major == major(st.st_dev) &&
            dev_minor == minor(st.st_dev) && ino == st.st_ino) {
            *pid = holder > 0 ? static_cast<pid_t>(holder) : 0;
            found = 1;
        }
    }
    std::fclose(locks);
    return found;
}

// Without the kernel's table: a shared lock that can be taken means nobody holds the lock.
int probe_lock_holder(int fd) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return 0;
    }
    return 1;
}

// The "PID PROGRAM" line of the file; false when there is none.
bool read_holder_line(int fd, pid_t *pid, std::string *program) {
    char text[160];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return false;
    text[n] = '\0';
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value <= 0 || *end != ' ')
        return false;
    const char *name = end + 1;
    const char *newline = std::strchr(name, '\n');
    *pid = static_cast<pid_t>(value);
    *program = printable(name, newline ? static_cast<size_t>(newline - name) : std::strlen(name));
    return true;
}

std::string program_of(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE *f = std::fopen(path, "re");
    if (!f)
        return "";
    char name[64] = {};
    const size_t n = std::fread(name, 1, sizeof name - 1, f);
    std::fclose(f);
    return printable(name, n);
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

std::string lock_file_path(const char *name) {
    return lock_dir() + "/" + lock_file_name(name);
}

lock_result named_lock_acquire(const char *name, int *fd, std::string *why) {
    auto refuse = [&](const std::string &text) {
        if (why)
            *why = text;
        return lock_result::error;
    };
    const std::string path = lock_file_path(name);
    const int f = open_lock_file(path, O_RDONLY | O_CREAT);
    if (f < 0)
        return refuse(failure(path, "cannot open the lock file", errno));
    struct stat st;
    if (fstat(f, &st) != 0) {
        const int err = errno;
        close(f);
        return refuse(failure(path, "cannot read the lock file", err));
    }
    if (!S_ISREG(st.st_mode)) {
        close(f);
        return refuse(path + ": not a regular file");
    }
    // A file of ours that others cannot read (made under a strict umask) would shut every
    // other user out: make it readable by all.
    if (st.st_uid == geteuid() && (st.st_mode & 07777) != kLockFileMode)
        fchmod(f, kLockFileMode);
    // Each open() is its own open file description, so a second take inside the same
    // process conflicts with the first, like a named mutex that already exists.
    if (flock(f, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(f);
        if (err == EWOULDBLOCK)
            return lock_result::already_held;
        return refuse(failure(path, "cannot lock", err));
    }
    write_holder_line(path, st);
    *fd = f;
    return lock_result::acquired;
}

void named_lock_release(int fd) {
    if (fd >= 0)
        close(fd);
}

lock_holder named_lock_holder(const char *name) {
    lock_holder h;
    const std::string path = lock_file_path(name);
    const int f = open_lock_file(path, O_RDONLY);
    if (f < 0) {
        if (errno != ENOENT) {
            h.status = lock_holder::state::unknown;
            h.error_number = errno;
            h.error = failure(path, "cannot open the lock file", errno);
        }
        return h;
    }
    struct stat st;
    pid_t pid = 0;
    const int in_table = fstat(f, &st) == 0 ? kernel_lock_holder(st, &pid) : -1;
    if (in_table == 0 || (in_table < 0 && probe_lock_holder(f) == 0)) {
        close(f);
        return h;
    }
    h.status = lock_holder::state::held;
    pid_t written = 0;
    std::string program;
    const bool has_line = read_holder_line(f, &written, &program);
    if (in_table < 0) { // no kernel table: the line is all there is
        h.pid = has_line ? written : 0;
        h.program = program;
    } else {
        h.pid = pid;
        // The holder's own line, or, when it wrote none (a file of another user), its name
        // from /proc; of a holder in another PID namespace only the line tells anything.
        if (has_line && (pid == 0 || written == pid))
            h.program = program;
        else if (pid > 0)
            h.program = program_of(pid);
    }
    close(f);
    return h;
}

} // namespace mk::platform
