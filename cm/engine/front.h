// What the engine does to the program's front (the main window, or the headless front):
// window messages, the main window's own timers, and two reports a front may show. Each
// front implements it; the engine never includes a user-interface header.
#pragma once

#include <cstdint>

namespace cm {

class Front {
  public:
    virtual ~Front() = default;

    // A window message to the main window, handled before send returns (the main window's
    // thread never waits on the engine, so this cannot deadlock).
    virtual void send(int message, intptr_t w, intptr_t l) = 0;
    // A window message queued to the main window.
    virtual void post(int message, intptr_t w, intptr_t l) = 0;
    // The main window's timers (repeating until killed).
    virtual void set_timer(int id, int ms) = 0;
    virtual void kill_timer(int id) = 0;

    // The engine's state changed (called on the engine thread).
    virtual void state_changed(int from, int to) {
        (void)from;
        (void)to;
    }
    // A user-interface notification (type, device, data): called on the thread that sends
    // it, before the engine acts on it.
    virtual void notified(int type, int device, const void *data, int len) {
        (void)type;
        (void)device;
        (void)data;
        (void)len;
    }
};

} // namespace cm
