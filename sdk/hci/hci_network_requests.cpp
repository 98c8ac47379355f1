// Requests of the network attach, PDN and power-mode family. Each builds one packet and hands
// it to the transport without waiting; the answers arrive through the decoders.
#include "hci.h"
#include "sdk_log.h"
#include "shell_runner.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace mk {
namespace {

// Command codes passed to hci_send_request, one per request function below.
enum : uint16_t {
    kCmdAttach = 0x3101,
    kCmdDetach = 0x3103,
    kCmdPdnConn = 0x3105,
    kCmdPdnDisconn = 0x3107,
    kCmdPlmnSearch = 0x3109,
    kCmdPlmnList = 0x310B,
    kCmdPlmnListAbort = 0x310E,
    kCmdQuerySelectedPlmn = 0x310F,
    kCmdSuspend = 0x3113,
    kCmdOnline = 0x3121,
    kCmdOffline = 0x3123,
    kCmdPlmnSearchBand = 0x3125,
    kCmdPlmnSearchStop = 0x3127,
    kCmdPsInit = 0x312E,
    kCmdResume = 0x314A,
    kCmdService = 0x314C,
    kCmdAttachExt = 0x3165,
    kCmdPdnConnExt = 0x3167,
    kCmdOfflineExt = 0x3169,
};

// Type bytes handed to add_tlv as each TLV's type.
enum : uint8_t {
    kTlvOption01 = 0x01,
    kTlvCredential02 = 0x02,
    kTlvCredential03 = 0x03,
    kTlvApn = 0x04,
    kTlvPdnType = 0x05,
    kTlvBand = 0x15,
    kTlvOption1E = 0x1E,
    kTlvOption20 = 0x20,
    kTlvOptionBlock21 = 0x21,
    kTlvDisconnData = 0x57,
};

// A request payload under construction; never grows past one TLV request buffer.
class payload_builder {
  public:
    // Reserving one request buffer up front avoids reallocations while a payload is built.
    payload_builder() { bytes_.reserve(kTlvRequestBuffer); }

    void u8(uint8_t v) { bytes_.push_back(v); }
    // Little-endian: u16(0x1234) appends 34 12, and u32(0x01020304) appends 04 03 02 01.
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // The space is made first because add_tlv writes header and value into existing bytes at `at`
    // rather than appending.
    void tlv(uint8_t type, const void *value, size_t length) {
        const size_t at = bytes_.size();
        bytes_.resize(at + kTlvHeaderSize + length);
        add_tlv(bytes_.data() + at, value, static_cast<int>(length), type, kTlvRaw);
    }
    void tlv_u8(uint8_t type, uint8_t value) { tlv(type, &value, 1); }
    // A string field sent without its NUL; an empty one still gets its TLV.
    template <size_t N> void tlv_string(uint8_t type, const char (&field)[N]) {
        // strnlen is bounded by N, so a field filled with no NUL sends all N bytes.
        tlv(type, field, strnlen(field, N));
    }

