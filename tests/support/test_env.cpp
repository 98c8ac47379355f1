/*
 * Creates private temporary folders and points the SDK's environment variables at them. mkdtemp
 * fills in the trailing XXXXXX in place, which is why the pattern's own buffer is passed. The lock
 * and registry folders are created, but the driver folder is only named. After the variables are
 * set, the SDK's process-wide state is cleared, and the destructor deletes the tree without
 * throwing.
 */
#include "test_env.h"

#include "context.h"
#include "sdk_log.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mk::test {

std::string make_temp_dir(const char *tag) {
    std::string pattern =
        std::filesystem::temp_directory_path().string() + "/mk-" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

isolated_env::isolated_env() {
    root = make_temp_dir("env");
    lock_dir = root + "/lock";
    registry_dir = root + "/registry";
    driver_dir = root + "/kvxlte";
    mkdir(lock_dir.c_str(), 0700);
    mkdir(registry_dir.c_str(), 0700);
    setenv("VELMORA_LOCK_DIR", lock_dir.c_str(), 1);
    setenv("VELMORA_REGISTRY_DIR", registry_dir.c_str(), 1);
    setenv("KVXLTE_DIR", driver_dir.c_str(), 1);
    mk::instance_lock_release_for_tests();
    mk::dev_index_reset_all();
    mk::log_reset_all();
}

isolated_env::~isolated_env() {
    mk::log_reset_all();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

} // namespace mk::test
