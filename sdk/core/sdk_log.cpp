// The SDK's logging routine: two channels, three outputs (debugger, file, application
// callback). The configuration can be replaced while other threads log: writers hold a
// shared lock while they read it and write the file, a replacement takes it exclusively.
#include "sdk_log.h"

#include "debug_output.h"
#include "safe_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace mk {

std::atomic<uint16_t> g_log_level[2];

namespace {

constexpr size_t kLineMax = 1024;
constexpr size_t kDumpMax = 1004;

struct channel_state {
    LAPI_LOG_CONFIG config{};
    int fd = -1; // the channel's log file (channel 0 only)
};

std::shared_mutex g_config_lock;
channel_state g_channels[2];

// Everything a writer needs, read once under the shared lock.
struct output_plan {
    uint16_t mode;
    bool time_stamp;
    LAPI_LOG_CALLBACK callback;
};

LAPI_LOG_CONFIG default_config() {
    LAPI_LOG_CONFIG c;
    std::memset(&c, 0, sizeof c);
    c.mode = LAPI_LOG_MODE_DEBUGGER;
    c.level = LAPI_LOG_ERROR | LAPI_LOG_INFO;
    c.time_stamp = 1;
    return c;
}

void close_file_locked(channel_state &ch) {
    if (ch.fd >= 0) {
        close(ch.fd);
        ch.fd = -1;
    }
}

// Writes the text to the outputs of the channel. The file write happens under the shared
// lock so that a replacement never closes the file under a writer; the callback runs
// without any lock, so it may log or even change the configuration itself.
void emit(int channel, const char *text, size_t length) {
    output_plan plan;
    {
        std::shared_lock<std::shared_mutex> g(g_config_lock);
        const channel_state &ch = g_channels[channel];
        plan.mode = ch.config.mode;
        plan.time_stamp = ch.config.time_stamp != 0;
        plan.callback = ch.config.callback;
        if ((plan.mode & LAPI_LOG_MODE_FILE) && ch.fd >= 0) {
            ssize_t ignored = write(ch.fd, text, length); // O_APPEND: one line, one write
            (void)ignored;
        }
    }
    if (plan.mode & LAPI_LOG_MODE_DEBUGGER)
        platform::debug_output(text, static_cast<int>(length));
    if ((plan.mode & LAPI_LOG_MODE_CALLBACK) && plan.callback)
        plan.callback(text, static_cast<int>(length));
}

bool channel_time_stamp(int channel) {
    std::shared_lock<std::shared_mutex> g(g_config_lock);
    return g_channels[channel].config.time_stamp != 0;
}

// Opens the SDK log file; a file above the limit starts empty. Returns -1 on failure.
int init_file_printf(const LAPI_LOG_CONFIG &config) {
    char path[sizeof config.file_path + 1];
    std::memcpy(path, config.file_path, sizeof config.file_path);
    path[sizeof config.file_path] = '\0';
    // Owner and group only: the lines carry the modem's and the subscriber's identities.
    int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > config.file_size_limit) {
        if (ftruncate(fd, 0) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

} // namespace

size_t format_time_stamp(char *buffer, size_t size) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    int n = std::snprintf(buffer, size, "[%04d-%02d-%02d %02d:%02d:%02d:%03d]",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    if (n < 0)
        return 0;
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

void sdk_log_write(int channel, int level, const char *format, ...) {
    if (!format || !*format || !log_enabled(channel, level))
        return;
    char line[kLineMax];
    size_t used = 0;
    if (channel_time_stamp(channel)) {
        used = format_time_stamp(line, sizeof line);
        line[used++] = ' ';
        line[used] = '\0';
    }
    // Text arguments may come from the modem: escaped, so that a line stays one line and
    // cannot drive a terminal.
    va_list args;
    va_start(args, format);
    int n = platform::format_escaped(line + used, sizeof line - used, format, args);
    va_end(args);
    if (n < 0)
        return;
    used += static_cast<size_t>(n);
    if (used > sizeof line - 1)
        used = sizeof line - 1; // cut at the buffer's end
    emit(channel, line, used);
}

namespace {

// Appends printf-style text to a fixed block, never past its end.
struct block_writer {
    char text[kLineMax];
    size_t used = 0;

    void append(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (used >= sizeof text - 1)
            return;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(text + used, sizeof text - used, format, args);
        va_end(args);
        if (n > 0)
            used = std::min(used + static_cast<size_t>(n), sizeof text - 1);
    }
};

} // namespace

void sdk_log_dump(const char *name, const uint8_t *bytes, size_t count) {
    sdk_log_dump_masked(name, bytes, count, nullptr);
}

void sdk_log_dump_masked(const char *name, const uint8_t *bytes, size_t count,
                         const uint8_t *secret) {
    if (!log_enabled(kChannelSdk, LAPI_LOG_DEBUG))
        return;
    block_writer block;
    if (channel_time_stamp(kChannelSdk))
        block.used = format_time_stamp(block.text, sizeof block.text);
    block.append("[%s:%d]\n", name ? name : "", static_cast<int>(count));
    for (size_t i = 0; i < count && block.used < kDumpMax; ++i) {
        if (i % 16 == 0)
            block.append("\t0x%04x: ", static_cast<unsigned>(i));
        if (secret && secret[i])
            block.append("** ");
        else
            block.append("%02x ", bytes[i]);
        if (i % 16 == 15)
            block.append("\n");
    }
    block.append("\n");
    emit(kChannelSdk, block.text, block.used);
}

void log_set_defaults() {
    std::unique_lock<std::shared_mutex> g(g_config_lock);
    for (int c = 0; c < 2; ++c) {
        close_file_locked(g_channels[c]);
        g_channels[c].config = default_config();
        g_log_level[c].store(g_channels[c].config.level, std::memory_order_relaxed);
    }
}

void log_reset_all() {
    std::unique_lock<std::shared_mutex> g(g_config_lock);
    for (int c = 0; c < 2; ++c) {
        close_file_locked(g_channels[c]);
        std::memset(&g_channels[c].config, 0, sizeof g_channels[c].config);
        g_log_level[c].store(0, std::memory_order_relaxed);
    }
}

void log_get_config(LAPI_LOG_CONFIG *app, LAPI_LOG_CONFIG *sdk) {
    std::shared_lock<std::shared_mutex> g(g_config_lock);
    std::memcpy(app, &g_channels[kChannelApp].config, sizeof *app);
    std::memcpy(sdk, &g_channels[kChannelSdk].config, sizeof *sdk);
}

int log_set_sdk_config(const LAPI_LOG_CONFIG &config) {
    if ((config.mode & LAPI_LOG_MODE_FILE) && config.file_path[0] == '\0') {
        sdk_log_write(kChannelSdk, LAPI_LOG_INFO, "Log file mode requested with no file name\n");
        return -1;
    }
    // The file is opened before the configuration is locked, so its error lines can still
    // go out through the old configuration.
    int fd = -1;
    if (config.mode & LAPI_LOG_MODE_FILE) {
        fd = init_file_printf(config);
        if (fd < 0) {
            SDK_LOGN("file_open", LAPI_LOG_ERROR, " fail to fopen\n");
            char path[sizeof config.file_path + 1];
            std::memcpy(path, config.file_path, sizeof config.file_path);
            path[sizeof config.file_path] = '\0';
            SDK_LOG(LAPI_LOG_ERROR, " File %s cannot be opened\n", path);
        }
    }
    std::unique_lock<std::shared_mutex> g(g_config_lock);
    channel_state &ch = g_channels[kChannelSdk];
    close_file_locked(ch);
    ch.fd = fd;
    ch.config = config;
    g_log_level[kChannelSdk].store(config.level, std::memory_order_relaxed);
    return 0;
}

} // namespace mk
