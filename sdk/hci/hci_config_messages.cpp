// Protocol configuration messages: the get (0x314F) and set (0x3151) requests and their
// answers 0xB150 (callback 71) and 0xB152 (callback 72). The records are converted by
// hci_config_convert.cpp.
#include "hci.h"
#include "hci_config.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace mk {
namespace {

constexpr uint16_t kCmdGetProtocolInfo = 0x314F;
constexpr uint16_t kCmdSetProtocolInfo = 0x3151;
constexpr size_t kSetHead = 4; // type, data length

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// {type, count, [index]}: the APN table names its entry (count 1), the other types nothing.
int send_get(LAPI_HANDLE handle, int dev_idx, const PROTOCOL_INFO_GET_REQ *req, const char *name) {
    if (req == nullptr) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid parameter\n");
        return LAPI_FAIL;
    }
    uint16_t type = 0;
    std::memcpy(&type, &req->type, sizeof type);
    uint8_t payload[5];
    put16(payload, type);
    const bool apn = type == LAPI_PS_INFO_APN_TABLE;
    put16(payload + 2, apn ? 1 : 0);
    if (apn)
        payload[4] = req->index; // read only for the APN table: other callers pass 2 bytes
    return hci_send_request(handle, dev_idx, name, kCmdGetProtocolInfo, payload, apn ? 5 : 4);
}

int send_set(LAPI_HANDLE handle, int dev_idx, const PROTOCOL_INFO_SET_REQ *req, const char *name) {
    if (req == nullptr) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Invalid parameter\n");
        return LAPI_FAIL;
    }
    uint16_t type = 0;
    std::memcpy(&type, &req->type, sizeof type);
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[kSetHead + kApnTableAllSize]());
    if (!payload) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Memory allocation failed\n");
        return LAPI_FAIL;
    }
    const int length = encode_ps_info(type, req->data, payload.get() + kSetHead, name);
    if (length < 0)
        return LAPI_FAIL;
    put16(payload.get(), type);
    put16(payload.get() + 2, static_cast<uint16_t>(length));
    return hci_send_request(handle, dev_idx, name, kCmdSetProtocolInfo, payload.get(),
                            kSetHead + static_cast<size_t>(length));
}

} // namespace

// {result, type, length, data}. A failed read reaches the application with its type and no
// data; a successful one with the type's decoded record, unless the type is unknown.
void hci_rsp_get_protocol_info(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_GET_PROTOCOL_INFO, __func__,
                                "%s[%-25s] There is no get protocol info response callback\n", &cb))
        return;
    std::unique_ptr<PROTOCOL_INFO_GET_RSP> rec(new (std::nothrow) PROTOCOL_INFO_GET_RSP);
    if (!rec) {
        SDK_LOG(LAPI_LOG_ERROR, " malloc failed\n");
        return;
    }
    std::memset(rec.get(), 0, sizeof *rec);
    hci_reader r(payload, length);
    uint16_t result = 0;
    uint16_t type = 0;
    if (!r.u16(result) || !r.u16(type)) {
        SDK_LOG(LAPI_LOG_ERROR, " answer of %u byte(s) has no result and type\n", length);
        return;
    }
    rec->result = result;
    rec->type = type;
    if (result == 0) {
        const uint16_t declared = r.next_u16();
        const size_t present = std::min<size_t>(declared, r.remaining());
        if (present != declared)
            SDK_LOG(LAPI_LOG_ERROR, " data length %u cut to %zu\n", declared, present);
        if (!decode_ps_info(type, r.cursor(), present, rec->data, __func__)) {
            SDK_LOG(LAPI_LOG_ERROR, " Unknown protocol type : %d\n", type);
            return;
        }
    }
    cb_call_record(cb, dev->dev_idx, rec.get());
}

// {result, type, length, data}: the application gets the data's first byte.
void hci_rsp_set_protocol_info(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_SET_PROTOCOL_INFO, __func__,
                                "%s[%-25s] There is no set protocol info response callback\n", &cb))
        return;
    PROTOCOL_INFO_SET_RSP rec;
    std::memset(&rec, 0, sizeof rec);
    hci_reader r(payload, length);
    rec.result = r.next_u16();
    rec.type = r.next_u16();
    if (r.next_u16() > 0)
        rec.value = r.next_u8();
    cb_call_record(cb, dev->dev_idx, &rec);
}

} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_GetProtocolInfoRequest(LAPI_HANDLE handle, int dev_idx,
                                            const PROTOCOL_INFO_GET_REQ *req) {
    SDK_ENTER();
    const int ret = send_get(handle, dev_idx, req, __func__);
    SDK_LEAVE_RET(ret);
    return ret;
}

LAPI_EXPORT int LAPI_SetProtocolInfoRequest(LAPI_HANDLE handle, int dev_idx,
                                            const PROTOCOL_INFO_SET_REQ *req) {
    SDK_ENTER();
    const int ret = send_set(handle, dev_idx, req, __func__);
    SDK_LEAVE_RET(ret);
    return ret;
}

} // extern "C"
