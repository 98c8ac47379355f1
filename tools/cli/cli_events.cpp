/*
 * Turns the SDK's callbacks into events. For each identifier, listen stores a target in g_targets
 * and registers a handler chosen by handler_for from the callback's shape. Each handler copies
 * what the SDK passed, during the call, into an event pushed onto the target's event_queue.
 * Commands take events out with wait_for, wait_for_any or next, from any thread. kind_of names
 * each identifier and gives the record size handlers copy, and event_fields, describe and
 * print_event decode an event's record into fields for text or JSON output.
 */
#include "cli_events.h"
#include "cli_config.h"
#include "cli_indications.h"
#include "cli_service.h"
#include "cli_usim.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace cli {
namespace {

using target = listen_target;

// Registrations live as long as the process; the SDK keeps pointers to them.
std::deque<target> g_targets;
// Guards only the growth of g_targets while listen runs. Handlers read their target without it,
// since an entry is not changed after it is added, and a deque's push_back leaves earlier entries'
// addresses valid.
std::mutex g_targets_mutex;

// The SDK passes back the target registered with the identifier as `user`. The target supplies the
// identifier, the queue and how many bytes to copy.
int on_record(int dev_idx, void *record, void *user) {
    const auto *t = static_cast<const target *>(user);
    event e;
    e.id = t->id;
    e.dev_idx = dev_idx;
    // A null record or a zero size, as for plain kinds, leaves the event's record empty.
    if (record != nullptr && t->size > 0) {
        const auto *bytes = static_cast<const uint8_t *>(record);
        e.record.assign(bytes, bytes + t->size);
    }
    t->queue->push(std::move(e));
    return 0;
}

// For callbacks that carry no record, so the event holds only the identifier and the device.
int on_plain(int dev_idx, void *user) {
    const auto *t = static_cast<const target *>(user);
    t->queue->push(event{t->id, dev_idx, {}});
    return 0;
}

// Callbacks 58 and 59 take the payload and its length: the event holds the payload.
int on_payload(int dev_idx, const uint8_t *payload, int length, void *user) {
    const auto *t = static_cast<const target *>(user);
    event e{t->id, dev_idx, {}};
    // A null payload, or a zero or negative length, gives an empty record.
    if (payload != nullptr && length > 0)
        e.record.assign(payload, payload + length);
    t->queue->push(std::move(e));
    return 0;
}

// Callbacks 50, 51 and 80 get a record pointing at the modem's text, valid during the call
// only: the event holds the text itself (after the channel byte for 51).
int on_text(int dev_idx, void *record, void *user) {
    const auto *t = static_cast<const target *>(user);
    event e{t->id, dev_idx, {}};
    const uint8_t *text = nullptr;
    uint32_t length = 0;
    // The extended AT answer puts its channel byte first in the event's record, so decoders read
    // the text from byte 1.
    if (t->id == LAPI_CB_AT_COMMAND_EXT) {
        AT_CMD_EXT_RSP_INFO r;
        std::memcpy(&r, record, sizeof r);
        e.record.push_back(r.channel);
        text = r.payload;
        length = r.length;
    } else {
        AT_CMD_RSP_INFO r;
        std::memcpy(&r, record, sizeof r);
        text = r.payload;
        length = r.length;
    }
    // The copy ends at `length`, not at a NUL, so the text may contain any bytes.
    if (text != nullptr)
        e.record.insert(e.record.end(), text, text + length);
    t->queue->push(std::move(e));
    return 0;
}

// DM log records are sized by their contents: the copy is as long as the record says.
int on_sized_record(int dev_idx, void *record, void *user) {
    const auto *t = static_cast<const target *>(user);
    event e{t->id, dev_idx, {}};
    if (record != nullptr) {
        const auto *bytes = static_cast<const uint8_t *>(record);
        // indication_record_size reads the record's own contents to give its size, instead of
        // using the fixed size in the target.
        e.record.assign(bytes, bytes + indication_record_size(t->id, record));
    }
    t->queue->push(std::move(e));
    return 0;
}

// Callbacks 94 and 95 get {length (u32), payload} allocated to its size: the event keeps the
// length and at most `t->size - 4` bytes of the payload.
int on_length_record(int dev_idx, void *record, void *user) {
    const auto *t = static_cast<const target *>(user);
    event e{t->id, dev_idx, {}};
    if (record != nullptr) {
        uint32_t length = 0;
        std::memcpy(&length, record, sizeof length);
        // With t->size of 4 + N, a length of 10 keeps 14 bytes and a length above N keeps 4 + N.
        // The length word itself still holds the full value sent.
        const size_t kept = std::min<size_t>(length, t->size - sizeof length);
        const auto *bytes = static_cast<const uint8_t *>(record);
        e.record.assign(bytes, bytes + sizeof length + kept);
    }
    t->queue->push(std::move(e));
    return 0;
}

// The function that queues one identifier's deliveries, by the shape of its callback.
void *handler_for(int id, const callback_kind &k) {
    // service_handler is asked first, so a service callback's own handler overrides every rule
    // below.
    if (void *h = service_handler(id))
        return h;
    if (id == LAPI_CB_DM_LOG || id == LAPI_CB_DM_LOG_EXT)
        return reinterpret_cast<void *>(&on_sized_record);
    if (id == LAPI_CB_IMS_CONTROL || id == LAPI_CB_SMS)
        return reinterpret_cast<void *>(&on_payload);
    if (id == LAPI_CB_AT_COMMAND || id == LAPI_CB_AT_COMMAND_EXT || id == LAPI_CB_DEBUG_PRINT)
        return reinterpret_cast<void *>(&on_text);
    if (id == LAPI_CB_VENDOR_SPECIFIC_INFO || id == LAPI_CB_VENDOR_SPECIFIC_IND)
        return reinterpret_cast<void *>(&on_length_record);
    // Everything else gets the fixed-size copy, or the handler without a record for plain kinds.
    return k.plain ? reinterpret_cast<void *>(&on_plain) : reinterpret_cast<void *>(&on_record);
}

std::string apn_text(const uint8_t *apn, uint8_t length) {
    // At most 64 bytes are taken whatever the length byte says, and embedded NULs are kept.
    return std::string(reinterpret_cast<const char *>(apn), std::min<size_t>(length, 64));
}

std::string plmn_text(const PLMN_ENTRY &p) {
    // TS 24.008 order: MCC2 MCC1, MNC3 MCC3, MNC2 MNC1.
    const uint8_t *b = p.plmn_identity;
    // Eight bytes hold six digits and the terminator.
    char text[8];
    // A high nibble of 0xF in byte 1 marks a two-digit MNC. For example, bytes {0x21, 0xF3, 0x54}
    // give "12345", and with byte 1 as 0x63 they give "123456".
    const int mnc3 = b[1] >> 4;
    if (mnc3 == 0xF)
        std::snprintf(text, sizeof text, "%x%x%x%x%x", b[0] & 0xF, b[0] >> 4, b[1] & 0xF,
                      b[2] & 0xF, b[2] >> 4);
    else
        std::snprintf(text, sizeof text, "%x%x%x%x%x%x", b[0] & 0xF, b[0] >> 4, b[1] & 0xF,
                      b[2] & 0xF, b[2] >> 4, mnc3);
    return text;
}

void pdn_fields(fields &f, const PDN_INFO &p) {
    // Only the IPv4 address and the two DNS servers are shown, each as dotted text.
    f.add("pdn_type", p.pdn_type)
        .add("ipv4", dotted(p.ipv4_addr))
        .add("dns",
             std::vector<std::string>{dotted(p.ipv4_pri_dns_addr), dotted(p.ipv4_sec_dns_addr)});
}

// Serves the three PLMN list records, which share plmn_count and plmn. Entries shown stop at
// LAPI_PLMN_MAX_ENTRIES even when the count is larger, while "count" shows the count as sent.
template <typename L> void plmn_fields(fields &f, const L &list) {
    std::vector<fields> plmns;
    for (uint32_t i = 0; i < list.plmn_count && i < LAPI_PLMN_MAX_ENTRIES; ++i)
        plmns.push_back(fields()
                            .add("plmn", plmn_text(list.plmn[i]))
                            .add("priority", list.plmn[i].plmn_priority)
                            .add("status", list.plmn[i].plmn_status));
    f.add("count", list.plmn_count).add("plmns", plmns);
}

uint32_t u32_of(const event &e) {
    uint32_t v = 0;
    // Reads at most the record's first 4 bytes, so a shorter record fills fewer bytes of v and an
    // empty one gives 0.
    std::memcpy(&v, e.record.data(), std::min(sizeof v, e.record.size()));
    return v;
}

} // namespace

