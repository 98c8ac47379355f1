/*
 * Works out why no modem can be used by checking from outside the SDK. driver_folder picks the
 * folder, and probe_driver checks it, connects to its control socket and sends one list request.
 * no_modem_cause turns the resulting driver_state into a message, also matching each listed
 * modem's MAC against the network links. probe_driver stops at the first failing step and records
 * it through with(), so `what` names the earliest problem found. api_open_cause asks the named
 * lock who holds the SDK instance lock, and find_netsh searches PATH, then the library's folder.
 */
#include "cli_diagnose.h"

#include "cli_link.h"

#include "modemkit.h"
#include "named_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace cli {
namespace {

// The driver protocol's records (one SEQPACKET record each): a 32-bit operation code, then
// the body.
constexpr uint32_t kOpIoctl = 3;
// The operation code the driver's answer must start with for probe_driver to accept it.
constexpr uint32_t kOpIoctlDone = 4;
constexpr uint32_t kIoctlModemList = 0x222058;
// The list body holds a count at its start and its entries from byte kListHeader on. Each entry is
// kListEntry bytes holding a name padded with NULs.
constexpr size_t kListHeader = 8;
constexpr size_t kListEntry = 24;
constexpr size_t kMaxRecord = 4 + 32768;

// Little-endian writer and reader, so the records' byte order does not depend on the host.
void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string owner_of(uid_t uid) {
    const passwd *pw = getpwuid(uid);
    // Falls back to "uid N" when the user database has no entry for the uid.
    return pw != nullptr ? pw->pw_name : "uid " + std::to_string(uid);
}

// The folder's owner and mode, for a permission message.
std::string access_detail(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    char mode[8];
    // Shows the permission bits plus the setuid, setgid and sticky bits in octal. For example, a
    // folder with mode 0750 prints "0750".
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    return std::string("permission denied; it belongs to ") + owner_of(st.st_uid) + ", mode " +
           mode;
}

// Takes d by value and keeps its folder and names, changing only the kind and the detail.
driver_state with(driver_state d, driver_state::kind what, std::string detail) {
    d.what = what;
    d.detail = std::move(detail);
    return d;
}

// Example: a body of 8 + 2*24 = 56 bytes with count 2 yields two names, read from bytes 8 and 32.
// An entry that would run past `size` ends the list early. A name filling all 24 bytes has no NUL
// and is kept whole by strnlen.
void parse_list(const uint8_t *out, size_t size, std::vector<std::string> *names) {
    if (size < 4)
        return;
    const uint32_t count = get_u32(out);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kListHeader + i * kListEntry;
        if (at + kListEntry > size)
            break;
        const char *entry = reinterpret_cast<const char *>(out + at);
        names->emplace_back(entry, strnlen(entry, kListEntry));
    }
}

bool executable(const std::string &path) {
    struct stat st;
    // Requires a regular file the caller may execute, so a folder or a non-executable file named
    // netsh is skipped.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string driver_folder() {
    // An empty variable is treated as unset and falls through to the next rule.
    if (const char *d = std::getenv("KVXLTE_DIR"); d != nullptr && *d != '\0')
        return d;
    if (const char *r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && *r != '\0')
        return std::string(r) + "/kvxlte";
    return "/run/kvxlte";
}

driver_state probe_driver(std::chrono::milliseconds answer_wait) {
    driver_state d{driver_state::listed, driver_folder(), {}, {}};
    struct stat st;
    // A stat failure with EACCES means a folder on the way cannot be searched. Any other error is
    // reported as a missing folder.
    if (stat(d.folder.c_str(), &st) != 0)
        return errno == EACCES ? with(d, driver_state::folder_unreadable, std::strerror(errno))
                               : with(d, driver_state::folder_missing, std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return with(d, driver_state::folder_missing, "not a folder");
    // Both reading and searching the folder are needed to reach the socket inside it.
    if (access(d.folder.c_str(), R_OK | X_OK) != 0)
        return with(d, driver_state::folder_unreadable, access_detail(d.folder));

    const std::string control = d.folder + "/kvxlte";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path, hence >= rather than >.
    if (control.size() >= sizeof addr.sun_path)
        return with(d, driver_state::no_driver, "the path is too long for a socket");
    std::memcpy(addr.sun_path, control.c_str(), control.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return with(d, driver_state::no_driver, std::strerror(errno));
    // A permission refusal on connect is reported with the socket's own owner and mode, rather
    // than as a missing driver.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int e = errno;
        close(fd);
        if (e == EACCES)
            return with(d, driver_state::folder_unreadable, access_detail(control));
        return with(d, driver_state::no_driver, std::strerror(e));
    }
    // The request is the ioctl operation code followed by the list code: 8 bytes in one record.
    uint8_t request[8];
    put_u32(request, kOpIoctl);
    put_u32(request + 4, kIoctlModemList);
    std::vector<uint8_t> answer(kMaxRecord);
    ssize_t got = -1;
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE. A short or failed send, a
    // poll timeout or a poll error all leave got at -1.
    if (send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(answer_wait.count())) == 1)
            got = recv(fd, answer.data(), answer.size(), 0);
    }
    close(fd);
    // The answer is accepted only when it has at least the 8-byte header, starts with kOpIoctlDone
    // and has 1 as its second word. Anything else counts as a silent driver.
    if (got < 8 || get_u32(answer.data()) != kOpIoctlDone || get_u32(answer.data() + 4) != 1)
        return with(d, driver_state::driver_silent, {});
    parse_list(answer.data() + 8, static_cast<size_t>(got) - 8, &d.names);
    return d;
}

