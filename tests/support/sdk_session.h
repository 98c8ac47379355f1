// One SDK session against an in-process simulator for transport tests: a private driver
// folder, optionally a private network namespace in which the simulator makes each modem's
// TAP link, the API opened and initialised with recorders for the insertion and removal
// callbacks, and short detection timings.
#pragma once

#ifdef MK_HAVE_SIM

#include "modemkit.h"
#include "sim_fixture.h"
#include "test_env.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mk::test {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// The insertion (63) and removal (64) callbacks, in order, with their times.
class plug_recorder {
  public:
    struct event {
        int id;
        int dev_idx;
        steady::time_point when;
    };
    void add(int id, int dev_idx);
    std::vector<event> events() const;
    std::vector<event> of(int id) const;
    // Waits until `count` callbacks with this id have arrived.
    bool wait_for(int id, size_t count, milliseconds timeout) const;

  private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<event> events_;
};

struct session_options {
    bool private_netns = true; // needed for the modems' TAP links (and so for their I/O)
    bool taps = true;
    int poll_sleep_ms = 20;
    int removal_gap_ms = 500;
    int adapter_attempts = 100;
    int adapter_retry_ms = 20;
    int sync_wait_ms = 5000;
};

class sdk_session {
  public:
    explicit sdk_session(session_options options = {});
    ~sdk_session(); // de-initialises and closes the API, restores the timings

    // Empty when usable; otherwise why not (the test should skip).
    const std::string &unusable() const { return why_; }
    modemsim::Simulator &sim() { return fixture_->sim(); }
    LAPI_HANDLE api() const { return api_; }
    plug_recorder &plugs() { return plugs_; }

    // LAPI_Initialize (detection starts).
    void initialize();
    // LAPI_DeInitialize; the time it took.
    milliseconds deinitialize();
    bool plug(const std::string &name);
    // Plugs and waits for its insertion callback; the device index, or 0.
    int plug_and_wait(const std::string &name, milliseconds timeout = milliseconds(10000));

  private:
    std::string why_;
    std::unique_ptr<isolated_env> env_;
    std::unique_ptr<simtest::SimFixture> fixture_;
    LAPI_HANDLE api_ = nullptr;
    bool initialized_ = false;
    plug_recorder plugs_;
};

} // namespace mk::test

#endif // MK_HAVE_SIM
