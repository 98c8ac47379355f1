// From a modem plugged in to STATE_CONNECTED: the real engine, the SDK loaded as the program
// loads it, the modem simulator answering at once and our netsh, in a private network
// namespace. Each run plugs the modem, waits for the connection, then unplugs it and waits
// until the engine has let it go.
//
// Reported beside the time: the floor, the sum of the pauses the engine makes on that path
// (measured through its clock, so it is exactly the pauses that ran), and what pacing the
// engine to one event per 200 ms would add (events handled on the path × 200 ms).
#include "engine.h"
#include "modemsim.h"
#include "paths.h"
#include "sdk_wrapper.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;
constexpr const char *kModem = "021122_334455";
constexpr int kPacingMs = 200;

// The steady clock, adding up every pause made through it.
class PauseCountingClock final : public cm::Clock {
  public:
    time_point now() const override { return cm::steady().now(); }
    void wait_until(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                    time_point deadline) override {
        cm::steady().wait_until(lock, cv, deadline);
    }
    void sleep_for(std::chrono::milliseconds ms) override {
        paused_ms.fetch_add(ms.count());
        cm::steady().sleep_for(ms);
    }
    std::atomic<long long> paused_ms{0};
};

// Records when each state is entered; everything else the main window would do is left out.
class TimingFront final : public cm::Front {
  public:
    void send(int, intptr_t, intptr_t) override {}
    void post(int, intptr_t, intptr_t) override {}
    void set_timer(int, int) override {}
    void kill_timer(int) override {}
    void state_changed(int, int to) override {
        std::lock_guard<std::mutex> g(m);
        state = to;
        if (to == cm::STATE_CONNECTED) {
            connected_at = steady::now();
            events_at_connected = events.load();
            paused_at_connected = clock->paused_ms.load();
        }
        cv.notify_all();
    }
    bool wait_state(int wanted, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, limit, [&] { return state == wanted; });
    }

    PauseCountingClock *clock = nullptr;
    std::mutex m;
    std::condition_variable cv;
    int state = 0;
    steady::time_point connected_at;
    long long events_at_connected = 0;
    long long paused_at_connected = 0;
    std::atomic<long long> events{0};
};

bool private_network(std::string &why) {
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("no private network namespace: ") + std::strerror(errno);
        return false;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP),
                     ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (s >= 0)
        close(s);
    if (!up)
        why = "cannot bring up lo";
    return up;
}

void BM_PlugToConnected(benchmark::State &state) {
    std::string why;
    if (!private_network(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::string dir = "/tmp/mk-bench-engine-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    for (const char *sub : {"/lock", "/registry", "/log"})
        std::filesystem::create_directories(dir + sub);
    setenv("KVXLTE_DIR", (dir + "/kvxlte").c_str(), 1);
    setenv("VELMORA_LOCK_DIR", (dir + "/lock").c_str(), 1);
    setenv("VELMORA_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    setenv("VELMORA_LOG_DIR", (dir + "/log").c_str(), 1);
    setenv("VELMORA_DNS_FLUSH", "0", 1);
    const std::string path = cm::GetProgramDir() + ":" + std::getenv("PATH"); // our netsh
    setenv("PATH", path.c_str(), 1);

    modemsim::Options o;
    o.driver_dir = dir + "/kvxlte";
    o.log_to_stderr = false;
    o.control_socket = false;
    modemsim::Simulator sim(o);
    if (!sim.start()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    cm::SdkWrapperOptions w;
    w.log.cm_on = 0;
    w.log.cm_mode = 0;
    w.log.sdk_mode = 0;
    w.log_dir = dir + "/log";
    w.print_status = false;
    auto wrapper = std::make_unique<cm::CSdkWrapper>(w);
    if (wrapper->State() != cm::SdkState::ready) {
        state.SkipWithError(wrapper->Problem().c_str());
        return;
    }

    PauseCountingClock clock;
    TimingFront front;
    front.clock = &clock;
    cm::Settings settings;
    settings.auto_connect = 1;
    cm::EngineEnv env;
    env.clock = &clock;
    env.front = &front;
    env.settings = &settings;
    env.acquire_sdk = [&] { return static_cast<cm::ISdk *>(wrapper.get()); };
    env.release_sdk = [&] { wrapper.reset(); };
    env.profile_apn = [] { return std::string("lte.velmora.net"); };
    env.confirm_apn = [](const std::string &) {};
    cm::CLteCmMgr engine(env);
    std::atomic<bool> counting{false};
    std::atomic<long long> paused_at_insert{0};
    std::atomic<steady::rep> inserted_at{0};
    std::atomic<int> removals{0};
    engine.SetDispatchObserver([&](const cm::CmMsg &m) {
        if (m.evt == cm::EVT_MODEM_INSERT) {
            inserted_at = steady::now().time_since_epoch().count();
            paused_at_insert = clock.paused_ms.load();
            front.events = 0;
            counting = true;
        }
        if (m.evt == cm::EVT_MODEM_REMOVE)
            ++removals;
        if (counting)
            ++front.events;
    });
    engine.Init();

    double floor_ms = 0, events = 0, from_plug_ms = 0;
    for (auto _ : state) {
        removals = 0;
        modemsim::ModemConfig c;
        c.name = kModem;
        const auto plugged = steady::now();
        sim.plug(c);
        if (!front.wait_state(cm::STATE_CONNECTED, std::chrono::seconds(30))) {
            state.SkipWithError("no connection within 30 s");
            break;
        }
        counting = false;
        const steady::time_point inserted{steady::duration(inserted_at.load())};
        const std::chrono::duration<double> took = front.connected_at - inserted;
        state.SetIterationTime(took.count());
        floor_ms += static_cast<double>(front.paused_at_connected - paused_at_insert);
        events += static_cast<double>(front.events_at_connected);
        from_plug_ms +=
            std::chrono::duration<double, std::milli>(front.connected_at - plugged).count();
        // Let the modem go: both removal reports, back to waiting for a modem.
        sim.unplug(kModem);
        const auto limit = steady::now() + std::chrono::seconds(10);
        while ((removals < 2 || engine.m_CurDeviceIndex != 0) && steady::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_ms / n;
    state.counters["events"] = events / n;
    state.counters["pacing_ms"] = events / n * kPacingMs;
    state.counters["from_plug_ms"] = from_plug_ms / n;
    engine.Terminate();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
// One plug per run (a run makes its own namespace, simulator and engine); bench.sh asks for
// three runs and reports their median.
BENCHMARK(BM_PlugToConnected)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
