// The queue, the timer, the wait event and the engine thread under several threads at once:
// exact counts, and clean under ThreadSanitizer.
#include "cm_test_support.h"
#include "cp_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace cm;
using namespace std::chrono_literals;

namespace {

// 4 producers send 20000 messages each, far more than 256 slots, so some are refused; len carries
// a per-producer sequence number, used to check each producer's order.
TEST(QueueConcurrency, ProducersAndOneConsumerLoseNothingButWhatWasRefused) {
    CmQueue *q = CreateQueue();
    constexpr int kProducers = 4, kEach = 20000;
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    std::vector<int> last_seen(kProducers, -1);
    // received, last_seen and in_order are touched only by the consumer and read after
    // consumer.join(), which orders those reads after its writes.
    int received = 0;
    bool in_order = true;
    std::thread consumer([&] {
        CmMsg m;
        for (;;) {
            if (Dequeue(q, m)) {
                ++received;
                in_order = in_order && m.len > last_seen[static_cast<size_t>(m.device_idx)];
                last_seen[static_cast<size_t>(m.device_idx)] = m.len;
            } else if (done) {
                if (!Dequeue(q, m))
                    break;
                ++received;
            } else {
                // Blocks for at most 5 ms on the steady clock, or less if woken, then the loop
                // looks at the queue again.
                WaitForMessage(q, steady(), steady().now() + 5ms, done);
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                CmMsg m{};
                m.evt = 1;
                m.device_idx = p;
                m.len = i; // sequence number
                if (Enqueue(q, m) != 0)
                    refused++;
            }
        });
    for (auto &t : producers)
        t.join();
    done = true;
    // done is set before WakeWaiters, so a consumer woken out of WaitForMessage sees it on its
    // next check.
    WakeWaiters(q);
    consumer.join();
    // Every one of the 80000 sends is either received or refused: no message is lost or counted
    // twice.
    EXPECT_EQ(received + refused, kProducers * kEach);
    EXPECT_TRUE(in_order) << "each producer's messages leave in the order it sent them";
    DestroyQueue(q);
}

// Four threads try 100 enqueues each, 400 in all, into 256 slots with nobody draining, so exactly
// 256 are accepted and 144 refused.
TEST(QueueConcurrency, WithoutAConsumerExactlyTheCapacityIsKept) {
    CmQueue *q = CreateQueue();
    std::atomic<int> accepted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                if (Enqueue(q, CmMsg{}) == 0)
                    accepted++;
        });
    for (auto &t : producers)
        t.join();
    EXPECT_EQ(accepted, 256);
    EXPECT_EQ(Count(q), 256);
    DestroyQueue(q);
}

TEST(TimerConcurrency, EveryArmingFiresExactlyOnceWhileOtherSlotsChurn) {
    CmTimer timer;
    std::mutex m;
    std::condition_variable cv;
    std::array<int, 10> fired{};
    timer.Configure(1, 9, [&](int, int col) {
        std::lock_guard<std::mutex> g(m);
        fired[static_cast<size_t>(col)]++;
        cv.notify_all();
    });
    ASSERT_EQ(timer.Start(7), 0);
    std::atomic<bool> stop{false};
    // Arms columns 5 to 9 a minute out and disarms them at once, changing timer state in parallel
    // with the column 0 rounds.
    std::thread churn([&] { // armed far ahead and disarmed again: never fires
        while (!stop)
            for (int col = 5; col < 10; ++col) {
                timer.Arm(0, col, 60000);
                timer.Arm(0, col, 0);
            }
    });
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        // Each 1 ms arming must fire before the next is made; a second firing would move the count
        // past i + 1, so the predicate would stay false and the 5 s wait would fail.
        timer.Arm(0, 0, 1);
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, 5s, [&] { return fired[0] == i + 1; })) << i;
    }
    stop = true;
    churn.join();
    timer.Stop();
    timer.Join();
    EXPECT_EQ(fired[0], kRounds);
    for (int col = 5; col < 10; ++col)
        EXPECT_EQ(fired[static_cast<size_t>(col)], 0);
}

TEST(WaitEventConcurrency, OneSignalReleasesEveryCurrentWaiterOnce) {
    WaitEvent event;
    constexpr int kWaiters = 6;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            CPBASE::CPMutex own;
            own.Lock();
            if (event.Wait(10000, own))
                released++;
            own.Unlock();
        });
    // Waits until all six are inside Wait, each on its own CPMutex, so the single Signal has to
    // release them all.
    while (event.Waiters() < kWaiters)
        std::this_thread::yield();
    event.Signal();
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(released, kWaiters);
}

TEST(EngineConcurrency, EventsFromManyThreadsAreEachHandledOnceInTheEngineThread) {
    cmtest::capture_cm_log();
    cmtest::FakeSdk sdk;
    EngineEnv env;
    env.acquire_sdk = [&] { return &sdk; };
    Settings s;
    env.settings = &s;
    CLteCmMgr engine(env);
    std::atomic<int> handled{0};
    std::atomic<bool> wrong_thread{false};
    std::thread::id engine_thread;
    std::mutex id_m;
    // Remembers the thread of the first dispatch and flags any later dispatch from a different
    // thread; handled counts only EVT_CONN_REQ.
    engine.SetDispatchObserver([&](const CmMsg &m) {
        std::lock_guard<std::mutex> g(id_m);
        if (engine_thread == std::thread::id())
            engine_thread = std::this_thread::get_id();
        wrong_thread = wrong_thread || engine_thread != std::this_thread::get_id();
        if (m.evt == EVT_CONN_REQ)
            handled++;
    });
    engine.Init();
    constexpr int kThreads = 4, kEach = 60; // fewer than the queue holds: nothing can drop
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                engine.SendEvent(EVT_CONN_REQ, 0);
        });
    std::thread reader([&] { // the status record is read while the engine writes it
        uint8_t copy[kStatusSize];
        for (int i = 0; i < 200; ++i)
            engine.CopyStatus(copy);
    });
    for (auto &t : producers)
        t.join();
    reader.join();
    // Handling is asynchronous in the engine thread, so the count is polled for up to 10 s before
    // it is checked.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (handled < kThreads * kEach && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(handled, kThreads * kEach);
    EXPECT_FALSE(wrong_thread);
    engine.Timer().Stop();
    engine.Timer().Join();
    engine.Stop();
    engine.Join();
    // m_bThreadEnded is checked after the engine thread has been joined.
    EXPECT_TRUE(engine.m_bThreadEnded);
}

} // namespace
