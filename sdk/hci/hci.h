// HCI framing, TLV codec and receive dispatch.
#pragma once

#include "context.h"

#include <cstddef>
#include <cstdint>

namespace mk {

constexpr size_t kHciHeaderSize = 4;
constexpr size_t kTlvRequestBuffer = 2048;
constexpr size_t kTlvHeaderSize = 2;

// Receive dispatch: every whole packet of one read is handed to its decoder. A read whose
// tail cannot hold a header, or whose last packet claims more bytes than the read holds,
// is decoded up to that point and the rest is dropped with an error line.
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
// decode_hci_packet over another table (tests and tools).
void decode_hci_packet_with(const hci_dispatch_row *table, dev_record *dev, const uint8_t *buffer,
                            size_t count);

// ---- TLV encoding ----
enum tlv_conversion { kTlvRaw = 0, kTlvU16 = 1, kTlvU32 = 2 };
// Writes {type, length, value}; returns length + 2. A null source or a zero length writes
// only the two header bytes (a container header whose contents are already in place).
// Conversions 1 and 2 store a 16-bit or 32-bit number of the host in wire order.
int add_tlv(uint8_t *dest, const void *src, int length, uint8_t type, int conversion);

// Bearer QoS container 0xF0 followed by one 0xF1 container per packet filter. Returns the
// bytes written, or -1 when they would not fit in `capacity` (nothing useful written).
int make_b_tlv(const BEARER_QOS_INFO *qos, uint8_t *dest, const BEARER_PKT_FILTER *filters,
               int filter_count, size_t capacity);

// ---- Table TLV decoding ----
// Results of the table decoders: the bytes consumed (value length + 2) when the TLV was
// taken; otherwise one of these. A caller walking a run of TLVs stops at any result <= 0.
constexpr int kTlvUnknownType = 0;
constexpr int kTlvNotRequested = -1; // get_info_tlv_decode only
constexpr int kTlvTruncated = -2;    // header or value runs past the bytes available

template <typename Out> struct tlv_row {
    uint8_t type;
    // (value, value length, output) -> value length + 2
    int (*decode)(const uint8_t *value, uint8_t length, Out *out);
};

// Where a bearer TLV lands: QoS types into `qos`, filter types into `filter`. A TLV whose
// target is null is consumed without being stored.
struct bearer_tlv_out {
    BEARER_QOS_INFO *qos;
    BEARER_PKT_FILTER *filter;
};

// The caller's record of a pending get-information request, as bytes.
struct info_target {
    uint8_t *record;
    size_t size;
};

extern const tlv_row<PDN_INFO> g_pdn_info_tlv_table[];
extern const tlv_row<PLMN_ENTRY> g_plmn_entry_tlv_table[];
extern const tlv_row<bearer_tlv_out> g_bearer_tlv_table[];
extern const tlv_row<info_target> g_get_info_tlv_table[];

// Each decodes the one TLV at `tlv`, of which `avail` bytes are readable.
int attach_or_pdn_conn_tlv_decode(const uint8_t *tlv, size_t avail, PDN_INFO *out);
int plmn_serch_list_ind_tlv_decode(const uint8_t *tlv, size_t avail, PLMN_ENTRY *out);
int bearer_resource_ind_tlv_decode(const uint8_t *tlv, size_t avail, const bearer_tlv_out *out);
// Stores the value into dev->pending_output, whose record the pending types tell:
// LAPI_DEVICE_INFO for 0xA0/0xA1, one byte for 0xA3, LAPI_DEVICE_INFO_EXT for 0xA4..0xA7.
// A known type not among dev->pending_types (or no pending output) gives kTlvNotRequested.
// Writes stay within the size registered with pending_begin; the caller holds pending_lock.
int get_info_tlv_decode(dev_record *dev, const uint8_t *tlv, size_t avail);

// ---- Requests ----
// Builds a packet {cmd, length, payload}, dumps it under `name` and writes it asynchronously.
// Returns LAPI_OK, or LAPI_FAIL for an unknown device, a payload above 65535 bytes or a
// failed write. Secret bytes (PIN and PUK codes and the like, see hci_secret_mask) are
// shown as "**" in the dump; the packet sent is unchanged.
int hci_send_request(lapi_context *api, int dev_idx, const char *name, uint16_t cmd,
                     const uint8_t *payload, size_t length);

// Marks in `mask` (one byte per packet byte, header included) the bytes of a request packet
// that must not reach a log. Decided by the request tables from the code and the contents.
// Returns the number of bytes marked.
size_t hci_secret_mask(const uint8_t *packet, size_t size, uint8_t *mask);

// The packet dump every request goes through, with its secrets masked.
void hci_dump_request(const char *name, const uint8_t *packet, size_t size);

} // namespace mk
