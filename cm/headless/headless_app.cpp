/*
 * Runs the program without a window. RunHeadless loads settings, takes the single-instance lock
 * and routes SIGINT and SIGTERM to a descriptor. It then loads the SDK and creates the engine with
 * its command, control, status and power-event helpers, and hands control to the front's loop
 * until a signal or a quit arrives. The close sequence then stops each helper before whatever it
 * references is destroyed.
 */
#include "headless_app.h"

#include "cm_log.h"
#include "control_socket.h"
#include "crash_report.h"
#include "debug_output.h"
#include "engine.h"
#include "headless_commands.h"
#include "headless_front.h"
#include "language.h"
#include "paths.h"
#include "power_events.h"
#include "profiles.h"
#include "registry.h"
#include "sdk_wrapper.h"
#include "settings.h"
#include "single_instance.h"
#include "ui_flags.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace cm {

namespace {

constexpr const char *kWindowTitle = "Velmora LTE 접속 프로그램";

// Only the log switches, modes and levels are copied for the SDK wrapper.
LogSettings log_settings(const Settings &s) {
    LogSettings l;
    l.cm_on = s.cm_log_on;
    l.cm_mode = s.cm_log_mode;
    l.cm_level = s.cm_log_level;
    l.sdk_on = s.sdk_log_on;
    l.sdk_mode = s.sdk_log_mode;
    l.sdk_level = s.sdk_log_level;
    return l;
}

// What the main window does on the system's power and session messages: before a sleep the
// modem's signal reports stop (the connection stays); before a shutdown the engine
// disconnects. After the sleep the reports that the sleep stopped are asked for again, or the
// signal values would stay frozen until the next network scan.
PowerEvents::Handlers PowerHandlers(CLteCmMgr &engine, HeadlessFront &front) {
    // Shared by the suspend and resume handlers. It is set when the DM log reports were on at
    // suspend and cleared by the first resume, so a second resume does not ask again.
    auto stopped_by_sleep = std::make_shared<std::atomic<bool>>(false);
    PowerEvents::Handlers h;
    // The handlers hold the engine and the front by reference; RunHeadless stops the power events
    // before it destroys the engine.
    h.suspend = [&engine, &front, stopped_by_sleep] {
        front.Print("power: the system is going to sleep");
        *stopped_by_sleep = engine.m_bDmLogRequested.load();
        engine.LteDmLogReadReqRemove();
    };
    h.resume = [&engine, &front, stopped_by_sleep] {
        front.Print("power: the system woke up");
        const int dev = engine.m_CurDeviceIndex;
        // Asks again only when the reports were on before the sleep, a device is selected (index
        // above 0) and nothing has asked for them since.
        if (stopped_by_sleep->exchange(false) && dev > 0 && !engine.m_bDmLogRequested)
            engine.DmLogReadReq(dev);
    };
    h.shutdown = [&engine, &front] {
        front.Print("power: the system is shutting down");
        engine.SendEvent(EVT_DISCONN_REQ, 0);
        engine.LteDmLogReadReqRemove();
    };
    return h;
}

} // namespace

uint16_t ControlPort() {
    const char *text = std::getenv("VELMORA_CONTROL_PORT");
    if (text == nullptr || *text == '\0')
        return control::kDefaultPort;
    char *end = nullptr;
    const long port = std::strtol(text, &end, 10);
    // end must reach the terminator: "8080x" stops at the x and falls back to the default, and so
    // do 0 and 70000, which are out of range.
    if (*end != '\0' || port < 1 || port > 65535) {
        std::fprintf(stderr, "VelmoraCM: VELMORA_CONTROL_PORT=%s is not a port; using %u\n", text,
                     control::kDefaultPort);
        return control::kDefaultPort;
    }
    return static_cast<uint16_t>(port);
}

int ReportRunningCopy(bool closing, int before_ms, int after_ms) {
    // With 4500 and 1500 from RunHeadless, the message appears after 4.5 s and the exit comes 1.5
    // s later.
    if (closing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(before_ms));
        std::fprintf(stderr, "%s이 종료 중입니다.\n잠시 후 다시 실행해주세요.\n", kWindowTitle);
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        return EXIT_ALREADY_RUNNING;
    }
    const long pid = SingleInstance::RunningPid();
    if (pid > 0)
        std::fprintf(stderr, "VelmoraCM is already running (process %ld)\n", pid);
    else
        std::fprintf(stderr, "VelmoraCM is already running\n");
    // The running copy's window is the one to bring forward; a headless copy has none.
    static const char kNoWindow[] = "hWnd == NULL\r\n";
    mk::platform::debug_output(kNoWindow, static_cast<int>(sizeof kNoWindow - 1));
    return EXIT_ALREADY_RUNNING;
}

