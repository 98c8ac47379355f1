// Dedicated bearer resources: the allocation, modification and release requests (one code,
// told apart by an operation byte) and the decoder of the network's answer.
#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace mk {
namespace {

constexpr uint16_t kCmdBearerResource = 0x313C;
// 2048 minus the 4-byte header leaves 2044 payload bytes, so the whole packet fits the request
// buffer.
constexpr size_t kMaxPayload = kTlvRequestBuffer - kHciHeaderSize;
constexpr size_t kRspHeader = sizeof(BEARER_RSP_HEADER);
// Groups start after the response header and two u32 fields.
constexpr size_t kRspGroupsAt = kRspHeader + 8; // header, value13, filter count
// A release entry is 6 bytes on the wire, of which the first 2 are dropped.
constexpr size_t kReleaseEntry = 6;
constexpr uint8_t kQosGroup = 0xF0;
constexpr uint8_t kFilterGroup = 0xF1;
// Formatted with the SDK tag and the function name as its two strings.
constexpr const char *kMissing = "%s[%-25s] There is no bearer release callback\n";

enum bearer_operation : uint8_t { kAllocation = 0, kModification = 1, kRelease = 2 };

// Builds the payload low byte first: u32(0x11223344) writes 44 33 22 11. Only groups checks the
// room left, since the fixed fields ahead of it are a few bytes.
class request_bytes {
  public:
    void u8(uint8_t v) { bytes_[size_++] = v; }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // The QoS group and one group per filter; false when they would not fit the request.
    bool groups(const char *name, const BEARER_QOS_INFO &qos, uint32_t count,
                const BEARER_PKT_FILTER *filters) {
        if (count > BEARER_MAX_FILTERS) {
            SDK_LOGN(name, LAPI_LOG_ERROR, " filter count %u above %d\n", count,
                     BEARER_MAX_FILTERS);
            return false;
        }
        // Capacity is what remains, e.g. 2041 bytes after the 3 allocation bytes, so make_b_tlv
        // refuses rather than overrun.
        const int n =
            make_b_tlv(&qos, bytes_ + size_, filters, static_cast<int>(count), kMaxPayload - size_);
        if (n < 0) {
            SDK_LOGN(name, LAPI_LOG_ERROR, " request would exceed %zu bytes, not sent\n",
                     kTlvRequestBuffer);
            return false;
        }
        size_ += static_cast<size_t>(n);
        return true;
    }
    int send(LAPI_HANDLE api, int dev_idx, const char *name) const {
        return hci_send_request(api, dev_idx, name, kCmdBearerResource, bytes_, size_);
    }

  private:
    uint8_t bytes_[kMaxPayload];
    size_t size_ = 0;
};

// Decodes the TLVs of one group into `out`, within the group's length and the payload.
void decode_group(hci_reader group, const bearer_tlv_out &out) {
    // Stops at the first TLV that is unknown, truncated or cannot be skipped, leaving the rest of
    // the group unread.
    while (group.remaining() > 0) {
        const int used = bearer_resource_ind_tlv_decode(group.cursor(), group.remaining(), &out);
        if (used <= 0 || !group.skip(static_cast<size_t>(used)))
            return;
    }
}

// The next group, which must be of `type`. False (logged) when the answer ends or holds
// another group there.
bool next_group(hci_reader &rd, uint8_t type, const char *wrong_line, hci_reader *group) {
    uint8_t found = 0;
    uint8_t length = 0;
    // Each group opens with a type byte and a one-byte length.
    if (!rd.u8(found) || !rd.u8(length)) {
        SDK_LOG(LAPI_LOG_ERROR, " bearer answer ends before its %02x group\n", type);
        return false;
    }
    if (found != type) {
        if (log_enabled(kChannelSdk, LAPI_LOG_ERROR))
            sdk_log_write(kChannelSdk, LAPI_LOG_ERROR, wrong_line, kSdkTag,
                          "hci_rsp_bearer_resource", found);
        return false;
    }
    // A group longer than the answer is decoded as far as the answer goes.
    const size_t available = std::min<size_t>(length, rd.remaining());
    rd.sub(*group, available);
    return true;
}

void deliver_release(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_BEARER_RELEASE, "hci_rsp_bearer_resource",
                                kMissing, &cb))
        return;
    BEARER_RELEASE_RSP_INFO record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record.header, payload, kRspHeader);
    // Entries of 6 bytes; one the answer holds only in part is counted and keeps its bytes.
    const size_t rest = length - kRspHeader;
    const size_t count =
        std::min<size_t>((rest + kReleaseEntry - 1) / kReleaseEntry, BEARER_MAX_FILTERS);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kRspHeader + i * kReleaseEntry + 2; // the first u16 is not kept
        if (at < length)
            std::memcpy(&record.entries[i], payload + at,
                        std::min<size_t>(sizeof record.entries[i], length - at));
    }
    // The function was stored untyped. The count passed is the number of entries counted, at most
    // BEARER_MAX_FILTERS.
    reinterpret_cast<LAPI_BEARER_RELEASE_CALLBACK>(cb.func)(dev->dev_idx, &record,
                                                            static_cast<int>(count), cb.user);
}

