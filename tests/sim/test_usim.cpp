// The simulated USIM card: the PIN and PUK counters a real card keeps, step by step, its
// answers to the card and PIN status requests, and its state kept across host sessions.
#include "sim_fixture.h"
#include "usim_firmware.h"
#include "wire.h"

#include <gtest/gtest.h>

using namespace simtest;
using modemsim::Bytes;
using modemsim::ModemConfig;
using modemsim::UsimCard;
using namespace modemsim::detail;

namespace {

// Drives the card logic directly through usim_answer on a ModemConfig, without a running modem;
// only the last test goes through a SimFixture and a host connection. uicc_request builds requests
// to kUicc as {type, length, data}, with PIN operations (type 6) packed by pin_operation, and ask
// unpacks the 0xB505 answer into result, type and data. The card state lives in ModemConfig::usim,
// so each call sees the counters and verification that earlier calls left. usim_power_cycle and a
// host reset clear the verification but keep the counters.
constexpr std::uint16_t kUicc = 0x3504;

// The length field is the data size cast to 16 bits, and the answer uses the same {type, length,
// data} layout after a 16-bit result.
Bytes uicc_request(std::uint16_t type, const Bytes &data = {}) {
    Bytes b;
    put_u16(b, type);
    put_u16(b, static_cast<std::uint16_t>(data.size()));
    put_bytes(b, data);
    return b;
}

// The 20-byte block holds the command at byte 1, the first code's length at byte 2 and its digits
// from byte 3, and the second code's length at byte 11 and its digits from byte 12. Byte 0 stays
// 0, and an empty string gives length 0.
Bytes pin_operation(std::uint8_t command, const std::string &first, const std::string &second) {
    Bytes d(20, 0);
    d[1] = command;
    d[2] = static_cast<std::uint8_t>(first.size());
    std::copy(first.begin(), first.end(), d.begin() + 3);
    d[11] = static_cast<std::uint8_t>(second.size());
    std::copy(second.begin(), second.end(), d.begin() + 12);
    return d;
}

// {result, type, length, data} of a UICC answer.
struct UiccAnswer {
    // 0xFFFF marks an answer that never came or could not be parsed, so checks against real
    // results fail instead of passing on zeros.
    std::uint16_t result = 0xFFFF;
    std::uint16_t type = 0xFFFF;
    Bytes data;
};

UiccAnswer ask(ModemConfig &c, std::uint16_t type, const Bytes &data = {}) {
    const auto a = usim_answer(c, kUicc, uicc_request(type, data));
    UiccAnswer out;
    // The answer must carry code 0xB505 and at least the 6-byte header of result, type and length.
    // The data is everything after the header, and its length field is checked against it.
    if (!a || a->code != 0xB505 || a->payload.size() < 6)
        return out;
    out.result = get_u16(a->payload.data());
    out.type = get_u16(a->payload.data() + 2);
    out.data.assign(a->payload.begin() + 6, a->payload.end());
    EXPECT_EQ(get_u16(a->payload.data() + 4), out.data.size());
    return out;
}

// Values 0 to 4 are the command bytes sent to the card and echoed back. kStatus and kPowerCycle
// are only step kinds of the table and are never sent.
enum Op { kVerify = 0, kChange = 1, kDisable = 2, kEnable = 3, kUnblock = 4, kStatus, kPowerCycle };
// kNone marks table steps that send no operation and so have no outcome.
enum Ret { kDone = 0, kWrong = 1, kRefused = 2, kNone = -1 };

TEST(Usim, PinAndPukCountersFollowTheCard) {
    ModemConfig c;
    c.usim.pin_enabled = true;
    // The rows are applied in order to the same card, each with the state, PIN tries and PUK tries
    // the status request must show afterwards. They show the default codes, PIN 1234 and PUK
    // 12345678, with 3 PIN tries and 10 PUK tries. A verified PIN shows state 2, a blocked PIN 4
    // and a lock switched off 3, and a power cycle takes a verified card back to 1.
    const struct {
        Op op;
        const char *first;
        const char *second;
        int ret;
        int pin_tries, puk_tries, state; // after the step
    } steps[] = {
        {kStatus, "", "", kNone, 3, 10, 1},
        {kVerify, "0000", "", kWrong, 2, 10, 1},
        {kVerify, "1234", "", kDone, 3, 10, 2}, // a right PIN resets the counter
        {kPowerCycle, "", "", kNone, 3, 10, 1},
        {kVerify, "1111", "", kWrong, 2, 10, 1},
        {kVerify, "1111", "", kWrong, 1, 10, 1},
        {kVerify, "1111", "", kWrong, 0, 10, 4}, // the last try blocks the PIN
        {kVerify, "1234", "", kRefused, 0, 10, 4},
        {kChange, "1234", "5678", kRefused, 0, 10, 4},
        {kUnblock, "00000000", "5678", kWrong, 0, 9, 4},
        {kUnblock, "12345678", "12", kRefused, 0, 9, 4}, // no valid new PIN: no try taken
        {kUnblock, "12345678", "5678", kDone, 3, 10, 2}, // PUK and new PIN: verified
        {kVerify, "1234", "", kWrong, 2, 10, 2},         // the old PIN is gone
        {kChange, "5678", "4321", kDone, 3, 10, 2},
        {kEnable, "4321", "", kRefused, 3, 10, 2}, // already on
        {kDisable, "0000", "", kWrong, 2, 10, 2},
        {kDisable, "4321", "", kDone, 3, 10, 3},
        {kChange, "4321", "1111", kRefused, 3, 10, 3}, // no change while the lock is off
        {kPowerCycle, "", "", kNone, 3, 10, 3},
        {kEnable, "4321", "", kDone, 3, 10, 2},
    };
    int n = 0;
    for (const auto &s : steps) {
        ++n;
        // A power cycle sends nothing; for that row only the status check below runs.
        if (s.op == kPowerCycle) {
            usim_power_cycle(c.usim);
        } else if (s.op != kStatus) {
            const UiccAnswer a =
                ask(c, 6, pin_operation(static_cast<std::uint8_t>(s.op), s.first, s.second));
            // An operation answer has 5 data bytes: the outcome, one unchecked byte, the echoed
            // command, and the PIN and PUK tries left.
            ASSERT_EQ(a.result, 0) << "step " << n;
            ASSERT_EQ(a.data.size(), 5u) << "step " << n;
            EXPECT_EQ(a.data[0], s.ret) << "step " << n;
            EXPECT_EQ(a.data[2], s.op) << "step " << n << ": the command is echoed";
            EXPECT_EQ(a.data[3], s.pin_tries) << "step " << n;
            EXPECT_EQ(a.data[4], s.puk_tries) << "step " << n;
        }
        // Type 7 returns 8 data bytes. With the default status selector, bytes 0 and 1 are 0 and
        // 1, and bytes 2 to 4 hold the PIN's state and both counters.
        const UiccAnswer st = ask(c, 7);
        ASSERT_EQ(st.data.size(), 8u);
        EXPECT_EQ(st.data[0], 0) << "step " << n;
        EXPECT_EQ(st.data[1], 1) << "step " << n;
        EXPECT_EQ((Bytes{st.data[2], st.data[3], st.data[4]}),
                  (Bytes{static_cast<std::uint8_t>(s.state), static_cast<std::uint8_t>(s.pin_tries),
                         static_cast<std::uint8_t>(s.puk_tries)}))
            << "step " << n;
    }
    // The unblock set 5678 and the later change replaced it, so the card ends with 4321.
    EXPECT_EQ(c.usim.pin, "4321");
}

TEST(Usim, TheLastPukTryBlocksTheCardForGood) {
    ModemConfig c;
    c.usim.pin_enabled = true;
    // The PIN starts blocked with one PUK try left, so a wrong PUK uses that last try and
    // pin_state then reports 5.
    c.usim.pin_tries = 0;
    c.usim.puk_tries = 1;
    EXPECT_EQ(ask(c, 6, pin_operation(kUnblock, "87654321", "1111")).data[0], kWrong);
    EXPECT_EQ(pin_state(c.usim), 5);
    // Once the card is blocked this way, even the right PUK, a verify and a disable are refused,
    // and both counters read 0.
    for (const auto &op :
         {pin_operation(kUnblock, "12345678", "1111"), pin_operation(kVerify, "1234", ""),
          pin_operation(kDisable, "1234", "")}) {
        const UiccAnswer a = ask(c, 6, op);
        EXPECT_EQ(a.data[0], kRefused);
        EXPECT_EQ(a.data[3], 0);
        EXPECT_EQ(a.data[4], 0);
    }
    // The IMSI cannot be read from it.
    const auto imsi = usim_answer(c, 0x3145, Bytes{1, 0, 1, 0, 0});
    ASSERT_TRUE(imsi);
    // Result 2 here differs from the 1 that the IMSI request gets from an absent card in the next
    // test.
    EXPECT_EQ(get_u16(imsi->payload.data()), 2);
}

TEST(Usim, CardPresenceAndTheStatusSelector) {
    ModemConfig c;
    // Type 0 reports presence: 1 for the default card, 0 when absent and 2 when invalid. For a
    // default card, type 7 returns byte 1 as 1 and then two identical groups of state 3, 3 PIN
    // tries and 10 PUK tries.
    EXPECT_EQ(ask(c, 0).data, Bytes{1});
    EXPECT_EQ(ask(c, 7).data, (Bytes{0, 1, 3, 3, 10, 3, 3, 10}));

    c.usim.status_selector = 2;
    c.usim.pin_enabled = true;
    c.usim.pin_tries = 2;
    // With selector 2, byte 1 becomes 2 and the enabled PIN's state 1 and its 2 tries move to the
    // second group, while the first group keeps 3, 3, 10. With selector 0 all eight bytes are 0.
    EXPECT_EQ(ask(c, 7).data, (Bytes{0, 2, 3, 3, 10, 1, 2, 10})) << "PIN1 in the second group";
    c.usim.status_selector = 0;
    EXPECT_EQ(ask(c, 7).data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0})) << "no PIN";

    // An absent card fails the status and PIN requests with result 1, and the IMSI answer also
    // starts with 1, while the presence request still answers.
    c.usim.presence = modemsim::CardPresence::absent;
    EXPECT_EQ(ask(c, 0).data, Bytes{0});
    EXPECT_EQ(ask(c, 7).result, 1);
    EXPECT_EQ(ask(c, 6, pin_operation(kVerify, "1234", "")).result, 1);
    EXPECT_EQ(get_u16(usim_answer(c, 0x3145, Bytes{1, 0, 1, 0, 0})->payload.data()), 1);

    // The config is rebuilt so the earlier selector and PIN settings do not carry into the
    // invalid-card case, which still returns an IMSI answer.
    c = ModemConfig{};
    c.usim.presence = modemsim::CardPresence::invalid;
    EXPECT_EQ(ask(c, 0).data, Bytes{2});
    const auto imsi = usim_answer(c, 0x3145, Bytes{1, 0, 1, 0, 0});
    ASSERT_TRUE(imsi);
    const Bytes &p = imsi->payload;
    ASSERT_GE(p.size(), 2u + 4 + 3 + 5);
    EXPECT_EQ((Bytes(p.begin() + 9, p.begin() + 14)), (Bytes{4, 5, 0, 0, 5}))
        << "a card of another network";
    EXPECT_EQ(ask(c, 3).result, 3) << "types the card does not serve fail";
}