std::string text_field(const char *field, size_t size) {
    // Stops at the first NUL or at `size`, so a field that fills its whole array needs no
    // terminator.
    return std::string(field, strnlen(field, size));
}

std::string dotted(const uint8_t *a) {
    char text[16];
    ipv4_ntoa(text, a, 0);
    return text;
}

void event_queue::push(event e) {
    {
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(std::move(e));
    }
    // Notified after the lock is released. All waiters wake, because each may be waiting for a
    // different identifier.
    cv_.notify_all();
}

std::optional<event> event_queue::wait_for(int id, int dev_idx, std::chrono::milliseconds timeout) {
    return wait_for_any({id}, dev_idx, timeout);
}

std::optional<event> event_queue::wait_for_any(std::initializer_list<int> ids, int dev_idx,
                                               std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(m_);
    std::optional<event> found;
    // The predicate runs before any wait, so an event already queued returns at once. It takes the
    // oldest event that matches one of `ids` and, unless dev_idx is 0 or less, the device; other
    // events stay queued for later waiters or next. On timeout `found` stays empty.
    cv_.wait_for(g, timeout, [&] {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (std::find(ids.begin(), ids.end(), it->id) != ids.end() &&
                (dev_idx <= 0 || it->dev_idx == dev_idx)) {
                found = std::move(*it);
                events_.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<event> event_queue::next(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(m_);
    // Takes the oldest event of any kind, or returns nullopt when none arrives within the timeout.
    if (!cv_.wait_for(g, timeout, [&] { return !events_.empty(); }))
        return std::nullopt;
    event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

// `plain` marks callbacks with no record. The size is how many record bytes on_record copies, with
// 0 meaning none.
callback_kind kind_of(int id) {
    switch (id) {
    case LAPI_CB_POWER_OFF:
        return {"power off result", false, 4};
    case LAPI_CB_RESET:
        return {"reset response", true, 0};
    case LAPI_CB_ATTACH:
        return {"attach response", false, sizeof(ATTACH_RSP_INFO)};
    case LAPI_CB_ATTACH_EXT:
        return {"attach response (extended)", false, sizeof(ATTACH_EXT_RSP_INFO)};
    case LAPI_CB_DETACH:
        return {"detach response", false, sizeof(DETACH_RSP_INFO)};
    case LAPI_CB_DETACH_REQUIRED:
        return {"detach required", false, sizeof(DETACH_REQUIRED_INFO)};
    case LAPI_CB_PDN_CONN:
        return {"PDN connect response", false, sizeof(PDN_CONN_RSP_INFO)};
    case LAPI_CB_PDN_CONN_EXT:
        return {"PDN connect response (extended)", false, sizeof(PDN_CONN_EXT_RSP_INFO)};
    case LAPI_CB_PDN_DISCONN:
        return {"PDN disconnect response", false, sizeof(PDN_DISCONN_RSP_INFO)};
    case LAPI_CB_PLMN_SEARCH:
        return {"PLMN search response", false, sizeof(PLMN_SEARCH_RSP_INFO)};
    case LAPI_CB_PLMN_LIST:
        return {"PLMN list response", false, sizeof(PLMN_LIST_RSP_INFO)};
    case LAPI_CB_PLMN_LIST_IND:
        return {"PLMN list indication", false, sizeof(PLMN_LIST_IND_INFO)};
    case LAPI_CB_PLMN_LIST_ABORT:
        return {"PLMN list abort response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_QUERY_SELECTED_PLMN:
        return {"query selected PLMN response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_SUSPEND:
        return {"suspend response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_ONLINE:
        return {"online response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_OFFLINE:
        return {"offline response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_PLMN_SEARCH_BAND:
        return {"PLMN search with band response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_PLMN_SEARCH_STOP:
        return {"PLMN search stop response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_PS_INIT:
        return {"PS init response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_DEVICE_INSERTED:
        return {"modem inserted", true, 0};
    case LAPI_CB_DEVICE_REMOVED:
        return {"modem removed", true, 0};
    case LAPI_CB_INTERFACE_READY:
        return {"interface ready", false, sizeof(NicInfo)};
    case LAPI_CB_INTERFACE_RELEASE:
        return {"interface release", false, sizeof(NicInfo)};
    case LAPI_CB_RESUME:
        return {"resume response", false, LAPI_RAW_RESPONSE_MIN};
    case LAPI_CB_SERVICE:
        return {"service response", false, LAPI_RAW_RESPONSE_MIN};
    default:
        // Identifiers not listed above are looked up in the USIM, service, configuration and
        // indication tables, in that order, and the first table that knows the identifier wins. An
        // unknown identifier gets a generic name and no record.
        if (const auto k = usim_callback_kind(id))
            return *k;
        if (const auto k = service_callback_kind(id))
            return *k;
        if (const auto k = config_callback_kind(id))
            return *k;
        if (const auto k = indication_callback_kind(id))
            return *k;
        return {"callback", false, 0};
    }
}

std::vector<int> all_callback_ids() {
    std::vector<int> ids;
    // Every identifier from 0 to LAPI_CB_MAX_ID inclusive is included except 56, 57 and 93.
    for (int id = 0; id <= LAPI_CB_MAX_ID; ++id)
        if (id != 56 && id != 57 && id != 93)
            ids.push_back(id);
    return ids;
}

bool listen(LAPI_HANDLE api, event_queue &queue, const std::vector<int> &ids) {
    for (int id : ids) {
        const callback_kind k = kind_of(id);
        target *t;
        {
            std::lock_guard<std::mutex> g(g_targets_mutex);
            // The target is stored before registration, so the pointer the SDK receives is valid
            // from its first call.
            g_targets.push_back({&queue, id, k.record_size});
            t = &g_targets.back();
        }
        // The first failing registration stops the loop and returns false. Earlier registrations
        // and targets stay in place.
        if (LAPI_RegisterCallbackResponse(api, id, handler_for(id, k), t) != LAPI_OK)
            return false;
    }
    return true;
}

fields nic_fields(const NicInfo &n) {
    fields f;
    char key[12];
    // key[12] holds "0x" and up to 8 hex digits, plus the NUL.
    std::snprintf(key, sizeof key, "0x%x", n.default_eps_id);
    f.add("key", key);
    // The all-PDN key carries no interface details, so only the key and the marker are added.
    if (n.default_eps_id == NIC_KEY_ALL_PDN)
        return f.add("all_pdns", true);
    f.add("name", text_field(n.name, sizeof n.name))
        .add("pdn_type", n.pdn_type)
        .add("kind", n.nic_kind)
        .add("apn", apn_text(n.apn, n.apn_len))
        .add("address", dotted(n.v4address))
        .add("netmask", dotted(n.v4netmask))
        .add("gateway", dotted(n.v4gateway))
        .add("dns", std::vector<std::string>{dotted(n.v4dns_pri), dotted(n.v4dns_sec)});
    return f;
}

fields event_fields(const event &e) {
    fields f;
    // Computed before the switch because the fallback needs the record size.
    const callback_kind k = kind_of(e.id);
    switch (e.id) {
    case LAPI_CB_POWER_OFF:
        f.add("result", u32_of(e));
        break;
    case LAPI_CB_ATTACH: {
        const auto r = e.as<ATTACH_RSP_INFO>();
        f.add("result1", r.register_result1)
            .add("result2", r.register_result2)
            .add("bearer", r.bearer_id)
            .add("apn", apn_text(r.apn, r.apn_len));
        pdn_fields(f, r.pdn_info);
        break;
    }
    case LAPI_CB_ATTACH_EXT: {
        const auto r = e.as<ATTACH_EXT_RSP_INFO>();
        f.add("result", r.result)
            .add("bearer", r.bearer_id)
            .add("kind", r.nic_kind)
            .add("apn", apn_text(r.apn, r.apn_len));
        pdn_fields(f, r.pdn_info);
        break;
    }
    case LAPI_CB_PDN_CONN: {
        const auto r = e.as<PDN_CONN_RSP_INFO>();
        f.add("result", r.result).add("bearer", r.bearer_id).add("apn", apn_text(r.apn, r.apn_len));
        pdn_fields(f, r.pdn_info);
        break;
    }
    case LAPI_CB_PDN_CONN_EXT: {
        const auto r = e.as<PDN_CONN_EXT_RSP_INFO>();
        f.add("result", r.result)
            .add("bearer", r.bearer_id)
            .add("kind", r.nic_kind)
            .add("apn", apn_text(r.apn, r.apn_len));
        pdn_fields(f, r.pdn_info);
        break;
    }
    case LAPI_CB_PDN_DISCONN: {
        const auto r = e.as<PDN_DISCONN_RSP_INFO>();
        f.add("value", r.value0).add("bearer", r.bearer_id);
        break;
    }
    case LAPI_CB_DETACH: {
        const auto r = e.as<DETACH_RSP_INFO>();
        f.add("result", r.result)
            .add("cause1", r.deregister_cause1)
            .add("cause2", r.deregister_cause2);
        break;
    }
    case LAPI_CB_DETACH_REQUIRED:
        f.add("value", e.as<DETACH_REQUIRED_INFO>().value);
        break;
    case LAPI_CB_PLMN_SEARCH: {
        const auto r = e.as<PLMN_SEARCH_RSP_INFO>();
        f.add("result", r.result).add("mode", r.selection_mode);
        plmn_fields(f, r);
        break;
    }
    case LAPI_CB_PLMN_LIST: {
        const auto r = e.as<PLMN_LIST_RSP_INFO>();
        f.add("result", r.result);
        plmn_fields(f, r);
        break;
    }
    case LAPI_CB_PLMN_LIST_IND:
        plmn_fields(f, e.as<PLMN_LIST_IND_INFO>());
        break;
    case LAPI_CB_PLMN_SEARCH_BAND: {
        const auto r = e.as<PLMN_SEARCH_WITH_BAND_RSP_INFO>();
        f.add("result", r.result).add("freq", r.freq);
        break;
    }
    case LAPI_CB_INTERFACE_READY:
    case LAPI_CB_INTERFACE_RELEASE:
        f.append(nic_fields(e.as<NicInfo>()));
        break;
    default:
        // The area decoders are tried in turn, and the first that knows the identifier supplies
        // the fields.
        if (usim_event_fields(e, f) || service_event_fields(e, f) || config_event_fields(e, f) ||
            indication_event_fields(e, f))
            break;
        // An undecoded record of at least 4 bytes shows its first word as the result. A kind
        // without a record adds nothing.
        if (k.record_size >= 4)
            f.add("result", u32_of(e));
        break;
    }
    return f;
}

std::string describe(const event &e, bool verbose) {
    // Text form is "[device] name", then the identifier in parentheses when verbose, then the
    // fields. For example, a plain event gives "[2] modem removed".
    std::string lead = "[" + std::to_string(e.dev_idx) + "] " + kind_of(e.id).name;
    if (verbose)
        lead += " (" + std::to_string(e.id) + ")";
    const fields f = event_fields(e);
    return f.empty() ? lead : lead + " " + f.text();
}

void print_event(const event &e, bool verbose) {
    // In JSON mode the line leads with the event's name, device and identifier, followed by the
    // decoded fields.
    if (!mode().json) {
        print_text(describe(e, verbose));
        return;
    }
    fields f;
    f.add("event", kind_of(e.id).name).add("device", e.dev_idx).add("callback", e.id);
    print_line(f.append(event_fields(e)));
}

} // namespace cli
