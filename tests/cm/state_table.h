// One row of a state table as a test case: the engine in a state (managing modem 1), one
// event, and what must follow: the next state, the exact SDK calls, the exact calls to the
// front (window messages, timers, notifications, the state change), the log lines, the
// timers armed and the pauses made.
#pragma once

#include "cm_test_support.h"
#include "ui_flags.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cmtest {

struct StateRow {
    const char *what;
    int state;
    int evt;
    int dev = 1; // the event's device index; the engine manages modem 1
    std::vector<uint8_t> payload = {};
    std::function<void(EngineHarness &)> given = {};
    int next = -1; // -1: the same state
    std::vector<std::string> sdk = {};
    std::vector<std::string> front = {};
    std::vector<std::string> lines = {};     // logged, in this order (others may come between)
    std::vector<std::string> not_lines = {}; // never logged
    std::map<int, int> timers = {};          // slot -> milliseconds armed (0: disarmed)
    std::vector<int> pauses = {};
    std::function<void(EngineHarness &)> then = {};
};

inline std::string state_line(int from, int to) {
    return "state " + std::to_string(from) + " " + std::to_string(to);
}

inline void run_row(const StateRow &r) {
    SCOPED_TRACE(r.what);
    cm::ClearUiFlags();
    EngineHarness h;
    h.set_state(r.state, 1);
    h.sdk.status[1] = cm::DEVSTAT_IDLE;
    // Timers left armed by earlier states, so that a row that kills them shows it.
    for (int slot = 0; slot < 8; ++slot)
        h.engine->ArmTimer(slot, 777777);
    if (r.given)
        r.given(h);
    h.sdk.clear();
    h.front.clear();
    h.clock.clear_pauses();
    const size_t before = cm_lines().size();

    h.engine->SendEvent(r.evt, r.dev, r.payload.empty() ? nullptr : r.payload.data(),
                        static_cast<int>(r.payload.size()));
    ASSERT_EQ(h.engine->EventProcess(), 0);

    const int next = r.next < 0 ? r.state : r.next;
    EXPECT_EQ(h.engine->m_state, next) << cm::StateName(h.engine->m_state);
    EXPECT_EQ(h.sdk.calls(), r.sdk);
    std::vector<std::string> front = r.front;
    if (next != r.state)
        front.push_back(state_line(r.state, next));
    EXPECT_EQ(h.front.events(), front);
    const auto lines = cm_lines_since(before);
    size_t at = 0;
    for (const std::string &l : r.lines) {
        const auto it = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), l);
        EXPECT_NE(it, lines.end()) << "missing or out of order: " << l;
        if (it != lines.end())
            at = static_cast<size_t>(it - lines.begin()) + 1;
    }
    for (const std::string &l : r.not_lines)
        EXPECT_EQ(std::find(lines.begin(), lines.end(), l), lines.end()) << "logged: " << l;
    for (const auto &[slot, ms] : r.timers)
        EXPECT_EQ(h.engine->TimerRemaining(slot), ms) << "timer slot " << slot;
    EXPECT_EQ(h.clock.pauses(), r.pauses);
    const auto q = h.queued();
    EXPECT_EQ(std::count(q.begin(), q.end(), cm::EVT_STATE_ENTER), next != r.state ? 1 : 0)
        << "a changed state queues its entry";
    if (r.then)
        r.then(h);
    cm::ClearUiFlags();
}

// The unhandled-event line of a state.
inline std::string unlisted(int state, int evt, int dev = 1) {
    return "CLteCmMgr::" + std::string(cm::StateName(state)) +
           "_Process default:, msg->evt:" + std::to_string(evt) +
           ", Device Index=" + std::to_string(dev);
}

inline const std::vector<std::string> kForcedDetach = {
    "DetachRequest(1,1)", "ConfigureNetworkInterface(1,eps=0,op=0)",
    "ConfigureNetworkInterface(1,eps=65279,op=0)"};

} // namespace cmtest
