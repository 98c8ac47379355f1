// The thread toolkit: a thread object with start, stop request, join and a pure Run; a
// recursive mutex with a "held" flag; and a counted wait event.
#pragma once

#include <atomic>
#include <pthread.h>

namespace CPBASE {

// Every thread has an owner who calls Stop and Join before destroying it; a class whose Run
// waits on something wakes it in its own Stop. The destructor of a derived class that runs a
// thread must stop and join it itself (its Run may use the derived members).
class CPThread {
  public:
    CPThread() = default;
    virtual ~CPThread();
    CPThread(const CPThread &) = delete;
    CPThread &operator=(const CPThread &) = delete;

    // Starts Run on a new thread; the argument is not used. Returns pthread_create's result
    // (0 = started); on failure the object stays not running.
    virtual int Start(int arg);
    virtual bool SetOption(int option);
    // Waits for Run to return (once; later calls return at once).
    virtual void Join();
    virtual bool IsStopped() const;
    virtual bool IsRunning() const;
    // Asks Run to return; does not wait.
    virtual void Stop();
    virtual void Run() = 0;

    bool StopRequested() const { return stop_requested.load(std::memory_order_acquire); }

  protected:
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> running{false};

  private:
    static void *entry(void *self);
    pthread_t thread{};
    bool started_ = false;
    bool joined_ = false;
};

class CPMutex {
  public:
    CPMutex();
    ~CPMutex();
    CPMutex(const CPMutex &) = delete;
    CPMutex &operator=(const CPMutex &) = delete;

    bool Lock();
    bool Unlock();
    bool IsHeld() const { return held.load(std::memory_order_relaxed); }

    // For std::lock_guard and friends.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

  private:
    pthread_mutex_t mutex_;
    std::atomic<bool> held{false};
    // Who holds it and how often, so that the destructor releases only its own hold.
    std::atomic<pthread_t> owner_{};
    int depth_ = 0; // changed only by the holder
};

} // namespace CPBASE

namespace cm {

// A counted condition: Signal releases every thread waiting at that moment exactly once.
class WaitEvent {
  public:
    WaitEvent();
    ~WaitEvent();
    WaitEvent(const WaitEvent &) = delete;
    WaitEvent &operator=(const WaitEvent &) = delete;

    // Waits `ms` milliseconds (-1: without limit) for Signal, with `caller` released during
    // the wait and locked again afterwards (the caller must hold it exactly once). True when
    // signalled, false on time-out. Time-outs are measured on the monotonic clock.
    bool Wait(int ms, CPBASE::CPMutex &caller);
    void Signal();

    int Waiters();

  private:
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    int waiters_ = 0;
    int signals_ = 0;
};

} // namespace cm
