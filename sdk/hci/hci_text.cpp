// Free text the modem firmware sends for the host's log (0xB701).
#include "hci_decoders.h"
#include "sdk_log.h"

#include <cstring>

namespace mk {

// The text is not NUL-terminated on the wire: print only what the payload holds, up to a
// NUL inside it.
void hci_ascii_msg_from_device(dev_record *, const uint8_t *payload, uint16_t length) {
    const void *nul = length ? std::memchr(payload, '\0', length) : nullptr;
    const int shown = nul ? static_cast<int>(static_cast<const uint8_t *>(nul) - payload) : length;
    SDK_LOG(LAPI_LOG_INFO, " Device Message:\n [%.*s]\n", shown,
            reinterpret_cast<const char *>(payload));
}

} // namespace mk
