// Answers and indications of the USIM family: UICC, SIM lock, SMS, IMS control and AT
// commands. The SDK carries most of them unchanged; records it builds hold only bytes that
// were received, cut to the record's room, and live for the callback's duration.
#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "sdk_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace mk {
namespace {

// The head is three u16 values read with next_u16 below. A shorter answer is dropped before any
// allocation or callback lookup.
constexpr size_t kUiccHead = 6; // result, type, length
constexpr uint16_t kUiccTypeMax = 14;
// Answers of this type are never passed on: a successful answer of this type is logged and
// dropped.
constexpr uint16_t kUiccTypeWithoutAnswer = 8;

// Types whose successful answer reaches the application.
bool uicc_type_delivered(uint16_t type) {
    return type <= kUiccTypeMax && type != kUiccTypeWithoutAnswer;
}

// Returns null after logging if allocation fails. The record is zeroed so fields the decoder does
// not set read 0, and the unique_ptr frees it when the decoder returns, right after the callback.
template <typename T> std::unique_ptr<T> zeroed_record(const char *name) {
    std::unique_ptr<T> rec(new (std::nothrow) T);
    if (!rec) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Memeory allocation failed\n");
        return rec;
    }
    std::memset(rec.get(), 0, sizeof(T));
    return rec;
}

// The callback gets the received payload pointer itself, with no copy, so it can read the data
// only while the callback runs.
void call_payload(const cb_found &cb, int dev_idx, const uint8_t *payload, uint16_t length) {
    reinterpret_cast<LAPI_PAYLOAD_CALLBACK>(cb.func)(dev_idx, payload, length, cb.user);
}

// Hands the payload over as received, in a copy zero-filled to at least
// LAPI_RAW_RESPONSE_MIN bytes so that a reader of the known fields stays inside it.
void deliver_copy(dev_record *dev, int id, const char *name, const char *missing,
                  const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, id, name, missing, &cb))
        return;
    // If length is below LAPI_RAW_RESPONSE_MIN, the copy is still that size and the bytes past
    // length stay 0. The vector is freed when this function returns.
    std::vector<uint8_t> copy(std::max<size_t>(length, LAPI_RAW_RESPONSE_MIN), 0);
    hci_reader(payload, length).bytes(copy.data(), length);
    cb_call_record(cb, dev->dev_idx, copy.data());
}

void deliver_payload(dev_record *dev, int id, const char *name, const char *missing,
                     const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, id, name, missing, &cb))
        return;
    call_payload(cb, dev->dev_idx, payload, length);
}

} // namespace

// A non-zero result is delivered with the head only and the data left zeroed. A zero result is
// dropped when its type is not delivered, and otherwise its data is copied, cut to both the
// record's room and what the payload holds.
void hci_uicc_from_device(dev_record *dev, const uint8_t *payload, uint16_t length) {
    if (length < kUiccHead) {
        SDK_LOGN(__func__, LAPI_LOG_ERROR, " UICC answer of %u byte(s) has no head, dropped\n",
                 length);
        return;
    }
    auto rec = zeroed_record<UICC_RSP_INFO>(__func__);
    if (!rec)
        return;
    // The lookup logs the missing-callback line itself, so this just returns.
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_UICC, __func__,
                                "%s[%-25s] There is no UICC From Device callback\n", &cb))
        return;
    hci_reader r(payload, length);
    rec->result = r.next_u16();
    rec->type = r.next_u16();
    rec->length = r.next_u16();
    if (rec->result == 0) {
        if (!uicc_type_delivered(rec->type)) {
            SDK_LOGN(__func__, LAPI_LOG_INFO, " UICC answer type %u is not delivered\n", rec->type);
            return;
        }
        const uint16_t declared = rec->length;
        const size_t kept = r.copy_up_to(rec->data, std::min<size_t>(declared, sizeof rec->data));
        // When the copy was cut, the record's length is rewritten to the bytes kept, so the
        // callback never reads past what was copied.
        if (kept != declared) {
            SDK_LOGN(__func__, LAPI_LOG_ERROR, " UICC data length %u cut to %zu\n", declared, kept);
            rec->length = static_cast<uint16_t>(kept);
        }
    }
    cb_call_record(cb, dev->dev_idx, rec.get());
}

void hci_uicc_inidcation(dev_record *dev, const uint8_t *payload, uint16_t length) {
    deliver_copy(dev, LAPI_CB_UICC_IND, __func__,
                 "%s[%-25s] There is no UICC Indication callback\n", payload, length);
}

void hci_rsp_sim_lock(dev_record *dev, const uint8_t *payload, uint16_t length) {
    auto rec = zeroed_record<SIM_LOCK_RSP_INFO>(__func__);
    if (!rec)
        return;
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_SIM_LOCK, __func__,
                                "%s[%-25s] There is no SIM lock control response callback\n", &cb))
        return;
    // At most the record's size is copied. A longer answer is logged and cut, and a shorter one
    // leaves the rest of the zeroed record at 0.
    const size_t kept = hci_reader(payload, length).copy_up_to(rec.get(), sizeof *rec);
    if (kept != length)
        SDK_LOGN(__func__, LAPI_LOG_ERROR, " SIM lock answer of %u bytes cut to %zu\n", length,
                 kept);
    cb_call_record(cb, dev->dev_idx, rec.get());
}

void hci_sms_from_device(dev_record *dev, const uint8_t *payload, uint16_t length) {
    deliver_payload(dev, LAPI_CB_SMS, __func__, "%s[%-25s] There is no SMS From Device callback\n",
                    payload, length);
}

void hci_ims_control_from_device(dev_record *dev, const uint8_t *payload, uint16_t length) {
    deliver_payload(dev, LAPI_CB_IMS_CONTROL, __func__,
                    "%s[%-25s] There is no IMS Control From Device callback\n", payload, length);
}

void hci_sms_submit_from_ue(dev_record *dev, const uint8_t *payload, uint16_t length) {
    deliver_copy(dev, LAPI_CB_SMS_SUBMIT, __func__,
                 "%s[%-25s] There is no SMS Submit From UE callback\n", payload, length);
}

void hci_sms_deliver_ind(dev_record *dev, const uint8_t *payload, uint16_t length) {
    deliver_copy(dev, LAPI_CB_SMS_DELIVER, __func__,
                 "%s[%-25s] There is no SMS Deliver From UE callback\n", payload, length);
}

void hci_at_command_from_device(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_AT_COMMAND, __func__,
                                "%s[%-25s] There is no at command from device callback\n", &cb))
        return;
    // The record points into the received payload instead of holding a copy, so it is valid only
    // during the callback.
    AT_CMD_RSP_INFO rec;
    rec.payload = payload;
    rec.length = length;
    cb_call_record(cb, dev->dev_idx, &rec);
}

// The first byte is the channel; an empty payload has none, and then no text either.
void hci_at_command_from_device_ext(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_AT_COMMAND_EXT, __func__,
                                "%s[%-25s] There is no at command extension from device callback\n",
                                &cb))
        return;
    AT_CMD_EXT_RSP_INFO rec;
    // Zeroing makes the channel 0 when the payload is empty and u8 fails.
    std::memset(&rec, 0, sizeof rec);
    hci_reader r(payload, length);
    if (!r.u8(rec.channel))
        SDK_LOGN(__func__, LAPI_LOG_ERROR, " empty AT answer: no channel byte\n");
    // After a failed read the reader has nothing left, so the callback gets a length of 0.
    rec.payload = r.cursor();
    rec.length = static_cast<uint32_t>(r.remaining());
    cb_call_record(cb, dev->dev_idx, &rec);
}

} // namespace mk