// The card lives as long as the modem: a new host connection sees the tries a wrong PIN
// took, a reset forgets only the verification, and the control channel sets and shows it
// without ever echoing a code.
TEST(Usim, TheCardOutlivesHostSessionsAndIsSetFromTheControlChannel) {
    SimFixture f;
    ASSERT_TRUE(f.plug());
    // Setting the lock and both codes through the control channel gets "ok". A three-digit PUK is
    // refused, and the reply masks its value as ***.
    EXPECT_EQ(
        f->command(std::string("set ") + kModem + " sim.lock=1 sim.pin=2468 sim.puk=97531864"),
        "ok");
    EXPECT_EQ(f->command(std::string("set ") + kModem + " sim.puk=123"),
              "error set: bad key or value 'sim.puk=***'");
    {
        // Inside this scope a host connection opens the I/O, sends a verify with a wrong PIN and
        // reads the answer. Leaving the scope closes the connection, which the wait below
        // confirms.
        RawConn io(f.dir() + "/" + kModem);
        ASSERT_TRUE(io.send(modemsim::kOpOpenIo));
        ASSERT_TRUE(f->wait_io_open(kModem, true, 2s));
        ASSERT_TRUE(io.send_hci(kUicc, uicc_request(6, pin_operation(kVerify, "1357", ""))));
        const auto r = io.recv(2000ms);
        ASSERT_EQ(r.status, RawConn::Status::Record);
        const Bytes answer = r.body();
        // The record body has 4 bytes before the payload and its 6-byte header, so body bytes 10
        // and 13 are data bytes 0 and 3: the outcome and the PIN tries left.
        ASSERT_EQ(answer.size(), 4u + 6 + 5);
        EXPECT_EQ(answer[10], kWrong);
        EXPECT_EQ(answer[13], 2);
    }
    ASSERT_TRUE(f->wait_io_open(kModem, false, 2s));
    const std::string shown = f->command(std::string("usim ") + kModem);
    EXPECT_NE(shown.find("lock=on"), std::string::npos) << shown;
    EXPECT_NE(shown.find("pin_tries=2 puk_tries=10"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("2468"), std::string::npos) << "the PIN is never shown";
    EXPECT_EQ(shown.find("97531864"), std::string::npos) << "nor the PUK";

    // The card is marked verified before the next session to show that the reset request 0x3004
    // clears the verification. The PIN try taken in the earlier session is kept.
    f->configure(kModem, [](ModemConfig &c) { c.usim.verified = true; });
    RawConn io(f.dir() + "/" + kModem);
    ASSERT_TRUE(io.send(modemsim::kOpOpenIo));
    ASSERT_TRUE(f->wait_io_open(kModem, true, 2s));
    ASSERT_TRUE(io.send_hci(0x3004, {}));
    ASSERT_EQ(io.recv(2000ms).status, RawConn::Status::Record);
    EXPECT_FALSE(f->config(kModem)->usim.verified) << "a reset powers the card again";
    EXPECT_EQ(f->config(kModem)->usim.pin_tries, 2);
}

} // namespace