    const uint8_t *data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_;
};

// Logs entry and exit around the transport call and returns its result unchanged.
int send(LAPI_HANDLE handle, int dev_idx, const char *name, uint16_t cmd,
         const payload_builder &p) {
    SDK_LOGN(name, LAPI_LOG_TRACE, "+\n");
    const int ret = hci_send_request(handle, dev_idx, name, cmd, p.data(), p.size());
    SDK_LOGN(name, LAPI_LOG_TRACE, "- ret[%d]\n", ret);
    return ret;
}

// Sends the command with a zero-length payload.
int send_empty(LAPI_HANDLE handle, int dev_idx, const char *name, uint16_t cmd) {
    return send(handle, dev_idx, name, cmd, payload_builder());
}

// On null, logs and returns false. Every caller then returns LAPI_FAIL before building anything.
bool require(const void *record, const char *name) {
    if (record == nullptr)
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid parameter\n");
    return record != nullptr;
}

// Removes every gateway of the modem's adapter, so that no stale default route of an earlier
// connection survives into the new one. The attach goes out whatever the outcome.
void remove_adapter_gateways(LAPI_HANDLE handle, int dev_idx) {
    // When no device matches, no gateway is touched.
    dev_ref dev = device_find(handle, dev_idx);
    if (dev)
        shell_remove_gateways(dev);
}

// Writes all eight TLVs in this fixed order for each group, empty strings included. The order
// differs from the one LAPI_AttachRequest uses.
void attach_group(payload_builder &p, const ATTACH_PDN_GROUP &g) {
    p.tlv_u8(kTlvOption01, g.option_01);
    p.tlv_u8(kTlvOption20, g.option_20);
    p.tlv_string(kTlvApn, g.apn);
    p.tlv_u8(kTlvPdnType, g.pdn_type);
    p.tlv_string(kTlvCredential02, g.credential_02);
    p.tlv_string(kTlvCredential03, g.credential_03);
    p.tlv_u8(kTlvOption1E, g.option_1e);
    p.tlv(kTlvOptionBlock21, g.option_block_21, sizeof g.option_block_21);
}

// Only the low four bits of each input are kept. For example, nibbles(2, 1) gives 0x21, and a 0x1F
// input loses its upper bits.
uint8_t nibbles(uint8_t high, uint8_t low) {
    return static_cast<uint8_t>(((high & 0x0F) << 4) | (low & 0x0F));
}

// Size on the wire of one band element {0x15, u16 length, band, n, n values}.
size_t band_element_size(const BAND_INFO &b) {
    // 1 type byte, 2 length bytes, 4 bytes for band and count, 2 per value. A band with 3 values
    // takes 13 bytes.
    return 1 + 2 + 4 + 2 * size_t{b.count};
}

// These asserts tie the record layout to LAPI_BAND_REQ_SIZE, so the byte offsets band_entry
// computes match what callers allocate.
static_assert(offsetof(PLMN_SEARCH_WITH_BAND_REQ_INFO, bands) == LAPI_BAND_REQ_SIZE(0));
static_assert(sizeof(PLMN_SEARCH_WITH_BAND_REQ_INFO) == LAPI_BAND_REQ_SIZE(LAPI_BAND_MAX_BANDS));

// The i-th band of a request record, which may hold more than the declared array.
const uint8_t *band_entry(const PLMN_SEARCH_WITH_BAND_REQ_INFO *req, size_t i) {
    // Addresses by byte offset rather than bands[i], so entries past the declared array are
    // reached. The caller copies each one out with memcpy.
    return reinterpret_cast<const uint8_t *>(req) +
           offsetof(PLMN_SEARCH_WITH_BAND_REQ_INFO, bands) + i * sizeof(BAND_INFO);
}

} // namespace
} // namespace mk

using namespace mk;

