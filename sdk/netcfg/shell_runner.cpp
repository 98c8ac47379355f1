// Running netsh and waiting for it through the process list in /proc.
#include "shell_runner.h"

#include "child_process.h"
#include "cmdline.h"
#include "sdk_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <thread>
#include <utility>
#include <vector>

namespace mk {

namespace {

constexpr const char *kTool = "netsh";
constexpr int kDefaultWaitLimitMs = 30000;
constexpr auto kWaitStep = std::chrono::milliseconds(100);

std::atomic<int> g_wait_limit_ms{kDefaultWaitLimitMs};

bool all_digits(const char *s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Reads "pid (comm) state ..." from /proc/<pid>/stat. The name may itself hold ')' or
// spaces, so it runs from the first '(' to the last ')'.
bool read_process(const char *pid, std::string *name, char *state) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    FILE *f = std::fopen(path, "re");
    if (!f)
        return false;
    char line[512];
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    const char *open = std::strchr(line, '(');
    const char *close = std::strrchr(line, ')');
    if (!open || !close || close < open || close[1] != ' ' || close[2] == '\0')
        return false;
    name->assign(open + 1, close);
    *state = close[2];
    return true;
}

// Starts the tool; the child's pid, or -1.
pid_t start_tool(const char *parameters) {
    std::vector<std::string> args = platform::split_command_line(parameters ? parameters : "");
    args.insert(args.begin(), kTool);
    return spawn_program(std::move(args));
}

// Waits until no netsh process is left, reaping our own child on the way so that it does
// not linger as a zombie. Gives up at the limit; our child, if it still runs then, is
// killed so that it can be reaped.
void wait_for_tool(pid_t child, bool announce_each_step, const char *log_name) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(g_wait_limit_ms.load());
    bool reaped = false;
    for (;;) {
        if (announce_each_step)
            SDK_LOGN(log_name, LAPI_LOG_INFO, " Wait for process is killed\n");
        std::this_thread::sleep_for(kWaitStep);
        if (!reaped)
            reaped = child_reaped(child);
        const int running = count_processes_named(kTool);
        if (running < 0) {
            if (!announce_each_step)
                SDK_LOGN("get_process_id", LAPI_LOG_ERROR, " CreateToolhelp32Snapshot failed\n");
            break;
        }
        if (running == 0)
            break;
        if (clock::now() >= deadline) {
            SDK_LOGN(log_name, LAPI_LOG_ERROR, " netsh still running after %d ms, wait given up\n",
                     g_wait_limit_ms.load());
            break;
        }
    }
    if (!reaped)
        reap_or_kill(child);
}

void run_tool(const char *parameters, bool announce_each_step, const char *log_name) {
    const pid_t child = start_tool(parameters);
    if (child < 0) {
        SDK_LOGN(log_name, LAPI_LOG_ERROR, " fail to ShellExecuteExA\n");
        return;
    }
    wait_for_tool(child, announce_each_step, log_name);
}

} // namespace

int count_processes_named(const char *name) {
    DIR *proc = opendir("/proc");
    if (!proc)
        return -1;
    int count = 0;
    std::string comm;
    while (const dirent *e = readdir(proc)) {
        if (!all_digits(e->d_name))
            continue;
        char state = 0;
        if (!read_process(e->d_name, &comm, &state) || state == 'Z' || state == 'X')
            continue;
        if (strcasecmp(comm.c_str(), name) == 0)
            ++count;
    }
    closedir(proc);
    return count;
}

void shell_execute(const char *parameters) {
    SDK_LOG(LAPI_LOG_INFO, " [%s %s]\n", kTool, parameters ? parameters : "");
    run_tool(parameters, false, __func__);
}

void KShellExecute(const char *parameters) {
    run_tool(parameters, true, __func__);
}

std::string gateway_removal_command(const char *connection_name) {
    std::string command = "interface ip del addr \"";
    command += connection_name ? connection_name : "";
    command += "\" gateway=all";
    return command;
}

void shell_remove_gateways(const dev_record *dev) {
    if (dev)
        shell_execute(gateway_removal_command(dev->description).c_str());
}

void shell_set_wait_limit_ms(int ms) {
    g_wait_limit_ms.store(ms > 0 ? ms : kDefaultWaitLimitMs);
}

int shell_wait_limit_ms() {
    return g_wait_limit_ms.load();
}

} // namespace mk
