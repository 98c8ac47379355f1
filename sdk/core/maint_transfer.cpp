// Firmware download and upload: the chunk packets with their checksums, and the decoders of
// the modem's answers.
#include "checksum.h"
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

constexpr uint16_t kCmdDownload = 0x3314;
constexpr uint16_t kCmdUpload = 0x3316;
constexpr uint16_t kBlockCheckedImage = 3;       // its chunks carry a block check byte
constexpr int32_t kBlockCheckFreeOffset = 0x600; // ...except the chunk at this offset
constexpr size_t kBlockCheckByte = 3;            // data byte that holds it
constexpr size_t kUploadHead = 10;               // image type, offset, data length

void store_le(uint8_t *at, uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Fills in the block check byte and the checksums of one chunk whose payload (image type,
// offset, checksum, data) is in `payload`. Returns the packet checksum.
uint32_t seal_chunk(const DOWNLOAD_REQ_INFO &record, uint16_t image_type, int32_t offset,
                    uint8_t *payload, size_t data_length) {
    uint8_t *data = payload + LAPI_DOWNLOAD_HEAD;
    if (image_type == kBlockCheckedImage && offset != kBlockCheckFreeOffset &&
        data_length > kBlockCheckByte)
        data[kBlockCheckByte] =
            crc8_accumulate(0, data + kBlockCheckByte + 1, data_length - kBlockCheckByte - 1);
    if (offset != LAPI_DOWNLOAD_OFFSET_END)
        return crc32_accumulate(0, data, data_length);

    // The closing chunk: the CRC-32 of the whole file, and as checksum the CRC-32 of its four
    // bytes. A chunk without data bytes carries the file's CRC-32 in its checksum alone.
    char name[sizeof record.file_name + 1] = {};
    std::memcpy(name, record.file_name, sizeof record.file_name);
    uint32_t file_crc = 0;
    if (!total_file_crc32_accumulate(name, &file_crc))
        SDK_LOGN("total_file_crc32_accumulate", LAPI_LOG_ERROR, " File open failed[%s]\n", name);
    uint8_t crc_bytes[4];
    store_le(crc_bytes, file_crc, sizeof crc_bytes);
    std::memcpy(data, crc_bytes, std::min(data_length, sizeof crc_bytes));
    return crc32_accumulate(0, crc_bytes, sizeof crc_bytes);
}

} // namespace

// ---- Decoders ----

void hci_binary_download_result(dev_record *dev, const uint8_t *payload, uint16_t length) {
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_DOWNLOAD, __func__,
                                "%s[%-25s] There is no binary download callback\n", &cb))
        return;
    std::vector<uint8_t> record(std::max<size_t>(length, LAPI_RAW_RESPONSE_MIN), 0);
    hci_reader(payload, length).bytes(record.data(), length);
    cb_call_record(cb, dev->dev_idx, record.data());
}

void hci_binary_upload_result(dev_record *dev, const uint8_t *payload, uint16_t length) {
    hci_reader rd(payload, length);
    uint16_t image_type = 0;
    uint32_t offset = 0;
    uint32_t declared = 0;
    if (!rd.u16(image_type) || !rd.u32(offset) || !rd.u32(declared)) {
        SDK_LOG(LAPI_LOG_ERROR, " upload answer of %u byte(s) lacks its %zu leading bytes\n",
                length, kUploadHead);
        return;
    }
    cb_found cb;
    if (!cb_lookup_for_delivery(dev->api, LAPI_CB_UPLOAD, __func__,
                                "%s[%-25s] There is no binary upload callback\n", &cb))
        return;
    // Never more than the answer holds, nor than the record's room.
    size_t count = std::min<size_t>(declared, rd.remaining());
    if (count < declared)
        SDK_LOG(LAPI_LOG_ERROR, " upload answer declares %u data bytes but holds %zu\n", declared,
                count);
    if (count > LAPI_UPLOAD_DATA_MAX) {
        SDK_LOG(LAPI_LOG_INFO, " upload data of %zu bytes cut to %d\n", count,
                LAPI_UPLOAD_DATA_MAX);
        count = LAPI_UPLOAD_DATA_MAX;
    }
    std::unique_ptr<UPLOAD_RSP_INFO> record(new (std::nothrow) UPLOAD_RSP_INFO);
    if (!record) {
        SDK_LOG(LAPI_LOG_ERROR, " mem alloc fail\n");
        return;
    }
    std::memset(record.get(), 0, sizeof *record);
    record->image_type = image_type;
    record->offset = offset;
    record->length = static_cast<uint32_t>(count);
    rd.bytes(record->data, count);
    cb_call_record(cb, dev->dev_idx, record.get());
}

} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_DownloadBinary(LAPI_HANDLE handle, int dev_idx, DOWNLOAD_REQ_INFO *record) {
    if (!handle || !record)
        return LAPI_FAIL;
    uint32_t length = 0;
    uint16_t image_type = 0;
    int32_t offset = 0;
    std::memcpy(&length, &record->length, sizeof length);
    std::memcpy(&image_type, &record->image_type, sizeof image_type);
    std::memcpy(&offset, &record->offset, sizeof offset);
    // The packet's length field carries the whole payload; the data comes from the record.
    if (length < LAPI_DOWNLOAD_HEAD || length > LAPI_DOWNLOAD_HEAD + LAPI_DOWNLOAD_DATA_MAX) {
        SDK_LOG(LAPI_LOG_ERROR, " chunk length %u: the record holds %d to %d bytes\n", length,
                LAPI_DOWNLOAD_HEAD, LAPI_DOWNLOAD_HEAD + LAPI_DOWNLOAD_DATA_MAX);
        return LAPI_FAIL;
    }
    const size_t data_length = length - LAPI_DOWNLOAD_HEAD;
    std::vector<uint8_t> payload(length);
    store_le(payload.data(), image_type, 2);
    store_le(payload.data() + 2, static_cast<uint32_t>(offset), 4);
    std::memcpy(payload.data() + LAPI_DOWNLOAD_HEAD, record->data, data_length);
    const uint32_t checksum = seal_chunk(*record, image_type, offset, payload.data(), data_length);
    store_le(payload.data() + 6, checksum, 4);
    std::memcpy(&record->checksum, &checksum, sizeof checksum);
    return hci_send_request(handle, dev_idx, __func__, kCmdDownload, payload.data(),
                            payload.size());
}

LAPI_EXPORT int LAPI_UploadBinary(LAPI_HANDLE handle, int dev_idx, const UPLOAD_REQ_INFO *req) {
    if (!handle || !req)
        return LAPI_FAIL;
    UPLOAD_REQ_INFO r;
    std::memcpy(&r, req, sizeof r);
    uint8_t payload[6];
    store_le(payload, r.image_type, 2);
    store_le(payload + 2, r.offset, 4);
    return hci_send_request(handle, dev_idx, __func__, kCmdUpload, payload, sizeof payload);
}

} // extern "C"
