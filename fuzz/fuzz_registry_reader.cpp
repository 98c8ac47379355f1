// Arbitrary contents of the registry store's SOFTWARE hive, read by the program's settings
// loader (which also writes the first-run defaults into a hive it could parse) and by the
// store's own readers.
#include "profiles.h"
#include "registry.h"
#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void remove_root();

// One private folder per process, removed at exit.
const std::string &root() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/fuzz-registry-XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp/fuzz-registry-unusable");
    }();
    // Registered after the folder's name exists, so it runs before the name goes.
    static const bool cleanup = std::atexit(remove_root) == 0;
    (void)cleanup;
    return dir;
}

void remove_root() {
    std::error_code ec;
    std::filesystem::remove_all(root(), ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file = root() + "/SOFTWARE.reg";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const ssize_t written = write(fd, data, size);
    close(fd);
    if (written != static_cast<ssize_t>(size))
        return 0;

    const cm::Registry reg(root());
    cm::Settings settings;
    cm::ProfileStore profiles;
    cm::LoadSettings(reg, settings, profiles);
    (void)profiles.ResolveApn(reg);
    (void)reg.ReadRegDword("SOFTWARE\\A\\B", "Value");
    (void)reg.ReadRegString("SOFTWARE\\A", "");
    (void)reg.EnumRegSubkeys("SOFTWARE");
    return 0;
}
