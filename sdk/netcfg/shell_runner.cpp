// Running netsh and waiting for the child we started.
#include "shell_runner.h"

#include "child_process.h"
#include "cmdline.h"
#include "sdk_log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mk {

namespace {

constexpr const char *kTool = "netsh";
constexpr int kDefaultWaitLimitMs = 30000;
constexpr int kWaitStepMs = 100;
constexpr size_t kLinkNameMax = 255;

std::atomic<int> g_wait_limit_ms{kDefaultWaitLimitMs};

// The folder of the file this code was loaded from (the library, or the program linking it
// statically).
std::string own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&own_folder), &info) == 0 || info.dli_fname == nullptr)
        return "";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool on_path(const char *tool) {
    const char *path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    for (const char *p = path;; ++p) {
        const char *end = std::strchr(p, ':');
        std::string dir(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
        const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + tool;
        if (access(file.c_str(), X_OK) == 0)
            return true;
        if (end == nullptr)
            return false;
        p = end;
    }
}

// The program to start: netsh on PATH, else the one beside us.
std::string tool_program() {
    if (on_path(kTool))
        return kTool;
    const std::string beside = own_folder() + "/" + kTool;
    return access(beside.c_str(), X_OK) == 0 ? beside : kTool;
}

// Starts the tool; the child's pid, or -1.
pid_t start_tool(const char *parameters) {
    std::vector<std::string> args = platform::split_command_line(parameters ? parameters : "");
    args.insert(args.begin(), tool_program());
    return spawn_program(std::move(args));
}

// A descriptor that becomes readable when the child ends, or -1 (older kernels): the wait then
// polls every step instead of waking at the child's end.
int child_end_descriptor(pid_t child) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#else
    (void)child;
    return -1;
#endif
}

void wait_one_step(int end_fd) {
    if (end_fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
        return;
    }
    pollfd p{end_fd, POLLIN, 0};
    while (poll(&p, 1, kWaitStepMs) < 0 && errno == EINTR) {
    }
}

// Waits for our child to end, in steps of 100 ms, up to the limit; a child still running then
// is killed, so that it can be reaped and no zombie is left behind.
void wait_for_tool(pid_t child, bool announce_each_step, const char *log_name) {
    using clock = std::chrono::steady_clock;
    const int limit_ms = g_wait_limit_ms.load();
    const auto deadline = clock::now() + std::chrono::milliseconds(limit_ms);
    const int end_fd = child_end_descriptor(child);
    for (;;) {
        if (announce_each_step)
            SDK_LOGN(log_name, LAPI_LOG_INFO, " Wait for process is killed\n");
        wait_one_step(end_fd);
        if (child_reaped(child))
            break;
        if (clock::now() >= deadline) {
            SDK_LOGN(log_name, LAPI_LOG_ERROR, " netsh still running after %d ms, wait given up\n",
                     limit_ms);
            reap_or_kill(child);
            break;
        }
    }
    if (end_fd >= 0)
        close(end_fd);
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

void shell_execute(const char *parameters) {
    SDK_LOG(LAPI_LOG_INFO, " [%s %s]\n", kTool, parameters ? parameters : "");
    run_tool(parameters, false, __func__);
}

void KShellExecute(const char *parameters) {
    run_tool(parameters, true, __func__);
}

std::string quoted_link_name(const char *name) {
    const size_t length = name ? std::strlen(name) : 0;
    bool usable = length > 0 && length <= kLinkNameMax;
    for (size_t i = 0; usable && i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        usable = c >= 0x20 && c != 0x7f;
    }
    if (!usable) {
        SDK_LOG(LAPI_LOG_ERROR, " link name \"%s\" cannot be passed to netsh, nothing run\n",
                name ? name : "");
        return "";
    }
    return platform::quote_argument(name, true);
}

std::string gateway_removal_command(const char *connection_name) {
    const std::string name = quoted_link_name(connection_name);
    return name.empty() ? name : "interface ip del addr " + name + " gateway=all";
}

void shell_remove_gateways(const dev_record *dev) {
    if (dev == nullptr)
        return;
    const std::string command = gateway_removal_command(dev->description);
    if (!command.empty())
        shell_execute(command.c_str());
}

void shell_set_wait_limit_ms(int ms) {
    g_wait_limit_ms.store(ms > 0 ? ms : kDefaultWaitLimitMs);
}

int shell_wait_limit_ms() {
    return g_wait_limit_ms.load();
}

} // namespace mk
