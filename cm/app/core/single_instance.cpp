#include "single_instance.h"

#include "named_lock.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace cm {

namespace {

constexpr const char *kLockName = "CZephraCM";

std::string pid_file() {
    return mk::platform::lock_dir() + "/" + kLockName + ".pid";
}

} // namespace

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) {
        unlink(pid_file().c_str());
        mk::platform::named_lock_release(fd_);
    }
}

SingleInstance::Result SingleInstance::Acquire() {
    if (fd_ >= 0)
        return Result::first;
    switch (mk::platform::named_lock_acquire(kLockName, &fd_)) {
    case mk::platform::lock_result::acquired: {
        std::ofstream(pid_file(), std::ios::trunc) << getpid() << "\n";
        return Result::first;
    }
    case mk::platform::lock_result::already_held:
        fd_ = -1;
        return Result::another_running;
    case mk::platform::lock_result::error:
        break;
    }
    fd_ = -1;
    return Result::error;
}

long SingleInstance::RunningPid() {
    long pid = 0;
    std::ifstream(pid_file()) >> pid;
    return pid > 0 ? pid : 0;
}

} // namespace cm
