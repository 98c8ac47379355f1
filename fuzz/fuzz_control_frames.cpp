// An arbitrary byte stream to the control socket's frame reader, fed whole and fed in pieces
// split anywhere (the first byte seeds the cuts): both must give the same frames, each a whole
// frame that begins with the marker, and drop the same bytes.
#include "control_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using cm::control::Frame;
using cm::control::FrameReader;

namespace {

std::vector<Frame> drain(FrameReader &r) {
    std::vector<Frame> out;
    Frame f;
    while (r.Next(f)) {
        if (f[0] != cm::control::kMarker0 || f[1] != cm::control::kMarker1)
            std::abort();
        out.push_back(f);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t *stream = data + 1;
    const size_t len = size - 1;

    FrameReader whole;
    whole.Feed(stream, len);
    const std::vector<Frame> expected = drain(whole);

    FrameReader pieces;
    std::vector<Frame> got;
    uint32_t seed = data[0] * 2654435761u + 1;
    for (size_t at = 0; at < len;) {
        seed = seed * 1103515245u + 12345u;
        const size_t cut = std::min<size_t>(len - at, (seed >> 16) % 300);
        pieces.Feed(stream + at, cut);
        if ((seed & 1) != 0) {
            const std::vector<Frame> some = drain(pieces);
            got.insert(got.end(), some.begin(), some.end());
        }
        at += cut;
    }
    const std::vector<Frame> rest = drain(pieces);
    got.insert(got.end(), rest.begin(), rest.end());

    if (got != expected || pieces.Dropped() != whole.Dropped() ||
        pieces.Pending() != whole.Pending() || whole.Pending() >= cm::control::kFrameSize)
        std::abort();
    return 0;
}
