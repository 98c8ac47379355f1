// Packet I/O against the simulator: synchronous exchanges (answered, expired, late,
// unrequested types), statistics and versions, asynchronous requests with their callbacks,
// broken driver records, and stopping a receive thread.
#include "log_capture.h"
#include "sdk_session.h"

#include "context.h"
#include "io.h"
#include "transport_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace mk::test;
using std::chrono::milliseconds;

namespace {

constexpr const char *kModem = "021122_334455";
constexpr uint16_t kGetInfo = 0x3002;

// Whole milliseconds elapsed on the steady clock since start; the tests use it to bound how long
// an exchange took, both from above (answered at once) and from below (waited out the sync wait).
milliseconds since(steady::time_point start) {
    return std::chrono::duration_cast<milliseconds>(steady::now() - start);
}

// Counts reset callbacks for device 1 only. It is global because the callbacks are registered with
// a null user pointer, and it is never reset, so its value carries over from test to test within
// the process.
std::atomic<int> g_reset_calls{0};
// All ones means no power-off callback yet; the asynchronous test polls until the value changes.
std::atomic<uint32_t> g_power_off_result{0xFFFFFFFF};

// The bool comparison adds 1 for device 1 and 0 for any other index, so resets of other modems are
// ignored.
int on_reset(int dev_idx, void *) {
    g_reset_calls += dev_idx == 1;
    return 0;
}

// The record pointer carries no alignment promise, so its first four bytes are copied out with
// memcpy rather than read through a cast.
int on_power_off(int, void *record, void *) {
    uint32_t result;
    std::memcpy(&result, record, sizeof result);
    g_power_off_result = result;
    return 0;
}

// A session with one modem present and announced as device 1.
class TransportIo : public ::testing::Test {
  protected:
    // The sync wait is shortened so expiry tests finish quickly. An unusable simulator skips the
    // test. The modem must come up as index 1, and the simulator must see its I/O channel open,
    // before any request can be answered.
    void SetUp() override {
        session_options o;
        o.sync_wait_ms = 400; // expiry cases need not wait the product's 5 s
        s = std::make_unique<sdk_session>(o);
        if (!s->unusable().empty())
            GTEST_SKIP() << s->unusable();
        s->initialize();
        ASSERT_EQ(s->plug_and_wait(kModem), 1);
        ASSERT_TRUE(s->sim().wait_io_open(kModem, true, milliseconds(2000)));
    }
    // Destroying the session shuts the SDK down before the next test builds its own.
    void TearDown() override { s.reset(); }

    // Only answers to kGetInfo requests of the single modem are affected; other request types keep
    // their normal behaviour.
    void set_get_info(modemsim::Behaviour b) { s->sim().set_behaviour(kModem, kGetInfo, b); }

    std::unique_ptr<sdk_session> s;
};

} // namespace

