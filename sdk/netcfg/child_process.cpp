/*
 * Starts helper programs with posix_spawnp from an argument vector, so no shell parses the
 * arguments. run_program polls its child every 10 ms without blocking and drains the child's
 * stdout pipe between polls, until the child exits or the limit passes. An overrun child is then
 * killed and collected by reap_or_kill. spawn_program and child_reaped let a caller run that
 * polling loop itself, as flush_dns does.
 */
#include "child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace mk {

pid_t spawn_program(std::vector<std::string> args, child_output output) {
    if (args.empty())
        return -1;
    // argv points into the by-value copy of args, which stays alive until posix_spawnp returns.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == child_output::discard) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

bool child_reaped(pid_t child) {
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    return r == child || (r < 0 && errno == ECHILD);
}

int run_program(std::vector<std::string> args, int limit_ms, std::string *output) {
    if (args.empty())
        return 127;
    int out[2] = {-1, -1};
    // The non-blocking read end lets collect return once the pipe is empty while the child still
    // runs.
    if (output != nullptr && pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0)
        return 127;
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read reports end-of-file once the child has exited.
    if (out[1] >= 0)
        close(out[1]);
    auto collect = [&] {
        char buf[4096];
        // The loop ends on 0 or on -1 for an empty pipe. Reading goes on past the cap so the child
        // never stalls on a full pipe.
        for (ssize_t n; out[0] >= 0 && (n = read(out[0], buf, sizeof buf)) > 0;)
            if (output->size() < 65536)
                output->append(buf, static_cast<size_t>(n));
    };
    int result = 127;
    if (started == 0) {
        const timespec pause{0, 10 * 1000 * 1000};
        // With limit_ms 5000, the child is polled about 501 times, roughly 5 s of sleeps.
        for (int waited = 0;; waited += 10) {
            int status = 0;
            const pid_t r = waitpid(child, &status, WNOHANG);
            if (output != nullptr)
                collect();
            if (r == child) {
                result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            // A negative r means the child is no longer ours to wait for, so it is not killed.
            if (r < 0 || waited >= limit_ms) {
                if (r >= 0)
                    reap_or_kill(child);
                result = -1;
                break;
            }
            nanosleep(&pause, nullptr);
        }
        // A last read picks up what the child wrote just before exiting.
        if (output != nullptr)
            collect();
    }
    if (out[0] >= 0)
        close(out[0]);
    return result;
}

void reap_or_kill(pid_t child) {
    int status = 0;
    // A result of 0 means the child is still running.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
}

} // namespace mk
