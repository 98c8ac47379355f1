// One copy of the program per machine: the named lock "CZephraCM" (a lock file the kernel
// releases when the process ends, however it ends). The holder also writes its process id
// beside the lock so that a second copy can say which process it found.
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

    Result Acquire();
    // The process id the running copy wrote, 0 when unknown.
    static long RunningPid();

  private:
    int fd_ = -1;
};

} // namespace cm