TEST_F(TransportIo, AnsweredExchangesCompleteAtOnceWithVersionsAndStatistics) {
    LAPI_DEVICE_INFO info;
    // The 0xEE fill shows which bytes the decoder wrote; the later expectations compare against
    // fixed versions.
    std::memset(&info, 0xEE, sizeof info);
    const auto start = steady::now();
    ASSERT_EQ(LAPI_GetDeviceInformation(s->api(), 1, &info), LAPI_OK);
    // An answered exchange must return far sooner than the 400 ms sync wait, so completion wakes
    // the caller rather than the timeout.
    EXPECT_LT(since(start).count(), 300);
    const uint8_t fw[4] = {1, 2, 3, 4};
    const uint8_t chip[6] = {2, 1, 0, 0, 0, 0};
    const uint8_t sdk[4] = {3, 7, 14, 0};
    EXPECT_EQ(std::memcmp(info.fw_revision, fw, 4), 0);
    EXPECT_EQ(std::memcmp(info.chip_revision, chip, 6), 0);
    EXPECT_EQ(std::memcmp(info.sdk_version, sdk, 4), 0);
    uint32_t driver[4]; // the packed record's fields are not aligned
    std::memcpy(driver, info.driver_version, sizeof driver);
    EXPECT_EQ(driver[0], 1u);
    EXPECT_EQ(driver[1], 0u);
    EXPECT_EQ(driver[2], 12u);
    EXPECT_EQ(driver[3], 3u);

    LAPI_DEVICE_INFO_EXT ext{};
    ASSERT_EQ(LAPI_GetDeviceInformationExtension(s->api(), 1, &ext), LAPI_OK);
    const uint8_t proto[4] = {3, 0, 1, 0};
    EXPECT_EQ(std::memcmp(ext.protocol_revision, proto, 4), 0);
    EXPECT_STREQ(ext.interface_name, "LTE USB Modem Network Interface");
    EXPECT_STREQ(ext.device_name, "LTE USB Modem");
    const uint8_t rf[4] = {0x01, 0x03, 0x00, 0x14};
    EXPECT_EQ(std::memcmp(ext.rf_information, rf, 4), 0);

    uint8_t boot = 0;
    ASSERT_EQ(LAPI_GetBootImageType(s->api(), 1, &boot), LAPI_OK);
    EXPECT_EQ(boot, 1);

    // The counters are set before the statistics request, so the answer carries them.
    s->sim().configure(kModem, [](modemsim::ModemConfig &c) {
        c.counters.tx_drops = 7;
        c.counters.rx_drops = 9;
        c.counters.seventh = 42;
        c.counters.tx_bytes = 100000;
    });
    LAPI_NETWORK_STATS stats{};
    // A marker in reserved shows the decoder leaves that field untouched.
    stats.reserved = 0xDEADBEEF;
    ASSERT_EQ(LAPI_GetNetworkInformation(s->api(), 1, &stats), LAPI_OK);
    // The braces copy each field into a plain uint32_t before EXPECT_EQ takes its arguments by
    // reference.
    EXPECT_EQ(uint32_t{stats.reserved}, 0xDEADBEEFu);
    EXPECT_EQ(uint32_t{stats.tx_drops}, 7u);
    EXPECT_EQ(uint32_t{stats.rx_drops}, 9u);
    EXPECT_EQ(uint32_t{stats.other}, 42u);
    // Only a lower bound is checked for tx_bytes, since the modem's count may exceed the
    // configured value.
    EXPECT_GE(uint32_t{stats.tx_bytes}, 100000u);

    // Index 9 was never assigned, so each call fails without an exchange.
    EXPECT_EQ(LAPI_GetDeviceInformation(s->api(), 9, &info), LAPI_FAIL);
    EXPECT_EQ(LAPI_GetDeviceInformationExtension(s->api(), 9, &ext), LAPI_FAIL);
    EXPECT_EQ(LAPI_GetNetworkInformation(s->api(), 9, &stats), LAPI_FAIL);
}

TEST_F(TransportIo, ExpiredExchangesReportFailure) {
    modemsim::Behaviour silent;
    silent.silent = true;
    set_get_info(silent);
    log_capture log;

    LAPI_DEVICE_INFO info;
    std::memset(&info, 0xEE, sizeof info);
    const auto start = steady::now();
    EXPECT_EQ(LAPI_GetDeviceInformation(s->api(), 1, &info), LAPI_FAIL);
    // 380 rather than 400 leaves a little slack for timer granularity while still proving the call
    // waited out the sync wait.
    EXPECT_GE(since(start).count(), 380);
    EXPECT_EQ(info.fw_revision[0], 0xEE) << "nothing written without an answer";
    EXPECT_EQ(info.sdk_version[0], 0xEE);
    EXPECT_TRUE(log.contains("ERROR: WaitForSingleObject, dwRet=0x102, err=0, HCI=0x3002"));

    LAPI_DEVICE_INFO_EXT ext{};
    // The extension call reports an expired exchange with LAPI_EXCHANGE_FAIL, not LAPI_FAIL.
    EXPECT_EQ(LAPI_GetDeviceInformationExtension(s->api(), 1, &ext), LAPI_EXCHANGE_FAIL);
    uint8_t boot = 0xEE;
    EXPECT_EQ(LAPI_GetBootImageType(s->api(), 1, &boot), LAPI_FAIL);
}

