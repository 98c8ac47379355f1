/*
 * Runs one device's firmware download on its own thread. Run walks the image types in the order 1,
 * 0, 2, 4 and skips any type whose name is empty. send_image streams each file through a single
 * record buffer whose byte layout the static asserts tie to DOWNLOAD_REQ_INFO. Every chunk goes
 * through send_and_wait, which hands the record to send under lock and then waits on ack until the
 * acknowledgement handler sets result. Stop signals the same event, so a worker that is waiting
 * wakes at once.
 */
#include "download_thread.h"

#include "modemkit.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

namespace cm {

namespace {

// Both writers store low byte first, whatever the host's byte order.
void put_u16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

using L = DownloadRecordLayout;
// These asserts hold the offsets written by put_u16 and put_u32 to the SDK's structs, so a change
// in that header becomes a compile error instead of a misplaced field.
static_assert(sizeof(DOWNLOAD_REQ_INFO) <= L::kSize, "the buffer holds a whole record");
static_assert(offsetof(DOWNLOAD_REQ_INFO, length) == L::kLength);
static_assert(offsetof(DOWNLOAD_REQ_INFO, image_type) == L::kImageType);
static_assert(offsetof(DOWNLOAD_REQ_INFO, offset) == L::kOffset);
static_assert(offsetof(DOWNLOAD_REQ_INFO, checksum) == L::kChecksum);
static_assert(offsetof(DOWNLOAD_REQ_INFO, data) == L::kData);
static_assert(sizeof(DOWNLOAD_REQ_INFO::data) == L::kChunk);
static_assert(offsetof(DOWNLOAD_RSP_INFO, result) == 6, "the modem's verdict on a chunk");

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

} // namespace

CDownloadThread::~CDownloadThread() {
    Stop();
    Join();
}

// Run passes only the four types in its order table, so the -1 result never indexes image_names
// there.
int CDownloadThread::NameSlot(int image_type) {
    switch (image_type) {
    case 0:
    case 1:
    case 2:
        return image_type;
    case 4:
        return 3;
    default:
        return -1;
    }
}

void CDownloadThread::report(int image_type, int value) {
    if (progress)
        progress(device_index, image_type, value);
}

void CDownloadThread::Run() {
    static constexpr int order[4] = {1, 0, 2, 4};
    for (const int type : order) {
        const char *name = image_names[NameSlot(type)];
        if (name[0] == '\0')
            continue;
        report(type, 0);
        if (send_image(type, name) != 0) {
            report(type, -1);
            break;
        }
        report(type, 100);
    }
    if (finished)
        finished();
    // This is sent after finished, including when a failed image ended the run early.
    report(255, 100);
}

void CDownloadThread::Stop() {
    CPThread::Stop();
    // Under the lock: the worker either sees the request before it waits or is waiting.
    lock.Lock();
    ack.Signal();
    lock.Unlock();
}

int CDownloadThread::send_and_wait(uint8_t *record, int wait_ms) {
    lock.Lock();
    // The lock is held from send until Wait, so a handler that sets result under lock cannot
    // signal before the wait has begun.
    if (StopRequested() || !send || send(device_index, record) != 0) {
        lock.Unlock();
        return 1;
    }
    const bool acknowledged = ack.Wait(wait_ms, lock);
    const int32_t modem_result = result;
    lock.Unlock();
    if (StopRequested())
        return 1;
    // A timeout with result still 0 gives 1. A nonzero modem verdict is returned as it is, whether
    // or not the wait timed out.
    if (!acknowledged || modem_result != 0)
        return modem_result != 0 ? modem_result : 1;
    return 0;
}

int CDownloadThread::send_image(int image_type, const char *path) {
    auto record = std::make_unique<uint8_t[]>(L::kSize);
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "rb"));
    if (!record || !file)
        return -1;
    std::memset(record.get(), 0, L::kSize);
    uint8_t *rec = record.get();
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    // The file's name lets the SDK put the image's CRC-32 into the end-of-image record.
    if (std::strlen(path) < L::kNameSize)
        std::memcpy(rec + L::kName, path, std::strlen(path));
    put_u16(rec + L::kImageType, static_cast<uint16_t>(image_type));
    put_u32(rec + L::kOffset, 0);
    // Cleared so that a verdict left over from the previous image is not read back after a
    // timed-out wait.
    result = 0;
    report(image_type, 0);

    int rc = 0;
    long offset = 0;
    for (;;) {
        // With a 40000-byte file the chunks are 16384, 16384 and 7232 bytes, with length fields
        // 16394, 16394 and 7242. Progress reads 40 and then 81. The short third chunk is sent and
        // ends the loop before any report. A file that is an exact multiple of the chunk size ends
        // with an empty chunk of length 10.
        const size_t n = std::fread(rec + L::kData, 1, L::kChunk, file.get());
        put_u32(rec + L::kLength, static_cast<uint32_t>(n + 10));
        put_u32(rec + L::kOffset, static_cast<uint32_t>(offset));
        rc = send_and_wait(rec, chunk_ack_ms);
        if (rc != 0 || n < L::kChunk)
            break;
        offset += static_cast<long>(n);
        report(image_type, size > 0 ? static_cast<int>(offset * 100 / size) : 100);
    }

    put_u32(rec + L::kLength, 10);
    // The closing record has length 10, meaning no data, and offset -2 after success or -3 after a
    // failure.
    put_u32(rec + L::kOffset, static_cast<uint32_t>(rc == 0 ? L::kEndOfImage : L::kAbort));
    send_and_wait(rec, closing_ack_ms); // its outcome does not change the image's
    report(image_type, rc == 0 ? 100 : 0);
    return rc;
}

} // namespace cm
