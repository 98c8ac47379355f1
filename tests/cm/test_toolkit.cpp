// The thread toolkit: the event queue's slots and limits, the timer's count-downs on an
// injected clock (and on the real one for waking and stopping), the recursive mutex, the
// counted wait event and the thread object.
#include "cm_queue.h"
#include "cm_timer.h"
#include "cp_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

using namespace cm;
using namespace std::chrono_literals;

namespace {

// Zeroes every byte before setting evt and device_idx, so padding and unused payload hold zeros
// and a slot that was never written reads back as event 0.
CmMsg msg(int evt, int dev = 0) {
    CmMsg m;
    std::memset(&m, 0, sizeof m);
    m.evt = evt;
    m.device_idx = dev;
    return m;
}

// Reads the first four bytes of a slot straight from the queue's raw storage at slot *
// sizeof(CmMsg), bypassing Dequeue, so the tests can see which physical slot a message went to.
int32_t evt_in_slot(const CmQueue *q, int slot) {
    int32_t evt;
    std::memcpy(&evt, q->items + static_cast<size_t>(slot) * sizeof(CmMsg), sizeof evt);
    return evt;
}

TEST(Queue, FirstMessageGoesToSlotOneAndTheFullQueueDropsThe257th) {
    CmQueue *q = CreateQueue();
    EXPECT_EQ(q->capacity, 256);
    EXPECT_EQ(q->item_size, 524);
    EXPECT_EQ(q->read_pos, 1);
    EXPECT_EQ(q->write_pos, 0);
    CmMsg out;
    EXPECT_FALSE(Dequeue(q, out)) << "an empty queue gives nothing";

    // With read_pos 1 and write_pos 0 on an empty queue, the first message is written to slot 1,
    // not slot 0, which still reads 0 afterwards.
    ASSERT_EQ(Enqueue(q, msg(1000)), 0);
    EXPECT_EQ(evt_in_slot(q, 1), 1000);
    EXPECT_EQ(evt_in_slot(q, 0), 0);
    for (int i = 1; i < 256; ++i)
        ASSERT_EQ(Enqueue(q, msg(1000 + i)), 0) << i;
    // Messages 1000 to 1254 fill slots 1 to 255, so the 256th (1255) wraps to slot 0 and every
    // slot is used; the next Enqueue returns -1 and count stays at 256.
    EXPECT_EQ(evt_in_slot(q, 0), 1255) << "the 256th wraps to slot 0";
    EXPECT_EQ(Enqueue(q, msg(9999)), -1);
    EXPECT_EQ(q->count, 256);

    ASSERT_TRUE(Dequeue(q, out));
    EXPECT_EQ(out.evt, 1000);
    // One Dequeue frees exactly one slot, the oldest (1000), so 2000 fits behind 1255; the drain
    // below then sees 1001 to 1255 and then 2000.
    EXPECT_EQ(Enqueue(q, msg(2000)), 0) << "after one dequeue, one more fits";
    EXPECT_EQ(Enqueue(q, msg(2001)), -1);
    for (int i = 1; i < 256; ++i) {
        ASSERT_TRUE(Dequeue(q, out));
        ASSERT_EQ(out.evt, 1000 + i);
    }
    ASSERT_TRUE(Dequeue(q, out));
    EXPECT_EQ(out.evt, 2000);
    EXPECT_FALSE(Dequeue(q, out));
    DestroyQueue(q);
}

TEST(Queue, KeepsOrderAcrossManyWrapArounds) {
    CmQueue *q = CreateQueue();
    int next_in = 0, next_out = 0;
    CmMsg out;
    // Each round pushes 37 to 41 messages and pops 35, so the backlog grows by 2 to 6 a round: it
    // peaks at 235 before the last round's pops and ends at 200. It stays under 256, so every
    // Enqueue must succeed while the positions wrap several times.
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 37 + round % 5; ++i)
            ASSERT_EQ(Enqueue(q, msg(next_in++)), 0);
        for (int i = 0; i < 35; ++i) {
            ASSERT_TRUE(Dequeue(q, out));
            ASSERT_EQ(out.evt, next_out++);
        }
    }
    // Drains the last 200 messages in order, so next_out catches up with next_in.
    while (Dequeue(q, out))
        ASSERT_EQ(out.evt, next_out++);
    EXPECT_EQ(next_out, next_in);
    DestroyQueue(q);
}

// A timer on a manual clock, run pass by pass, recording when each slot fired.
struct TimerRig {
    // Declared before timer so it is constructed first, since timer is built from it.
    ManualClock clock;
    CmTimer timer{clock};
    std::vector<std::pair<int, long>> fired; // (column, clock ms)
    TimerRig() {
        // One row and columns up to 9 are in use; the callback records the column and the manual
        // clock's elapsed ms when a pass fires it.
        timer.Configure(1, 9, [this](int, int col) {
            fired.emplace_back(col, static_cast<long>(clock.elapsed().count()));
        });
    }
    // Takes an absolute time in ms since the clock's start: advance gets the difference from the
    // current reading, so callers pass times in increasing order. Then exactly one timer pass
    // runs.
    void at(int ms) {
        clock.advance(std::chrono::milliseconds(ms) - clock.elapsed());
        timer.Poll();
    }
};

