// One modem of the in-process simulator behind an initialised SDK: what a request test needs
// to see the exact packets the modem received and the callbacks its answers produce.
#pragma once

#include "network_fixture.h"
#include "sdk_session.h"

#include <memory>
#include <thread>

namespace mk::test {

class sim_request_test : public ::testing::Test {
  protected:
    static constexpr const char *kModem = "021122_334455";
    static constexpr int kDev = 1;

    void SetUp() override {
        s = std::make_unique<sdk_session>();
        if (!s->unusable().empty())
            GTEST_SKIP() << s->unusable();
        s->initialize();
        ASSERT_EQ(s->plug_and_wait(kModem), kDev);
        ASSERT_TRUE(s->sim().wait_io_open(kModem, true, milliseconds(2000)));
    }
    void TearDown() override { s.reset(); }

    LAPI_HANDLE api() const { return s->api(); }

    // The packet the modem received for this request code (header and payload).
    modemsim::Bytes received(uint16_t code) {
        auto p = s->sim().wait_for_request(kModem, code, milliseconds(3000));
        return p ? *p : modemsim::Bytes{};
    }
    // How many packets with this code the modem has received so far.
    size_t received_count(uint16_t code) {
        size_t n = 0;
        for (const auto &r : s->sim().requests(kModem))
            n += r.code == code;
        return n;
    }
    // Header {code, length} then the payload.
    static modemsim::Bytes packet(uint16_t code, const modemsim::Bytes &payload) {
        modemsim::Bytes b = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                             static_cast<uint8_t>(payload.size()),
                             static_cast<uint8_t>(payload.size() >> 8)};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }
    // Waits until the callback has been called `count` times in all.
    bool wait_calls(int id, int count, milliseconds timeout = milliseconds(3000)) {
        const auto end = steady::now() + timeout;
        while (cb.count(id) < count) {
            if (steady::now() > end)
                return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return true;
    }

    std::unique_ptr<sdk_session> s;
    cb_recorder cb;
};

} // namespace mk::test
