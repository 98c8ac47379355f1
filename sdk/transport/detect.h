// Device detection internals (the entry points the core calls are in context.h).
#pragma once

#include "context.h"

#include <future>

namespace mk {

// One poll of the driver's modem list: adds every listed modem not yet known. Returns the
// count the driver reported (0 when the request failed or detection is suspended).
int dev_add_by_get_symbolic_link_list(lapi_context *api);

// Starts the modem's detach watch. `announced` becomes ready once the insertion callback
// has been sent; the watch reports a removal only after that.
void dev_start_detach(dev_record *dev, std::shared_future<void> announced);
void dev_detach_thread(dev_record *dev, std::shared_future<void> announced);

// Sends callback 63 (inserted) or 64 (removed) as (device index, user value).
void dev_notify_to_cm(lapi_context *api, int dev_idx, int id);

} // namespace mk
