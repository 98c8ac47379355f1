// The callback adapter: every callback the wrapper registers lands in Dispatch, which logs
// the report, keeps what the engine reads later in the device's slot, does the few things
// that do not go through the engine (the detach result flag, the firmware download's
// acknowledgement, the RF status printout) and then hands the report to the listener.
#include "sdk_wrapper.h"

#include "ui_flags.h"

#include <cstdio>
#include <cstring>

namespace cm {

namespace {

// Reads little-endian from a byte offset, whatever the host's order and alignment; bytes 0x34 0x12
// give 0x1234.
uint16_t u16_at(const void *record, size_t offset) {
    const auto *b = static_cast<const uint8_t *>(record) + offset;
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
// The four-byte form of u16_at, lowest byte first.
uint32_t u32_at(const void *record, size_t offset) {
    const auto *b = static_cast<const uint8_t *>(record) + offset;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
uint8_t u8_at(const void *record, size_t offset) {
    return static_cast<const uint8_t *>(record)[offset];
}

// Filled with the caller's __LINE__ when a record that is needed is null.
constexpr const char *kNullDetect = "line:%d] NULL detect!!\n";

// Reports that carry no record; every other one is dropped when its record is missing.
bool carries_no_record(int id) {
    // Only these three ids are forwarded with a null record.
    return id == 38 || id == 85 || id == 86;
}

// The line logged for a report that needs nothing but its line.
const char *plain_line(int id) {
    // A non-null result makes adapt log just this line, formatted with the device number, and
    // forward the report. For device 5, id 2 logs "[005] Connect response".
    switch (id) {
    case 2:
        return "[%03d] Connect response";
    case 6:
        return "[%03d] PDN Connect Response";
    case 8:
        return "[%03d] PDN Disconnect Response is success";
    case 15:
        return "[%03d] Online response is success";
    case 16:
        return "[%03d] Offline response is success";
    case 17:
        return "[%03d] PLMN search with band response";
    case 23:
        return "[%03d] UICC from Device";
    case 37:
        return "[%03d] NAS EMM Status Change Indication";
    case 38:
        return "[%03d] Service Loss Indication";
    case 41:
        return "[%03d] RRC Disconnect Notify";
    case 42:
        return "[%03d] RRC Connect Notify";
    case 47:
        return "[%03d] UICC active Ind";
    case 48:
        return "[%03d] UICC deactive Ind";
    default:
        return nullptr;
    }
}

// Writes to standard output rather than through Log. A nonzero first field prints only the failure
// code. The RSRP and threshold fields are signed 16-bit, so 0xFF9C prints -100.
void print_rf_status(int dev, const void *record) {
    std::printf("\nRF STATUS REPORT CONTROL RESPOSNE(DEV_IDX(%d))\n", dev);
    const uint16_t failure = u16_at(record, 0);
    if (failure != 0) {
        std::printf("RF STATUS REPORT CONTROL FAILURE(%d)\n", failure);
    } else {
        std::printf("Status : %d\n", u16_at(record, 2));
        std::printf("Mode : %d\n", u16_at(record, 4));
        std::printf("Prev RSRP : %d\n", static_cast<int16_t>(u16_at(record, 6)));
        std::printf("CUR RSRP : %d\n", static_cast<int16_t>(u16_at(record, 8)));
        std::printf("Thresh : %d\n", static_cast<int16_t>(u16_at(record, 10)));
    }
    std::fflush(stdout);
}

} // namespace

// Reports for device 0 are all dropped. Insert and remove go to their own handlers and never reach
// the listener. Every other report needs a record unless carries_no_record says otherwise, and
// adapt may still stop it.
void CSdkWrapper::Dispatch(const void *record, int dev, int callback_id) {
    if (dev == 0)
        return;
    switch (callback_id) {
    case LAPI_CB_DEVICE_INSERTED:
        on_insert(dev);
        return;
    case LAPI_CB_DEVICE_REMOVED:
        on_remove(dev);
        return;
    default:
        break;
    }
    if (record == nullptr && !carries_no_record(callback_id)) {
        Log(LOG_ERROR, kNullDetect, __LINE__);
        return;
    }
    if (!adapt(record, dev, callback_id))
        return;
    // listener_ is loaded once, so the context and function used belong to the same listener. A
    // listener without OnResponse receives nothing.
    if (SdkListener *l = listener_.load(); l != nullptr && l->OnResponse != nullptr)
        l->OnResponse(l->ctx, dev, callback_id, record);
}

// Returns false only for id 76, which stops that report before the listener. Every other id,
// listed here or not, is forwarded.
bool CSdkWrapper::adapt(const void *record, int dev, int id) {
    if (const char *line = plain_line(id)) {
        Log(LOG_STATUS, line, dev);
        return true;
    }
    // A slot of -1 means the device has none, and the slot stores below are then skipped.
    const int slot = FindSlot(dev);
    switch (id) {
    case 4: {
        const uint32_t result = u32_at(record, 0);
        Log(LOG_STATUS, "[%03d] Detach response", dev);
        // bDetachResult2 becomes true only when the 32-bit result is 3, and false otherwise.
        bDetachResult2 = result == 3;
        LogCont("Detach Result:%d", static_cast<int>(result));
        LogCont("deregister_cause1:%d", u16_at(record, 4));
        LogCont("deregister_cause2:%d", u16_at(record, 6));
        break;
    }
    case 9:
        Log(LOG_STATUS, "[%03d] PLMN Search response", dev);
        if (slot >= 0) {
            std::lock_guard<std::mutex> g(slot_lock_);
            // Copied under slot_lock_ so a reader of the slot never sees a half-written response.
            std::memcpy(slots_[static_cast<size_t>(slot)].plmn_search_rsp, record,
                        kPlmnSearchRspSize);
        }
        break;
    case 10:
        Log(LOG_STATUS, "[%03d] PLMN LIST Result : %d", dev, u8_at(record, 0));
        break;
    case 12:
        Log(LOG_STATUS, "[%03d] PLMN LIST ABORT Result : %d", dev, u8_at(record, 0));
        break;
    case 19:
        Log(LOG_STATUS,
            u32_at(record, 0) == 0 ? "[%03d] PS Init response success"
                                   : "[%03d] PS Init already received",
            dev);
        break;
    case 44:
        Log(LOG_STATUS, "[%03d] Attach fail", dev);
        Log(LOG_STATUS, "[%03d] reason : %d", dev, u16_at(record, 0));
        Log(LOG_STATUS, "[%03d] attempt_counter : %d", dev, u8_at(record, 2));
        break;
    case 45:
        Log(LOG_STATUS, "[%03d] TAU STATUS", dev);
        Log(LOG_STATUS, "[%03d] result : %d", dev, u8_at(record, 0));
        Log(LOG_STATUS, "[%03d] reason : %d", dev, u16_at(record, 1));
        Log(LOG_STATUS, "[%03d] attempt_counter : %d", dev, u8_at(record, 3));
        break;
    case 53:
        Log(LOG_STATUS,
            u8_at(record, 0) == 0 ? "[%03d] Success to erase crash" : "[%03d] Fail to erase crash",
            dev);
        break;
    case 54:
        on_download_result(dev, record);
        break;
    case 61:
        Log(LOG_STATUS, "[%03d] UICC from Device", dev);
        Log(LOG_STATUS, "result : %d, type : %d, len : %d", u16_at(record, 0), u16_at(record, 4),
            u16_at(record, 2));
        Log(LOG_STATUS,
            "uicc_ret : %d, umm_pin_type : %d, umm_pin_cmd : %d, pin_retry_cnt : %d, "
            "puk_retry_cnt : %d",
            u8_at(record, 6), u8_at(record, 7), u8_at(record, 8), u8_at(record, 9),
            u8_at(record, 10));
        break;
    case 71:
        if (u16_at(record, 0) == 1) {
            Log(LOG_STATUS, "[%03d] Fail to get Protocol Config", dev);
        } else {
            Log(LOG_STATUS, "[%03d] Success to get Protocol Config", dev);
            // protocol_type0 is stored only when the get succeeded and the second field is 0; a
            // failed get (first field 1) changes nothing.
            if (u16_at(record, 2) == 0 && slot >= 0) {
                std::lock_guard<std::mutex> g(slot_lock_);
                slots_[static_cast<size_t>(slot)].protocol_type0 = u32_at(record, 4);
            }
        }
        break;
    case 72:
        Log(LOG_STATUS,
            u16_at(record, 0) == 0 ? "[%03d] Success to set Protocol Config"
                                   : "[%03d] Fail to set Protocol Config",
            dev);
        break;
    case 76:
        print_rf_status(dev, record);
        return false;
    case 101: {
        // The first 16 bytes are copied out of the record before SetIPV6PrefixData receives them.
        uint8_t prefix[16];
        std::memcpy(prefix, record, sizeof prefix);
        Log(LOG_STATUS, "[%03d] IPv6 Prefix Date received", dev);
        SetIPV6PrefixData(dev, prefix);
        break;
    }
    default: // 52, 55, 69, 85, 86, 94, 102: nothing before the engine
        break;
    }
    return true;
}

// Without a slot the result is dropped and no worker is signalled. Otherwise the record is kept in
// the slot's buffer. The worker is taken under workers_lock_, and its result (the 32-bit field at
// offset 6) is set before ack is signalled, both under the worker's own lock.
void CSdkWrapper::on_download_result(int dev, const void *record) {
    const int slot = FindSlot(dev);
    if (slot < 0)
        return;
    const auto i = static_cast<size_t>(slot);
    // Copies exactly as many bytes as the slot's result array holds.
    std::memcpy(download_results_[i].data(), record, download_results_[i].size());
    std::lock_guard<std::mutex> g(workers_lock_);
    CDownloadThread &worker = *workers_[i];
    worker.lock.Lock();
    worker.result = static_cast<int32_t>(u32_at(record, 6));
    worker.ack.Signal();
    worker.lock.Unlock();
}

} // namespace cm
