// Delete this file when the real transport (detector thread and dev_deinit) lands.
// Placeholder until the transport lands: no detection, nothing to tear down.
#include "context.h"
#include "io.h"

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

// No I/O until the transport lands: every write fails.
size_t io_send_data(const uint8_t *, dev_record *, int, size_t) { return 0; }

} // namespace mk
