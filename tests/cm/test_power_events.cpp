// The headless front's watcher of logind's sleep and shutdown signals, on a private bus with
// a stand-in for logind: the handlers run on the signals of logind only, the delay lock is
// held while watching, released once the suspend actions ran and taken again on resume.
#include "cm_test_support.h"
#include "power_events.h"
#include "private_bus.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Polls the condition every 5 ms until it holds or the limit passes. The watcher and the fake
// logind act asynchronously, so tests wait for results rather than checking at once.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Collects handler calls under a mutex because they arrive on a different thread from the test's;
// get returns a copy, so the test never reads the vector while a handler adds to it.
struct Recorder {
    std::mutex m;
    std::vector<std::string> seen;
    void add(const std::string &s) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(s);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> g(m);
        return seen;
    }
    // The three lambdas are the suspend, resume and shutdown handlers, in that order. Without a
    // logind, the suspend entry is always plain "suspend". They capture this, so the Recorder must
    // outlive any PowerEvents built from them.
    cm::PowerEvents::Handlers handlers(cmtest::FakeLogind *logind = nullptr) {
        // The suspend handler notes whether the lock was still held while it ran.
        return {[this, logind] {
                    add(logind != nullptr && logind->locks_held() == 1 ? "suspend (locked)"
                                                                       : "suspend");
                },
                [this] { add("resume"); }, [this] { add("shutdown"); }};
    }
};

class PowerEventsTest : public ::testing::Test {
  protected:
    // Each test runs its own dbus-daemon in a temporary folder and points DBUS_SYSTEM_BUS_ADDRESS
    // at it, so PowerEvents connects there instead of to the real system bus. The test is skipped
    // when the daemon does not start.
    void SetUp() override {
        cmtest::capture_cm_log();
        dir_ = mk::test::make_temp_dir("power");
        bus_ = std::make_unique<cmtest::PrivateBus>(dir_);
        if (!bus_->ok())
            GTEST_SKIP() << "dbus-daemon did not start";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    }
    void TearDown() override {
        // The bus is shut down before its folder is removed.
        bus_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    std::unique_ptr<cmtest::PrivateBus> bus_;
};

// Walks one full cycle: the lock is held after Start, the suspend handler runs while it is still
// held, and the lock is released afterwards. Resume then takes a second lock, shutdown releases
// it, and Stop leaves none.
TEST_F(PowerEventsTest, SuspendResumeAndShutdownWithTheDelayLock) {
    cmtest::FakeLogind logind(*bus_);
    ASSERT_TRUE(logind.ok());
    Recorder r;
    cm::PowerEvents events(r.handlers(&logind));
    std::string why;
    ASSERT_TRUE(events.Start(&why)) << why;
    ASSERT_TRUE(eventually([&] { return events.HoldsDelayLock() && logind.locks_held() == 1; }));
    // The lock requested covers both sleep and shutdown in delay mode.
    EXPECT_EQ(logind.who(), "sleep:shutdown VelmoraCM delay");

    logind.emit_sleep(true);
    ASSERT_TRUE(eventually([&] { return r.get().size() == 1; }));
    EXPECT_EQ(r.get()[0], "suspend (locked)") << "the system waited for the suspend actions";
    EXPECT_TRUE(eventually([&] { return logind.locks_held() == 0; }))
        << "and may sleep once they ran";

    logind.emit_sleep(false);
    ASSERT_TRUE(eventually([&] { return r.get().size() == 2; }));
    EXPECT_EQ(r.get()[1], "resume");
    EXPECT_TRUE(eventually([&] { return logind.locks_given() == 2 && logind.locks_held() == 1; }))
        << "a new lock for the next sleep";

    logind.emit_shutdown(false); // called off: nothing to do
    // Only the true shutdown signal reaches the handler, so the third entry recorded is
    // "shutdown".
    logind.emit_shutdown(true);
    ASSERT_TRUE(eventually([&] { return r.get().size() == 3; }));
    EXPECT_EQ(r.get()[2], "shutdown");
    EXPECT_TRUE(eventually([&] { return logind.locks_held() == 0; }));

    events.Stop();
    EXPECT_FALSE(events.HoldsDelayLock());
}

// A second connection emits PrepareForSleep on logind's own path and interface. The watcher must
// check the sender, so only logind's later shutdown signal is recorded.
TEST_F(PowerEventsTest, SignalsFromAnyoneButLogindAreIgnored) {
    cmtest::FakeLogind logind(*bus_);
    ASSERT_TRUE(logind.ok());
    Recorder r;
    cm::PowerEvents events(r.handlers());
    std::string why;
    ASSERT_TRUE(events.Start(&why)) << why;
    ASSERT_TRUE(eventually([&] { return events.HoldsDelayLock(); }));

    // The extra connection gets its own unique bus name, so its signal comes from a sender other
    // than the fake logind.
    sd_bus *other = bus_->connect();
    ASSERT_NE(other, nullptr);
    ASSERT_GE(sd_bus_emit_signal(other, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 "PrepareForSleep", "b", 1),
              0);
    // The flush sends the impostor's signal before logind's, so if it were accepted, "suspend"
    // would be recorded first.
    sd_bus_flush(other);
    logind.emit_shutdown(true); // logind's own signal after it: the impostor's came first
    ASSERT_TRUE(eventually([&] { return !r.get().empty(); }));
    EXPECT_EQ(r.get(), std::vector<std::string>{"shutdown"});
    sd_bus_flush_close_unref(other);
}

// On a bus without logind, Start still succeeds and only logs that it got no delay lock. With the
// bus address pointing at a socket that does not exist, Start fails and says why.
TEST_F(PowerEventsTest, WithoutLogindItWatchesWithoutALockAndWithoutABusItSaysWhy) {
    {
        Recorder r;
        cm::PowerEvents events(r.handlers());
        std::string why;
        ASSERT_TRUE(events.Start(&why)) << why;
        EXPECT_TRUE(eventually([&] {
            return cm::cm_log().Text().find("power events: no delay lock from logind") !=
                   std::string::npos;
        })) << cm::cm_log().Text();
        EXPECT_FALSE(events.HoldsDelayLock());
        events.Stop();
    }
    // Overrides the address set in SetUp for the rest of this test; SetUp sets it again for the
    // next one.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/none").c_str(), 1);
    Recorder r;
    cm::PowerEvents events(r.handlers());
    std::string why;
    EXPECT_FALSE(events.Start(&why));
    EXPECT_NE(why.find("cannot connect to the system bus"), std::string::npos) << why;
}

} // namespace
