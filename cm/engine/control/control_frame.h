// The control socket's frames: 256 bytes each way, the marker 0xAA 0x55, a command or reply
// letter, then 253 payload bytes (unused ones zero). TCP carries a byte stream, so every
// connection assembles whole frames with its own FrameReader: bytes that do not begin with
// the marker are dropped up to the next marker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cm::control {

inline constexpr size_t kFrameSize = 256;
inline constexpr size_t kPayloadOffset = 3;
inline constexpr size_t kPayloadSize = kFrameSize - kPayloadOffset;
inline constexpr uint8_t kMarker0 = 0xAA;
inline constexpr uint8_t kMarker1 = 0x55;
inline constexpr uint16_t kDefaultPort = 6609;

// Command and reply letters.
enum Letter : uint8_t {
    kStatus = 'S',   // status record
    kDownload = 'D', // firmware download request; its result and progress reports
    kReset = 'R',    // modem reset
    kPowerOff = 'P', // power-off detach
    kWake = 'W',     // wake the modem from sleep
    kAirplane = 'A', // airplane mode on ('1') or off ('0')
};

// Results of a download request that the engine refuses at once.
enum DownloadRefusal : int32_t {
    kNoModem = -1,
    kCannotOpen = -2,
    kBadSize = -3,
    kBadSignature = -4,
    kBusy = -5, // a download to that modem is already running
};

// A 'D' reply's payload: the 32-bit little-endian value; after it, a byte saying what the
// value is and the image type it concerns (255: the whole download ended).
enum DownloadReport : uint8_t {
    kRequestResult = 0, // the value is the refusal of the request itself
    kProgress = 1,      // the value is a progress report of the download
};
inline constexpr size_t kReportKindOffset = kPayloadOffset + 4;
inline constexpr size_t kReportImageOffset = kPayloadOffset + 5;
inline constexpr uint8_t kWholeDownload = 255;

using Frame = std::array<uint8_t, kFrameSize>;

// A frame with `letter` and `payload` (cut to 253 bytes), the rest zero.
Frame MakeFrame(uint8_t letter, std::string_view payload = {});
// A 'D' frame: the value little-endian, then the report kind and the image type.
Frame MakeDownloadFrame(int32_t value, DownloadReport kind, uint8_t image_type);
int32_t ReadInt32(const Frame &frame, size_t offset);

// Assembles whole frames from a byte stream split or joined anywhere.
class FrameReader {
  public:
    // Takes the next bytes of the stream.
    void Feed(const uint8_t *data, size_t len);
    // The oldest ready frame; false when none.
    bool Next(Frame &out);
    // Bytes dropped because they did not begin a frame.
    uint64_t Dropped() const { return dropped_; }
    size_t Pending() const { return buffer_.size() - start_; }

  private:
    void Resync();
    std::string buffer_; // assembled bytes from start_ on
    size_t start_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace cm::control
