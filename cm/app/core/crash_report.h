// The crash report: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) the
// handler writes a text report (signal, program version, local time, backtrace) to
// "<log folder>/YYYY.MM.DD.hh.mm.ss.dmp", then lets the signal end the process as it would
// have without the handler, so that the exit status still shows the crash. The handler
// uses async-signal-safe calls only; on the thread that installed it, it runs on a stack of
// its own, so that a stack overflow there is reported too.
#pragma once

#include <string>

namespace cm {

// Installs the handler; the folder and version are copied now. False when a handler could
// not be installed.
bool InstallCrashHandler(const std::string &log_dir, const std::string &version);

// The report's file name for the given local time (tests).
std::string CrashReportName(int year, int month, int day, int hour, int minute, int second);

} // namespace cm