TEST(Timer, TenSecondsFireOnceAtTheirDeadline) {
    TimerRig r;
    r.timer.Arm(0, 0, 10000);
    r.at(9999);
    EXPECT_TRUE(r.fired.empty());
    // One ms before the deadline the slot reports 1 ms left.
    EXPECT_EQ(r.timer.Remaining(0, 0), 1);
    r.at(10000);
    ASSERT_EQ(r.fired.size(), 1u);
    EXPECT_GE(r.fired[0].second, 10000);
    EXPECT_LE(r.fired[0].second, 10020);
    EXPECT_EQ(r.timer.Remaining(0, 0), 0) << "the slot reads 0 afterwards";
    r.at(30000);
    EXPECT_EQ(r.fired.size(), 1u) << "fires once";
}

TEST(Timer, DisarmedReArmedAndShortTimers) {
    TimerRig r;
    r.timer.Arm(0, 1, 10000);
    r.timer.Arm(0, 2, 10000);
    r.timer.Arm(0, 3, 5);
    r.at(5);
    // A 5 ms slot armed at 0 fires in the one pass at 5, while both 10000 ms slots keep counting.
    EXPECT_EQ(r.fired, (std::vector<std::pair<int, long>>{{3, 5}})) << "5 ms fires after one pass";
    r.at(4000);
    r.timer.Arm(0, 1, 0);    // disarmed before it expires
    r.timer.Arm(0, 2, 3000); // armed again: continues from the new value
    // Re-arming at 4000 sets the slot to 3000 ms from then, ignoring the 4000 ms already spent, so
    // it expires at 7000; the passes at 6999 and 7000 bracket that.
    EXPECT_EQ(r.timer.Remaining(0, 2), 3000);
    r.at(6999);
    EXPECT_EQ(r.fired.size(), 1u);
    r.at(7000);
    // Column 1 was disarmed at 4000, so even at 60000 only columns 3 and 2 have fired.
    r.at(60000);
    EXPECT_EQ(r.fired, (std::vector<std::pair<int, long>>{{3, 5}, {2, 7000}}));
}

TEST(Timer, OnlyConfiguredSlotsRunAndTheNearestDeadlineIsReported) {
    TimerRig r;
    // Reconfigures with columns up to 4 and a callback that records row * 10 + col with 0 as the
    // time.
    r.timer.Configure(1, 4, [&](int row, int col) { r.fired.emplace_back(row * 10 + col, 0); });
    r.timer.Arm(0, 9, 100); // beyond the last column in use
    r.timer.Arm(1, 0, 100); // beyond the rows in use
    r.timer.Arm(0, 4, 300);
    r.timer.Arm(0, 2, 200);
    // Poll returns the nearest deadline among the slots in use, 200 ms for column 2; the two 100
    // ms arms outside the configured range do not count.
    EXPECT_EQ(r.timer.Poll(), r.clock.now() + 200ms);
    r.at(1000);
    // Columns 2 and 4 both expire in the single pass at 1000, and the out-of-range slots never
    // fire.
    EXPECT_EQ(r.fired, (std::vector<std::pair<int, long>>{{2, 0}, {4, 0}}));
    // With nothing armed, Poll reports Clock::never().
    EXPECT_EQ(r.timer.Poll(), Clock::never());
}

TEST(Timer, ThreadFiresWhenTheInjectedClockReachesTheDeadline) {
    ManualClock clock;
    CmTimer timer(clock);
    std::mutex m;
    std::condition_variable cv;
    std::vector<long> fired_at;
    timer.Configure(1, 9, [&](int, int) {
        std::lock_guard<std::mutex> g(m);
        fired_at.push_back(static_cast<long>(clock.elapsed().count()));
        cv.notify_all();
    });
    ASSERT_EQ(timer.Start(7), 0);
    timer.Arm(0, 0, 10000);
    clock.advance(9999ms);
    const uint64_t passes = timer.Passes();
    // The first pass may have begun before the advance, so waiting for two proves the thread saw
    // the 9999 ms clock at least once; the empty check then means it did not fire early, not that
    // it had not looked yet.
    while (timer.Passes() < passes + 2) // two passes after the advance
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_TRUE(fired_at.empty());
    }
    clock.advance(1ms);
    {
        std::unique_lock<std::mutex> g(m);
        // The callback runs on the timer thread, so fired_at is read under the same mutex; the 10
        // s limit is real time, while the fire time itself comes from the manual clock.
        ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return !fired_at.empty(); }));
        EXPECT_EQ(fired_at, std::vector<long>{10000});
    }
    timer.Stop();
    timer.Join();
}

