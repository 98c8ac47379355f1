// The firmware download worker of one device slot: sends the image files to the modem and
// reports progress through the listener; started by CSdkWrapper::DownloadRequest.
#pragma once

#include "cp_thread.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace cm {

class CDownloadThread : public CPBASE::CPThread {
  public:
    static constexpr int kImageTypes[4] = {0, 1, 2, 4};
    static constexpr int kNameSize = 257;

    CDownloadThread() = default;
    ~CDownloadThread() override;

    // Set by DownloadRequest before Start.
    int device_index = 0;
    char image_names[4][kNameSize] = {}; // by image type 0, 1, 2, 4; empty = skip
    std::function<void(int device, int image_type, int value)> progress;
    std::function<void()> finished; // clears the slot's busy flag

    CPBASE::CPMutex lock;
    WaitEvent ack;
    std::atomic<int32_t> result{0};

    void Run() override;

  private:
    // Sends one image; 0 when the modem accepted it.
    int send_image(int image_type, const char *path);
};

} // namespace cm
