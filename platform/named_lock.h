// Machine-wide named mutexes, as lock files held with flock. The kernel releases the lock
// when the holding process ends, however it ends.
#pragma once

#include <string>

namespace mk::platform {

enum class lock_result { acquired, already_held, error };

// Folder of the lock files: $VELMORA_LOCK_DIR, else /run/lock when writable, else
// $XDG_RUNTIME_DIR, else /tmp.
std::string lock_dir();

// Takes the named lock without waiting. On success *fd holds the lock until it is closed.
// A second take of the same name fails, also from the same process.
lock_result named_lock_acquire(const char *name, int *fd);
void named_lock_release(int fd);

} // namespace mk::platform
