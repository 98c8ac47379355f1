/*
 * Keeps the process's trace text in one in-memory buffer and, depending on the settings, copies
 * each line to a UDP datagram, a file and an optional echo callback. Log and LogCont format a
 * stamped or indented line into a stack array without the lock. Append adds the line feed and
 * takes the lock, and append_locked stores the line, trims old lines and then passes the line to
 * the outputs. Setup swaps in a new buffer, socket, path and settings under the lock and sets
 * has_buf_ last; Release clears has_buf_ first. The file is kept equal to the buffer: lines are
 * appended one by one, and after a trim or a failed write the whole buffer is written out again.
 */
#include "cm_log.h"

#include "paths.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cm {

namespace {

// Indexed by level number, so the order must follow the LogLevel values 0 to 5; each tag is nine
// characters, and with the nine-character "HH:MM:SS " stamp that makes the 18 of kPrefixLen.
constexpr const char *kTags[] = {"[STATUS] ", "[INFO  ] ", "[TRACE ] ",
                                 "[ERROR ] ", "[DEBUG ] ", "[CM    ] "};
constexpr const char *kUnknownTag = "[      ] ";

// A level outside 0 to 5, such as 7 or -1, gets the blank tag of the same width, so the text
// column stays aligned.
const char *tag_of(int level) {
    return level >= 0 && level < static_cast<int>(std::size(kTags)) ? kTags[level] : kUnknownTag;
}

// Loops over partial writes and retries on EINTR; an error or a zero-byte write returns false.
bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A path of 256 characters or more leaves the field all zeros, so the field always ends in a NUL.
void copy_path(char (&field)[256], const std::string &path) {
    std::memset(field, 0, sizeof field);
    if (path.size() < sizeof field)
        std::memcpy(field, path.data(), path.size());
}

} // namespace

CmLogger &cm_log() {
    static CmLogger logger;
    return logger;
}

void Log(int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    cm_log().LogV(level, format, args);
    va_end(args);
}

void LogCont(const char *format, ...) {
    va_list args;
    va_start(args, format);
    cm_log().LogContV(format, args);
    va_end(args);
}