void deliver_resource(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_BEARER_RESOURCE, "hci_rsp_bearer_resource",
                                kMissing, &cb))
        return;
    // Held on the heap and freed when this function returns, after the callback.
    std::unique_ptr<BEARER_RSP_INFO> record(new (std::nothrow) BEARER_RSP_INFO);
    if (!record) {
        SDK_LOGN("hci_rsp_bearer_resource", LAPI_LOG_ERROR, " mem alloc fail\n");
        return;
    }
    // Zeroed so any group not decoded reads as zeros in the callback.
    std::memset(record.get(), 0, sizeof *record);
    hci_reader rd(payload, length);
    rd.bytes(&record->header, kRspHeader);
    uint32_t value13 = 0;
    uint32_t count = 0;
    rd.u32(value13);
    rd.u32(count);
    record->value13 = value13;
    // A count above the filter array is cut, so filters[i] stays in range.
    if (count > BEARER_MAX_FILTERS) {
        SDK_LOGN("hci_rsp_bearer_resource", LAPI_LOG_ERROR, " filter count %u cut to %d\n", count,
                 BEARER_MAX_FILTERS);
        count = BEARER_MAX_FILTERS;
    }
    record->filter_count = count;
    // Groups are read only when the fixed part was read whole. Otherwise the callback still gets
    // the record, with whatever the fixed part gave and zero groups.
    if (rd.ok() && rd.offset() == kRspGroupsAt) {
        hci_reader group(nullptr, 0);
        if (next_group(rd, kQosGroup, "%s[%-25s] wrong TLV  3 %02x\n", &group)) {
            decode_group(group, bearer_tlv_out{&record->qos, nullptr});
            // Filter groups follow the QoS group in order. The first missing or mistyped one ends
            // the loop, and the later filters stay zero.
            for (uint32_t i = 0; i < count; ++i) {
                if (!next_group(rd, kFilterGroup, "%s[%-25s] wrong TLV 4 %02x\n", &group))
                    break;
                decode_group(group, bearer_tlv_out{nullptr, &record->filters[i]});
            }
        }
    }
    cb_call_record(cb, dev->dev_idx, record.get());
}

} // namespace

void hci_rsp_bearer_resource(dev_record *dev, const uint8_t *payload, uint16_t length) {
    sdk_log_dump(__func__, payload, length);
    // Shorter answers are dropped here, so both decoders may read the whole header.
    if (length < kRspHeader) {
        SDK_LOG(LAPI_LOG_ERROR, " bearer answer of %u byte(s) lacks its %zu-byte header\n", length,
                kRspHeader);
        return;
    }
    // The header's last byte holds the operation: a release answer is decoded as 6-byte entries,
    // and allocation and modification answers as groups.
    if (payload[kRspHeader - 1] == kRelease)
        deliver_release(dev, payload, length);
    else
        deliver_resource(dev, payload, length);
}

} // namespace mk

using namespace mk;

extern "C" {

// Payload: value0 (u16), operation 0, then the QoS and filter groups.
LAPI_EXPORT int LAPI_BearerResourceAllocation(LAPI_HANDLE handle, int dev_idx,
                                              const BEARER_ALLOC_REQ_INFO *req) {
    if (!handle || !req)
        return LAPI_FAIL;
    request_bytes r;
    r.u16(req->value0);
    r.u8(kAllocation);
    const BEARER_QOS_INFO qos = req->qos;
    if (!r.groups(__func__, qos, req->filter_count, req->filters))
        return LAPI_FAIL;
    return r.send(handle, dev_idx, __func__);
}

// Same as allocation, but with operation 1 and a u32 and a u16 between the operation byte and the
// groups.
LAPI_EXPORT int LAPI_BearerResourceModification(LAPI_HANDLE handle, int dev_idx,
                                                const BEARER_MODIFY_REQ_INFO *req) {
    if (!handle || !req)
        return LAPI_FAIL;
    request_bytes r;
    r.u16(req->value0);
    r.u8(kModification);
    r.u32(req->value2);
    r.u16(req->value6);
    const BEARER_QOS_INFO qos = req->qos;
    if (!r.groups(__func__, qos, req->filter_count, req->filters))
        return LAPI_FAIL;
    return r.send(handle, dev_idx, __func__);
}

// Fixed 25 bytes: a u16, operation 2, a u16 and five u32 values, with no groups.
LAPI_EXPORT int LAPI_BearerResourceRelease(LAPI_HANDLE handle, int dev_idx,
                                           const BEARER_RELEASE_REQ_INFO *req) {
    if (!handle || !req)
        return LAPI_FAIL;
    request_bytes r;
    r.u16(req->value0);
    r.u8(kRelease);
    r.u16(req->value2);
    for (int i = 0; i < 5; ++i) {
        uint32_t v;
        // Copied byte-wise, so the field's alignment does not matter.
        std::memcpy(&v, &req->values[i], sizeof v);
        r.u32(v);
    }
    return r.send(handle, dev_idx, __func__);
}

} // extern "C"
