// Where the program finds itself, writes its logs and reads its language files.
#pragma once

#include <string>

namespace cm {

// The version the program reports (logs, crash reports, --version).
inline constexpr const char *kProgramVersion = "3.6.14.0";

// Full path of the running program file (/proc/self/exe); empty when it cannot be read.
std::string GetModulePath();
// The folder of the program file, without a trailing slash; empty when unknown.
std::string GetProgramDir();
// The program's version text.
std::string GetFileVersion();

// Folder of the CM and SDK log files and of crash reports: $VELMORA_LOG_DIR when set and
// not empty; else /var/log/velmora for root; else $XDG_STATE_HOME/velmora/log (default
// ~/.local/state/velmora/log). Not created.
std::string LogDir();

// Creates the folder and its parents (mode 0700 for new ones); true when it exists after.
bool MakeDirs(const std::string &dir);

} // namespace cm
