#include "control_frame.h"

#include <algorithm>
#include <cstring>

namespace cm::control {

Frame MakeFrame(uint8_t letter, std::string_view payload) {
    Frame f{};
    f[0] = kMarker0;
    f[1] = kMarker1;
    f[2] = letter;
    const size_t n = std::min(payload.size(), kPayloadSize);
    if (n > 0) // an empty view may hold no pointer at all, which memcpy must not get
        std::memcpy(f.data() + kPayloadOffset, payload.data(), n);
    return f;
}

Frame MakeDownloadFrame(int32_t value, DownloadReport kind, uint8_t image_type) {
    Frame f = MakeFrame(kDownload);
    const auto u = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i)
        f[kPayloadOffset + i] = static_cast<uint8_t>(u >> (8 * i));
    f[kReportKindOffset] = kind;
    f[kReportImageOffset] = image_type;
    return f;
}

int32_t ReadInt32(const Frame &frame, size_t offset) {
    uint32_t u = 0;
    for (size_t i = 0; i < 4 && offset + i < frame.size(); ++i)
        u |= static_cast<uint32_t>(frame[offset + i]) << (8 * i);
    return static_cast<int32_t>(u);
}

void FrameReader::Feed(const uint8_t *data, size_t len) {
    if (len > 0)
        buffer_.append(reinterpret_cast<const char *>(data), len);
    Resync();
}

bool FrameReader::Next(Frame &out) {
    Resync();
    if (Pending() < kFrameSize)
        return false;
    std::memcpy(out.data(), buffer_.data() + start_, kFrameSize);
    start_ += kFrameSize;
    Resync();
    return true;
}

// Drops bytes until the pending ones begin with the marker (or with its first byte at the
// very end, which the next bytes complete or refute).
void FrameReader::Resync() {
    const size_t end = buffer_.size();
    size_t at = start_;
    while (at < end) {
        const auto b0 = static_cast<uint8_t>(buffer_[at]);
        if (b0 == kMarker0 && (at + 1 == end || static_cast<uint8_t>(buffer_[at + 1]) == kMarker1))
            break;
        const size_t next = buffer_.find(static_cast<char>(kMarker0), at + 1);
        at = next == std::string::npos ? end : next;
    }
    dropped_ += at - start_;
    start_ = at;
    // Keep the buffer small: move the pending bytes to the front once enough is consumed.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ >= kFrameSize) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

} // namespace cm::control
