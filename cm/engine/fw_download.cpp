// The control socket's firmware download request: which files the engine accepts before it
// hands one to the SDK wrapper's download worker, and where the worker's progress goes.
#include "cm_log.h"
#include "control/control_frame.h"
#include "engine.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cm {

namespace {

// More than 4 MiB, less than 16 MiB.
constexpr long long kMinImageSize = 4194305;
constexpr long long kMaxImageSize = 16777215;
constexpr uint8_t kImageSignature[16] = {0x17, 0x05, 0x77, 0x19, 0xD3};

} // namespace

int CLteCmMgr::FwDownloadRequest(const char *path) {
    const int dev = m_CurDeviceIndex;
    Log(LOG_CM, "CLteCmMgr::FwDownloadRequest, m_CurDeviceIndex:%d , File=%s\n", dev, path);
    if (dev <= 0)
        return control::kNoModem;
    // Without blocking: a FIFO named here must not hold the control socket's thread.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return control::kCannotOpen;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return control::kCannotOpen;
    }
    if (st.st_size < kMinImageSize || st.st_size > kMaxImageSize) {
        close(fd);
        return control::kBadSize;
    }
    uint8_t head[sizeof kImageSignature] = {};
    const ssize_t got = pread(fd, head, sizeof head, 0);
    close(fd);
    if (got != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, kImageSignature, sizeof head) != 0)
        return control::kBadSignature;
    ISdk *sdk = m_pSdk;
    if (sdk == nullptr)
        return control::kNoModem;
    switch (sdk->DownloadRequest(dev, path)) {
    case 0:
        return 0;
    case -1: // no slot holds the modem any more
        return control::kNoModem;
    default: // a download to this modem is running
        return control::kBusy;
    }
}

void CLteCmMgr::SetDownloadReportSink(std::function<void(int32_t value, int image_type)> sink) {
    std::lock_guard<std::mutex> g(report_lock_);
    report_sink_ = std::move(sink);
}

} // namespace cm
