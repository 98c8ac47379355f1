// A private D-Bus daemon for one test and a stand-in for logind on it: it owns the name
// org.freedesktop.login1, hands out "delay" inhibitor locks (a pipe whose far end it keeps,
// so it sees when a lock is released) and emits PrepareForSleep and PrepareForShutdown.
// Programs find the bus through DBUS_SYSTEM_BUS_ADDRESS.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cmtest {

class PrivateBus {
  public:
    // The child points its standard streams at /dev/null and runs dbus-daemon with the session
    // configuration but this test's socket address; it exits with 127 if exec fails. The parent
    // waits up to 10 s for the socket file, so ok() stays false if the daemon never comes up.
    explicit PrivateBus(const std::string &dir) : socket_(dir + "/bus") {
        address_ = "unix:path=" + socket_;
        const std::string addr_arg = "--address=" + address_;
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                   addr_arg.c_str(), nullptr);
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return std::filesystem::exists(socket_); }
    const std::string &address() const { return address_; }

    // A new client connection to this bus (nullptr when it fails).
    sd_bus *connect() const {
        sd_bus *bus = nullptr;
        if (sd_bus_new(&bus) < 0)
            return nullptr;
        sd_bus_set_address(bus, address_.c_str());
        sd_bus_set_bus_client(bus, 1);
        sd_bus_negotiate_fds(bus, 1);
        if (sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        return bus;
    }

  private:
    std::string socket_, address_;
    pid_t pid_ = -1;
};

class FakeLogind {
  public:
    // The vtable is registered with this as userdata so that the static inhibit finds the
    // instance. ok() reports only whether the well-known name was granted. The bus thread starts
    // last, after the object and the name are in place.
    explicit FakeLogind(const PrivateBus &bus) : bus_(bus.connect()) {
        if (bus_ == nullptr)
            return;
        static const sd_bus_vtable kVtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
            SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kVtable, this);
        owned_ = sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
        thread_ = std::thread([this] { run(); });
    }
    // run sees stop_ within one 10 ms wait. The thread is joined before the read ends are closed
    // and the connection is dropped, so no callback can touch them afterwards.
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : held_)
            close(fd);
        if (bus_ != nullptr)
            sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return owned_; }

    void emit_sleep(bool starting) { emit("PrepareForSleep", starting); }
    void emit_shutdown(bool starting) { emit("PrepareForShutdown", starting); }

    // Locks handed out, and how many of them their holder still keeps.
    int locks_given() const { return given_.load(); }
    // poll with a zero time-out answers at once. Once every copy of a lock's write end is closed,
    // the read end reports POLLHUP and poll returns 1, so that lock is no longer counted.
    int locks_held() {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (int fd : held_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 0)
                ++n; // neither data nor the end: the write side is still open
        }
        return n;
    }
    std::string who() {
        std::lock_guard<std::mutex> g(m_);
        return who_;
    }

  private:
    // Runs on the bus thread inside sd_bus_process. The arguments are read as what, who, why and
    // mode, so who() later returns e.g. "sleep x delay" for (sleep, x, y, delay).
    static int inhibit(sd_bus_message *m, void *self, sd_bus_error *) {
        auto *fake = static_cast<FakeLogind *>(self);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return -errno;
        {
            std::lock_guard<std::mutex> g(fake->m_);
            fake->held_.push_back(p[0]);
            fake->who_ = std::string(what) + " " + who + " " + mode;
        }
        const int r = sd_bus_reply_method_return(m, "h", p[1]);
        // With our write end closed, the holder's copy is the only one left, so closing it is
        // exactly what locks_held detects.
        close(p[1]); // the reply carries its own copy
        fake->given_++;
        return r;
    }
    // The signal is queued rather than sent here because only the bus thread drives the
    // connection. member is kept as a pointer, so it relies on the string literals passed by
    // emit_sleep and emit_shutdown.
    void emit(const char *member, bool starting) {
        std::lock_guard<std::mutex> g(m_);
        pending_.push_back([this, member, starting] {
            sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               member, "b", starting ? 1 : 0);
        });
    }
    // Each round sends the queued signals outside the lock and handles bus messages until none
    // remain, then blocks for traffic or the time-out. The swap keeps m_ held only briefly, so
    // emit never waits while a signal is being sent.
    void run() {
        while (!stop_) {
            std::deque<std::function<void()>> todo;
            {
                std::lock_guard<std::mutex> g(m_);
                todo.swap(pending_);
            }
            for (auto &f : todo)
                f();
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            sd_bus_wait(bus_, 10000); // 10 ms: the pending signals are looked at again
        }
    }

    sd_bus *bus_;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> given_{0};
    std::mutex m_;
    // The read ends of the pipes handed out. m_ guards them together with who_ and pending_.
    std::vector<int> held_;
    std::string who_;
    std::deque<std::function<void()>> pending_;
    std::thread thread_;
};

} // namespace cmtest
