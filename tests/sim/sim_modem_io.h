// A simulated modem whose I/O connection the test holds itself: requests go out as raw HCI
// packets and every packet the modem sends comes back one at a time.
#pragma once

#include "sim_fixture.h"

#include <gtest/gtest.h>

namespace simtest {

using modemsim::Bytes;

inline Bytes hci(std::uint16_t code, const Bytes &payload) {
    Bytes b{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
            static_cast<std::uint8_t>(payload.size()),
            static_cast<std::uint8_t>(payload.size() >> 8)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

struct Modem {
    SimFixture f;
    RawConn io;
    Modem() : io((f.plug(), f.dir() + "/" + kModem)) {
        EXPECT_TRUE(io.send(modemsim::kOpOpenIo));
        EXPECT_TRUE(f->wait_io_open(kModem, true, 2s));
    }
    // Sends a request and returns the next packet the modem sends (header and payload).
    Bytes ask(std::uint16_t code, const Bytes &payload = {}) {
        EXPECT_TRUE(io.send_hci(code, payload));
        return next();
    }
    Bytes next(std::chrono::milliseconds timeout = 2000ms) {
        const auto r = io.recv(timeout);
        if (r.status != RawConn::Status::Record || r.op() != modemsim::kOpData)
            return {};
        return r.body();
    }
};

inline Bytes payload_of(const Bytes &packet) {
    return packet.size() < 4 ? Bytes{} : Bytes(packet.begin() + 4, packet.end());
}

} // namespace simtest
