/*
 * Holds the machine-wide named lock for the lifetime of this object, keeping its descriptor in
 * fd_. The lock is released only in the destructor.
 */
#include "single_instance.h"

#include "named_lock.h"

namespace cm {

namespace {

constexpr const char *kLockName = "CZephraCM";

} // namespace

SingleInstance::~SingleInstance() {
    if (fd_ >= 0)
        mk::platform::named_lock_release(fd_);
}

// A second call after success returns first without locking again.
SingleInstance::Result SingleInstance::Acquire(std::string *why) {
    if (fd_ >= 0)
        return Result::first;
    switch (mk::platform::named_lock_acquire(kLockName, &fd_, why)) {
    case mk::platform::lock_result::acquired:
        return Result::first;
    case mk::platform::lock_result::already_held:
        // Reset so the destructor releases nothing it does not hold.
        fd_ = -1;
        return Result::another_running;
    case mk::platform::lock_result::error:
        break;
    }
    fd_ = -1;
    return Result::error;
}

long SingleInstance::RunningPid() {
    const mk::platform::lock_holder h = mk::platform::named_lock_holder(kLockName);
    // Gives 0 for every holder state other than held.
    return h.status == mk::platform::lock_holder::state::held ? static_cast<long>(h.pid) : 0;
}

} // namespace cm
