// The firmware download worker of one device slot: sends the image files to the modem in
// chunks, waiting for the modem's acknowledgement of each, and reports progress through the
// listener; started by CSdkWrapper::DownloadRequest.
#pragma once

#include "cp_thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace cm {

// The download record handed to the SDK for each chunk.
struct DownloadRecordLayout {
    static constexpr size_t kSize = 17418;
    static constexpr size_t kName = 0; // file name, 256 bytes
    static constexpr size_t kNameSize = 256;
    static constexpr size_t kLength = 256;    // u32: data bytes + 10
    static constexpr size_t kImageType = 260; // u16
    static constexpr size_t kOffset = 262;    // i32: offset in the file; -2 end, -3 abort
    static constexpr size_t kChecksum = 266;  // u32, filled by the SDK
    static constexpr size_t kData = 270;
    static constexpr size_t kChunk = 16384;
    static constexpr int32_t kEndOfImage = -2;
    static constexpr int32_t kAbort = -3;
};

class CDownloadThread : public CPBASE::CPThread {
  public:
    static constexpr int kNameSize = 257;
    static constexpr int kChunkAckMs = 30000;
    static constexpr int kClosingAckMs = 10000;

    CDownloadThread() = default;
    ~CDownloadThread() override;

    // Set by DownloadRequest before Start.
    int device_index = 0;
    char image_names[4][kNameSize] = {}; // by image type 0, 1, 2, 4; empty = skip
    std::function<void(int device, int image_type, int value)> progress;
    std::function<void()> finished; // clears the slot's busy flag
    // Hands one record to the SDK (LAPI_DownloadBinary): its result.
    std::function<int(int device, uint8_t *record)> send;
    // Acknowledgement waits (tests shorten them).
    int chunk_ack_ms = kChunkAckMs;
    int closing_ack_ms = kClosingAckMs;

    // Shared with the acknowledgement handler: the modem's result, set under `lock` before
    // `ack` is signalled.
    CPBASE::CPMutex lock;
    WaitEvent ack;
    std::atomic<int32_t> result{0};

    void Run() override;
    // Also ends a wait for an acknowledgement at once (the image then fails).
    void Stop() override;

    // The slot of image_names for an image type (0, 1, 2, 4), -1 for others.
    static int NameSlot(int image_type);

  private:
    // Sends one image; 0 when the modem accepted it.
    int send_image(int image_type, const char *path);
    // Sends the record as it stands and waits for the acknowledgement: 0 when the modem
    // accepted it.
    int send_and_wait(uint8_t *record, int wait_ms);
    void report(int image_type, int value);
};

} // namespace cm
