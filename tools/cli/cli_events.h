// Callbacks of the SDK as events: each delivery is copied and queued, so that a command can
// wait for the answer it expects and `watch` can print everything as it arrives.
#pragma once

#include "cli_output.h"

#include "modemkit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct event {
    int id = 0;
    int dev_idx = 0;
    std::vector<uint8_t> record; // empty for callbacks without a record or of unknown size

    template <typename T> T as() const {
        T out{};
        std::memcpy(&out, record.data(), std::min(sizeof out, record.size()));
        return out;
    }
};

class event_queue {
  public:
    void push(event e);
    // The first queued event with this id (and device, when dev_idx > 0), removed from the
    // queue; nullopt when none arrived in time.
    std::optional<event> wait_for(int id, int dev_idx, std::chrono::milliseconds timeout);
    // The same for the first event of any of these ids.
    std::optional<event> wait_for_any(std::initializer_list<int> ids, int dev_idx,
                                      std::chrono::milliseconds timeout);
    // Waits for the next event of any kind; nullopt when none arrived in time.
    std::optional<event> next(std::chrono::milliseconds timeout);

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<event> events_;
};

// What a registration made by listen() hands its callback as user value.
struct listen_target {
    event_queue *queue;
    int id;
    size_t size;
};

// How the SDK calls one identifier: with a record (and how many bytes of it are known) or
// without one.
struct callback_kind {
    const char *name;
    bool plain;
    size_t record_size; // 0: the record's layout is not known here
};
callback_kind kind_of(int id);

// Registers every identifier in `ids` so that its deliveries land in `queue`.
bool listen(LAPI_HANDLE api, event_queue &queue, const std::vector<int> &ids);
// All identifiers the SDK may call (0..98 without the unused ones).
std::vector<int> all_callback_ids();

// "a.b.c.d" of four address bytes.
std::string dotted(const uint8_t *address);
// A fixed-size text field of a record, up to its first NUL.
std::string text_field(const char *field, size_t size);

// The decoded fields of an event's record (none for callbacks without one).
fields event_fields(const event &e);
fields nic_fields(const NicInfo &n);
// One line per event: "[device] name", the callback number when verbose, then the fields.
std::string describe(const event &e, bool verbose = false);
// describe()'s line, or with --json one object: event, device, callback and the fields.
void print_event(const event &e, bool verbose = false);

} // namespace cli
