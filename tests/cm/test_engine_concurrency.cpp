// The engine's threads with a modem that answers from a thread of its own, as the SDK's
// receive thread does: bring-up, connection, and many disconnections and reconnections, with
// every answer handled while the engine thread reads what the handlers write. Counted exactly;
// run under ThreadSanitizer too.
#include "cm_test_support.h"
#include "ui_flags.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

using namespace cm;
using namespace std::chrono_literals;

namespace {

// A modem behind the SDK binding: each request is answered on the modem's own thread through
// the listener, as the SDK's receive thread would.
class AnsweringSdk final : public cmtest::FakeSdk {
  public:
    AnsweringSdk() {
        rx_ = std::thread([this] {
            std::unique_lock<std::mutex> g(m_);
            for (;;) {
                cv_.wait(g, [&] { return stop_ || !jobs_.empty(); });
                if (stop_)
                    return;
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                g.unlock();
                job();
                g.lock();
            }
        });
    }
    ~AnsweringSdk() override { stop(); }
    void stop() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (rx_.joinable())
            rx_.join();
    }

    int PSInitRequest(int dev) override { return answer(FakeSdk::PSInitRequest(dev), dev, 19, {}); }
    int OnlineRequest(int dev) override { return answer(FakeSdk::OnlineRequest(dev), dev, 15, {}); }
    int DetachRequest(int dev, uint32_t v) override {
        return answer(FakeSdk::DetachRequest(dev, v), dev, 4, {});
    }
    int UICCStatusRequest(int dev) override {
        return answer(FakeSdk::UICCStatusRequest(dev), dev, 61, uicc(0, {1}));
    }
    int UICCPinStatusRequest(int dev) override {
        return answer(FakeSdk::UICCPinStatusRequest(dev), dev, 61, uicc(7, {0, 0}));
    }
    int MobileIDReadRequest(int dev) override {
        std::vector<uint8_t> r(sizeof(MOBILE_ID_READ_INFO), 0);
        const uint8_t digits[15] = {0, 0, 1, 0, 1, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        r[4] = 15;
        std::copy(digits, digits + 15, r.begin() + 5);
        return answer(FakeSdk::MobileIDReadRequest(dev), dev, 23, r);
    }
    int PLMNSearchWithBandRequest(int dev, const PLMN_SEARCH_WITH_BAND_REQ_INFO *r) override {
        return answer(FakeSdk::PLMNSearchWithBandRequest(dev, r), dev, 17, {});
    }
    int AttachRequest(int dev, const ATTACH_REQ_INFO *req) override {
        std::vector<uint8_t> r(sizeof(ATTACH_RSP_INFO), 0);
        r[4] = 5; // bearer
        const uint8_t ip[4] = {192, 168, 7, 9};
        std::copy(ip, ip + 4, r.begin() + 208);
        return answer(FakeSdk::AttachRequest(dev, req), dev, 2, r);
    }

  private:
    static std::vector<uint8_t> uicc(uint16_t type, std::vector<uint8_t> data) {
        std::vector<uint8_t> r(sizeof(UICC_RSP_INFO), 0);
        r[4] = static_cast<uint8_t>(type);
        std::copy(data.begin(), data.end(), r.begin() + 6);
        return r;
    }
    int answer(int rc, int dev, int id, std::vector<uint8_t> record) {
        if (record.empty())
            record.assign(64, 0);
        {
            std::lock_guard<std::mutex> g(m_);
            jobs_.push_back([this, dev, id, record] {
                if (listener != nullptr)
                    listener->OnResponse(listener->ctx, dev, id, record.data());
            });
        }
        cv_.notify_all();
        return rc;
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread rx_;
};

TEST(EngineConcurrency, ConnectAndReconnectWhileTheModemAnswersFromItsOwnThread) {
    constexpr int kCycles = 15;
    ClearUiFlags();
    cm::ManualClock clock;
    AnsweringSdk sdk;
    cmtest::FakeFront front;
    cm::Settings settings;
    settings.auto_connect = 1;
    cm::EngineEnv env;
    env.clock = &clock;
    env.front = &front;
    env.settings = &settings;
    env.acquire_sdk = [&] { return static_cast<cm::ISdk *>(&sdk); };
    env.release_sdk = [] {};
    env.profile_apn = [] { return std::string("lte.velmora.net"); };
    env.confirm_apn = [](const std::string &) {};
    cmtest::capture_cm_log();
    auto engine = std::make_unique<cm::CLteCmMgr>(env);
    engine->Init();
    sdk.status[1] = DEVSTAT_IDLE;

    auto count = [&](const std::string &e) {
        const auto ev = front.events();
        return std::count(ev.begin(), ev.end(), e);
    };
    auto wait_count = [&](const std::string &e, long n) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (count(e) < n && std::chrono::steady_clock::now() < deadline) {
            // A reader on the engine's fields, as the status socket is.
            uint8_t status[kStatusSize];
            engine->CopyStatus(status);
            std::this_thread::sleep_for(1ms);
        }
        return count(e) >= n;
    };
    // The connected state's entry (GPIO on, then the data-usage worker's message).
    const std::string connected = "post 21036 0 0";

    // The detector thread reports the modem.
    std::thread([&] { sdk.listener->OnDeviceInsert(sdk.listener->ctx, 1); }).join();
    ASSERT_TRUE(wait_count(connected, 1));
    for (int i = 0; i < kCycles; ++i) {
        g_bUserDisconnected = true;
        engine->SendEvent(EVT_DISCONN_REQ, 0);
        ASSERT_TRUE(wait_count("post 21037 0 0", i + 1)) << i;
        // The user connects again: auto-connect once the network is found after the retry.
        g_bUserDisconnected = false;
        clock.advance(5000ms);
        ASSERT_TRUE(wait_count(connected, i + 2)) << i;
    }
    const auto calls = sdk.calls(); // before the shutdown's own detach
    engine->Terminate();
    sdk.stop();

    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AttachRequest(1)"), kCycles + 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetGPIO(1,1)"), kCycles + 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetGPIO(1,0)"), kCycles);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ConfigureNetworkInterface(1,eps=5,op=1)"),
              kCycles + 1);
    EXPECT_EQ(count("post 21036 0 0"), kCycles + 1);
    EXPECT_EQ(count("send 21032 0 0"), 0);
    EXPECT_STREQ(engine->m_Imsi, "001011012345678");
    ClearUiFlags();
}

} // namespace
