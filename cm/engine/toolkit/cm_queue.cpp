/*
 * Implements the queue as a ring of raw slots in a zero-filled buffer, with every field guarded by
 * the queue's mutex. Enqueue moves write_pos before it copies, and read_pos starts one slot ahead
 * of write_pos, so the first message lands in slot 1 and Dequeue reads the slots in the order they
 * were written. The not_empty condition variable links Enqueue and WakeWaiters to WaitForMessage.
 */
#include "cm_queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace cm {

CmQueue *CreateQueue() {
    auto *q = new (std::nothrow) CmQueue;
    uint8_t *items =
        q != nullptr ? static_cast<uint8_t *>(std::calloc(kQueueCapacity, sizeof(CmMsg))) : nullptr;
    // Also reached when the queue itself could not be allocated, since items then stays null.
    if (items == nullptr) {
        std::fputs("CreateQueue Error: Unable to allocate more memory.\n", stderr);
        std::exit(1);
    }
    q->capacity = kQueueCapacity;
    q->read_pos = 1;
    q->write_pos = 0;
    q->count = 0;
    q->item_size = static_cast<int32_t>(sizeof(CmMsg));
    q->items = items;
    return q;
}

void DestroyQueue(CmQueue *q) {
    if (q == nullptr)
        return;
    std::free(q->items);
    delete q;
}

int Enqueue(CmQueue *q, const CmMsg &msg) {
    {
        std::lock_guard<std::mutex> g(q->lock);
        if (q->count == q->capacity)
            return -1;
        // Wraps from slot 255 back to slot 0.
        q->write_pos = q->write_pos + 1 == q->capacity ? 0 : q->write_pos + 1;
        ++q->count;
        uint8_t *slot = q->items + static_cast<size_t>(q->write_pos) * sizeof(CmMsg);
        std::memcpy(slot, &msg, sizeof msg);
    }
    q->not_empty.notify_one();
    return 0;
}

bool Dequeue(CmQueue *q, CmMsg &out) {
    std::lock_guard<std::mutex> g(q->lock);
    if (q->count == 0)
        return false;
    --q->count;
    std::memcpy(&out, q->items + static_cast<size_t>(q->read_pos) * sizeof(CmMsg), sizeof out);
    q->read_pos = q->read_pos + 1 == q->capacity ? 0 : q->read_pos + 1;
    return true;
}

int32_t Count(CmQueue *q) {
    std::lock_guard<std::mutex> g(q->lock);
    return q->count;
}

bool WaitForMessage(CmQueue *q, Clock &clock, Clock::time_point deadline,
                    const std::atomic<bool> &stop) {
    std::unique_lock<std::mutex> lock(q->lock);
    // Checked again after every return, since a clock's wait may return early.
    while (q->count == 0 && !stop.load(std::memory_order_acquire) && clock.now() < deadline)
        clock.wait_until(lock, q->not_empty, deadline);
    return q->count > 0;
}

void WakeWaiters(CmQueue *q) {
    { std::lock_guard<std::mutex> g(q->lock); }
    q->not_empty.notify_all();
}

} // namespace cm
