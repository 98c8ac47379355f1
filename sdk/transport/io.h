// Packet I/O with one modem: the receive thread, writes and the synchronous exchange.
#pragma once

#include "context.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace mk {

enum io_mode { kIoSync = 0, kIoAsync = 1 };

// Writes one whole packet. Returns the bytes the driver accepted, 0 on any failure. In
// kIoSync mode waits up to 5000 ms for io_sync_send_complete and returns 0 when it expires;
// it fails at once when the modem goes away (or already has) before its answer.
size_t io_send_data(const uint8_t *packet, dev_record *dev, int mode, size_t count);
// An asynchronous io_send_data for a packet with kOpSize (4) writable bytes in front of it,
// which the driver record's head is written into: one piece to send instead of two. For
// senders of many packets (the loopback burst).
size_t io_send_data_in_place(uint8_t *packet, dev_record *dev, size_t count);
// The same for n packets of `count` bytes each, in as few system calls as the driver's
// socket allows; each is still one write of its own. Returns how many were sent.
size_t io_send_packets_in_place(uint8_t *const *packets, size_t n, dev_record *dev, size_t count);

// The seven driver counters in the driver's order. 0 on success, -1 on failure.
int io_ioctl(uint32_t counters[7], dev_record *dev);

struct sync_descriptor {
    uint32_t count;
    uint16_t code;
    uint32_t size;
    const void *elements;
};
// Runs one synchronous exchange; the caller holds sync_api_mutex and has stored the
// pending output. Returns the count from io_send_data, or -1.
long wait_hci(lapi_context *api, int dev_idx, const sync_descriptor *desc);
void io_sync_send_complete(dev_record *dev);

// The pending output of a synchronous exchange. The caller's record is handed in and taken
// back under one process-wide lock, and decoders write into it only under that lock, so a
// late answer can never land in a record whose caller has already returned.
void pending_begin(dev_record *dev, void *output, size_t size, const uint8_t *types,
                   int type_count);
// Ends the exchange's pending state. True when every requested information type was
// answered (always true for an exchange without types).
bool pending_end(dev_record *dev);
// Notes that the answer carried this type. Call with pending_lock() held.
void pending_mark_received(dev_record *dev, uint8_t type);
// Held by a decoder for as long as it reads dev->pending_output or writes through it.
std::unique_lock<std::mutex> pending_lock();
// The size handed to pending_begin for this device (0 when nothing is pending). Call with
// pending_lock() held.
size_t pending_size(const dev_record *dev);

int io_start_recv_thread(dev_record *dev);
void io_stop_recv_thread(dev_record *dev);

} // namespace mk
