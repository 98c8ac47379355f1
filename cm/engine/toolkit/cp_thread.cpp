#include "cp_thread.h"

#include <cerrno>
#include <ctime>

namespace CPBASE {

CPThread::~CPThread() {
    // Safety net only: owners stop and join their threads before destruction.
    if (started_ && !joined_) {
        stop_requested.store(true, std::memory_order_release);
        pthread_join(thread, nullptr);
    }
}

void *CPThread::entry(void *self) {
    auto *t = static_cast<CPThread *>(self);
    t->Run();
    t->running.store(false, std::memory_order_release);
    return nullptr;
}

int CPThread::Start(int /*arg*/) {
    running.store(true, std::memory_order_release);
    const int rc = pthread_create(&thread, nullptr, &CPThread::entry, this);
    if (rc != 0)
        running.store(false, std::memory_order_release);
    else
        started_ = true;
    return rc;
}

bool CPThread::SetOption(int /*option*/) {
    return false;
}

void CPThread::Join() {
    if (started_ && !joined_) {
        pthread_join(thread, nullptr);
        joined_ = true;
    }
}

bool CPThread::IsStopped() const {
    return !running.load(std::memory_order_acquire);
}

bool CPThread::IsRunning() const {
    return running.load(std::memory_order_acquire);
}

void CPThread::Stop() {
    stop_requested.store(true, std::memory_order_release);
}

CPMutex::CPMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

CPMutex::~CPMutex() {
    // Destroying a held mutex is undefined: a hold of the destroying thread is released
    // first (a hold by another thread is the owner's error and is left alone).
    if (pthread_equal(owner_.load(), pthread_self()))
        while (depth_ > 0)
            Unlock();
    pthread_mutex_destroy(&mutex_);
}

bool CPMutex::Lock() {
    if (pthread_mutex_lock(&mutex_) != 0)
        return false;
    if (depth_++ == 0)
        owner_.store(pthread_self());
    held.store(true, std::memory_order_relaxed);
    return true;
}

bool CPMutex::Unlock() {
    if (!pthread_equal(owner_.load(), pthread_self()) || depth_ == 0)
        return false; // not held by this thread
    held.store(false, std::memory_order_relaxed);
    if (--depth_ == 0)
        owner_.store(pthread_t{});
    return pthread_mutex_unlock(&mutex_) == 0;
}

} // namespace CPBASE

namespace cm {

WaitEvent::WaitEvent() {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
}

WaitEvent::~WaitEvent() {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}

bool WaitEvent::Wait(int ms, CPBASE::CPMutex &caller) {
    pthread_mutex_lock(&mutex_);
    ++waiters_;
    caller.Unlock();
    timespec deadline{};
    if (ms != -1) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    int rc;
    do {
        rc = ms == -1 ? pthread_cond_wait(&cond_, &mutex_)
                      : pthread_cond_timedwait(&cond_, &mutex_, &deadline);
    } while (rc == 0 && signals_ == 0);
    --waiters_;
    if (rc == 0)
        --signals_;
    pthread_mutex_unlock(&mutex_);
    // The caller's lock is taken again only after the event's own is released: a signaller
    // holds the caller's lock while it takes the event's.
    caller.Lock();
    return rc == 0;
}

void WaitEvent::Signal() {
    pthread_mutex_lock(&mutex_);
    signals_ = waiters_;
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
}

int WaitEvent::Waiters() {
    pthread_mutex_lock(&mutex_);
    const int n = waiters_;
    pthread_mutex_unlock(&mutex_);
    return n;
}

} // namespace cm
