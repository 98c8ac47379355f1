// Delete this file when the real transport (detector thread and dev_deinit) lands.
// Placeholder until the transport lands: no detection, nothing to tear down.
#include "context.h"

#include <chrono>
#include <thread>

namespace mk {

void dev_detector_thread(lapi_context *) {
    while (!g_detector_stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void dev_deinit(dev_record *dev) {
    delete dev;
}

} // namespace mk
