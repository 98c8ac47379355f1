/*
 * The captured lines live in one process-wide vector behind a mutex, filled by on_line from
 * whatever thread the SDK logs on. Each log_capture only points the SDK at on_line and reads or
 * clears that shared vector. Its destructor hands the SDK a zeroed configuration.
 */
#include "log_capture.h"

#include "modemkit.h"

#include <cstring>
#include <mutex>

namespace mk::test {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;

void on_line(const char *text, int length) {
    std::lock_guard<std::mutex> g(g_mutex);
    // length gives the number of bytes to keep, so text does not have to end with a zero byte.
    g_lines.emplace_back(text, static_cast<size_t>(length));
}

} // namespace

log_capture::log_capture(int level) {
    clear();
    LAPI_LOG_CONFIG_EX ex;
    std::memset(&ex, 0, sizeof ex);
    ex.header[0] = ex.header[1] = 1;
    ex.sdk.mode = LAPI_LOG_MODE_CALLBACK;
    ex.sdk.level = static_cast<uint16_t>(level);
    ex.sdk.callback = on_line;
    // The cm channel gets the same mode, level and callback as the sdk channel.
    ex.cm = ex.sdk;
    LAPI_SetLogConfig(nullptr, &ex);
    clear(); // drop the configuration's own line
}

log_capture::~log_capture() {
    LAPI_LOG_CONFIG_EX ex;
    std::memset(&ex, 0, sizeof ex);
    LAPI_SetLogConfig(nullptr, &ex);
}

std::vector<std::string> log_capture::lines() const {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_lines;
}

bool log_capture::contains(const std::string &text) const {
    return count(text) > 0;
}

int log_capture::count(const std::string &text) const {
    std::lock_guard<std::mutex> g(g_mutex);
    int n = 0;
    for (const auto &l : g_lines)
        if (l.find(text) != std::string::npos)
            ++n;
    return n;
}

void log_capture::clear() {
    std::lock_guard<std::mutex> g(g_mutex);
    g_lines.clear();
}

} // namespace mk::test