TEST(Timer, SleepsWhileNothingIsArmedAndStopsWithoutWaitingForADeadline) {
    CmTimer timer; // the steady clock
    std::atomic<int> fired{0};
    timer.Configure(1, 9, [&](int, int) { fired++; });
    ASSERT_EQ(timer.Start(7), 0);
    // Waits for the thread's first pass so the idle count below is taken after it has started.
    while (timer.Passes() == 0)
        std::this_thread::yield();
    const uint64_t idle = timer.Passes();
    std::this_thread::sleep_for(50ms);
    // An unchanged pass count over 50 ms shows the thread blocks, rather than polling, while
    // nothing is armed.
    EXPECT_EQ(timer.Passes(), idle) << "no passes while nothing is armed";

    const auto start = std::chrono::steady_clock::now();
    // Arming must wake the sleeping thread; the loop gives up after 5 s so a missed wake fails on
    // the count instead of hanging.
    timer.Arm(0, 5, 30);
    while (fired == 0 && std::chrono::steady_clock::now() - start < 5s)
        std::this_thread::yield();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(fired, 1);

    timer.Arm(0, 1, 3600 * 1000); // an hour away
    const auto stop = std::chrono::steady_clock::now();
    timer.Stop();
    timer.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 1s) << "Stop does not wait for the hour";
    EXPECT_TRUE(timer.IsStopped());
}

TEST(Mutex, IsRecursiveAndTracksHeld) {
    CPBASE::CPMutex mutex;
    EXPECT_FALSE(mutex.IsHeld());
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Lock()) << "the holder may lock again";
    EXPECT_TRUE(mutex.IsHeld());
    std::atomic<bool> other_got_it{false};
    std::thread other([&] {
        mutex.Lock();
        other_got_it = true;
        mutex.Unlock();
    });
    // The first Unlock only drops the lock count from two to one, so the other thread must stay
    // blocked; the 20 ms sleep gives it time to show otherwise.
    EXPECT_TRUE(mutex.Unlock());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(other_got_it) << "still held once";
    EXPECT_TRUE(mutex.Unlock());
    other.join();
    EXPECT_TRUE(other_got_it);
    // The other thread has locked and released it, and this thread holds it no more, so Unlock
    // returns false.
    EXPECT_FALSE(mutex.Unlock()) << "not held by this thread";
    {
        CPBASE::CPMutex destroyed_held;
        destroyed_held.Lock();
        destroyed_held.Lock();
    } // released before it is destroyed
}

TEST(WaitEvent, SignalReleasesAWaiterAndATimeoutReturnsFalse) {
    WaitEvent event;
    CPBASE::CPMutex lock;
    lock.Lock();
    event.Signal(); // nobody waits: nothing stays pending
    const auto start = std::chrono::steady_clock::now();
    // The earlier Signal left nothing pending, so Wait runs the full 50 ms and returns false.
    EXPECT_FALSE(event.Wait(50, lock));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_TRUE(lock.IsHeld()) << "the caller's lock is taken again";

    std::thread signaller([&] {
        // Waiters() turns nonzero once the main thread is inside Wait; the Lock that follows
        // succeeds only because Wait released the caller's lock, so the Signal is sent under the
        // same mutex.
        while (event.Waiters() == 0)
            std::this_thread::yield();
        lock.Lock(); // the waiter released it
        event.Signal();
        lock.Unlock();
    });
    // A timeout of -1 waits without a limit until the Signal.
    EXPECT_TRUE(event.Wait(-1, lock));
    EXPECT_TRUE(lock.IsHeld());
    lock.Unlock();
    signaller.join();
}

class CountingThread : public CPBASE::CPThread {
  public:
    std::atomic<int> loops{0};
    // Counts loop passes until Stop is requested, sleeping 1 ms a pass so the thread does not
    // spin.
    void Run() override {
        while (!StopRequested()) {
            loops++;
            std::this_thread::sleep_for(1ms);
        }
    }
};

TEST(Thread, StartStopJoin) {
    CountingThread t;
    EXPECT_TRUE(t.IsStopped());
    // SetOption(1) returns false on a thread that has not been started.
    EXPECT_FALSE(t.SetOption(1));
    ASSERT_EQ(t.Start(7), 0);
    EXPECT_TRUE(t.IsRunning());
    // Waits until Run has looped at least once, so Stop ends a running loop through StopRequested
    // rather than a thread that never began.
    while (t.loops == 0)
        std::this_thread::yield();
    t.Stop();
    t.Join();
    EXPECT_TRUE(t.IsStopped());
    t.Join(); // a second join returns at once
}

} // namespace
