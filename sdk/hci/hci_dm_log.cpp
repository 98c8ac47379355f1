// DM log: the read requests and the answer that carries the modem's diagnostic records. The
// modem names a record by a 16-bit identifier or by an extended category and item; callbacks
// get one record index (0..88) for both. The PDN information record also gets the netmask and
// gateway that the PDN manager keeps for the same bearer.
#include "hci_dm_log.h"
#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "pdn_manager.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace mk {
namespace {

// One command carries both read requests; the first 16-bit field of the payload, kind 0 or 1,
// tells them apart.
constexpr uint16_t kCmdDmLogRead = 0x3318;
constexpr uint16_t kKindPlain = 0;
constexpr uint16_t kKindExtended = 1;
constexpr size_t kPlainHeader = 6;     // type, length, identifier
constexpr size_t kBlockHeader = 7;     // type, category, two bytes, total length
constexpr size_t kEntryHeader = 3;     // item, length
constexpr size_t kExtRecordHeader = 6; // result, index, data length
// A PDN information entry as received; with netmask and gateway added it grows by 8 bytes to 255.
constexpr size_t kPdnItemEntry = 247;
// Entry offset of the 16-bit bearer identifier, read low byte first, that picks the PDN slot.
constexpr size_t kPdnEntryBearer = 101;
constexpr size_t kPdnEntrySplit = 119; // netmask and gateway go in here
constexpr int kWidenedIndex = 21;      // its 16-bit value at data offset 4 becomes 32 bits

// Record index -> plain identifier.
constexpr uint16_t kPlainIds[LAPI_DM_LOG_PLAIN_INDEXES] = {
    0x0100, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0200, 0x0201, 0x0300, 0x0301, 0x0302,
    0x0303, 0x0304, 0x0400, 0x0401, 0x0402, 0x0403, 0x0500, 0x0600, 0x0106, 0x0107, 0x0108,
};

// Each row is {category, first_index, items}: 22+10=32, 32+3=35, 35+16=51, 51+11=62, 62+6=68,
// 68+16=84, 84+5=89, so the extended indexes run without gaps from 22 to 88.
constexpr dm_ext_category kCategories[] = {
    {0x00, 22, 10}, {0x10, 32, 3},  {0x20, 35, 16}, {0x21, 51, 11},
    {0x30, 62, 6},  {0x40, 68, 16}, {0x50, 84, 5},
};

// Evaluated at compile time: each category must start where the previous one ended, beginning
// after the plain indexes and ending at LAPI_DM_LOG_INDEXES.
consteval bool indexes_cover_all() {
    int next = LAPI_DM_LOG_PLAIN_INDEXES;
    for (const dm_ext_category &c : kCategories) {
        if (c.first_index != next)
            return false;
        next += c.items;
    }
    return next == LAPI_DM_LOG_INDEXES;
}
static_assert(indexes_cover_all(), "record indexes 22..88 follow the categories in order");

uint16_t take16(hci_reader &r) {
    uint16_t v = 0;
    r.u16(v);
    return v;
}

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Records start zeroed and are at least LAPI_DM_LOG_RECORD_MIN bytes, so that an application
// reading a known layout never reads past what the SDK handed it.
std::vector<uint8_t> new_record(size_t size) {
    return std::vector<uint8_t>(std::max<size_t>(size, LAPI_DM_LOG_RECORD_MIN), 0);
}

// The slot's netmask and gateway for a bearer (zero when no slot has that key).
void slot_addressing(dev_record *dev, uint16_t bearer, uint8_t *netmask, uint8_t *gateway) {
    // Zeroed first so bearer 0, or a bearer no slot holds, leaves both addresses zero.
    std::memset(netmask, 0, 4);
    std::memset(gateway, 0, 4);
    if (bearer == 0)
        return;
    // The slot scan runs under the PDN slots lock; the first slot whose default_eps_id equals the
    // bearer supplies both addresses.
    auto lock = pdn_slots_lock();
    for (const NicInfo *slot : dev->pdn_slots)
        if (slot != nullptr && slot->default_eps_id == bearer) {
            std::memcpy(netmask, slot->v4netmask, 4);
            std::memcpy(gateway, slot->v4gateway, 4);
            return;
        }
}

// The PDN information item: a u32, the entry count, 247-byte entries. Each becomes a 255-byte
// entry with the PDN slot's netmask and gateway at 119 and 123. The count kept is the number of
// entries the record holds.
void fill_pdn_info(dev_record *dev, const uint8_t *data, uint16_t length,
                   std::vector<uint8_t> &rec) {
    hci_reader r(data, length);
    // Record layout: bytes 0..1 stay 0, 2..3 hold the index, 4..7 the item's u32, 8 the entry
    // count, entries from 9.
    r.bytes(&rec[4], std::min<size_t>(4, r.remaining()));
    uint8_t count = 0;
    r.u8(count);
    // A count above LAPI_DM_LOG_PDN_ENTRIES is cut to it; bytes an entry's data does not hold stay
    // zero, as entry starts zeroed.
    count = std::min<uint8_t>(count, LAPI_DM_LOG_PDN_ENTRIES);
    rec[8] = count;
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t entry[kPdnItemEntry] = {};
        r.copy_up_to(entry, sizeof entry);
        uint8_t *out = &rec[9 + i * sizeof(DM_LOG_PDN_ENTRY)];
        // Output entry: input bytes 0..118, netmask at 119..122, gateway at 123..126, then input
        // bytes 119..246 at 127..254.
        std::memcpy(out, entry, kPdnEntrySplit);
        const uint16_t bearer =
            static_cast<uint16_t>(entry[kPdnEntryBearer] | (entry[kPdnEntryBearer + 1] << 8));
        slot_addressing(dev, bearer, out + kPdnEntrySplit, out + kPdnEntrySplit + 4);
        std::memcpy(out + kPdnEntrySplit + 8, entry + kPdnEntrySplit,
                    kPdnItemEntry - kPdnEntrySplit);
    }
}

