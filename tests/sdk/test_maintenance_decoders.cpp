// Decoders of the service answers on a device record of our own: answers shorter or longer
// than they claim, the loopback checks that print, and the NV-save request.
#include "hci_decoders.h"
#include "loopback.h"
#include "network_fixture.h"

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace mk;
using namespace mk::test;

namespace {

class maintenance_decoder_test : public network_device_test {
  protected:
    void SetUp() override {
        network_device_test::SetUp();
        out = std::tmpfile();
        loopback_set_output(out);
    }
    void TearDown() override {
        loopback_set_output(nullptr);
        std::fclose(out);
        network_device_test::TearDown();
    }
    std::string printed() {
        std::fflush(out);
        std::rewind(out);
        std::string text;
        char buf[256];
        while (std::fgets(buf, sizeof buf, out))
            text += buf;
        return text;
    }
    // A run in progress as LAPI_LOOPBACK leaves it, without a modem to send to.
    void arm_loopback(uint8_t direction, uint32_t remaining, uint32_t size, uint32_t seq) {
        loopback_state &st = api->loopback;
        std::lock_guard<std::mutex> g(st.lock);
        st.params = LOOPBACK_INFO{1, direction, remaining, size, {0, 0}};
        st.seq = seq;
        st.active = true;
    }
    static std::vector<uint8_t> loop_payload(uint32_t seq, std::vector<uint8_t> data) {
        std::vector<uint8_t> p;
        put32(p, seq);
        p.insert(p.end(), data.begin(), data.end());
        return p;
    }
    FILE *out = nullptr;
};

TEST_F(maintenance_decoder_test, loopback_echo_checks) {
    // Two-way, the last echo: a wrong sequence number and two wrong bytes are printed; the
    // run then ends.
    arm_loopback(LAPI_LOOPBACK_BOTH, 0, 4, 2);
    receive(0xB304, loop_payload(7, {0, 1, 5, 9}));
    const std::string text = printed();
    EXPECT_NE(text.find("Recv data seq is wrong RECV[7]-SEND[1]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Loopback Packet Error RECV[5]-SEND[2]\n"), std::string::npos);
    EXPECT_NE(text.find("Loopback Packet Error RECV[9]-SEND[3]\n"), std::string::npos);
    LAPI_LOOPBACK_STATUS st{};
    LAPI_GetLoopbackStatus(api, &st);
    EXPECT_EQ(+st.active, 0);
    EXPECT_EQ(+st.seq_errors, 1u);
    EXPECT_EQ(+st.data_errors, 2u);

    // The next packet of a two-way run cannot be sent without a modem: the run ends.
    arm_loopback(LAPI_LOOPBACK_BOTH, 3, 4, 2);
    receive(0xB304, loop_payload(1, {0, 1, 2, 3}));
    LAPI_GetLoopbackStatus(api, &st);
    EXPECT_EQ(+st.active, 0);
}

uint32_t g_now = 500;
uint32_t one_second_later() {
    return g_now++;
}

TEST_F(maintenance_decoder_test, loopback_rate_beyond_32_bits) {
    // 20000 packets of 32760 bytes from the modem within one second: 5,241,600,000 bit/s.
    loopback_set_clock(one_second_later);
    arm_loopback(1, 20000, 32760, 1);
    receive(0xB304, loop_payload(1, {}));
    arm_loopback(1, 20000, 32760, 20000); // as the run stands at its last packet
    receive(0xB304, loop_payload(20000, {}));
    loopback_set_clock(nullptr);
    EXPECT_EQ(printed(), "Recv SEQ[1]\nRecv SEQ[20000]\nRecv rate 5241600000 bit/sec\n");
}

TEST_F(maintenance_decoder_test, loopback_from_the_modem_and_without_a_run) {
    arm_loopback(1, 2, 10, 1);
    receive(0xB304, loop_payload(5, {}));
    EXPECT_EQ(printed(), "Recv data seq is wrong RECV[5]-HOST[1]\n");
    receive(0xB304, {1, 0}); // no room for a sequence number
    EXPECT_TRUE(log.contains("has no sequence number"));

    // Without a run nothing is printed, whatever arrives.
    std::rewind(out);
    ASSERT_EQ(ftruncate(fileno(out), 0), 0);
    {
        std::lock_guard<std::mutex> g(api->loopback.lock);
        api->loopback.active = false;
        std::memset(&api->loopback.params, 0, sizeof api->loopback.params);
    }
    receive(0xB304, loop_payload(1, {0, 1}));
    EXPECT_EQ(printed(), "");
}

// Callback 52 points into the answer; the test reads it during the call.
CRASH_LOG_INFO g_crash;
std::string g_crash_rest;
int on_crash(int, void *record, void *) {
    std::memcpy(&g_crash, record, sizeof g_crash);
    g_crash_rest = g_crash.rest
                       ? std::string(reinterpret_cast<const char *>(g_crash.rest), g_crash.length)
                       : "(null)";
    return 0;
}

TEST_F(maintenance_decoder_test, crash_log_record) {
    ASSERT_EQ(LAPI_RegisterCallbackResponse(api, LAPI_CB_CRASH_LOG,
                                            reinterpret_cast<void *>(on_crash), nullptr),
              LAPI_OK);
    receive(0xB311, {0, 'o', 'o', 'p', 's'});
    EXPECT_EQ(+g_crash.first, 0);
    EXPECT_EQ(+g_crash.length, 4u);
    EXPECT_EQ(g_crash_rest, "oops");
    // An empty answer has no first byte and no rest.
    receive(0xB311, {});
    EXPECT_EQ(+g_crash.first, 0);
    EXPECT_EQ(+g_crash.length, 0u);
    EXPECT_EQ(g_crash_rest, "(null)");
}

TEST_F(maintenance_decoder_test, upload_record_holds_what_the_answer_holds) {
    cb.listen(api, LAPI_CB_UPLOAD, sizeof(UPLOAD_RSP_INFO));
    std::vector<uint8_t> p = {2, 0};
    put32(p, 100);
    put32(p, 5000); // claims 5000 data bytes, holds 3
    p.insert(p.end(), {7, 8, 9});
    receive(0xB317, p);
    auto r = cb.last<UPLOAD_RSP_INFO>(LAPI_CB_UPLOAD);
    EXPECT_EQ(+r.offset, 100u);
    EXPECT_EQ(+r.length, 3u);
    EXPECT_EQ(+r.data[2], 9);
    EXPECT_EQ(+r.data[3], 0);
    receive(0xB317, {2, 0, 1, 0, 0, 0, 9}); // shorter than its leading fields
    EXPECT_EQ(cb.count(LAPI_CB_UPLOAD), 1);
    EXPECT_TRUE(log.contains("upload answer of 7 byte(s)"));
}

TEST_F(maintenance_decoder_test, raw_answers_and_the_nv_save_request) {
    cb.listen(api, LAPI_CB_DOWNLOAD, LAPI_RAW_RESPONSE_MIN);
    cb.listen(api, LAPI_CB_ERASE_CRASH_LOG, LAPI_RAW_RESPONSE_MIN);
    receive(0xB315, {1, 0, 0, 0x40, 0, 0, 0, 0, 0, 0});
    const auto d = cb.last<DOWNLOAD_RSP_INFO>(LAPI_CB_DOWNLOAD);
    EXPECT_EQ(+d.offset, 0x4000);
    EXPECT_EQ(+d.result, 0u);
    receive(0xB326, {1});
    EXPECT_EQ(cb.last<uint8_t>(LAPI_CB_ERASE_CRASH_LOG), 1);

    log_capture trace(0xFF); // entry and exit lines too
    receive(0xB30E, {1, 2, 3});
    EXPECT_TRUE(trace.contains("hci_req_nv_save          ]+"));
    EXPECT_TRUE(trace.contains("hci_req_nv_save          ]-"));
    EXPECT_EQ(cb.total(), 2) << "nothing delivered for the NV-save request";

    LAPI_UnRegisterCallbackResponse(api, LAPI_CB_DOWNLOAD);
    receive(0xB315, {1, 0});
    EXPECT_TRUE(log.contains("There is no binary download callback"));
}

} // namespace
