// The PDN manager. Slots are written on the device's receive thread, one packet at a time;
// application threads read them under the same lock. Notifications run without the lock so
// that an application may call back into the SDK from them.
#include "pdn_manager.h"

#include "sdk_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mk {
namespace {

// One mutex guards the slots of every device, not one per device; it is only ever taken through
// pdn_slots_lock().
std::mutex g_slots_mutex;

// Any of these four bits means the slot has had an attach or PDN-connect response.
// pdn_slot_ready() treats that as the IPv4 part being known, and as enough on its own for a slot
// with ready_on_response set.
constexpr uint32_t kResponseEvents =
    PDN_EVT_ATTACH | PDN_EVT_ATTACH_EXT | PDN_EVT_PDN_CONN | PDN_EVT_PDN_CONN_EXT;
// The nic_kind stored for plain attach and PDN-connect responses, whose records carry no nic_kind
// of their own.
constexpr uint8_t kNicKindResponse = 5;
// The longest name pdn_connection_name() accepts. "lte1234pdn5" is 11 characters and is kept;
// "lte12345pdn5" is 12 and falls back to the device's own name.
constexpr size_t kMaxPdnName = 11;

// The fields every attach and PDN-connect response carries into a slot.
struct response_view {
    // Taken from the response's bearer_id and matched against a slot's default_eps_id.
    uint16_t key;
    uint8_t ready_on_response;
    uint8_t rsp_flag;
    uint8_t nic_kind;
    uint8_t apn_len;
    uint8_t apn[64];
    PDN_INFO info;
};

// Copies a record into a zero-filled T: a short record reads as zero-filled.
template <typename T> T record_copy(const void *record, size_t length) {
    T out;
    std::memset(&out, 0, sizeof out);
    // A null record leaves the result all zeros. With a length of 10 into a 40-byte T, bytes 10 to
    // 39 stay zero; a record longer than T is cut at sizeof(T).
    if (record != nullptr)
        std::memcpy(&out, record, length < sizeof out ? length : sizeof out);
    return out;
}

// Both readers copy with memcpy so that unaligned offsets such as raw + 1 can be read; the value
// is in host byte order.
uint16_t read_u16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t read_u32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The record is delivered only when cb_lookup_for_delivery finds a callback for id; name and
// missing_line are handed to that lookup.
void interface_notify(dev_record *dev, int id, const char *name, const char *missing_line,
                      NicInfo *record) {
    cb_found cb;
    if (cb_lookup_for_delivery(dev->api, id, name, missing_line, &cb))
        cb_call_record(cb, dev->dev_idx, record);
}

void interface_ready_notify(dev_record *dev, NicInfo *slot) {
    interface_notify(dev, LAPI_CB_INTERFACE_READY, "interface_ready_notify",
                     "%s[%-25s] there is no interface ready indication callback\n", slot);
}

void interface_release_notify(dev_record *dev, NicInfo *record) {
    interface_notify(dev, LAPI_CB_INTERFACE_RELEASE, "interface_release_notify",
                     "%s[%-25s] there is no interface release indication callback\n", record);
}

// Keys 0 and the three reserved command keys never name a PDN: a slot under such a key
// would look free, or would be taken for a command by whoever receives it.
bool key_names_pdn(uint16_t key) {
    return key != 0 && key != NIC_KEY_ALL_PDN && key != NIC_KEY_RESET_ADAPTER &&
           key != NIC_KEY_FLUSH_DNS;
}

// Returns the first slot whose key matches, skipping slots never created. Since a cleared slot is
// all zeros, key 0 finds a free slot.
NicInfo *slot_find(dev_record *dev, uint16_t key) {
    for (NicInfo *slot : dev->pdn_slots)
        if (slot != nullptr && slot->default_eps_id == key)
            return slot;
    return nullptr;
}

// Every event with the same key refines one slot. An unknown key claims the first free slot by
// writing the key into it; null comes back for a reserved key or when all slots hold other keys.
NicInfo *slot_find_or_take(dev_record *dev, uint16_t key) {
    if (!key_names_pdn(key)) {
        SDK_LOGN("pdn_manager_event_notify", LAPI_LOG_ERROR, " Invalid pdn key 0x%04x\n", key);
        return nullptr;
    }
    NicInfo *slot = slot_find(dev, key);
    if (slot == nullptr) {
        slot = slot_find(dev, 0);
        if (slot != nullptr)
            slot->default_eps_id = key;
    }
    if (slot == nullptr)
        SDK_LOGN("pdn_manager_event_notify", LAPI_LOG_ERROR, " No nic info available\n");
    return slot;
}

// Prefix record layout: nic_type in bytes 0-3, the key in the low 16 bits of bytes 4-7, and the
// prefix in bytes 8-15. The prefix becomes the upper half of v6address; the lower half comes from
// the responses. The gateway is always fe80::1.
void fill_ipv6_prefix(NicInfo &slot, const uint8_t *rec) {
    slot.nic_type = read_u32(rec);
    std::memcpy(slot.v6address, rec + 8, 8);
    static const uint8_t kLinkLocal[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
    std::memcpy(slot.v6gateway, kLinkLocal, sizeof kLinkLocal);
    slot.v6gateway[15] = 0x01;
}

// PDN table layout: active flag at 0, key at 1-2, nic_type at 5-8, pdn_type at 9, IPv4 address at
// 10-13, interface id at 14-21. An inactive entry records only the flag, leaving the other fields
// as they were.
void fill_pdn_table(dev_record *dev, NicInfo &slot, const uint8_t *rec) {
    slot.pdn_active = rec[0];
    if (rec[0] == 0)
        return;
    slot.nic_type = read_u32(rec + 5);
    pdn_connection_name(dev->description, slot.nic_type, slot.name, sizeof slot.name);
    slot.pdn_type = rec[9];
    std::memcpy(slot.v4address, rec + 10, 4);
    std::memcpy(slot.v6address + 8, rec + 14, 8);
}

// The gateway and netmask are zeroed and then derived from the new address by
// ipv4_gateway_and_mask(), so no value from an earlier response survives.
void fill_from_response(NicInfo &slot, const response_view &r) {
    slot.apn_len = r.apn_len;
    std::memcpy(slot.apn, r.apn, sizeof slot.apn);
    slot.ready_on_response = r.ready_on_response;
    slot.rsp_flag = r.rsp_flag;
    slot.nic_kind = r.nic_kind;
    slot.pdn_type = r.info.pdn_type;
    std::memcpy(slot.v4address, r.info.ipv4_addr, 4);
    std::memcpy(slot.v4dns_pri, r.info.ipv4_pri_dns_addr, 4);
    std::memcpy(slot.v4dns_sec, r.info.ipv4_sec_dns_addr, 4);
    std::memset(slot.v4gateway, 0, 4);
    std::memset(slot.v4netmask, 0, 4);
    ipv4_gateway_and_mask(slot.v4address, slot.v4gateway, slot.v4netmask);
    std::memcpy(slot.v6address + 8, r.info.ipv6_int_id, 8);
    std::memcpy(slot.v6dns_pri, r.info.ipv6_pri_dns_addr, 16);
    std::memcpy(slot.v6dns_sec, r.info.ipv6_sec_dns_addr, 16);
}

// The four response records share these field names, so one template reads them all. nic_kind is
// passed in because the plain records lack it.
template <typename R> void view_common(const R &r, uint8_t nic_kind, response_view *out) {
    out->key = r.bearer_id;
    out->ready_on_response = r.ready_on_response;
    out->rsp_flag = r.rsp_flag;
    out->nic_kind = nic_kind;
    out->apn_len = r.apn_len;
    std::memcpy(out->apn, r.apn, sizeof out->apn);
    out->info = r.pdn_info;
}

// Reads the four response records into one view. Returns false for any other event.
bool response_of(int event, const void *record, size_t length, response_view *out) {
    switch (event) {
    case PDN_EVT_ATTACH:
        view_common(record_copy<ATTACH_RSP_INFO>(record, length), kNicKindResponse, out);
        return true;
    case PDN_EVT_PDN_CONN:
        view_common(record_copy<PDN_CONN_RSP_INFO>(record, length), kNicKindResponse, out);
        return true;
    case PDN_EVT_ATTACH_EXT: {
        auto r = record_copy<ATTACH_EXT_RSP_INFO>(record, length);
        view_common(r, r.nic_kind, out);
        return true;
    }
    case PDN_EVT_PDN_CONN_EXT: {
        auto r = record_copy<PDN_CONN_EXT_RSP_INFO>(record, length);
        view_common(r, r.nic_kind, out);
        return true;
    }
    default:
        return false;
    }
}

// One event that refines a single slot: find or take the slot, record the event, fill its
// fields, then the readiness check.
void slot_event(dev_record *dev, int event, const void *record, size_t length) {
    // Sized for the largest raw record, the 199-byte ICMPv6 formation record, and zero-filled, so
    // offsets beyond a shorter record read as zero.
    uint8_t raw[kIcmpv6FormationRecordSize] = {};
    if (record != nullptr)
        std::memcpy(raw, record, length < sizeof raw ? length : sizeof raw);
    response_view response;
    std::memset(&response, 0, sizeof response);
    const bool is_response = response_of(event, record, length, &response);

    // Where the key sits differs by event: the low 16 bits of the u32 at 4 (IPv6 prefix), the u16
    // at 0 (ICMPv6 formation), and the u16 at 1 (PDN table).
    uint16_t key = 0;
    if (is_response)
        key = response.key;
    else if (event == PDN_EVT_IPV6_PREFIX)
        key = static_cast<uint16_t>(read_u32(raw + 4) & 0xFFFF);
    else if (event == PDN_EVT_ICMPV6_FORMATION)
        key = read_u16(raw);
    else
        key = read_u16(raw + 1); // PDN table

    // Parsing above touches only local copies; the lock is taken just for the slot.
    auto lock = pdn_slots_lock();
    NicInfo *slot = slot_find_or_take(dev, key);
    if (slot == nullptr)
        return;
    // Bits accumulate until the slot is cleared. A PDN table (4) followed by an attach (8) leaves
    // a mask of 12.
    slot->event_mask |= static_cast<uint32_t>(event);
    if (is_response) {
        fill_from_response(*slot, response);
    } else if (event == PDN_EVT_IPV6_PREFIX) {
        fill_ipv6_prefix(*slot, raw);
    } else if (event == PDN_EVT_PDN_TABLE) {
        fill_pdn_table(dev, *slot, raw);
    } else {
        // The ICMPv6 formation state is in bytes 2-3. States 0 and 2 carry nic_kind at byte 4, the
        // address at 135-150 and the gateway at 151-166. Any other value changes nothing but the
        // event mask.
        const uint16_t state = read_u16(raw + 2);
        if (state == 0 || state == 2) {
            slot->nic_kind = raw[4];
            std::memcpy(slot->v6address, raw + 135, 16);
            std::memcpy(slot->v6gateway, raw + 151, 16);
        } else if (state == 1) {
            slot->icmpv6_state = 1;
        } else if (state == 3) {
            // The address was withdrawn: the application hears of it before the slot
            // forgets that it was ready.
            lock.unlock();
            interface_release_notify(dev, slot);
            lock.lock();
            slot->icmpv6_state = 3;
            slot->ready = 0;
        }
    }
    // Only a slot not already ready can become ready, so the ready notification is sent once per
    // change. The flag is set under the lock, and the callback runs after it is released.
    const bool becomes_ready = slot->ready == 0 && pdn_slot_ready(*slot);
    if (becomes_ready)
        slot->ready = 1;
    lock.unlock();
    if (becomes_ready)
        interface_ready_notify(dev, slot);
}

// Reserved keys are never looked up and an unknown key is ignored. A release is sent only if the
// slot had been announced ready; zeroing then frees the slot, because its key becomes 0.
void pdn_disconnect(dev_record *dev, const void *record, size_t length) {
    const auto r = record_copy<PDN_DISCONN_RSP_INFO>(record, length);
    auto lock = pdn_slots_lock();
    NicInfo *slot = key_names_pdn(r.bearer_id) ? slot_find(dev, r.bearer_id) : nullptr;
    if (slot == nullptr)
        return;
    if (slot->ready != 0) {
        slot->ready = 0;
        lock.unlock();
        interface_release_notify(dev, slot);
        lock.lock();
    }
    std::memset(slot, 0, sizeof *slot);
}

// A single release carrying NIC_KEY_ALL_PDN replaces one release per slot. It is sent only if some
// slot was ready, and every slot is zeroed afterwards whatever its state.
void all_down(dev_record *dev) {
    auto lock = pdn_slots_lock();
    bool any_ready = false;
    for (NicInfo *slot : dev->pdn_slots) {
        if (slot != nullptr && slot->ready != 0) {
            any_ready = true;
            slot->ready = 0;
        }
    }
    if (any_ready) {
        lock.unlock();
        NicInfo all;
        std::memset(&all, 0, sizeof all);
        all.default_eps_id = NIC_KEY_ALL_PDN;
        interface_release_notify(dev, &all);
        lock.lock();
    }
    for (NicInfo *slot : dev->pdn_slots)
        if (slot != nullptr)
            std::memset(slot, 0, sizeof *slot);
}

} // namespace

std::unique_lock<std::mutex> pdn_slots_lock() {
    return std::unique_lock<std::mutex>(g_slots_mutex);
}

// For example, with pdn_type 2 and a mask of table|attach|prefix (4|8|1 = 13), v4 and plain_v6 are
// both true, so the slot is ready. With table|attach_ext|prefix (21) it is not, because ext_v6
// needs an ICMPv6 formation event.
bool pdn_slot_ready(const NicInfo &slot) {
    const uint32_t mask = slot.event_mask;
    if (slot.ready_on_response != 0)
        return (mask & kResponseEvents) != 0;
    // Unless a response said otherwise, an active PDN table entry is required, since it carries
    // pdn_type.
    if (slot.pdn_active == 0 || (mask & PDN_EVT_PDN_TABLE) == 0)
        return false;
    const bool v4 = (mask & kResponseEvents) != 0;
    const bool plain_v6 = (mask & (PDN_EVT_ATTACH | PDN_EVT_PDN_CONN)) != 0 &&
                          (mask & (PDN_EVT_IPV6_PREFIX | PDN_EVT_ICMPV6_FORMATION)) != 0;
    const bool ext_v6 = (mask & (PDN_EVT_ATTACH_EXT | PDN_EVT_PDN_CONN_EXT)) != 0 &&
                        (mask & PDN_EVT_ICMPV6_FORMATION) != 0;
    const bool v6 = plain_v6 || ext_v6;
    switch (slot.pdn_type) {
    case 0:
        return v4;
    case 1:
        return v6;
    case 2:
        return v4 && v6;
    default:
        return false;
    }
}

// For example, a device "lte2pdn0" with nic_type 0x13 gives "lte2pdn3", while a device named
// "wwan0" is copied unchanged. Output is always cut to size.
void pdn_connection_name(const char *device_name, uint32_t nic_type, char *out, size_t size) {
    if (size == 0)
        return;
    int device_number = 0;
    int pdn_number = 0;
    char formed[32];
    if (std::sscanf(device_name, "lte%dpdn%d", &device_number, &pdn_number) == 2) {
        // snprintf returns the length it wanted to write, so a name that was cut is also rejected
        // by the check below.
        const int n = std::snprintf(formed, sizeof formed, "lte%dpdn%u", device_number,
                                    static_cast<unsigned>(nic_type & 0xF));
        // A longer name cannot be the PDN's interface; the device's own name is the safer
        // target for the commands that use it.
        if (n > 0 && static_cast<size_t>(n) <= kMaxPdnName) {
            std::snprintf(out, size, "%s", formed);
            return;
        }
    }
    std::snprintf(out, size, "%s", device_name);
}

// The slot pointers are read under the slots lock (LAPI_GetConnectionInfo), so they are
// written under it too; the memory is made and freed outside it.
bool pdn_slots_create(dev_record *dev) {
    // All four slots are allocated before the lock is taken. If one allocation fails, all are
    // freed (free of null does nothing) and any slots the record already had are destroyed.
    NicInfo *made[kPdnSlots] = {};
    for (NicInfo *&slot : made) {
        slot = static_cast<NicInfo *>(std::calloc(1, sizeof(NicInfo)));
        if (slot == nullptr) {
            for (NicInfo *m : made)
                std::free(m);
            pdn_slots_destroy(dev);
            return false;
        }
    }
    auto lock = pdn_slots_lock();
    // Only empty entries are filled, so a second create keeps the existing slots, and the surplus
    // is freed after unlocking.
    for (int i = 0; i < kPdnSlots; ++i) {
        if (dev->pdn_slots[i] == nullptr) {
            dev->pdn_slots[i] = made[i];
            made[i] = nullptr;
        }
    }
    lock.unlock();
    for (NicInfo *m : made)
        std::free(m);
    return true;
}

void pdn_slots_destroy(dev_record *dev) {
    // Pointers are detached under the lock and freed after it, so a reader holding the lock sees
    // either live slots or null.
    NicInfo *old[kPdnSlots];
    {
        auto lock = pdn_slots_lock();
        for (int i = 0; i < kPdnSlots; ++i) {
            old[i] = dev->pdn_slots[i];
            dev->pdn_slots[i] = nullptr;
        }
    }
    for (NicInfo *slot : old)
        std::free(slot);
}

// Runs on the receive thread. Records of unknown events are logged and dropped without touching
// any slot.
void pdn_manager_event_notify(dev_record *dev, int event, const void *record, size_t length) {
    if (dev == nullptr)
        return;
    switch (event) {
    case PDN_EVT_ALL_DOWN:
        all_down(dev);
        return;
    case PDN_EVT_PDN_DISCONN:
        pdn_disconnect(dev, record, length);
        return;
    case PDN_EVT_IPV6_PREFIX:
    case PDN_EVT_ICMPV6_FORMATION:
    case PDN_EVT_PDN_TABLE:
    case PDN_EVT_ATTACH:
    case PDN_EVT_ATTACH_EXT:
    case PDN_EVT_PDN_CONN:
    case PDN_EVT_PDN_CONN_EXT:
        slot_event(dev, event, record, length);
        return;
    default:
        SDK_LOGN("pdn_manager_event_notify", LAPI_LOG_ERROR, " Unknown pdn event\n");
        return;
    }
}

} // namespace mk

using namespace mk;

extern "C" LAPI_EXPORT int LAPI_GetConnectionInfo(LAPI_HANDLE handle, int dev_idx,
                                                  LAPI_CONNECTION_INFO *out) {
    // Slots with key 0 are free and skipped. Each copy is a whole NicInfo taken under the lock, so
    // the receive thread cannot change it halfway.
    dev_ref dev = device_find(handle, dev_idx);
    if (!dev || out == nullptr)
        return LAPI_FAIL;
    // The count is the caller's and is not reset, but it never sends a copy past the fourth
    // record of the output.
    auto lock = pdn_slots_lock();
    for (const NicInfo *slot : dev->pdn_slots) {
        if (out->count >= kPdnSlots)
            break;
        if (slot != nullptr && slot->default_eps_id != 0)
            out->nic[out->count++] = *slot;
    }
    return LAPI_OK;
}