void deliver(const cb_found &cb, dev_record *dev, std::vector<uint8_t> &rec) {
    cb_call_record(cb, dev->dev_idx, rec.data());
}

// One plain item; false ends the walk.
bool parsing_dm_log_reponse(dev_record *dev, const cb_found &cb, hci_reader &r) {
    const char *name = "parsing_dm_log_reponse";
    const size_t at = r.offset();
    // The item header is type, length and identifier, six bytes; a short header ends the walk.
    const uint16_t type = take16(r);
    const uint16_t length = take16(r);
    const uint16_t identifier = take16(r);
    const uint8_t *data = nullptr;
    if (!r.ok()) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Truncated DM Log item at offset %zu\n", at);
        return false;
    }
    // An unknown identifier ends the walk before its length is used.
    const int index = dm_log_index_of_id(identifier);
    if (index < 0) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid DM Log id(%d)\n", identifier);
        return false;
    }
    // The view moves past the data before the type is checked, so an item of another type is
    // skipped whole and the walk continues.
    if (!r.view(data, length)) {
        SDK_LOGN(name, LAPI_LOG_ERROR,
                 " Truncated DM Log item at offset %zu: length %u, %zu byte(s) left\n", at, length,
                 r.remaining());
        return false;
    }
    if (type != 0) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid DM Log Type : %d\n", type);
        return true;
    }
    std::vector<uint8_t> rec =
        new_record(index == LAPI_DM_LOG_PDN_INFO ? sizeof(DM_LOG_PDN_INFO_RECORD) : length + 4u);
    // Bytes 0..1 stay 0, where the failure record puts its result, so a success record reads as
    // result 0 with the index at 2..3.
    put16(&rec[2], static_cast<uint16_t>(index));
    if (index == LAPI_DM_LOG_PDN_INFO) {
        fill_pdn_info(dev, data, length, rec);
    } else {
        std::memcpy(&rec[4], data, length);
        if (index == kWidenedIndex)
            rec[4 + 6] = rec[4 + 7] = 0;
    }
    deliver(cb, dev, rec);
    return true;
}