TEST_F(TransportIo, LateAnswerIsDroppedAndUnrequestedTypeStopsTheDecoding) {
    modemsim::Behaviour late;
    // 700 ms is past the 400 ms wait, so the caller has already given up when the answer arrives.
    late.delay = milliseconds(700);
    set_get_info(late);
    log_capture log;
    uint8_t boot = 0xEE;
    EXPECT_EQ(LAPI_GetBootImageType(s->api(), 1, &boot), LAPI_FAIL);
    // 400 ms waited plus 600 ms slept is about 1000 ms, well past the 700 ms delay. By then the
    // late answer has been received and logged as having no buffer to fill.
    std::this_thread::sleep_for(milliseconds(600));
    EXPECT_TRUE(log.contains("info buffer is NULL"));
    EXPECT_EQ(boot, 0xEE) << "the late answer must not reach the caller's byte";

    modemsim::Behaviour extra;
    extra.extra_tlvs = true;
    set_get_info(extra);
    log.clear();
    const auto start = steady::now();
    // The extra items end the decoding before the caller is signalled, so the call still lasts the
    // full wait.
    EXPECT_EQ(LAPI_GetBootImageType(s->api(), 1, &boot), LAPI_FAIL);
    EXPECT_GE(since(start).count(), 380) << "the caller is not woken";
    EXPECT_EQ(boot, 1) << "the requested type was stored before the walk stopped";
    EXPECT_TRUE(log.contains("get_info_tlv_decode error"));
}

