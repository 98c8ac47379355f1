#include "download_thread.h"

namespace cm {

CDownloadThread::~CDownloadThread() {
    Stop();
    Join();
}

void CDownloadThread::Run() {
    // Images in the order type 1, 0, 2, 4.
    static constexpr int order[4] = {1, 0, 2, 4};
    for (const int type : order) {
        const int slot = type == 4 ? 3 : type;
        if (image_names[slot][0] == '\0')
            continue;
        if (progress)
            progress(device_index, type, 0);
        if (send_image(type, image_names[slot]) != 0) {
            if (progress)
                progress(device_index, type, -1);
            break;
        }
        if (progress)
            progress(device_index, type, 100);
    }
    if (finished)
        finished();
    if (progress)
        progress(device_index, 255, 100);
}

int CDownloadThread::send_image(int /*image_type*/, const char * /*path*/) {
    // Chunked sending with the modem's acknowledgements belongs to the download protocol,
    // which this build does not carry yet: every image is reported as not sent.
    return -1;
}

} // namespace cm