// One extended block; false ends the walk.
bool parsing_dm_log_ext_reponse(dev_record *dev, hci_reader &r) {
    const char *name = "parsing_dm_log_ext_reponse";
    const size_t at = r.offset();
    const uint16_t type = take16(r);
    uint8_t category = 0;
    r.u8(category);
    r.skip(2);
    const uint16_t total = take16(r);
    hci_reader block(nullptr, 0);
    // The block reader covers total bytes, or the rest of the answer when total runs past it; a
    // short block header ends the walk.
    if (!r.ok() || !r.sub(block, std::min<size_t>(total, r.remaining()))) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Truncated DM Log Ext block at offset %zu\n", at);
        return false;
    }
    cb_found cb;
    // Without an extended callback the walk ends here; the plain path instead drops the whole
    // answer before parsing.
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_DM_LOG_EXT, name,
                                "%s[%-25s] There is no dm log ext callback\n", &cb))
        return false;
    // A wrong type or an unknown category skips only this block: returning true lets the walk go
    // on with the next one.
    if (type != 1) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid DM Log Ext Type : %d\n", type);
        return true;
    }
    const dm_ext_category *cat = dm_log_ext_category(category);
    if (cat == nullptr) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Unknown DM Log Ext Category %04x\n", category);
        return true;
    }
    while (block.remaining() > 0) {
        uint8_t item = 0;
        uint16_t length = 0;
        const uint8_t *data = nullptr;
        // Each entry is item u8, length u16, data; a cut entry or an item beyond the category's
        // count ends this block only.
        if (!block.u8(item) || !block.u16(length) || !block.view(data, length)) {
            SDK_LOGN(name, LAPI_LOG_ERROR, " Truncated DM Log Ext entry in block at offset %zu\n",
                     at);
            break;
        }
        if (item >= cat->items) {
            SDK_LOGN(name, LAPI_LOG_ERROR, " Unknown DM Log Ext Item ID %04x\n", item);
            break;
        }
        // Extended record: bytes 0..1 stay 0, index at 2..3, data length at 4..5, data from 6;
        // category 0x21 item 3 gives index 51+3=54.
        std::vector<uint8_t> rec = new_record(kExtRecordHeader + length);
        put16(&rec[2], static_cast<uint16_t>(cat->first_index + item));
        put16(&rec[4], length);
        std::memcpy(&rec[kExtRecordHeader], data, length);
        deliver(cb, dev, rec);
    }
    return true;
}

} // namespace

int dm_log_index_of_id(uint16_t identifier) {
    for (size_t i = 0; i < std::size(kPlainIds); ++i)
        if (kPlainIds[i] == identifier)
            return static_cast<int>(i);
    return -1;
}

uint16_t dm_log_id_of_index(int index) {
    return index >= 0 && index < LAPI_DM_LOG_PLAIN_INDEXES ? kPlainIds[index] : 0;
}

const dm_ext_category *dm_log_ext_category(uint8_t category) {
    for (const dm_ext_category &c : kCategories)
        if (c.category == category)
            return &c;
    return nullptr;
}

int dm_log_ext_index(uint8_t category, uint8_t item) {
    const dm_ext_category *c = dm_log_ext_category(category);
    return c != nullptr && item < c->items ? c->first_index + item : -1;
}