extern "C" {

// Gateways are removed before the packet is built, even if sending later fails. With with_pdn 0
// the payload is that single byte.
LAPI_EXPORT int LAPI_AttachRequest(LAPI_HANDLE handle, int dev_idx, const ATTACH_REQ_INFO *req) {
    if (!require(req, __func__))
        return LAPI_FAIL;
    remove_adapter_gateways(handle, dev_idx);
    payload_builder p;
    p.u8(req->with_pdn);
    if (req->with_pdn != 0) {
        p.tlv_string(kTlvCredential02, req->credential_02);
        p.tlv_string(kTlvCredential03, req->credential_03);
        p.tlv_string(kTlvApn, req->apn);
        p.tlv_u8(kTlvOption1E, req->option_1e);
        p.tlv_u8(kTlvPdnType, req->pdn_type);
        p.tlv_u8(kTlvOption01, req->option_01);
    }
    return send(handle, dev_idx, __func__, kCmdAttach, p);
}

// Unlike the plain attach, this leaves the adapter's gateways in place. With with_pdn set, every
// group of the array is written.
LAPI_EXPORT int LAPI_AttachRequestEXT(LAPI_HANDLE handle, int dev_idx,
                                      const ATTACH_EXT_REQ_INFO *req) {
    if (!require(req, __func__))
        return LAPI_FAIL;
    payload_builder p;
    p.u8(req->with_pdn);
    if (req->with_pdn != 0)
        for (const ATTACH_PDN_GROUP &g : req->group)
            attach_group(p, g);
    return send(handle, dev_idx, __func__, kCmdAttachExt, p);
}

// The 32-bit value is the whole payload, little-endian.
LAPI_EXPORT int LAPI_DetachRequest(LAPI_HANDLE handle, int dev_idx, uint32_t value) {
    payload_builder p;
    p.u32(value);
    return send(handle, dev_idx, __func__, kCmdDetach, p);
}

// The two leading bytes and the APN TLV are always sent. The other settings follow only when
// with_settings is nonzero.
LAPI_EXPORT int LAPI_PDNConnRequest(LAPI_HANDLE handle, int dev_idx, const PDN_CONN_REQ_INFO *req) {
    if (!require(req, __func__))
        return LAPI_FAIL;
    payload_builder p;
    p.u8(req->first_byte);
    p.u8(req->with_settings);
    p.tlv_string(kTlvApn, req->apn);
    if (req->with_settings != 0) {
        p.tlv_string(kTlvCredential02, req->credential_02);
        p.tlv_string(kTlvCredential03, req->credential_03);
        p.tlv_u8(kTlvPdnType, req->pdn_type);
        p.tlv_u8(kTlvOption1E, req->option_1e);
        p.tlv_u8(kTlvOption01, req->option_01);
    }
    return send(handle, dev_idx, __func__, kCmdPdnConn, p);
}

// Same shape as LAPI_PDNConnRequest, with option 0x20 first and option block 0x21 last among the
// settings.
LAPI_EXPORT int LAPI_PDNConnRequestEXT(LAPI_HANDLE handle, int dev_idx,
                                       const PDN_CONN_EXT_REQ_INFO *req) {
    if (!require(req, __func__))
        return LAPI_FAIL;
    payload_builder p;
    p.u8(req->first_byte);
    p.u8(req->with_settings);
    p.tlv_string(kTlvApn, req->apn);
    if (req->with_settings != 0) {
        p.tlv_u8(kTlvOption20, req->option_20);
        p.tlv_string(kTlvCredential02, req->credential_02);
        p.tlv_string(kTlvCredential03, req->credential_03);
        p.tlv_u8(kTlvPdnType, req->pdn_type);
        p.tlv_u8(kTlvOption1E, req->option_1e);
        p.tlv_u8(kTlvOption01, req->option_01);
        p.tlv(kTlvOptionBlock21, req->option_block_21, sizeof req->option_block_21);
    }
    return send(handle, dev_idx, __func__, kCmdPdnConnExt, p);
}

LAPI_EXPORT int LAPI_PDNDisconnRequest(LAPI_HANDLE handle, int dev_idx,
                                       const PDN_DISCONN_REQ_INFO *req) {
    if (!require(req, __func__))
        return LAPI_FAIL;
    // data_len equal to the array size is allowed; anything larger is refused, so the TLV never
    // reads past the record's data array.
    if (req->data_len > sizeof req->data) {
        SDK_LOGN(__func__, LAPI_LOG_ERROR, " data length %u exceeds %zu\n", req->data_len,
                 sizeof req->data);
        return LAPI_FAIL;
    }
    payload_builder p;
    p.u16(req->value);
    // A zero data_len still sends the TLV, header only.
    p.tlv(kTlvDisconnData, req->data, req->data_len);
    return send(handle, dev_idx, __func__, kCmdPdnDisconn, p);
}

LAPI_EXPORT int LAPI_PLMNSearchRequest(LAPI_HANDLE handle, int dev_idx,
                                       const PLMN_SEARCH_REQ_INFO *req) {
    if (!require(req, __func__))
        return LAPI_FAIL;
    payload_builder p;
    p.u8(req->mode);
    // Mode 0 sends three 0xFF bytes in place of the code. Otherwise the digits are packed two per
    // byte: mcc {1,2,3} and mnc {4,5,6} give 0x21, 0x63, 0x54.
    if (req->mode == 0) {
        p.u8(0xFF);
        p.u8(0xFF);
        p.u8(0xFF);
    } else {
        p.u8(nibbles(req->mcc[1], req->mcc[0]));
        p.u8(nibbles(req->mnc[2], req->mcc[2]));
        p.u8(nibbles(req->mnc[1], req->mnc[0]));
    }
    return send(handle, dev_idx, __func__, kCmdPlmnSearch, p);
}

LAPI_EXPORT int LAPI_PLMNListRequest(LAPI_HANDLE handle, int dev_idx) {
    return send_empty(handle, dev_idx, __func__, kCmdPlmnList);
}

LAPI_EXPORT int LAPI_PLMNListAbortRequest(LAPI_HANDLE handle, int dev_idx) {
    return send_empty(handle, dev_idx, __func__, kCmdPlmnListAbort);
}

LAPI_EXPORT int LAPI_QuerySelectedPLMNRequest(LAPI_HANDLE handle, int dev_idx) {
    return send_empty(handle, dev_idx, __func__, kCmdQuerySelectedPlmn);
}

LAPI_EXPORT int LAPI_SuspendRequest(LAPI_HANDLE handle, int dev_idx, uint32_t value) {
    payload_builder p;
    p.u32(value);
    return send(handle, dev_idx, __func__, kCmdSuspend, p);
}

LAPI_EXPORT int LAPI_OnlineRequest(LAPI_HANDLE handle, int dev_idx) {
    return send_empty(handle, dev_idx, __func__, kCmdOnline);
}

LAPI_EXPORT int LAPI_OfflineRequest(LAPI_HANDLE handle, int dev_idx) {
    return send_empty(handle, dev_idx, __func__, kCmdOffline);
}

// The 16-bit value is the whole payload, little-endian.
LAPI_EXPORT int LAPI_OfflineRequestExtension(LAPI_HANDLE handle, int dev_idx, uint16_t value) {
    payload_builder p;
    p.u16(value);
    return send(handle, dev_idx, __func__, kCmdOfflineExt, p);
}

LAPI_EXPORT int LAPI_PLMNSearchWithBandRequest(LAPI_HANDLE handle, int dev_idx,
                                               const PLMN_SEARCH_WITH_BAND_REQ_INFO *req) {
    if (!require(req, __func__))
        return LAPI_FAIL;
    // The record holds band_count entries, as many as the caller allocated; each is read
    // only while the packet so far fits, so a list is refused before it is read past that.
    std::vector<BAND_INFO> bands;
    // Starts from the HCI header plus the fixed part written below: value (4), value2 (2+2) and
    // band_count (2).
    size_t packet = kHciHeaderSize + 4 + 2 + 2 + 2;
    bool fits = true;
    // The loop stops at the first band that breaks a limit, so entries after it are never read.
    for (size_t i = 0; fits && i < req->band_count; ++i) {
        BAND_INFO b;
        std::memcpy(&b, band_entry(req, i), sizeof b);
        // Both limits must hold: the value count per band and the running packet size. For
        // example, bands with 3 and 5 values add 13 + 17 = 30 bytes.
        fits = b.count <= LAPI_BAND_MAX_VALUES;
        packet += band_element_size(b);
        fits = fits && packet <= kTlvRequestBuffer;
        bands.push_back(b);
    }
    if (!fits) {
        SDK_LOGN(__func__, LAPI_LOG_ERROR, " band list does not fit one request\n");
        return LAPI_FAIL;
    }
    payload_builder p;
    p.u32(req->value);
    p.u16(req->value2[0]);
    p.u16(req->value2[1]);
    // band_count is written as 16 bits, ahead of the elements it counts.
    p.u16(req->band_count);
    for (const BAND_INFO &b : bands) {
        p.u8(kTlvBand);
        // This length covers band, count and values but not the 3-byte type-and-length head: 3
        // values give 10.
        p.u16(static_cast<uint16_t>(4 + 2 * b.count));
        p.u16(b.band);
        p.u16(b.count);
        for (size_t v = 0; v < b.count; ++v)
            p.u16(b.values[v]);
    }
    return send(handle, dev_idx, __func__, kCmdPlmnSearchBand, p);
}

// The single byte is the whole payload.
LAPI_EXPORT int LAPI_PLMNSearchStopRequest(LAPI_HANDLE handle, int dev_idx, uint8_t value) {
    payload_builder p;
    p.u8(value);
    return send(handle, dev_idx, __func__, kCmdPlmnSearchStop, p);
}

LAPI_EXPORT int LAPI_PSInitRequest(LAPI_HANDLE handle, int dev_idx) {
    return send_empty(handle, dev_idx, __func__, kCmdPsInit);
}

// The single byte is the whole payload.
LAPI_EXPORT int LAPI_ResumeRequest(LAPI_HANDLE handle, int dev_idx, uint8_t value) {
    payload_builder p;
    p.u8(value);
    return send(handle, dev_idx, __func__, kCmdResume, p);
}

// Sent with an empty payload.
LAPI_EXPORT int LAPI_ServiceRequest(LAPI_HANDLE handle, int dev_idx) {
    return send_empty(handle, dev_idx, __func__, kCmdService);
}

} // extern "C"
