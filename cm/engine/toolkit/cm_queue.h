// The engine's event queue: a bounded FIFO of fixed-size messages. Every producer appends;
// only the engine thread takes. 256 slots of 524 bytes; the first message goes to slot 1;
// when all slots are full a new message is dropped. The queue's lock makes concurrent
// producers and the consumer safe, and the consumer can wait for a message instead of
// polling.
#pragma once

#include "clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace cm {

struct CmMsg {
    int32_t evt;
    int32_t device_idx;
    int32_t len; // valid payload bytes, 0 when none
    uint8_t data[512];
};
static_assert(sizeof(CmMsg) == 524, "CmMsg is a 524-byte record");

struct CmQueue {
    int32_t capacity;
    int32_t read_pos;  // slot of the next message to take
    int32_t write_pos; // slot of the last message written
    int32_t count;
    int32_t item_size;
    uint8_t *items; // capacity * item_size bytes
    std::mutex lock;
    std::condition_variable not_empty;
};

inline constexpr int32_t kQueueCapacity = 256;

// Allocates a zero-filled queue. When memory runs out, writes
// "CreateQueue Error: Unable to allocate more memory." to standard error and exits with 1.
CmQueue *CreateQueue();
void DestroyQueue(CmQueue *q);

// 0, or -1 when the queue is full (the message is dropped).
int Enqueue(CmQueue *q, const CmMsg &msg);
// Takes the oldest message; false when the queue is empty.
bool Dequeue(CmQueue *q, CmMsg &out);
int32_t Count(CmQueue *q);

// Waits until the queue holds a message, `stop` is set, or `clock` reaches `deadline`.
// True when a message is there.
bool WaitForMessage(CmQueue *q, Clock &clock, Clock::time_point deadline,
                    const std::atomic<bool> &stop);
// Wakes a WaitForMessage (after `stop` was set).
void WakeWaiters(CmQueue *q);

} // namespace cm
