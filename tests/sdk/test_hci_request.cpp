// Sending requests: framing and the packet dump, which must never show PIN or PUK codes.
#include "hci.h"
#include "log_capture.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using mk::test::isolated_env;
using mk::test::log_capture;
using bytes = std::vector<uint8_t>;

// UICC request payload of type 6: {type, length 20, PIN operation record}.
bytes pin_operation(uint8_t command, const std::string &first, const std::string &second) {
    // The record is laid out as the PIN id at p[4] (left 0), the command at p[5], the first code's
    // length at p[6] and its 8-byte field at p[7..14], then the second code's length at p[15] and
    // its field at p[16..23].
    bytes p(24, 0);
    p[0] = 6;
    p[2] = 20;
    p[5] = command; // p[4]: PIN1
    p[6] = static_cast<uint8_t>(first.size());
    // At most 8 bytes are copied, so a longer code cannot run past the 24-byte buffer, while p[6]
    // still holds the full length.
    std::memcpy(&p[7], first.data(), std::min<size_t>(8, first.size()));
    p[15] = static_cast<uint8_t>(second.size());
    std::memcpy(&p[16], second.data(), std::min<size_t>(8, second.size()));
    return p;
}

// The payload is the text followed by '\n'; with_channel reserves one leading byte, which keeps
// the fill value 1. For example, "AT+CSQ" without a channel gives 7 bytes.
bytes text_payload(const std::string &text, bool with_channel) {
    const size_t at = with_channel ? 1 : 0;
    bytes p(at + text.size() + 1, 1);
    std::memcpy(&p[at], text.data(), text.size());
    p.back() = '\n';
    return p;
}

// Each byte becomes two lowercase hex digits and a space, the form bytes take in a dump row, so
// "12" becomes "31 32 "; buf fits those three characters plus the terminator.
std::string hex_of(const std::string &digits) {
    std::string out;
    char buf[4];
    for (unsigned char c : digits) {
        std::snprintf(buf, sizeof buf, "%02x ", c);
        out += buf;
    }
    return out;
}

// Each test gets a fresh handle with device 1 registered and both descriptors at -1, so no
// connection exists unless a test installs one.
struct Request : ::testing::Test {
    isolated_env env;
    LAPI_HANDLE h = nullptr;
    void SetUp() override {
        ASSERT_EQ(LAPI_OK, LAPI_LTEAPIOpen(&h));
        auto *d = new mk::dev_record();
        d->api = h;
        d->dev_idx = 1;
        d->io_fd = -1;
        d->detach_fd = -1;
        mk::device_add(h, d);
    }
    void TearDown() override { LAPI_LTEAPIClose(h); }

    // Sends and returns the dump the request left in the log.
    std::string send_and_dump(const char *name, uint16_t cmd, const bytes &payload) {
        // The capture has to exist before the send, and at debug level, for the dump line to be
        // seen.
        log_capture log(LAPI_LOG_DEBUG);
        mk::hci_send_request(h, 1, name, cmd, payload.data(), payload.size());
        // The dump's first line starts with "[name:"; rfind(head, 0) == 0 is a starts-with test,
        // and only the first matching line is returned.
        const std::string head = std::string("[") + name + ":";
        for (const std::string &l : log.lines())
            if (l.rfind(head, 0) == 0)
                return l;
        // With no dump line the test fails, and the empty string then fails any comparison the
        // caller makes.
        ADD_FAILURE() << "no dump for " << name;
        return {};
    }
};

TEST_F(Request, PinVerifyDumpShowsStarsForTheCodeBytes) {
    const std::string dump =
        send_and_dump("LAPI_UICCRequest", 0x3504, pin_operation(0, "1234", ""));
    // The header is 04 35 (0x3504 low byte first), then 18 00 (payload length 24), giving 28
    // bytes. Both 8-byte code fields (offsets 11..18 and 20..27) are starred whole, even though
    // the codes are 4 and 0 bytes long, while the length bytes at offsets 10 and 19 stay visible.
    EXPECT_EQ("[LAPI_UICCRequest:28]\n"
              "\t0x0000: 04 35 18 00 06 00 14 00 00 00 04 ** ** ** ** ** \n"
              "\t0x0010: ** ** ** 00 ** ** ** ** ** ** ** ** \n",
              dump);
}

TEST_F(Request, NoSecretReachesTheDump) {
    struct secret_case {
        const char *what;
        uint16_t cmd;
        bytes payload;
        std::vector<std::string> secrets;
    } cases[] = {
        {"PUK unblock", 0x3504, pin_operation(4, "87654321", "9876"), {"87654321", "9876"}},
        {"PIN change", 0x3504, pin_operation(1, "2580", "13579"), {"2580", "13579"}},
        {"AT+CPIN", 0x3307, text_payload("AT+CPIN=\"4321\"", false), {"4321"}},
        {"AT+CLCK ext", 0x3323, text_payload("at+clck=\"SC\",1,\"8642\"", true), {"8642"}},
        {"SIM lock key",
         0x3507,
         {1, 0, 8, 0, '1', '1', '2', '2', '3', '3', '4', '4'},
         {"11223344"}},
    };
    // Every case sends under the same name "request", so send_and_dump picks its dump by the
    // "[request:" prefix.
    for (const auto &c : cases) {
        const std::string dump = send_and_dump("request", c.cmd, c.payload);
        // Requiring a star proves the mask ran, so a case cannot pass just because its secret
        // never reached the payload.
        EXPECT_NE(std::string::npos, dump.find("** ")) << c.what;
        for (const std::string &s : c.secrets) {
            // A code could also be split across a row break; check byte pairs too.
            EXPECT_EQ(std::string::npos, dump.find(hex_of(s))) << c.what << ": " << dump;
            // For example, "87654321" starts at offset 11, and the row break at 16 splits it after
            // five bytes, so no full sequence could appear even if unmasked; every adjacent pair
            // is checked as well.
            for (size_t i = 0; i + 1 < s.size(); ++i)
                EXPECT_EQ(std::string::npos, dump.find(hex_of(s.substr(i, 2))))
                    << c.what << ": " << dump;
        }
    }
}

