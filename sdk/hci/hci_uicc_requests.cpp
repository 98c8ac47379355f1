// Requests of the USIM family: UICC operations, SIM lock, SMS, SMS submit, IMS control and
// AT commands. Each packet is built at its exact size, zero-filled, and written without
// waiting; the answers arrive through the decoders of hci_uicc_decoders.cpp. Only the bytes
// the caller's record holds are read: a data length beyond the record is cut to it.
#include "hci.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mk {
namespace {

enum : uint16_t {
    kCmdAtCommand = 0x3307,
    kCmdAtCommandExt = 0x3323,
    kCmdImsControl = 0x3500,
    kCmdSms = 0x3502,
    kCmdUicc = 0x3504,
    kCmdSimLock = 0x3507,
    kCmdSmsSubmit = 0x3510,
};

constexpr size_t kRecordHead = 4; // type (or value) and length, both u16
constexpr uint16_t kSimLockTypeMax = 4;
constexpr size_t kMaxPayload = 0xFFFF;

// How the data of one UICC request type is packed.
enum class uicc_packing : uint8_t {
    none,         // length field 0, no data
    copy,         // the caller's length and data
    length_first, // first byte = caller's length - 1, then the data without its first byte
    two_bytes,    // length field 2, the first two data bytes
    unknown,      // type field 0, length field 0, no data; logged
};

uicc_packing packing_of(uint16_t type) {
    switch (type) {
    case 0:
    case 7:
        return uicc_packing::none;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 10:
        return uicc_packing::copy;
    case 11:
    case 12:
    case 13:
        return uicc_packing::length_first;
    case 14:
        return uicc_packing::two_bytes;
    default:
        return uicc_packing::unknown;
    }
}

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t get16(const void *p) {
    const auto *b = static_cast<const uint8_t *>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

bool require(const void *record, const char *name) {
    if (record == nullptr)
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid parameter\n");
    return record != nullptr;
}

// The data length of a caller's {type, length, data[room]} record, cut to the room.
uint16_t data_length(const void *record, size_t room, const char *name) {
    const uint16_t declared = get16(static_cast<const uint8_t *>(record) + 2);
    if (declared <= room)
        return declared;
    SDK_LOGN(name, LAPI_LOG_ERROR, " data length %u exceeds the record's %zu bytes, cut\n",
             declared, room);
    return static_cast<uint16_t>(room);
}

int send(LAPI_HANDLE handle, int dev_idx, const char *name, uint16_t cmd,
         const std::vector<uint8_t> &payload) {
    const int ret = hci_send_request(handle, dev_idx, name, cmd, payload.data(), payload.size());
    SDK_LOGN(name, LAPI_LOG_TRACE, "- ret[%d]\n", ret);
    return ret;
}

// The UICC payload: {type, length field, data}, the whole `length + 4` bytes long.
std::vector<uint8_t> uicc_payload(const UICC_REQ_INFO *req, const char *name) {
    const uint16_t type = get16(&req->type);
    const uint16_t length = data_length(req, LAPI_UICC_REQ_DATA_MAX, name);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(req) + kRecordHead;
    std::vector<uint8_t> p(kRecordHead + length, 0);
    uint8_t *out = p.data() + kRecordHead;
    switch (packing_of(type)) {
    case uicc_packing::none:
        put16(p.data(), type);
        break;
    case uicc_packing::copy:
        put16(p.data(), type);
        put16(p.data() + 2, length);
        std::memcpy(out, data, length);
        break;
    case uicc_packing::length_first:
        put16(p.data(), type);
        put16(p.data() + 2, length);
        if (length == 0) {
            SDK_LOGN(name, LAPI_LOG_ERROR, " UICC type %u with no data: nothing to send\n", type);
            break;
        }
        out[0] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + 1, data + 1, length - 1u);
        break;
    case uicc_packing::two_bytes: {
        const uint16_t kept = std::min<uint16_t>(length, 2);
        if (kept < 2)
            SDK_LOGN(name, LAPI_LOG_ERROR, " UICC type %u needs 2 data bytes, %u given\n", type,
                     length);
        put16(p.data(), type);
        put16(p.data() + 2, kept);
        std::memcpy(out, data, kept);
        break;
    }
    case uicc_packing::unknown:
        SDK_LOGN(name, LAPI_LOG_ERROR, " Unknown UICC request type : %d\n", type);
        break;
    }
    return p;
}

// {value, length, data} records sent as they are (SMS submit), or with the type checked
// (SIM lock: an unknown type goes out as type 0, length 0).
std::vector<uint8_t> head_and_data(const void *record, size_t room, const char *name) {
    const uint16_t length = data_length(record, room, name);
    std::vector<uint8_t> p(kRecordHead + length, 0);
    std::memcpy(p.data(), record, kRecordHead);
    put16(p.data() + 2, length);
    std::memcpy(p.data() + kRecordHead, static_cast<const uint8_t *>(record) + kRecordHead, length);
    return p;
}

// A caller's data pointer and length, checked.
bool raw_data_ok(const uint8_t *data, int length, size_t extra, const char *name) {
    if (length < 0 || static_cast<size_t>(length) + extra > kMaxPayload ||
        (length > 0 && data == nullptr)) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid parameter (length %d)\n", length);
        return false;
    }
    return true;
}

