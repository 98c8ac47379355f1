// HCI framing, TLV codec and receive dispatch.
#pragma once

#include "context.h"

#include <cstddef>
#include <cstdint>

namespace mk {

constexpr size_t kHciHeaderSize = 4;
constexpr size_t kTlvRequestBuffer = 2048;

// Receive dispatch: every whole packet of one read is handed to its decoder.
void decode_hci_packet(dev_record *dev, const uint8_t *buffer, size_t count);

// Message decoder: (device, payload, payload length).
using hci_decoder = void (*)(dev_record *dev, const uint8_t *payload, uint16_t length);

struct hci_dispatch_row {
    uint16_t hci_cmd;
    hci_decoder decoder;
    const char *name;
};
// The receive dispatch table, ended by a row with code 0.
extern const hci_dispatch_row g_hci_dispatch[];
size_t hci_dispatch_rows(); // rows before the terminator

// ---- TLV encoding ----
enum tlv_conversion { kTlvRaw = 0, kTlvU16 = 1, kTlvU32 = 2 };
// Writes {type, length, value}; returns length + 2.
int add_tlv(uint8_t *dest, const void *src, int length, uint8_t type, int conversion);

// ---- Requests ----
// Builds a packet {cmd, length, payload}, dumps it under `name` (with the secret byte ranges
// masked) and writes it asynchronously. Returns LAPI_OK or LAPI_FAIL.
struct secret_range {
    uint16_t offset; // into the payload
    uint16_t length;
};
int hci_send_request(lapi_context *api, int dev_idx, const char *name, uint16_t cmd,
                     const uint8_t *payload, size_t length, const secret_range *secrets = nullptr,
                     size_t secret_count = 0);

} // namespace mk