TEST_F(TransportIo, AsynchronousRequestsReachTheirCallbacks) {
    LAPI_RegisterCallbackResponse(s->api(), LAPI_CB_RESET, reinterpret_cast<void *>(on_reset),
                                  nullptr);
    LAPI_RegisterCallbackResponse(s->api(), LAPI_CB_POWER_OFF,
                                  reinterpret_cast<void *>(on_power_off), nullptr);
    ASSERT_EQ(LAPI_DeviceReset(s->api(), 1), LAPI_OK);
    // Waiting until the simulator has the reset request means the reset is in flight before the
    // power-off is sent.
    ASSERT_TRUE(s->sim().wait_for_request(kModem, 0x3004, milliseconds(2000)));
    ASSERT_EQ(LAPI_DevicePowerOff(s->api(), 1), LAPI_OK);
    // Polls for at most 200 × 10 ms = 2 s until both callbacks have been seen.
    for (int i = 0; i < 200 && (g_reset_calls == 0 || g_power_off_result == 0xFFFFFFFF); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(g_reset_calls.load(), 1);
    EXPECT_EQ(g_power_off_result.load(), 0u);
    // Index 5 does not exist, so the reset is refused at once.
    EXPECT_EQ(LAPI_DeviceReset(s->api(), 5), LAPI_FAIL);
}

// A DATA record whose HCI framing breaks is the modem's fault: the whole packets in front
// of the fault are decoded, the fault is logged with its code and lengths, the rest of the
// record is dropped and the connection stays open for the next answers.
TEST_F(TransportIo, FramingFaultDropsTheRestOfTheRecordAndKeepsTheConnection) {
    LAPI_RegisterCallbackResponse(s->api(), LAPI_CB_RESET, reinterpret_cast<void *>(on_reset),
                                  nullptr);
    // One complete packet whose callback is LAPI_CB_RESET; every row appends a broken tail after
    // it.
    const modemsim::Bytes reset_answer = {0x05, 0xB0, 0x00, 0x00};
    struct row {
        const char *what;
        modemsim::Bytes tail; // after one whole reset answer
        const char *logged;
    };
    // The first tail has a four-byte header claiming length 8 but only 2 bytes follow. It starts
    // at offset 4, right after the whole reset answer, which is what the expected log line
    // reports. The second tail stops two bytes into a header.
    const row rows[] = {
        {"packet running past the record",
         {0x03, 0xB0, 0x08, 0x00, 0xA3, 0x00},
         "Truncated packet hci_cmd b003 at offset 4: length 8 but 2 payload byte(s) left"},
        {"record ending inside a header", {0x05, 0xB0}, "Short read: 2 byte(s) at offset 4"},
    };
    for (const row &r : rows) {
        log_capture log;
        // The count before the push lets each row check that exactly one reset callback came from
        // its record.
        const int before = g_reset_calls.load();
        modemsim::Bytes record = reset_answer;
        record.insert(record.end(), r.tail.begin(), r.tail.end());
        ASSERT_TRUE(s->sim().push(kModem, record)) << r.what;
        // Waits up to 500 × 10 ms = 5 s for the reset packet in front of the fault.
        for (int i = 0; i < 500 && g_reset_calls.load() == before; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(g_reset_calls.load(), before + 1) << r.what << ": the packet in front";
        EXPECT_TRUE(log.contains(r.logged)) << r.what;
        EXPECT_TRUE(s->sim().io_open(kModem)) << r.what;
        // Later answers still arrive.
        LAPI_DEVICE_INFO info{};
        // A normal exchange after the fault shows the receive path still works on the same
        // connection.
        EXPECT_EQ(LAPI_GetDeviceInformation(s->api(), 1, &info), LAPI_OK) << r.what;
    }
    // One reset per row makes 2, so nothing after the fault was decoded. This holds only when the
    // counter starts at zero.
    EXPECT_EQ(g_reset_calls.load(), 2) << "nothing decoded from the dropped rest";
}

// An answer that lacks an item that was asked for is a failure, not a success with the
// caller's record left as it was: 1, or 2 for the extended form.
TEST_F(TransportIo, AnswerWithoutTheAskedItemsFails) {
    struct row {
        const char *what;
        modemsim::Bytes answer; // a whole 0xB003 packet
    };
    // The first row has length 0 and no items. The second carries one six-byte item, the firmware
    // revision, but none of the others asked for.
    const row rows[] = {
        {"empty answer", {0x03, 0xB0, 0x00, 0x00}},
        {"firmware revision only", {0x03, 0xB0, 0x06, 0x00, 0xA0, 0x04, 1, 2, 3, 4}},
    };
    for (const row &r : rows) {
        modemsim::Behaviour b;
        b.replace = r.answer;
        set_get_info(b);
        LAPI_DEVICE_INFO info;
        std::memset(&info, 0xEE, sizeof info);
        EXPECT_EQ(LAPI_GetDeviceInformation(s->api(), 1, &info), LAPI_FAIL) << r.what;
        // The 0xEE marker shows nothing was written into the record even though the answer
        // arrived.
        EXPECT_EQ(info.sdk_version[0], 0xEE) << r.what;
        LAPI_DEVICE_INFO_EXT ext{};
        EXPECT_EQ(LAPI_GetDeviceInformationExtension(s->api(), 1, &ext), LAPI_EXCHANGE_FAIL)
            << r.what;
        uint8_t boot = 0xEE;
        EXPECT_EQ(LAPI_GetBootImageType(s->api(), 1, &boot), LAPI_FAIL) << r.what;
    }
}

TEST(TransportIoThread, ReceiveThreadOfASilentModemStopsPromptly) {
    // The session runs no detection, so the receive thread is started on a hand-made record and no
    // detector touches it.
    sdk_session s; // no detection: the record is driven by hand
    if (!s.unusable().empty())
        GTEST_SKIP() << s.unusable();
    ASSERT_TRUE(s.plug(kModem));
    auto *dev = new mk::dev_record{};
    // -1 marks the record as not yet open; the start call opens the channel by the symlink copied
    // below.
    dev->io_fd = -1;
    std::strcpy(dev->symlink, kModem);
    // A result of 1 means the receive thread started.
    ASSERT_EQ(mk::io_start_recv_thread(dev), 1);
    ASSERT_TRUE(s.sim().wait_io_open(kModem, true, milliseconds(2000)));
    const auto start = steady::now();
    // The modem never sends anything, so this bound proves stopping does not wait for traffic.
    mk::io_stop_recv_thread(dev);
    EXPECT_LT(since(start).count(), 2000);
    // The descriptor is set back to -1 once the thread has stopped and the channel is closed.
    EXPECT_EQ(dev->io_fd, -1);
    EXPECT_TRUE(s.sim().wait_io_open(kModem, false, milliseconds(1000)));
    // The record is freed only after the thread that used it has stopped.
    delete dev;
}
