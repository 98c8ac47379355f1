// A program that uses the SDK the way a careless application does: it loads the library,
// opens and initialises the API, waits until a modem is found, and then ends without
// LAPI_DeInitialize. The test that runs it checks that the process ends cleanly.
//
//   exit_probe MODE LIBRARY
//   MODE: return  - return from main
//         exit    - call exit() on another thread while main waits
//         unload  - unload the library, keep running for a while, then return
// Exit status: 0 when it got as far as its mode, 2 for bad arguments, 3 when the library
// or the modem was not found.
#include "modemkit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <thread>

namespace {

std::atomic<int> g_inserted{0};

int on_insert(int, void *) {
    ++g_inserted;
    return 0;
}

template <typename F> F symbol(void *lib, const char *name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    const char *mode = argv[1];
    void *lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "exit_probe: %s\n", dlerror());
        return 3;
    }
    auto open = symbol<int (*)(LAPI_HANDLE *)>(lib, "LAPI_LTEAPIOpen");
    auto reg =
        symbol<int (*)(LAPI_HANDLE, int, void *, void *)>(lib, "LAPI_RegisterCallbackResponse");
    auto init = symbol<int (*)(LAPI_HANDLE)>(lib, "LAPI_Initialize");
    LAPI_HANDLE api = nullptr;
    if (!open || !reg || !init || open(&api) != LAPI_OK)
        return 3;
    reg(api, LAPI_CB_DEVICE_INSERTED, reinterpret_cast<void *>(on_insert), nullptr);
    init(api);
    for (int i = 0; i < 1000 && g_inserted.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (g_inserted.load() == 0)
        return 3;
    // The detector, the detach watch and the receive thread are in their waits now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    if (std::strcmp(mode, "return") == 0)
        return 0;
    if (std::strcmp(mode, "exit") == 0) {
        std::thread([] { std::exit(0); }).detach();
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (std::strcmp(mode, "unload") == 0) {
        dlclose(lib);
        // The SDK's threads keep running: their code must still be there.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return 0;
    }
    return 2;
}
