// Receive dispatch: splitting a read into packets, delivery in order through registered
// callbacks, unknown codes, and reads that end in the middle of a packet.
#include "hci.h"
#include "hci_decoders.h"
#include "log_capture.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using mk::test::isolated_env;
using mk::test::log_capture;
using bytes = std::vector<uint8_t>;

// Builds the expected log line: "MODEMKIT [" then the name left-aligned in 25 columns, "]", and
// the text.
std::string line(const char *name, const std::string &text) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "MODEMKIT [%-25s]", name);
    return prefix + text;
}
std::string dispatch_line(const std::string &text) {
    return line("decode_hci_packet", text);
}

// A packet is a little-endian 16-bit code, a little-endian 16-bit payload length and the payload.
// For example, 0xB149 with {1, 2} gives 49 B1 02 00 01 02.
bytes packet(uint16_t code, const bytes &payload) {
    bytes b{static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
            static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// Concatenates packets to stand for one read that holds several of them.
bytes join(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What the application saw: callback identifier and the payload its record carried.
struct delivery {
    int id;
    int dev_idx;
    bytes payload;
    bool operator==(const delivery &) const = default;
};
std::vector<delivery> g_seen;

struct test_record {
    int id;
    bytes payload;
};

// The record is copied during the call because deliver builds it on its own stack.
int on_record(int dev_idx, void *record, void *) {
    const auto *r = static_cast<const test_record *>(record);
    g_seen.push_back({r->id, dev_idx, r->payload});
    return 0;
}

// Test decoders following the delivery rule of every real decoder.
template <int Id> void deliver(mk::dev_record *dev, const uint8_t *payload, uint16_t length) {
    // Id is both the callback identifier and the tag inside the record. With no usable callback
    // the lookup logs and delivery stops.
    mk::cb_found cb;
    if (!mk::cb_lookup_for_delivery(dev->api, Id, "test_decoder",
                                    "%s[%-25s] There is no test callback\n", &cb))
        return;
    test_record r{Id, bytes(payload, payload + length)};
    mk::cb_call_record(cb, dev->dev_idx, &r);
}

// The table ends at a zero row. 0xB150 has no decoder, and 0xB701 uses the real text decoder.
const mk::hci_dispatch_row kTestTable[] = {
    {0xB164, deliver<88>, "ps_control_ind"},
    {0xB149, deliver<37>, "status_ind"},
    {0xB150, nullptr, "not_built_yet"},
    {0xB701, mk::hci_ascii_msg_from_device, "hci_ascii_msg_from_device"},
    {0, nullptr, nullptr},
};

struct Dispatch : ::testing::Test {
    isolated_env env;
    LAPI_HANDLE h = nullptr;
    mk::dev_record dev{};
    // Callbacks 88 and 37 both go to on_record. Device index 3 is what every delivery must report,
    // and a descriptor of -1 means no I/O.
    void SetUp() override {
        g_seen.clear();
        ASSERT_EQ(LAPI_OK, LAPI_LTEAPIOpen(&h));
        ASSERT_EQ(LAPI_OK, LAPI_RegisterCallbackResponse(h, 88, (void *)on_record, nullptr));
        ASSERT_EQ(LAPI_OK, LAPI_RegisterCallbackResponse(h, 37, (void *)on_record, nullptr));
        dev.api = h;
        dev.dev_idx = 3;
        dev.io_fd = -1;
    }
    void TearDown() override { LAPI_LTEAPIClose(h); }
    void decode(const bytes &read) {
        // Runs the same dispatch over kTestTable instead of the real table.
        mk::decode_hci_packet_with(kTestTable, &dev, read.data(), read.size());
    }
};

// The real table has hci_dispatch_rows() rows before a terminating zero row. Each code has 0xB as
// its top nibble and a name, and the 57 codes are all distinct.
TEST(DispatchTable, FiftySevenDistinctResponseCodes) {
    std::set<uint16_t> codes;
    for (size_t i = 0; i < mk::hci_dispatch_rows(); ++i) {
        const mk::hci_dispatch_row &row = mk::g_hci_dispatch[i];
        EXPECT_EQ(0xB000, row.hci_cmd & 0xF000) << std::hex << row.hci_cmd;
        EXPECT_NE(nullptr, row.name);
        EXPECT_TRUE(codes.insert(row.hci_cmd).second) << "duplicate " << std::hex << row.hci_cmd;
    }
    EXPECT_EQ(57u, codes.size());
    EXPECT_EQ(0, mk::g_hci_dispatch[mk::hci_dispatch_rows()].hci_cmd);
}

TEST_F(Dispatch, TwoPacketsOfOneReadReachTheirCallbacksInOrder) {
    decode(join({packet(0xB164, {0, 0, 5, 0}), packet(0xB149, {1, 2})}));
    const std::vector<delivery> expected = {{88, 3, {0, 0, 5, 0}}, {37, 3, {1, 2}}};
    EXPECT_EQ(expected, g_seen);
}

// Both the unknown code and the row without a decoder are only logged, and the zero-length 0xB149
// after them still reaches its callback.
TEST_F(Dispatch, UnknownCodesAreLoggedAndTheNextPacketStillDecoded) {
    log_capture log;
    decode(join({packet(0xB9A5, {1, 2, 3}), packet(0xB150, {9}), packet(0xB149, {})}));
    EXPECT_TRUE(log.contains(dispatch_line(" There is no rsp hci_cmd b9a5\n")));
    EXPECT_TRUE(log.contains(dispatch_line(" There is no rsp hci_cmd b150\n")))
        << "a row without a decoder counts as unknown";
    const std::vector<delivery> expected = {{37, 3, {}}};
    EXPECT_EQ(expected, g_seen) << "a zero-length packet reaches its decoder";
}

TEST_F(Dispatch, PacketRunningPastTheReadIsDroppedWithTheRest) {
    log_capture log;
    bytes read = join({packet(0xB149, {7, 7}), packet(0xB164, bytes(10, 1))});
    // The first packet takes 4 + 2 = 6 bytes, so the second starts at offset 6. Its 4-byte header
    // claims 10 bytes, but after cutting 7 only 3 remain.
    read.resize(read.size() - 7); // the second packet has 3 of its 10 payload bytes
    decode(read);
    const std::vector<delivery> expected = {{37, 3, {7, 7}}};
    EXPECT_EQ(expected, g_seen);
    EXPECT_TRUE(log.contains(dispatch_line(" Truncated packet hci_cmd b164 at offset 6: length 10 "
                                           "but 3 payload byte(s) left, 7 dropped\n")));
}

TEST_F(Dispatch, ReadEndingInsideAHeaderIsDroppedAfterThePacketsBeforeIt) {
    log_capture log;
    // The first packet takes 4 + 1 = 5 bytes, leaving 3 bytes at offset 5, fewer than a 4-byte
    // header.
    decode(join({packet(0xB149, {5}), {0x64, 0xB1, 0x02}}));
    const std::vector<delivery> expected = {{37, 3, {5}}};
    EXPECT_EQ(expected, g_seen);
    EXPECT_TRUE(log.contains(
        dispatch_line(" Short read: 3 byte(s) at offset 5 cannot hold a header, 3 dropped\n")));

    log.clear();
    decode({0x49});
    EXPECT_TRUE(log.contains(
        dispatch_line(" Short read: 1 byte(s) at offset 0 cannot hold a header, 1 dropped\n")));
    // Still one delivery, from the first decode: a lone byte produces none.
    EXPECT_EQ(1u, g_seen.size());
}

// The same through the real table and two real decoders: raw-payload answers delivered as
// (device, copy of the payload, user value).
std::vector<std::pair<intptr_t, uint8_t>> g_raw_seen;
// Records the user value and the first byte of the delivered copy of the payload.
int on_raw(int, void *record, void *user) {
    g_raw_seen.emplace_back(reinterpret_cast<intptr_t>(user), *static_cast<uint8_t *>(record));
    return 0;
}

TEST_F(Dispatch, RealTableDeliversAroundAnUnknownCode) {
    g_raw_seen.clear();
    ASSERT_EQ(LAPI_OK, LAPI_RegisterCallbackResponse(h, LAPI_CB_ONLINE, (void *)on_raw,
                                                     reinterpret_cast<void *>(15)));
    ASSERT_EQ(LAPI_OK, LAPI_RegisterCallbackResponse(h, LAPI_CB_SERVICE, (void *)on_raw,
                                                     reinterpret_cast<void *>(68)));
    log_capture log;
    // 0xB122 reaches LAPI_CB_ONLINE (user 15) and 0xB14D reaches LAPI_CB_SERVICE (user 68). The
    // unknown code between them is logged without stopping the walk.
    const bytes read = join(
        {packet(0xB122, {0x21, 0, 0, 0}), packet(0xB9A5, {1}), packet(0xB14D, {0x42, 0, 0, 0})});
    mk::decode_hci_packet(&dev, read.data(), read.size());
    const std::vector<std::pair<intptr_t, uint8_t>> expected = {{15, 0x21}, {68, 0x42}};
    EXPECT_EQ(expected, g_raw_seen);
    EXPECT_TRUE(log.contains(dispatch_line(" There is no rsp hci_cmd b9a5\n")));
}

TEST_F(Dispatch, EntryAndExitAreTraced) {
    log_capture log(LAPI_LOG_TRACE);
    // An empty read logs only the entry and exit trace lines.
    decode({});
    const std::vector<std::string> expected = {dispatch_line("+\n"), dispatch_line("-\n")};
    EXPECT_EQ(expected, log.lines());
}

TEST_F(Dispatch, DeviceTextIsLoggedWithinItsPayload) {
    log_capture log(LAPI_LOG_INFO);
    const std::string text = "boot done";
    // The text carries no NUL; the packet after it must not bleed into the line.
    const bytes read =
        join({packet(0xB701, bytes(text.begin(), text.end())), packet(0xB701, {'x', 0, 'y'})});
    mk::decode_hci_packet(&dev, read.data(), read.size());
    const std::vector<std::string> expected = {
        line("hci_ascii_msg_from_device", " Device Message:\n [boot done]\n"),
        line("hci_ascii_msg_from_device", " Device Message:\n [x]\n")};
    EXPECT_EQ(expected, log.lines());
}

} // namespace
