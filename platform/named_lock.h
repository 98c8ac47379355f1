// Machine-wide named mutexes, as lock files held with flock. The kernel releases the lock
// when the holding process ends, however it ends.
//
// Every user can take a lock whoever made its file: the file is created readable by all (0644
// whatever the umask) and locked through a read-only descriptor, since flock needs no write
// access. Lock files are never followed through symbolic links and must be regular files.
//
// The holder writes "PID PROGRAM\n" into the file when it takes the lock, if the file is its
// own (a file another user made stays as it is). Who holds a lock is read from the kernel's
// lock table (/proc/locks), so a stale line left by an ended holder is never believed.
#pragma once

#include <string>
#include <sys/types.h>

namespace mk::platform {

// The lock of the SDK's single open API per machine ("Already opened").
inline constexpr char kSdkInstanceLock[] = "Global\\Korvex_LTE_SDK_MUTEX";

enum class lock_result { acquired, already_held, error };

// Folder of the lock files: $VELMORA_LOCK_DIR, else /run/lock when writable, else
// $XDG_RUNTIME_DIR, else /tmp.
std::string lock_dir();

// The file that stands for a lock name: "Global\Name" is <lock_dir>/Global_Name.lock.
std::string lock_file_path(const char *name);

// Takes the named lock without waiting. On success *fd holds the lock until it is closed.
// A second take of the same name fails, also from the same process. On `error`, *why (when
// given) says what the file system refused, e.g. "/run/lock/X.lock: cannot open the lock
// file: Permission denied".
lock_result named_lock_acquire(const char *name, int *fd, std::string *why = nullptr);
void named_lock_release(int fd);

// Who holds a named lock, as any user can learn it.
struct lock_holder {
    enum class state {
        free,    // nobody holds it (also when its file does not exist)
        held,    // held by `pid` running `program`
        unknown, // the lock file cannot be read; `error` says why (e.g. Permission denied)
    };
    state status = state::free;
    pid_t pid = 0;        // held: the holder's process id; 0 when it is not visible from here
                          // (a process of another PID namespace)
    std::string program;  // held: the holder's program name ("VelmoraCM"); empty if unknown
    std::string error;    // unknown: "<file>: <reason>"
    int error_number = 0; // unknown: the errno behind `error` (EACCES for a permission problem)
};

// Reads who holds the named lock, without taking or disturbing it.
// Example: the API is in use by PID N (prog) when status == held.
lock_holder named_lock_holder(const char *name);

} // namespace mk::platform
