// The CM logger: every part of the program writes its trace lines here. The most recent
// lines stay in a 1 024 000-byte text buffer; depending on the CM log settings each new line
// is also sent as one UDP datagram to 127.0.0.1:6610 (the engineering log window listens
// there) and kept in a log file that always holds exactly the buffer's text.
//
// A line is "HH:MM:SS " (local time), a nine-character level tag and the text; a
// continuation line has 18 blanks in their place. Every line ends with a line feed. When a
// new line would take the buffer past 1 023 999 characters, the oldest whole lines go first.
// The file is appended to line by line and rewritten only when the buffer drops old lines;
// those drops therefore take at least kTrimStep characters at a time, so that a full buffer
// is rewritten once per kTrimStep characters of new text, not once per line.
//
// Nothing is kept before the first Setup (no buffer yet) or after Release. Appends from
// every thread are serialised by one lock, which also keeps datagrams and file lines in the
// buffer's order.
#pragma once

#include "modemkit.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace cm {

enum LogLevel {
    LOG_STATUS = 0,
    LOG_INFO = 1,
    LOG_TRACE = 2,
    LOG_ERROR = 3,
    LOG_DEBUG = 4,
    LOG_CM = 5
};

// The CM and SDK halves of the log settings.
struct LogSettings {
    int cm_on = 1;
    int cm_mode = 1; // bit 0: UDP mirror, bit 1: file
    int cm_level = 86;
    int sdk_on = 1;
    int sdk_mode = 1;
    int sdk_level = 86;
};

// The log configuration record handed to the SDK (LAPI_SetLogConfig): both leading header
// bytes 1, the modes and levels of the settings, the rest zero.
LAPI_LOG_CONFIG_EX MakeLogConfig(const LogSettings &s);

class CmLogger {
  public:
    static constexpr size_t kBufferSize = 1024000;
    static constexpr size_t kMaxText = kBufferSize - 1; // characters the buffer holds
    static constexpr size_t kTrimStep = kBufferSize / 8;
    static constexpr size_t kLineMax = 10240; // characters of one line before its line feed
    static constexpr int kPrefixLen = 18;
    static constexpr unsigned short kMirrorPort = 6610;

    CmLogger();
    ~CmLogger();
    CmLogger(const CmLogger &) = delete;
    CmLogger &operator=(const CmLogger &) = delete;

    void Log(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
    void LogV(int level, const char *format, va_list args);
    void LogCont(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void LogContV(const char *format, va_list args);

    // (Re)starts the logger: file names from `now` in `log_dir` for the halves that write
    // files (into `config`, whose size limits become 1 MiB), a new mirror socket and a new
    // buffer, loaded from the CM file when one of that name exists. Then hands `config` to
    // the SDK through `set_sdk_config` and returns its result (1 when there is none).
    int Setup(LAPI_LOG_CONFIG_EX &config, const LogSettings &settings, const std::string &log_dir,
              const std::tm &now, const std::function<int(LAPI_LOG_CONFIG_EX *)> &set_sdk_config);
    // Frees the buffer and closes the socket and the file: later lines are dropped.
    void Release();

    // Every appended line is also given to `echo` (the headless front's --log). It runs
    // under the logger's lock, so it must not log.
    void SetEcho(std::function<void(const char *line, size_t len)> echo);

    // Inspection (tests, benchmarks).
    bool HasBuffer() const;
    std::string Text() const;
    std::string FilePath() const;
    size_t Rewrites() const; // whole-file rewrites since Setup

    // Adds one line as it stands (a line feed is added when missing).
    void Append(const char *line, size_t len);

  private:
    void append_locked(const char *line, size_t len);
    bool trim_locked(size_t incoming);
    void mirror_locked(const char *line, size_t len);
    void file_locked(const char *line, size_t len, bool rewrite);
    bool rewrite_file_locked();

    mutable std::mutex m_;
    std::atomic<bool> has_buf_{false}; // lets a line be dropped before it is formatted
    std::unique_ptr<char[]> buf_;
    size_t len_ = 0;
    int sock_ = -1;
    int file_fd_ = -1;
    bool file_dirty_ = true;
    size_t rewrites_ = 0;
    std::string path_;
    LogSettings settings_;
    std::function<void(const char *, size_t)> echo_;
};

// The process's CM logger and the two calls everyone uses.
CmLogger &cm_log();
void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void LogCont(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "%s\VelmoraCM_CM_%02d%02d-%02d%02d%02d.log" with '/' as the separator.
std::string CmLogFileName(const std::string &dir, const std::tm &now, const char *which);

} // namespace cm