// tm_mon counts from 0, hence the +1; month index 2, day 7 and 14:05:09 give dir +
// "/VelmoraCM_CM_0307-140509.log".
std::string CmLogFileName(const std::string &dir, const std::tm &now, const char *which) {
    char name[64];
    std::snprintf(name, sizeof name, "/VelmoraCM_%s_%02d%02d-%02d%02d%02d.log", which,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    return dir + name;
}

// The memset leaves the file paths and size limits zero; Setup fills them in later.
LAPI_LOG_CONFIG_EX MakeLogConfig(const LogSettings &s) {
    LAPI_LOG_CONFIG_EX c;
    std::memset(&c, 0, sizeof c);
    c.header[0] = 1;
    c.header[1] = 1;
    c.cm.mode = static_cast<uint16_t>(s.cm_mode);
    c.cm.level = static_cast<uint16_t>(s.cm_level);
    c.sdk.mode = static_cast<uint16_t>(s.sdk_mode);
    c.sdk.level = static_cast<uint16_t>(s.sdk_level);
    return c;
}

CmLogger::CmLogger() = default;

CmLogger::~CmLogger() {
    Release();
}

void CmLogger::Log(int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    LogV(level, format, args);
    va_end(args);
}

void CmLogger::LogCont(const char *format, ...) {
    va_list args;
    va_start(args, format);
    LogContV(format, args);
    va_end(args);
}

// has_buf_ is read without the lock only to skip formatting; append_locked checks buf_ again under
// the lock, because Release can run in between.
void CmLogger::LogV(int level, const char *format, va_list args) {
    if (!has_buf_.load(std::memory_order_acquire))
        return;
    char line[kLineMax + 2];
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    int len = std::snprintf(line, sizeof line, "%02d:%02d:%02d %s", lt.tm_hour, lt.tm_min,
                            lt.tm_sec, tag_of(level));
    if (format != nullptr && format[0] != '\0') {
        // vsnprintf returns the length it wanted, not what fitted, so the sum is capped: with a
        // stamp of 18 and a 20 000-character message, n is 20 000 and len ends at 10 240.
        const int n =
            std::vsnprintf(line + len, kLineMax - static_cast<size_t>(len) + 1, format, args);
        if (n > 0)
            len = std::min<int>(len + n, static_cast<int>(kLineMax));
    }
    Append(line, static_cast<size_t>(len));
}

void CmLogger::LogContV(const char *format, va_list args) {
    if (!has_buf_.load(std::memory_order_acquire))
        return;
    char line[kLineMax + 2];
    std::memset(line, ' ', kPrefixLen);
    int len = kPrefixLen;
    if (format != nullptr && format[0] != '\0') {
        const int n = std::vsnprintf(line + len, kLineMax - kPrefixLen + 1, format, args);
        if (n > 0)
            len = std::min<int>(len + n, static_cast<int>(kLineMax));
    }
    Append(line, static_cast<size_t>(len));
}

void CmLogger::Append(const char *line, size_t len) {
    char copy[kLineMax + 2];
    // Capping at kLineMax + 1 leaves room in copy for the added line feed; an empty line becomes a
    // lone line feed.
    len = std::min(len, kLineMax + 1);
    std::memcpy(copy, line, len);
    if (len == 0 || copy[len - 1] != '\n')
        copy[len++] = '\n';
    std::lock_guard<std::mutex> g(m_);
    append_locked(copy, len);
}

void CmLogger::append_locked(const char *line, size_t len) {
    if (!buf_)
        return;
    // Trimming first guarantees len_ + len stays within kMaxText, so the copy fits and the NUL
    // written after it lands inside the buffer.
    const bool trimmed = trim_locked(len);
    std::memcpy(buf_.get() + len_, line, len);
    len_ += len;
    buf_[len_] = '\0';
    if (echo_)
        echo_(line, len);
    // With cm_on zero, lines still reach the buffer and the echo but neither the mirror nor the
    // file.
    if (settings_.cm_on == 0)
        return;
    if (settings_.cm_mode & 1)
        mirror_locked(line, len);
    if (settings_.cm_mode & 2)
        file_locked(line, len, trimmed);
}

// Example: with len_ at 1 023 000 and 2 000 incoming, the excess is 1 001, so need is max(1 001,
// 128 000) = 128 000. The cut then falls just after the first line feed at index 127 999 or later,
// so only whole lines go. Returns true so that the file is rewritten.
bool CmLogger::trim_locked(size_t incoming) {
    if (len_ + incoming <= kMaxText)
        return false;
    const size_t need = std::max(len_ + incoming - kMaxText, kTrimStep);
    size_t cut = len_; // no line feed far enough: everything goes
    if (need <= len_) {
        const void *nl = std::memchr(buf_.get() + need - 1, '\n', len_ - (need - 1));
        if (nl != nullptr)
            cut = static_cast<size_t>(static_cast<const char *>(nl) - buf_.get()) + 1;
    }
    std::memmove(buf_.get(), buf_.get() + cut, len_ - cut);
    // Zeroing the vacated tail keeps every byte past len_ a NUL.
    std::memset(buf_.get() + (len_ - cut), 0, cut);
    len_ -= cut;
    return true;
}

// MSG_DONTWAIT keeps a full send buffer from blocking while the lock is held, and the line is lost
// instead; MSG_NOSIGNAL and the ignored result keep a failure silent.
void CmLogger::mirror_locked(const char *line, size_t len) {
    if (sock_ < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kMirrorPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)sendto(sock_, line, len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
                 sizeof to);
}

void CmLogger::file_locked(const char *line, size_t len, bool rewrite) {
    if (path_.empty())
        return;
    // A trim, an earlier failure or no open descriptor (the first line after Setup) leads to a
    // full rewrite. The rewrite already holds this line, since it was copied into buf_, so the
    // function returns instead of appending it again.
    if (rewrite || file_dirty_ || file_fd_ < 0) {
        file_dirty_ = !rewrite_file_locked();
        return;
    }
    if (!write_all(file_fd_, line, len))
        file_dirty_ = true; // the next line puts the whole buffer back
}

// The text goes to path_ + ".tmp" and is renamed over path_, so the path never holds a partly
// written copy. Any false result leaves file_dirty_ set, so the next line tries again.
bool CmLogger::rewrite_file_locked() {
    if (file_fd_ >= 0) {
        close(file_fd_);
        file_fd_ = -1;
    }
    ++rewrites_;
    const std::string tmp = path_ + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = write_all(fd, buf_.get(), len_);
    close(fd);
    if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    file_fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return file_fd_ >= 0;
}

int CmLogger::Setup(LAPI_LOG_CONFIG_EX &config, const LogSettings &settings,
                    const std::string &log_dir, const std::tm &now,
                    const std::function<int(LAPI_LOG_CONFIG_EX *)> &set_sdk_config) {
    config.cm.file_size_limit = 0x100000;
    config.sdk.file_size_limit = 0x100000;
    std::string cm_path;
    std::string sdk_path;
    // A half gets a file path only when it is switched on and bit 1 of its mode is set; otherwise
    // its path field stays all zeros.
    if ((settings.cm_mode & 2) && settings.cm_on != 0)
        cm_path = CmLogFileName(log_dir, now, "CM");
    if ((settings.sdk_mode & 2) && settings.sdk_on != 0)
        sdk_path = CmLogFileName(log_dir, now, "SDK");
    copy_path(config.cm.file_path, cm_path);
    copy_path(config.sdk.file_path, sdk_path);
    if (!cm_path.empty() || !sdk_path.empty())
        MakeDirs(log_dir);

    // make_unique<char[]> value-initialises the array, and at most kMaxText bytes are read, so the
    // last byte stays NUL and strlen below always stops inside the buffer.
    auto buffer = std::make_unique<char[]>(kBufferSize); // zero-filled
    size_t loaded = 0;
    if (!cm_path.empty()) {
        const int fd = open(cm_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t n;
            while (loaded < kMaxText &&
                   (n = read(fd, buffer.get() + loaded, kMaxText - loaded)) > 0)
                loaded += static_cast<size_t>(n);
            close(fd);
            // A file longer than kMaxText contributes only its first kMaxText characters.
            loaded = std::strlen(buffer.get()); // the text ends at a stray NUL, if any
        }
    }
    {
        std::lock_guard<std::mutex> g(m_);
        if (sock_ >= 0)
            close(sock_);
        if (file_fd_ >= 0)
            close(file_fd_);
        file_fd_ = -1;
        // If the socket cannot be created, sock_ stays -1 and mirror_locked sends nothing.
        sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        // Lines are never waited for: a burst beyond the send buffer is dropped, so room for
        // a burst keeps the mirror complete while the log window catches up.
        const int sndbuf = 1 << 20;
        setsockopt(sock_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        buf_ = std::move(buffer);
        len_ = loaded;
        path_ = cm_path;
        settings_ = settings;
        // Forcing a rewrite makes the first line replace the file with the loaded text plus that
        // line.
        file_dirty_ = true;
        rewrites_ = 0;
        has_buf_.store(true, std::memory_order_release);
    }
    return set_sdk_config ? set_sdk_config(&config) : 1;
}

// has_buf_ is cleared first so new lines stop before formatting; an Append already waiting on the
// lock then finds buf_ null and returns.
void CmLogger::Release() {
    std::lock_guard<std::mutex> g(m_);
    has_buf_.store(false, std::memory_order_release);
    buf_.reset();
    len_ = 0;
    if (sock_ >= 0) {
        shutdown(sock_, SHUT_RDWR);
        close(sock_);
        sock_ = -1;
    }
    if (file_fd_ >= 0) {
        close(file_fd_);
        file_fd_ = -1;
    }
}

void CmLogger::SetEcho(std::function<void(const char *, size_t)> echo) {
    std::lock_guard<std::mutex> g(m_);
    echo_ = std::move(echo);
}

bool CmLogger::HasBuffer() const {
    return has_buf_.load(std::memory_order_acquire);
}

std::string CmLogger::Text() const {
    std::lock_guard<std::mutex> g(m_);
    return buf_ ? std::string(buf_.get(), len_) : std::string();
}

std::string CmLogger::FilePath() const {
    std::lock_guard<std::mutex> g(m_);
    return path_;
}

size_t CmLogger::Rewrites() const {
    std::lock_guard<std::mutex> g(m_);
    return rewrites_;
}

} // namespace cm