// Example: "0a1b2c-3d4e5f" gives 0a:1b:2c:3d:4e:5f. Character 6 is skipped whatever it is, and any
// non-hex character makes the name unusable.
bool mac_of_name(const std::string &name, uint8_t mac[6]) {
    if (name.size() < 13)
        return false;
    const std::string digits = name.substr(0, 6) + name.substr(7, 6);
    for (int i = 0; i < 6; ++i) {
        const std::string byte = digits.substr(2 * i, 2);
        if (byte.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        mac[i] = static_cast<uint8_t>(std::strtoul(byte.c_str(), nullptr, 16));
    }
    return true;
}

std::string no_modem_cause(const driver_state &d) {
    // Whether the folder came from KVXLTE_DIR decides if the message suggests setting that
    // variable.
    const bool chosen = std::getenv("KVXLTE_DIR") != nullptr && *std::getenv("KVXLTE_DIR");
    const std::string where = "the driver folder " + d.folder;
    switch (d.what) {
    case driver_state::folder_missing:
        return where + " does not exist (" + d.detail + "): no driver is running" +
               (chosen ? "" : ", or KVXLTE_DIR should name another folder");
    case driver_state::folder_unreadable:
        return where + " cannot be read (" + d.detail +
               "): run as the driver's user, or let the driver give this user access";
    case driver_state::no_driver:
        return "no driver answers at " + d.folder + "/kvxlte (" + d.detail +
               "): start the driver (modemsim) for this folder";
    case driver_state::driver_silent:
        return "the driver at " + d.folder + " does not answer its list request";
    case driver_state::listed:
        break;
    }
    // A listed driver with no names is itself the cause.
    if (d.names.empty())
        return "the driver at " + d.folder + " lists no modem";
    std::string cause;
    // Any name that is not MAC-shaped, or whose MAC a link carries, ends the search with "".
    // Otherwise the message names the first listed modem.
    for (const std::string &name : d.names) {
        uint8_t mac[6];
        if (!mac_of_name(name, mac))
            return {}; // a name of another form: its link cannot be checked from here
        if (!link_with_mac(mac).empty())
            return {};
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                      mac[3], mac[4], mac[5]);
        if (cause.empty())
            cause = "modem " + name +
                    " is listed by the driver, but no network link carries its "
                    "MAC " +
                    text + " (is its link in another network namespace?)";
    }
    return cause;
}

std::string find_netsh() {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    // An empty PATH entry, including an unset or empty PATH, is searched as the current folder
    // ".". The <= lets a trailing empty entry after the last colon be tried too.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (executable(dir + "/netsh"))
            return dir + "/netsh";
        start = end + 1;
    }
    Dl_info info{};
    // dladdr on an SDK function gives the path of the loaded library, whose folder is the second
    // place to look.
    if (dladdr(reinterpret_cast<void *>(&LAPI_LTEAPIOpen), &info) != 0 && info.dli_fname) {
        std::string lib = info.dli_fname;
        const std::string beside = lib.substr(0, lib.rfind('/') + 1) + "netsh";
        // With no slash in the library path, rfind gives npos and npos + 1 wraps to 0, so `beside`
        // would be a bare "netsh". This check skips that case.
        if (lib.find('/') != std::string::npos && executable(beside))
            return beside;
    }
    return {};
}

std::string api_open_cause() {
    using mk::platform::lock_holder;
    const lock_holder h = mk::platform::named_lock_holder(mk::platform::kSdkInstanceLock);
    const std::string file = mk::platform::lock_file_path(mk::platform::kSdkInstanceLock);
    switch (h.status) {
    case lock_holder::state::held: {
        // A pid of 0 or less is shown as "a process", and the program name is added when it is
        // known.
        std::string who = h.pid > 0 ? "PID " + std::to_string(h.pid) : "a process";
        if (!h.program.empty())
            who += " (" + h.program + ")";
        return "the modem API is in use by " + who +
               "; one program at a time can use it: stop that one first, or run this command "
               "beside it with a lock folder and a driver of its own (VELMORA_LOCK_DIR=DIR "
               "KVXLTE_DIR=DIR)";
    }
    case lock_holder::state::unknown:
        return "cannot open the modem API: " + h.error;
    case lock_holder::state::free:
        break;
    }
    // Nobody holds it, so the lock file itself could not be taken.
    if (::access(file.c_str(), R_OK) != 0 && errno != ENOENT)
        return "cannot open the modem API: " + file + ": " + std::strerror(errno);
    // The folder is everything before the last slash of the lock file path.
    const std::string folder = file.substr(0, file.rfind('/'));
    // The folder's write and search permission is checked only when the file does not exist, since
    // creating the file needs them.
    if (::access(file.c_str(), F_OK) != 0 && ::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot open the modem API: the lock folder " + folder +
               " cannot be written: " + std::strerror(errno);
    // No specific cause was found in the file system, so a general message is returned.
    return "cannot open the modem API";
}

} // namespace cli
