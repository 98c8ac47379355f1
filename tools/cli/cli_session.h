// One open, initialised modemkit API for the length of a command; torn down in the order the
// SDK expects: callbacks first, then its threads, then the handle.
#pragma once

#include "cli_events.h"

#include "modemkit.h"

#include <memory>
#include <optional>
#include <vector>

namespace cli {

struct options;

class session {
  public:
    explicit session(const options &o) : o_(o) {}
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // LAPI_LTEAPIOpen's result.
    int open();
    bool listen(const std::vector<int> &ids) { return cli::listen(api_, events_, ids); }
    // Starts detection; the SDK starts from its default log configuration, ours goes over it.
    // False when the log file cannot be written or detection does not start (both reported).
    bool initialize();
    // Waits for the insertion callback of the wanted device (any when wanted is 0): a listed
    // device can still be opening its connection until that callback has been sent.
    std::optional<event> wait_inserted(int wanted, std::chrono::milliseconds timeout);
    std::unique_ptr<LAPI_DEVICE_LIST> devices();
    // The event `id` of `dev_idx`, or its removal, whichever comes first within the time-out.
    std::optional<event> wait_or_removed(int id, int dev_idx, std::chrono::milliseconds timeout);
    event_queue &events() { return events_; }
    LAPI_HANDLE api() const { return api_; }

  private:
    bool configure_log();

    const options &o_;
    LAPI_HANDLE api_ = nullptr;
    bool initialized_ = false;
    event_queue events_;
};

} // namespace cli
