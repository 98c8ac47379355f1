// Per-test isolation: private folders for the driver, the registry and lock files.
#pragma once

#include <string>

namespace mk::test {

// Creates a fresh temporary folder and returns its path.
std::string make_temp_dir(const char *tag);

// Points VELMORA_LOCK_DIR, VELMORA_REGISTRY_DIR and KVXLTE_DIR at private folders of this
// test process, releases the SDK's instance lock and resets its process-wide state, so a
// test can open the API as a fresh process would.
struct isolated_env {
    isolated_env();
    ~isolated_env();
    std::string root;
    std::string lock_dir;
    std::string registry_dir;
    std::string driver_dir;
};

} // namespace mk::test