int RunHeadless(const HeadlessOptions &options) {
    ClearUiFlags();
    InstallCrashHandler(LogDir(), GetFileVersion());

    Registry reg;
    LoadSettings(reg, settings(), profiles());
    // A failing store is reported but is not fatal.
    if (const std::string err = reg.LastError(); !err.empty())
        std::fprintf(stderr, "VelmoraCM: settings store: %s (using defaults)\n", err.c_str());
    language_table().Load(settings().language, GetProgramDir());

    SingleInstance instance;
    std::string why;
    switch (instance.Acquire(&why)) {
    case SingleInstance::Result::first:
        break;
    case SingleInstance::Result::another_running:
        // This program raises the stored flag during its own shutdown, so a value above 0 means
        // the running copy is on its way out.
        return ReportRunningCopy(reg.GetClosing() > 0, 4500, 1500);
    case SingleInstance::Result::error:
        std::fprintf(stderr, "VelmoraCM: cannot take the single-instance lock: %s\n", why.c_str());
        return EXIT_NO_SDK;
    }
    // This copy owns the lock now, so any closing flag left in the store is lowered.
    reg.SetClosing(0);

    // SIGINT and SIGTERM are read by the main loop; every thread started from here on
    // inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before any thread starts, so these signals neither end the process nor reach another
    // thread; they are read from signal_fd instead.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);

    HeadlessFront front;
    if (options.echo_log)
        cm_log().SetEcho([&front](const char *line, size_t len) {
            // One trailing newline is dropped: "attached\n", of length 9, prints as "attached".
            front.Print(std::string(line, len > 0 && line[len - 1] == '\n' ? len - 1 : len));
        });
    front.Print(std::string("VelmoraCM ") + GetFileVersion() + " (headless)");

    SdkWrapperOptions sdk_options;
    sdk_options.library_path = options.library_path;
    sdk_options.log = log_settings(settings());
    CSdkWrapper &sdk = CSdkWrapper::GetInstance(sdk_options);
    if (sdk.State() != SdkState::ready) {
        std::fprintf(stderr, "VelmoraCM: %s\n", sdk.Problem().c_str());
        CSdkWrapper::DestroyInstance();
        close(signal_fd);
        return EXIT_NO_SDK;
    }

    EngineEnv env;
    env.front = &front;
    env.acquire_sdk = [] { return static_cast<ISdk *>(CSdkWrapper::Existing()); };
    env.release_sdk = [] { CSdkWrapper::DestroyInstance(); };
    CLteCmMgr::SetInstanceEnv(env);
    CLteCmMgr &engine = CLteCmMgr::Instance();
    HeadlessCommands commands(engine, front, settings());
    commands.Attach();
    ControlServerOptions control;
    control.port = ControlPort();
    control.print = [&front](const std::string &line) { front.Print(line); };
    // A control socket that cannot open only disables status and commands; the program keeps
    // running.
    if (std::string problem; !StartEngine(control, &problem))
        front.Print("control socket on 127.0.0.1:" + std::to_string(control.port) +
                    " unavailable (" + problem + "); no status or commands");
    StartStatusClient(control.port);
    PowerEvents power(PowerHandlers(engine, front));
    if (std::string problem; !power.Start(&problem))
        front.Print("power events: " + problem + "; suspend and shutdown go unnoticed");

    const int sig = front.Loop(signal_fd, STDIN_FILENO);
    front.Print(sig != 0 ? std::string("signal ") + std::to_string(sig) + ": shutting down"
                         : std::string("quit: shutting down"));

    // The window's close sequence: closing flags raised, a disconnection requested, the
    // engine ended, the flag in the store lowered again.
    g_bClosing = true;
    // While this stays 1, a copy started now reports that this one is closing.
    reg.SetClosing(1);
    g_bDisconnecting = true;
    engine.SendEvent(EVT_DISCONN_REQ, 0);
    // The helpers stop before the engine they refer to is destroyed.
    power.Stop();
    StopStatusClient();
    StopEngine();
    CLteCmMgr::DestroyInstance();
    reg.SetClosing(0);
    // The echo captures front by reference, so it is removed before front goes out of scope.
    cm_log().SetEcho(nullptr);
    front.Print("stopped");
    close(signal_fd);
    return EXIT_CLEAN;
}

} // namespace cm
