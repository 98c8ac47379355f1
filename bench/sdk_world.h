// A private network namespace (for the modem's TAP link), a simulator with one modem and the
// SDK detecting it: what the transport and service benchmarks run against.
#pragma once

#ifdef MK_HAVE_SIM

#include "context.h"
#include "modemsim.h"
#include "transport_settings.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>

namespace mk::bench {

using clock_type = std::chrono::steady_clock;
// The simulator plugs a modem under this name and wait_io_open waits on it, so both calls must use
// the same name.
inline constexpr const char *kModem = "021122_334455";

// Registered for device insertion with inserted_ as user data; setting the flag ends the
// constructor's wait loop.
inline int on_insert(int, void *user) {
    static_cast<std::atomic<int> *>(user)->store(1);
    return 0;
}

// Made per benchmark run and torn down after it.
class sdk_world {
  public:
    // Each failing step sets why and returns early, so an empty why means the world is ready; the
    // later steps run only when the earlier ones succeed.
    sdk_world() {
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("no private network namespace: ") + std::strerror(errno);
            return;
        }
        // mkdtemp rewrites the XXXXXX in place, so the template must sit in writable storage.
        dir_ = "/tmp/mk-bench-transport-XXXXXX";
        if (!mkdtemp(dir_.data())) {
            why = "mkdtemp failed";
            return;
        }
        // The driver folder named here must match o.driver_dir below.
        setenv("VELMORA_LOCK_DIR", dir_.c_str(), 1);
        setenv("KVXLTE_DIR", (dir_ + "/kvxlte").c_str(), 1);
        mk::instance_lock_release_for_tests();
        mk::dev_index_reset_all();
        // Short poll and retry intervals shorten the waits; the destructor restores the defaults.
        mk::transport_config().poll_sleep_ms = 2;
        mk::transport_config().adapter_retry_ms = 5;
        modemsim::Options o;
        o.driver_dir = dir_ + "/kvxlte";
        o.log_to_stderr = false;
        o.control_socket = false;
        sim_ = std::make_unique<modemsim::Simulator>(o);
        // The SDK is not opened when the simulator fails, so api stays null and the destructor
        // skips the SDK calls.
        if (!sim_->start() || LAPI_LTEAPIOpen(&api) != LAPI_OK) {
            why = "simulator or API did not start";
            return;
        }
        // The callback is registered before Initialize and plug, so the insertion event cannot
        // come before it.
        LAPI_RegisterCallbackResponse(api, LAPI_CB_DEVICE_INSERTED,
                                      reinterpret_cast<void *>(on_insert), &inserted_);
        LAPI_Initialize(api);
        modemsim::ModemConfig c;
        c.name = kModem;
        sim_->plug(c);
        // Waits up to 10 seconds, checking every 2 ms.
        const auto end = clock_type::now() + std::chrono::seconds(10);
        while (!inserted_.load() && clock_type::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!inserted_.load() || !sim_->wait_io_open(kModem, true, std::chrono::seconds(2)))
            why = "the modem was not detected with I/O";
    }
    // The SDK is closed before the simulator is destroyed; the error_code form of remove_all
    // reports failures instead of throwing.
    ~sdk_world() {
        if (api) {
            LAPI_DeInitialize(api);
            LAPI_AllCallbackUnRegister(api);
            LAPI_LTEAPIClose(api);
        }
        sim_.reset();
        mk::transport_config().restore_defaults();
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    std::string why;
    LAPI_HANDLE api = nullptr;
    modemsim::Simulator &sim() { return *sim_; }

  private:
    std::string dir_;
    std::unique_ptr<modemsim::Simulator> sim_;
    // Its address is the callback's user data, and the destructor unregisters the callbacks before
    // this member goes away.
    std::atomic<int> inserted_{0};
};

} // namespace mk::bench

#endif // MK_HAVE_SIM
