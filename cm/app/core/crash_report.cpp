/*
 * Writes a crash report when one of five fatal signals arrives, then ends the process with the
 * signal's default action. InstallCrashHandler must run first: it copies the folder and version
 * into fixed globals, freezes the UTC offset, warms backtrace and sets up the alternate stack. At
 * crash time, on_fatal_signal calls write_report, which builds the file name and header with the
 * text builder and civil_from_epoch instead of snprintf or localtime. The offset is taken once, so
 * a change of local offset after installation is not reflected in reports.
 */
#include "crash_report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cm {

namespace {

// The same list is installed in InstallCrashHandler and named by signal_name.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathMax = 1024;

// Everything the handler needs, prepared before any crash.
char g_dir[kPathMax];
char g_version[64];
long g_utc_offset = 0; // seconds east of UTC when the handler was installed
// sigaltstack applies only to the calling thread, so other threads handle crashes on their own
// stacks.
alignas(16) char g_alt_stack[64 * 1024];

const char *signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Small async-signal-safe text builder.
struct text {
    char buf[512];
    size_t len = 0;
    // Text past 512 bytes is dropped without notice.
    void add(const char *s) {
        while (*s != '\0' && len < sizeof buf)
            buf[len++] = *s++;
    }
    // Digits are stored least significant first, padded with zeros up to width, then copied out in
    // reverse: add_num(7, 2) stores '7', '0' and adds "07". Negating through unsigned long also
    // covers the most negative long.
    void add_num(long v, int width = 0) {
        char digits[24];
        int n = 0;
        const bool neg = v < 0;
        unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0 && n < 23);
        while (n < width && n < 23)
            digits[n++] = '0';
        if (neg && len < sizeof buf)
            buf[len++] = '-';
        while (n > 0 && len < sizeof buf)
            buf[len++] = digits[--n];
    }
};

struct civil {
    long year;
    int month, day, hour, minute, second;
};

// Local time without localtime(): days since 1970 to a civil date (Howard Hinnant's
// algorithm), with the UTC offset captured at installation.
civil civil_from_epoch(long t) {
    // Negative remainders are folded back: t = -1 gives secs -1 and days 0, which become 86 399
    // and -1, that is 23:59:59 of the day before. Trace for t = 0: days 719 468, era 4, doe 135
    // 080, yoe 369, doy 306, mp 10, so day 1, month 1 and year 369 + 1 600 + 1.
    t += g_utc_offset;
    long days = t / 86400;
    long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    civil c{};
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    return c;
}

// Each parent is created in turn by cutting the string at each '/'. mkdir failures, such as a
// folder that already exists, are ignored, and the '/' is put back, so g_dir ends up unchanged.
void make_dirs(char *path) {
    for (char *p = path + 1; *p != '\0'; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(path, 0700);
        *p = '/';
    }
    mkdir(path, 0700);
}

// Stops at the first failing write that is not EINTR; a report may then be incomplete.
void write_text(int fd, const text &t) {
    size_t off = 0;
    while (off < t.len) {
        const ssize_t w = write(fd, t.buf + off, t.len - off);
        if (w <= 0 && errno != EINTR)
            return;
        if (w > 0)
            off += static_cast<size_t>(w);
    }
}

void write_report(int sig) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const civil c = civil_from_epoch(static_cast<long>(now.tv_sec));

    char path[kPathMax + 64];
    text name;
    name.add(g_dir);
    name.add("/");
    name.add_num(c.year);
    for (const int part : {c.month, c.day, c.hour, c.minute, c.second}) {
        name.add(".");
        name.add_num(part, 2);
    }
    name.add(".dmp");
    // If the name would not fit in path, no report is written.
    if (name.len >= sizeof path)
        return;
    std::memcpy(path, name.buf, name.len);
    path[name.len] = '\0';
    // The folder is created at crash time, so a folder missing since installation does not stop
    // the report.
    make_dirs(g_dir);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    text head;
    head.add("VelmoraCM crash report\nsignal: ");
    head.add_num(sig);
    head.add(" (");
    head.add(signal_name(sig));
    head.add(")\nversion: ");
    head.add(g_version);
    head.add("\npid: ");
    head.add_num(static_cast<long>(getpid()));
    head.add("\ntime: ");
    head.add_num(c.year);
    head.add("-");
    head.add_num(c.month, 2);
    head.add("-");
    head.add_num(c.day, 2);
    head.add(" ");
    head.add_num(c.hour, 2);
    head.add(":");
    head.add_num(c.minute, 2);
    head.add(":");
    head.add_num(c.second, 2);
    head.add("\nbacktrace:\n");
    write_text(fd, head);

    void *frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    close(fd);
}

// entered limits output to one report if a second fatal signal arrives while one is being written.
void on_fatal_signal(int sig) {
    static volatile sig_atomic_t entered = 0;
    if (entered == 0) {
        entered = 1;
        write_report(sig);
    }
    // End the way the signal would have ended the process without us.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

// Gives the same layout that write_report builds: year unpadded, then five two-digit fields. Month
// 3, day 7 and 14:05:09 end in ".03.07.14.05.09.dmp".
std::string CrashReportName(int year, int month, int day, int hour, int minute, int second) {
    char name[64];
    std::snprintf(name, sizeof name, "%d.%02d.%02d.%02d.%02d.%02d.dmp", year, month, day, hour,
                  minute, second);
    return name;
}

// A folder longer than 1 023 characters or a version longer than 63 is cut short by snprintf.
bool InstallCrashHandler(const std::string &log_dir, const std::string &version) {
    std::snprintf(g_dir, sizeof g_dir, "%s", log_dir.c_str());
    std::snprintf(g_version, sizeof g_version, "%s", version.c_str());
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    g_utc_offset = lt.tm_gmtoff;
    // The first backtrace() loads the unwinder; doing it now keeps the handler from
    // allocating.
    void *warm[2];
    (void)backtrace(warm, 2);

    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action once the handler starts, so a fault inside the
    // handler ends the process.
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    bool ok = true;
    // ok is checked after sigaction, so every signal is still installed after an earlier failure.
    for (const int sig : kSignals)
        ok = sigaction(sig, &sa, nullptr) == 0 && ok;
    return ok;
}

} // namespace cm
