/*
 * Turns the front's input lines and engine events into the actions the main window would take.
 * Attach puts four lambdas on the front, so Input and OnTimer run on the loop's thread, OnState on
 * the engine's thread, and OnMessage on the sender's thread or, for a posted message, the loop's
 * thread. Until Attach has run, the front finds its handlers empty and only prints. The commands
 * read engine_.m_state and set the shared g_b flags before they send an event to the engine. The
 * state, message and timer handlers print what a person has to do next.
 */
#include "headless_commands.h"

#include "control/control_frame.h"
#include "ui_flags.h"

#include <cstring>

namespace cm {

namespace {

std::string address_text(const uint8_t (&a)[4]) {
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return text;
}

// Strips only spaces and tabs at both ends, so "  connect\t" gives "connect" and an all-blank line
// gives an empty string.
std::string trim(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

} // namespace

HeadlessCommands::HeadlessCommands(CLteCmMgr &engine, HeadlessFront &front,
                                   const Settings &settings)
    : engine_(engine), front_(front), settings_(settings) {}

// Each lambda captures this, so this object must outlive every later call the front makes through
// these handlers.
void HeadlessCommands::Attach() {
    front_.on_input = [this](const std::string &line) { return Input(line); };
    front_.on_state = [this](int from, int to) { OnState(from, to); };
    front_.on_message = [this](int id, intptr_t w, intptr_t l) { OnMessage(id, w, l); };
    front_.on_timer = [this](int id) { OnTimer(id); };
}

std::string HeadlessCommands::StateText() const {
    const char *name = StateStatusName(engine_.m_state);
    return name != nullptr ? name : std::to_string(engine_.m_state.load());
}

// Matching is exact and case-sensitive on the trimmed text. Every line except quit returns true,
// so empty and unknown lines keep the loop running.
bool HeadlessCommands::Input(const std::string &raw) {
    const std::string line = trim(raw);
    if (line.empty())
        return true;
    if (line == "quit")
        return false;
    if (line == "connect") {
        Connect();
    } else if (line == "disconnect") {
        Disconnect();
    } else if (line.rfind("download", 0) == 0 && (line.size() == 8 || line[8] == ' ')) {
        Download(trim(line.substr(8)));
    } else {
        front_.Print("unknown command \"" + line +
                     "\" (commands: connect, disconnect, download PATH, quit)");
    }
    return true;
}

// As the main window's Connect button: it acts by the engine's state.
void HeadlessCommands::Connect() {
    // Copying the state once makes the switch act on one value even if the engine changes state
    // meanwhile.
    const int state = engine_.m_state;
    switch (state) {
    case STATE_CONNECT_READY:
        // Clearing g_bUserDisconnected lifts the hold that Disconnect put on auto-connect before
        // the request goes out.
        g_bUserDisconnected = false;
        g_bConnecting = true;
        engine_.SendEvent(EVT_CONN_REQ, 0);
        front_.Print("connect: requested");
        return;
    case STATE_SLEEP:
        g_bConnecting = false;
        g_bDisconnecting = false;
        engine_.SendEvent(EVT_SLEEP_WAKEUP_REQ, 0);
        front_.Print("connect: waking the modem up");
        return;
    case STATE_CONNECTED:
        front_.Print("connect: already connected");
        return;
    default:
        break;
    }
    // Not ready yet: with auto-connect on, the connection follows as soon as the network is.
    g_bUserDisconnected = false;
    // Only auto_connect equal to 1 promises a later connection; any other value just reports the
    // state.
    if (settings_.auto_connect == 1)
        front_.Print("connect: not ready (state " + StateText() +
                     "); connecting when the network is ready");
    else
        front_.Print("connect: not ready (state " + StateText() + ")");
}

// As the main window's disconnection: the user's choice also holds auto-connect back.
void HeadlessCommands::Disconnect() {
    // This is set even when there is nothing to disconnect, so auto-connect stays held back until
    // the next connect command clears it.
    g_bUserDisconnected = true;
    if (engine_.m_state != STATE_CONNECTED) {
        front_.Print("disconnect: not connected (state " + StateText() +
                     "); no automatic connection until \"connect\"");
        return;
    }
    // g_bDisconnecting is cleared again when UWM_TRAY_DISCONNECTED reaches OnMessage.
    g_bDisconnecting = true;
    engine_.SendEvent(EVT_DISCONN_REQ, 0);
    front_.Print("disconnect: requested");
}

void HeadlessCommands::Download(const std::string &path) {
    if (path.empty()) {
        front_.Print("download: which image file? (download PATH)");
        return;
    }
    // The return value picks the line: 0 means started, three control codes name the refusal, and
    // any other value is reported as a download already running.
    switch (engine_.FwDownloadRequest(path.c_str())) {
    case 0:
        front_.Print("download: started (" + path + ")");
        break;
    case control::kNoModem:
        front_.Print("download: no modem");
        break;
    case control::kCannotOpen:
        front_.Print("download: cannot open " + path);
        break;
    case control::kBadSize:
        front_.Print("download: " + path + " is not an image (more than 4 MiB, less than 16 MiB)");
        break;
    case control::kBadSignature:
        front_.Print("download: " + path + " is not an image (no image signature)");
        break;
    default:
        front_.Print("download: refused (a download to the modem is already running)");
        break;
    }
}

void HeadlessCommands::OnState(int from, int to) {
    switch (to) {
    case STATE_CONNECTED: {
        // The NIC info is copied under m_DataLock and formatted outside it, so printing never
        // holds the engine's lock.
        NicInfo nic;
        {
            std::lock_guard<std::mutex> g(engine_.m_DataLock);
            nic = engine_.m_NicInfo;
        }
        front_.Print("connected: address " + address_text(nic.v4address) + ", gateway " +
                     address_text(nic.v4gateway) + ", DNS " + address_text(nic.v4dns_pri));
        break;
    }
    case STATE_INVALID_UICC:
        front_.Print("the USIM card belongs to another network: remove the modem to use "
                     "another card");
        break;
    case STATE_ERROR:
        // The line depends on the state that was left: leaving STATE_CONNECT_FAIL prints the EMM
        // cause, and any other source prints the UICC status text.
        if (from == STATE_CONNECT_FAIL)
            front_.Print("error: the network refused the modem (EMM cause " +
                         std::to_string(engine_.m_EmmCause.load()) +
                         "); remove the modem to try again");
        else
            front_.Print("error: the modem cannot be used (" +
                         std::string(UiccStatusText(engine_.m_UiccStatus)) +
                         "); remove the modem to try again");
        break;
    default:
        break;
    }
}

void HeadlessCommands::OnMessage(int id, intptr_t /*w*/, intptr_t /*l*/) {
    switch (id) {
    case UWM_PIN_REQUIRED: {
        // Only the first PIN status byte is read, under the data lock. A blocked state asks for
        // the PUK, not initialised means the card is unusable, and every other value asks for the
        // PIN.
        uint8_t pin_state;
        {
            std::lock_guard<std::mutex> g(engine_.m_DataLock);
            pin_state = engine_.m_PinStatus[0];
        }
        if (pin_state == LAPI_PIN_STATE_BLOCKED)
            front_.Print("the USIM card's PIN is blocked: its PUK must be entered (PIN entry "
                         "comes with the windows)");
        else if (pin_state == LAPI_PIN_STATE_NOT_INITIALIZED)
            front_.Print("the USIM card has no PIN set up: the card cannot be used");
        else
            front_.Print("the USIM card is locked: its PIN must be entered (PIN entry comes "
                         "with the windows)");
        break;
    }
    case UWM_DATA_USAGE_OVER_THREAD_START:
        // The main window's end of a connection: the user's earlier disconnection no longer
        // holds auto-connect back.
        g_bConnecting = false;
        // Ends the connecting phase that Connect began and marks the link as up.
        g_bConnected = true;
        g_bUserDisconnected = false;
        break;
    case UWM_TRAY_DISCONNECTED:
        // Ends both the connection and any disconnection that Disconnect started.
        g_bConnected = false;
        g_bDisconnecting = false;
        break;
    default:
        break;
    }
}

// The main window's modem-initialisation timer: initialisation hangs, so the modem is reset.
void HeadlessCommands::OnTimer(int id) {
    // Every other timer id is ignored here; the front has already printed its firing.
    if (id != kModemInitTimerId)
        return;
    // Killed first because the front's timers repeat until killed; otherwise the reset would be
    // attempted again every period.
    front_.kill_timer(id);
    front_.Print("modem initialisation did not finish: resetting the modem");
    // With no SDK object nothing is reset, but the timer is already gone.
    if (ISdk *sdk = engine_.m_pSdk)
        sdk->DeviceReset(engine_.m_CurDeviceIndex);
}

} // namespace cm