int send_raw(LAPI_HANDLE handle, int dev_idx, const char *name, uint16_t cmd, const uint8_t *data,
             int length) {
    SDK_LOGN(name, LAPI_LOG_TRACE, "+\n");
    if (!raw_data_ok(data, length, 0, name))
        return LAPI_FAIL;
    return send(handle, dev_idx, name, cmd,
                length > 0 ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>());
}

// The AT text followed by one line feed, after `prefix` bytes.
int send_at(LAPI_HANDLE handle, int dev_idx, const char *name, uint16_t cmd,
            const std::vector<uint8_t> &prefix, const char *text, uint32_t length) {
    if (length > kMaxPayload) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid parameter (length %u)\n", length);
        return LAPI_FAIL;
    }
    if (!raw_data_ok(reinterpret_cast<const uint8_t *>(text), static_cast<int>(length),
                     prefix.size() + 1, name))
        return LAPI_FAIL;
    std::vector<uint8_t> p = prefix;
    p.insert(p.end(), text, text + length);
    p.push_back('\n');
    return send(handle, dev_idx, name, cmd, p);
}

} // namespace
} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_UICCRequest(LAPI_HANDLE handle, int dev_idx, const UICC_REQ_INFO *req) {
    SDK_LOGN(__func__, LAPI_LOG_TRACE, "+\n");
    if (!require(req, __func__))
        return LAPI_FAIL;
    return send(handle, dev_idx, __func__, kCmdUicc, uicc_payload(req, __func__));
}

LAPI_EXPORT int LAPI_SIMLockRequest(LAPI_HANDLE handle, int dev_idx, const SIM_LOCK_REQ_INFO *req) {
    SDK_LOGN(__func__, LAPI_LOG_TRACE, "+\n");
    if (!require(req, __func__))
        return LAPI_FAIL;
    std::vector<uint8_t> p = head_and_data(req, LAPI_SIM_LOCK_DATA_MAX, __func__);
    const uint16_t type = get16(p.data());
    if (type > kSimLockTypeMax) {
        SDK_LOGN(__func__, LAPI_LOG_ERROR, " Unknown SIM Lock Control request type : %d\n", type);
        std::fill(p.begin(), p.end(), 0);
    }
    return send(handle, dev_idx, __func__, kCmdSimLock, p);
}

LAPI_EXPORT int LAPI_SMSRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *data, int length) {
    return send_raw(handle, dev_idx, __func__, kCmdSms, data, length);
}

LAPI_EXPORT int LAPI_SMSSubmitRequest(LAPI_HANDLE handle, int dev_idx,
                                      const SMS_SUBMIT_REQ_INFO *req) {
    SDK_LOGN(__func__, LAPI_LOG_TRACE, "+\n");
    if (!require(req, __func__))
        return LAPI_FAIL;
    return send(handle, dev_idx, __func__, kCmdSmsSubmit,
                head_and_data(req, LAPI_SMS_SUBMIT_DATA_MAX, __func__));
}

LAPI_EXPORT int LAPI_IMSControlRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *data,
                                       int length) {
    return send_raw(handle, dev_idx, __func__, kCmdImsControl, data, length);
}

LAPI_EXPORT int LAPI_ATCommandToDevice(LAPI_HANDLE handle, int dev_idx, const AT_CMD_INFO *cmd) {
    SDK_LOGN(__func__, LAPI_LOG_TRACE, "+\n");
    if (!require(cmd, __func__))
        return LAPI_FAIL;
    AT_CMD_INFO c;
    std::memcpy(&c, cmd, sizeof c);
    return send_at(handle, dev_idx, __func__, kCmdAtCommand, {}, c.text, c.length);
}

LAPI_EXPORT int LAPI_ATCommandToDeviceEXT(LAPI_HANDLE handle, int dev_idx,
                                          const AT_CMD_EXT_INFO *cmd) {
    SDK_LOGN(__func__, LAPI_LOG_TRACE, "+\n");
    if (!require(cmd, __func__))
        return LAPI_FAIL;
    AT_CMD_EXT_INFO c;
    std::memcpy(&c, cmd, sizeof c);
    return send_at(handle, dev_idx, __func__, kCmdAtCommandExt, {c.channel}, c.text, c.length);
}

} // extern "C"
