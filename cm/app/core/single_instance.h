// One copy of the program per machine: the named lock "CZephraCM" (a lock file the kernel
// releases when the process ends, however it ends). A second copy learns from the lock which
// process holds it.
#pragma once

#include <string>

namespace cm {

class SingleInstance {
  public:
    enum class Result { first, another_running, error };

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // On error, `why` says what the file system refused.
    Result Acquire(std::string *why = nullptr);
    // The process that holds the lock, 0 when none or not visible from here.
    static long RunningPid();

  private:
    int fd_ = -1;
};

} // namespace cm
