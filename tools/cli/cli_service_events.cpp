/*
 * Turns the bearer, crash log, download and upload callbacks into queued events, and those events
 * back into named fields. service_callback_kind says how the SDK calls each callback.
 * service_handler hands out the two handlers that build their own event records.
 * service_event_fields decodes an event into fields, whether one of those handlers built it or
 * another path did. The byte layouts that on_crash_log and on_release write are the ones
 * service_event_fields reads back, so the two must change together.
 */
#include "cli_service.h"

#include <cstring>

namespace cli {
namespace {

// Callback 52's record points into the answer, valid during the call only: the event keeps
// the bytes themselves.
int on_crash_log(int dev_idx, void *record, void *user) {
    // user is read as the listen_target that carries the event id and the queue the event goes to.
    const auto *t = static_cast<const listen_target *>(user);
    event e{t->id, dev_idx, {}};
    CRASH_LOG_INFO r;
    // The record is copied out with memcpy instead of being read through a cast pointer, so the
    // SDK's pointer needs no alignment. Example: first 0 with rest pointing at 3 bytes gives a
    // 4-byte event record.
    std::memcpy(&r, record, sizeof r);
    e.record.push_back(r.first);
    // Without rest, the event holds only the first byte, and the decoder then reports length 0.
    if (r.rest != nullptr)
        e.record.insert(e.record.end(), r.rest, r.rest + r.length);
    t->queue->push(std::move(e));
    return 0;
}

int on_release(int dev_idx, void *record, int count, void *user) {
    const auto *t = static_cast<const listen_target *>(user);
    // The vector is sized for the record plus 4 bytes of count and starts zero-filled, before both
    // copies.
    event e{t->id, dev_idx, std::vector<uint8_t>(kReleaseRecord + 4)};
    std::memcpy(e.record.data(), record, kReleaseRecord);
    // The count is stored in host byte order, and service_event_fields reads it back the same way.
    std::memcpy(e.record.data() + kReleaseRecord, &count, 4);
    t->queue->push(std::move(e));
    return 0;
}

fields qos_fields(const BEARER_QOS_INFO &q) {
    return fields()
        .add("qci", q.qci)
        .add("mbr_ul", q.max_bit_rate_ul)
        .add("mbr_dl", q.max_bit_rate_dl)
        .add("gbr_ul", q.guaranteed_bit_rate_ul)
        .add("gbr_dl", q.guaranteed_bit_rate_dl);
}

void header_fields(fields &f, const BEARER_RSP_HEADER &h) {
    f.add("operation", h.operation)
        .add("result", h.value2)
        .add("cause", h.value4)
        .add("bearer", h.value8)
        .add("linked_bearer", h.value10);
}

} // namespace

std::optional<callback_kind> service_callback_kind(int id) {
    switch (id) {
    case LAPI_CB_BEARER_RESOURCE:
        // Callbacks 21 and 52 carry 0 here because on_release and on_crash_log below fill their
        // event records themselves.
        return callback_kind{"bearer resource response", false, sizeof(BEARER_RSP_INFO)};
    case LAPI_CB_BEARER_RELEASE:
        return callback_kind{"bearer release response", false, 0};
    case LAPI_CB_CRASH_LOG:
        return callback_kind{"crash log", false, 0};
    case LAPI_CB_ERASE_CRASH_LOG:
        return callback_kind{"crash log erase response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_DOWNLOAD:
        return callback_kind{"download result", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_UPLOAD:
        return callback_kind{"upload result", false, sizeof(UPLOAD_RSP_INFO)};
    default:
        return std::nullopt;
    }
}

// Only these two identifiers get a handler from this file, and its address is handed out untyped.
void *service_handler(int id) {
    if (id == LAPI_CB_CRASH_LOG)
        return reinterpret_cast<void *>(&on_crash_log);
    if (id == LAPI_CB_BEARER_RELEASE)
        return reinterpret_cast<void *>(&on_release);
    return nullptr;
}

bool service_event_fields(const event &e, fields &f) {
    switch (e.id) {
    case LAPI_CB_BEARER_RESOURCE: {
        const auto r = e.as<BEARER_RSP_INFO>();
        header_fields(f, r.header);
        f.add("qos", qos_fields(r.qos)).add("filters", r.filter_count);
        return true;
    }
    case LAPI_CB_BEARER_RELEASE: {
        const auto r = e.as<BEARER_RELEASE_RSP_INFO>();
        // An event shorter than the record plus the count leaves count at 0, so no entries are
        // listed.
        int32_t count = 0;
        if (e.record.size() >= kReleaseRecord + 4)
            std::memcpy(&count, e.record.data() + kReleaseRecord, 4);
        header_fields(f, r.header);
        std::vector<fields> entries;
        // The count is capped at BEARER_MAX_FILTERS, and a negative count lists nothing. Example:
        // count 3 gives entries built from r.entries[0] to r.entries[2].
        for (int32_t i = 0; i < count && i < BEARER_MAX_FILTERS; ++i)
            entries.push_back(
                fields().add("bearer", r.entries[i].value2).add("cause", r.entries[i].value4));
        f.add("entries", entries);
        return true;
    }
    case LAPI_CB_CRASH_LOG:
        // present is true only when the first byte is 0. length counts the bytes after that first
        // one and is 0 for an empty record.
        f.add("present", !e.record.empty() && e.record[0] == 0)
            .add("length", e.record.empty() ? 0 : e.record.size() - 1);
        return true;
    case LAPI_CB_ERASE_CRASH_LOG:
        // An empty record reports result 0.
        f.add("result", e.record.empty() ? 0 : e.record[0]);
        return true;
    case LAPI_CB_DOWNLOAD: {
        const auto r = e.as<DOWNLOAD_RSP_INFO>();
        f.add("image_type", r.image_type).add("offset", r.offset).add("result", r.result);
        return true;
    }
    case LAPI_CB_UPLOAD: {
        const auto r = e.as<UPLOAD_RSP_INFO>();
        f.add("image_type", r.image_type).add("offset", r.offset).add("length", r.length);
        return true;
    }
    default:
        return false;
    }
}

} // namespace cli
