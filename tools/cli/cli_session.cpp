#include "cli_session.h"

#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cli {
namespace {

void log_to_stderr(const char *text, int length) {
    std::fwrite(text, 1, static_cast<size_t>(length), stderr);
}

// The SDK's log file is opened by the SDK, which cannot report a failure to its caller: try
// the same open first, so that a path that cannot be written is an error, not a silent loss.
std::string log_file_problem(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return {};
}

} // namespace

session::~session() {
    if (api_ == nullptr)
        return;
    LAPI_AllCallbackUnRegister(api_);
    if (initialized_)
        LAPI_DeInitialize(api_);
    LAPI_LTEAPIClose(api_);
}

int session::open() {
    const int result = LAPI_LTEAPIOpen(&api_);
    if (result != LAPI_OK)
        api_ = nullptr;
    return result;
}

bool session::initialize() {
    if (!o_.log_file.empty())
        if (const std::string problem = log_file_problem(o_.log_file); !problem.empty()) {
            fail("cannot write the log file " + o_.log_file + ": " + problem);
            return false;
        }
    initialized_ = LAPI_Initialize(api_) == LAPI_OK;
    if (!initialized_) {
        fail("cannot start modem detection");
        return false;
    }
    return configure_log();
}

std::optional<event> session::wait_inserted(int wanted, std::chrono::milliseconds timeout) {
    return events_.wait_for(LAPI_CB_DEVICE_INSERTED, wanted, timeout);
}

std::unique_ptr<LAPI_DEVICE_LIST> session::devices() {
    auto list = std::make_unique<LAPI_DEVICE_LIST>();
    std::memset(list.get(), 0, sizeof *list);
    LAPI_GetDeviceList(api_, list.get());
    return list;
}

std::optional<event> session::wait_or_removed(int id, int dev_idx,
                                              std::chrono::milliseconds timeout) {
    return events_.wait_for_any({id, LAPI_CB_DEVICE_REMOVED}, dev_idx, timeout);
}

bool session::configure_log() {
    LAPI_LOG_CONFIG_EX ex;
    std::memset(&ex, 0, sizeof ex);
    ex.header[0] = ex.header[1] = 1;
    ex.sdk.level = static_cast<uint16_t>(o_.log_level);
    if (!o_.log_file.empty()) {
        ex.sdk.mode = LAPI_LOG_MODE_FILE;
        ex.sdk.time_stamp = 1;
        std::snprintf(ex.sdk.file_path, sizeof ex.sdk.file_path, "%s", o_.log_file.c_str());
    } else if (o_.log_level != 0) {
        ex.sdk.mode = LAPI_LOG_MODE_CALLBACK;
        ex.sdk.callback = log_to_stderr;
    }
    // The "debugger" channel carries the log too when the user named where it goes.
    if (o_.log_level != 0 && std::getenv("VELMORA_DEBUG_OUTPUT") != nullptr)
        ex.sdk.mode |= LAPI_LOG_MODE_DEBUGGER;
    ex.cm = ex.sdk;
    if (LAPI_SetLogConfig(api_, &ex) != LAPI_OK) {
        fail("cannot set the SDK log");
        return false;
    }
    return true;
}

} // namespace cli
