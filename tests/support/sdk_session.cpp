/*
 * Builds a test session around the simulator and the SDK and is compiled only with MK_HAVE_SIM.
 * The constructor works through its steps in order: a private network namespace if asked, an
 * isolated_env, the simulator, the transport timings, then the SDK handle with insert and remove
 * callbacks. The first step that fails stores its reason in why_ and stops. The callbacks record
 * events in plug_recorder, whose mutex and condition variable let a test wait for a given number
 * of events. The destructor undoes the steps in reverse order and restores the default transport
 * timings.
 */
#include "sdk_session.h"

#ifdef MK_HAVE_SIM

#include "context.h"
#include "transport_settings.h"

namespace mk::test {

namespace {

int on_insert(int dev_idx, void *user) {
    // The user pointer is the session's plug_recorder passed at registration, so the callback only
    // records the event and its device index.
    static_cast<plug_recorder *>(user)->add(LAPI_CB_DEVICE_INSERTED, dev_idx);
    return 0;
}

int on_remove(int dev_idx, void *user) {
    static_cast<plug_recorder *>(user)->add(LAPI_CB_DEVICE_REMOVED, dev_idx);
    return 0;
}

} // namespace

void plug_recorder::add(int id, int dev_idx) {
    std::lock_guard<std::mutex> g(m_);
    // Each event is stamped with steady time, and all waiters are woken so they count again.
    events_.push_back({id, dev_idx, steady::now()});
    cv_.notify_all();
}

std::vector<plug_recorder::event> plug_recorder::events() const {
    std::lock_guard<std::mutex> g(m_);
    return events_;
}

std::vector<plug_recorder::event> plug_recorder::of(int id) const {
    std::vector<event> out;
    for (const event &e : events())
        if (e.id == id)
            out.push_back(e);
    return out;
}

bool plug_recorder::wait_for(int id, size_t count, milliseconds timeout) const {
    std::unique_lock<std::mutex> g(m_);
    // The predicate counts under the lock, so an event added while the wait starts is not missed.
    // The wait returns false when the count is not reached in time.
    return cv_.wait_for(g, timeout, [&] {
        size_t n = 0;
        for (const event &e : events_)
            n += e.id == id;
        return n >= count;
    });
}

sdk_session::sdk_session(session_options options) {
    // why_ is filled by enter_private_netns and then prefixed. Returning early skips the SDK open,
    // and the destructor only calls the SDK when api_ is set.
    if (options.private_netns && !simtest::enter_private_netns(why_)) {
        why_ = "no private network namespace for the modem links: " + why_;
        return;
    }
    env_ = std::make_unique<isolated_env>();
    modemsim::Options sim_options = simtest::SimFixture::default_options();
    sim_options.make_taps = options.taps;
    sim_options.log_to_stderr = false;
    sim_options.control_socket = false;
    fixture_ = std::make_unique<simtest::SimFixture>(sim_options);
    if (!fixture_->started()) {
        why_ = "the simulator did not start";
        return;
    }
    // The timings are written before LAPI_LTEAPIOpen so the SDK starts with them, and the
    // destructor's restore_defaults puts them back for later tests.
    transport_settings &cfg = transport_config();
    cfg.poll_sleep_ms = options.poll_sleep_ms;
    cfg.removal_gap_ms = options.removal_gap_ms;
    cfg.adapter_attempts = options.adapter_attempts;
    cfg.adapter_retry_ms = options.adapter_retry_ms;
    cfg.sync_wait_ms = options.sync_wait_ms;
    if (LAPI_LTEAPIOpen(&api_) != LAPI_OK) {
        why_ = "LAPI_LTEAPIOpen failed";
        return;
    }
    LAPI_RegisterCallbackResponse(api_, LAPI_CB_DEVICE_INSERTED,
                                  reinterpret_cast<void *>(on_insert), &plugs_);
    LAPI_RegisterCallbackResponse(api_, LAPI_CB_DEVICE_REMOVED, reinterpret_cast<void *>(on_remove),
                                  &plugs_);
}

sdk_session::~sdk_session() {
    if (api_) {
        // LAPI_DeInitialize runs only after initialize() has been called and not undone by
        // deinitialize(), and the callbacks are unregistered before the handle is closed.
        if (initialized_)
            LAPI_DeInitialize(api_);
        LAPI_AllCallbackUnRegister(api_);
        LAPI_LTEAPIClose(api_);
    }
    // The simulator is torn down only after the SDK handle is closed, and the environment after
    // the simulator.
    fixture_.reset();
    env_.reset();
    transport_config().restore_defaults();
}

void sdk_session::initialize() {
    LAPI_Initialize(api_);
    initialized_ = true;
}

milliseconds sdk_session::deinitialize() {
    const auto start = steady::now();
    LAPI_DeInitialize(api_);
    initialized_ = false;
    // The returned time is how long LAPI_DeInitialize took.
    return std::chrono::duration_cast<milliseconds>(steady::now() - start);
}

bool sdk_session::plug(const std::string &name) {
    modemsim::ModemConfig c;
    c.name = name;
    return sim().plug(c);
}

int sdk_session::plug_and_wait(const std::string &name, milliseconds timeout) {
    // Counting inserts before plugging makes the wait look for one new event rather than an older
    // one. The method returns 0 when the plug fails or no insert arrives in time, and otherwise
    // the newest insert's device index.
    const size_t before = plugs_.of(LAPI_CB_DEVICE_INSERTED).size();
    if (!plug(name) || !plugs_.wait_for(LAPI_CB_DEVICE_INSERTED, before + 1, timeout))
        return 0;
    return plugs_.of(LAPI_CB_DEVICE_INSERTED).back().dev_idx;
}

} // namespace mk::test

#endif // MK_HAVE_SIM
