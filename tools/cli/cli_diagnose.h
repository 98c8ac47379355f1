// Why no modem can be used, seen from outside the SDK, which has no reason to say: the
// driver folder, the driver's control socket and its list of modems, each modem's link, and
// the netsh the SDK will run. Each check is quick and changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The driver folder by the SDK's rule: $KVXLTE_DIR, else $XDG_RUNTIME_DIR/kvxlte, else
// /run/kvxlte.
std::string driver_folder();

struct driver_state {
    enum kind { folder_missing, folder_unreadable, no_driver, driver_silent, listed } what;
    std::string folder;
    std::string detail;             // what the system said, when something failed
    std::vector<std::string> names; // the modems the driver lists (when `listed`)
};

// Asks the driver for its list of modems, as the SDK does, waiting at most `answer_wait`.
driver_state probe_driver(std::chrono::milliseconds answer_wait);

// The MAC a modem's name carries (characters 0-5 and 7-12 are its hexadecimal digits).
bool mac_of_name(const std::string &name, uint8_t mac[6]);

// Why no modem can be found, or "" when the driver lists a modem whose link exists.
std::string no_modem_cause(const driver_state &d);

// Why the modem API cannot be opened: the process that holds it (with how to run beside it),
// or what the file system refused.
std::string api_open_cause();

// The netsh the SDK runs: the first on PATH, else the one beside the library; "" when none.
std::string find_netsh();

} // namespace cli
