// Runs a fuzz target over every file of the given folders (or files), without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Reads the whole file as bytes in binary mode. A file that cannot be opened reads as no bytes and
// is still run and counted.
static int run_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 1;
}

int main(int argc, char **argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            // Only the folder's own entries are run, not its subfolders, in whatever order the
            // directory iterator gives.
            for (const auto &e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file())
                    files += run_file(e.path());
        } else if (std::filesystem::exists(p)) {
            files += run_file(p);
        }
    }
    std::printf("replayed %d inputs\n", files);
    // The exit status is 1 when nothing was replayed, for example when every argument named a
    // missing path or an empty folder.
    return files > 0 ? 0 : 1;
}