void hci_dm_log_read_response_indication(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    // Without a DM log callback the answer is dropped before anything is parsed.
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_DM_LOG, __func__,
                                "%s[%-25s] There is no dm log callback\n", &cb))
        return;
    hci_reader r(payload, length);
    const uint16_t result = take16(r);
    // A non-zero result becomes a record with the result at 0..1 and nothing else.
    if (result != 0) {
        std::vector<uint8_t> rec = new_record(2);
        put16(&rec[0], result);
        deliver(cb, dev, rec);
        return;
    }
    uint16_t kind = 0;
    if (!r.u16(kind))
        return;
    // Items go on while at least a little is left: two stray bytes at the end are no item.
    if (kind == kKindPlain) {
        // With length 20 the walk stops once the offset reaches 18; it also stops as soon as an
        // item returns false.
        while (r.offset() + 2 < length && parsing_dm_log_reponse(dev, cb, r)) {
        }
    } else if (kind == kKindExtended) {
        while (r.offset() + 2 < length && parsing_dm_log_ext_reponse(dev, r)) {
        }
    }
}

} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_DMLogReadRequest(LAPI_HANDLE handle, int dev_idx, const DM_LOG_REQ_INFO *req) {
    if (req == nullptr) {
        SDK_LOG(LAPI_LOG_ERROR, " Invalid parameter\n");
        return LAPI_FAIL;
    }
    DM_LOG_REQ_INFO in;
    std::memcpy(&in, req, sizeof in);
    // Only plain indexes 0..21 map to an identifier; extended indexes are refused here.
    const uint16_t identifier = dm_log_id_of_index(in.index);
    if (identifier == 0) {
        SDK_LOG(LAPI_LOG_ERROR, " Invalid DM Log index(%d)\n", in.index);
        return LAPI_FAIL;
    }
    // Payload: kind 0, length 5, the identifier, then three bytes of in.value; 5 counts the
    // identifier and those three bytes.
    uint8_t p[9] = {0, 0, 5, 0};
    put16(&p[4], identifier);
    std::memcpy(&p[6], in.value, 3);
    return hci_send_request(handle, dev_idx, __func__, kCmdDmLogRead, p, sizeof p);
}

LAPI_EXPORT int LAPI_DMLogExtReadRequest(LAPI_HANDLE handle, int dev_idx,
                                         const DM_LOG_EXT_REQ_INFO *req) {
    if (req == nullptr) {
        SDK_LOG(LAPI_LOG_ERROR, " Invalid parameter\n");
        return LAPI_FAIL;
    }
    uint16_t data_len = 0;
    std::memcpy(&data_len, &req->data_len, sizeof data_len);
    if (data_len > LAPI_DM_LOG_EXT_DATA_MAX) {
        SDK_LOG(LAPI_LOG_ERROR, " Invalid DM Log Ext data length(%u)\n", data_len);
        return LAPI_FAIL;
    }
    // Payload: kind 1, length data_len + 6, four bytes of req->value, data_len, then the data;
    // data_len 3 gives 13 bytes with 9 in the length field.
    std::vector<uint8_t> p(10 + data_len);
    put16(&p[0], 1);
    put16(&p[2], static_cast<uint16_t>(data_len + 6));
    std::memcpy(&p[4], req->value, 4);
    put16(&p[8], data_len);
    std::memcpy(&p[10], req->data, data_len);
    return hci_send_request(handle, dev_idx, __func__, kCmdDmLogRead, p.data(), p.size());
}

LAPI_EXPORT int LAPI_DMLogIndexOfId(uint16_t identifier) {
    return dm_log_index_of_id(identifier);
}

LAPI_EXPORT int LAPI_DMLogIdOfIndex(int index) {
    return dm_log_id_of_index(index);
}

LAPI_EXPORT int LAPI_DMLogExtIndex(uint8_t category, uint8_t item) {
    return dm_log_ext_index(category, item);
}

LAPI_EXPORT int LAPI_DMLogExtOfIndex(int index, uint8_t *category, uint8_t *item) {
    // Reverse of the category table: index 40 lies in 35..50 and gives category 0x20, item 5;
    // plain indexes and 89 or above return LAPI_FAIL. Either output pointer may be null.
    for (const dm_ext_category &c : kCategories)
        if (index >= c.first_index && index < c.first_index + c.items) {
            if (category != nullptr)
                *category = c.category;
            if (item != nullptr)
                *item = static_cast<uint8_t>(index - c.first_index);
            return LAPI_OK;
        }
    return LAPI_FAIL;
}

} // extern "C"