TEST_F(Request, RequestsWithoutSecretsAreDumpedInFull) {
    // Type 7 carries no code field, so all 8 bytes are shown, starting with header 04 35 04 00.
    const bytes pin_status = {7, 0, 0, 0};
    EXPECT_EQ("[LAPI_UICCRequest:8]\n\t0x0000: 04 35 04 00 07 00 00 00 \n",
              send_and_dump("LAPI_UICCRequest", 0x3504, pin_status));
    // An AT command other than the PIN ones is dumped without any star.
    const std::string at = send_and_dump("at", 0x3307, text_payload("AT+CSQ", false));
    EXPECT_EQ(std::string::npos, at.find("**"));
}

TEST_F(Request, MaskLeavesThePacketAndItsHeaderAlone) {
    bytes packet = {0x04, 0x35, 24, 0};
    const bytes payload = pin_operation(3, "0000", "");
    packet.insert(packet.end(), payload.begin(), payload.end());
    const bytes before = packet;
    bytes mask(packet.size());
    // The mask holds one byte per packet byte, and the return counts the masked bytes: 16 here,
    // the two 8-byte code fields. The packet itself is left as it was.
    EXPECT_EQ(16u, mk::hci_secret_mask(packet.data(), packet.size(), mask.data()));
    EXPECT_EQ(before, packet);
    // Only offset 11, the first byte of the first code field (4-byte header + 7), is flagged among
    // the first 12 bytes.
    EXPECT_EQ((bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), bytes(mask.begin(), mask.begin() + 12));

    // A payload cut short masks only what is there, and never past the buffer.
    bytes cut(packet.begin(), packet.begin() + 13);
    // With 13 bytes, only offsets 11 and 12 of the first field exist, so 2 are masked.
    EXPECT_EQ(2u, mk::hci_secret_mask(cut.data(), cut.size(), mask.data()));
}

TEST_F(Request, ThePacketSentKeepsItsCodes) {
    // The device's I/O connection is one end of a pair; the other end plays the driver.
    int sv[2];
    // SOCK_SEQPACKET keeps each write as one record, so a single recv returns exactly the record
    // sent.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv));
    {
        // The handle from device_find lives only inside these braces, ending before the send.
        auto dev = mk::device_find(h, 1);
        dev->io_fd = sv[0];
    }
    log_capture log(LAPI_LOG_DEBUG);
    const bytes payload = pin_operation(0, "1234", "");
    EXPECT_EQ(LAPI_OK, mk::hci_send_request(h, 1, "LAPI_UICCRequest", 0x3504, payload.data(),
                                            payload.size()));
    uint8_t record[64];
    // MSG_DONTWAIT keeps the test from blocking: if nothing was written, n is -1 and the size
    // assertion fails.
    const ssize_t n = recv(sv[1], record, sizeof record, MSG_DONTWAIT);
    // The bytes on the wire keep the real digits 31 32 33 34; only the dump is starred.
    bytes expected = {2, 0, 0, 0, 0x04, 0x35, 24, 0}; // DATA record, then the packet
    expected.insert(expected.end(), payload.begin(), payload.end());
    ASSERT_EQ(static_cast<ssize_t>(expected.size()), n);
    EXPECT_EQ(expected, bytes(record, record + n));
    // Sending over a live connection still logs the dump exactly once.
    EXPECT_EQ(1, log.count("[LAPI_UICCRequest:28]"));
    {
        auto dev = mk::device_find(h, 1);
        // The device is pointed back at -1 before both ends are closed, so it no longer refers to
        // sv[0].
        dev->io_fd = -1;
    }
    close(sv[0]);
    close(sv[1]);
}

TEST_F(Request, UnknownDeviceFailsWithoutSending) {
    // Device 9 was never added, so the send must fail before any dump.
    log_capture log;
    const bytes payload = {0, 0, 0, 0};
    EXPECT_EQ(LAPI_FAIL, mk::hci_send_request(h, 9, "LAPI_UICCRequest", 0x3504, payload.data(),
                                              payload.size()));
    char expected[128];
    // %-25s pads the name to 25 columns, the layout of every logged line.
    std::snprintf(expected, sizeof expected, "MODEMKIT [%-25s] There is No Device dev idx : 9\n",
                  "LAPI_UICCRequest");
    EXPECT_TRUE(log.contains(expected));
    EXPECT_FALSE(log.contains("[LAPI_UICCRequest:"));
}

} // namespace
