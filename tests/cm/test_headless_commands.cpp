// The headless program's commands and reactions: connect and disconnect as the main window's
// button does them, the download command, the lines for a PIN-locked card and a connection,
// and the modem-initialisation timer.
#include "cm_test_support.h"
#include "headless_commands.h"
#include "ui_flags.h"

#include <gtest/gtest.h>

using namespace cm;
using cmtest::EngineHarness;

namespace {

// Each test gets a fresh engine harness and a headless front that prints into an anonymous
// temporary file, so the printed lines can be read back. The members must stay in this order: the
// front needs out, and the commands need the engine, the front and the settings when they are
// built.
struct Headless {
    EngineHarness h;
    std::FILE *out = std::tmpfile();
    HeadlessFront front{out};
    HeadlessCommands commands{*h.engine, front, h.settings};

    // The UI flags are shared by the whole process, so they are cleared on both construction and
    // destruction, and one test's flags never reach the next.
    Headless() { ClearUiFlags(); }
    ~Headless() {
        std::fclose(out);
        ClearUiFlags();
    }
    // Flushes and rewinds the file, reads every line printed so far with its newline dropped, then
    // seeks back to the end so later output is appended after it rather than written over it.
    std::vector<std::string> printed() {
        std::fflush(out);
        std::rewind(out);
        std::vector<std::string> lines;
        char buf[512];
        while (std::fgets(buf, sizeof buf, out) != nullptr)
            lines.emplace_back(buf, std::strlen(buf) - 1);
        std::fseek(out, 0, SEEK_END);
        return lines;
    }
    // Gives an empty string when nothing has been printed, so a test can compare the latest line
    // without checking the count first.
    std::string last() {
        const auto p = printed();
        return p.empty() ? "" : p.back();
    }
};

// Table-driven test. For each engine state, connect posts the listed events (none at all in three
// rows) and prints one status line.
TEST(HeadlessCommands, ConnectActsByTheState) {
    struct row {
        int state;
        int auto_connect;
        // The events expected in the engine queue afterwards; empty means connect queued nothing.
        std::vector<int> posted;
        const char *line;
    };
    const row rows[] = {
        {STATE_CONNECT_READY, 0, {EVT_CONN_REQ}, "connect: requested"},
        {STATE_SLEEP, 0, {EVT_SLEEP_WAKEUP_REQ}, "connect: waking the modem up"},
        {STATE_CONNECTED, 0, {}, "connect: already connected"},
        {STATE_NETWORK_SCAN,
         1,
         {},
         "connect: not ready (state NETWORK_SCAN); connecting when the network is ready"},
        {STATE_DISCONNECTED, 0, {}, "connect: not ready (state DISCONNECTED)"},
    };
    for (const row &r : rows) {
        Headless t;
        t.h.settings.auto_connect = r.auto_connect;
        t.h.set_state(r.state, 1);
        // Raised before each command, so the last check shows connect clearing it in every state
        // except connected and sleep, where it stays raised.
        g_bUserDisconnected = true;
        // The blanks around the word check that input is trimmed; Input returns true here, which
        // keeps the program running.
        EXPECT_TRUE(t.commands.Input("  connect "));
        EXPECT_EQ(t.h.queued(), r.posted) << r.line;
        EXPECT_EQ(t.last(), r.line);
        EXPECT_EQ(g_bUserDisconnected.load(), r.state == STATE_CONNECTED || r.state == STATE_SLEEP)
            << r.line;
    }
}

// While connected, disconnect queues one disconnect request and raises both the user-disconnect
// and the disconnecting flags.
TEST(HeadlessCommands, DisconnectHoldsAutoConnectBack) {
    Headless t;
    t.h.set_state(STATE_CONNECTED, 1);
    EXPECT_TRUE(t.commands.Input("disconnect"));
    EXPECT_EQ(t.h.queued(), std::vector<int>{EVT_DISCONN_REQ});
    EXPECT_TRUE(g_bUserDisconnected);
    EXPECT_TRUE(g_bDisconnecting);
    EXPECT_EQ(t.last(), "disconnect: requested");

    // A second fixture in the same test: its constructor clears the UI flags again, so the raised
    // flag checked below comes from this disconnect alone, which queues nothing because the state
    // is not connected.
    Headless idle;
    idle.h.set_state(STATE_NETWORK_SCAN, 1);
    idle.commands.Input("disconnect");
    EXPECT_TRUE(idle.h.queued().empty());
    EXPECT_TRUE(g_bUserDisconnected) << "no automatic connection afterwards";
    EXPECT_EQ(idle.last(), "disconnect: not connected (state NETWORK_SCAN); no automatic "
                           "connection until \"connect\"");
    // A connection made after all lifts the hold, as the main window's does.
    idle.commands.OnMessage(UWM_DATA_USAGE_OVER_THREAD_START, 0, 0);
    EXPECT_FALSE(g_bUserDisconnected);
}

// quit is the only command here whose Input returns false. A download whose file cannot be opened
// is reported without any SDK call, and a bare download asks for the path.
TEST(HeadlessCommands, QuitDownloadAndUnknownCommands) {
    Headless t;
    t.h.set_state(STATE_CONNECTED, 2);
    EXPECT_FALSE(t.commands.Input("quit"));
    EXPECT_TRUE(t.commands.Input("download /nonexistent/cpu.bin"));
    EXPECT_EQ(t.last(), "download: cannot open /nonexistent/cpu.bin");
    EXPECT_TRUE(t.h.sdk.calls().empty());
    t.commands.Input("download");
    EXPECT_EQ(t.last(), "download: which image file? (download PATH)");
    // A longer word that starts with a command's name is still unknown, so command words match
    // exactly, not by prefix.
    t.commands.Input("downloads x");
    EXPECT_EQ(t.last(), "unknown command \"downloads x\" (commands: connect, disconnect, "
                        "download PATH, quit)");
    // An empty line is accepted and keeps the program running.
    EXPECT_TRUE(t.commands.Input(""));
}

// The PIN line is chosen from the first byte of the engine's PIN status: 1 gives locked, 4 blocked
// and 0 no PIN. Attach has to run before the front sends a message, or the commands would not
// react to it.
TEST(HeadlessCommands, LinesForALockedCardAConnectionAndAnError) {
    struct row {
        uint8_t pin_state;
        const char *line;
    };
    for (const row r : {row{1, "the USIM card is locked: its PIN must be entered (PIN entry "
                               "comes with the windows)"},
                        row{4, "the USIM card's PIN is blocked: its PUK must be entered (PIN "
                               "entry comes with the windows)"},
                        row{0, "the USIM card has no PIN set up: the card cannot be used"}}) {
        Headless t;
        t.h.engine->m_PinStatus[0] = r.pin_state;
        t.commands.Attach();
        t.front.send(UWM_PIN_REQUIRED, 0, 0);
        EXPECT_EQ(t.last(), r.line);
    }
    Headless t;
    t.commands.Attach();
    // On the move from IP allocation to connected, the connection line prints the engine's
    // address, gateway and primary DNS as dotted decimals.
    const uint8_t ip[4] = {192, 168, 7, 9}, gw[4] = {192, 168, 7, 1}, dns[4] = {192, 168, 7, 1};
    std::memcpy(t.h.engine->m_NicInfo.v4address, ip, 4);
    std::memcpy(t.h.engine->m_NicInfo.v4gateway, gw, 4);
    std::memcpy(t.h.engine->m_NicInfo.v4dns_pri, dns, 4);
    t.front.state_changed(STATE_IP_ALLOC, STATE_CONNECTED);
    EXPECT_EQ(t.last(), "connected: address 192.168.7.9, gateway 192.168.7.1, DNS 192.168.7.1");
    // A connect failure quotes the EMM cause kept by the engine, while a failed UICC check names
    // the UICC status as text, 3 giving "UICC Not Present".
    t.h.engine->m_EmmCause = 7;
    t.front.state_changed(STATE_CONNECT_FAIL, STATE_ERROR);
    EXPECT_EQ(t.last(), "error: the network refused the modem (EMM cause 7); remove the modem "
                        "to try again");
    t.h.engine->m_UiccStatus = 3;
    t.front.state_changed(STATE_UICC_CHECK_FAIL, STATE_ERROR);
    EXPECT_EQ(t.last(), "error: the modem cannot be used (UICC Not Present); remove the modem "
                        "to try again");
}

// The init timer firing while the modem initialises resets the current device, 4 here. Any other
// timer id does nothing, so the reset count stays at one.
TEST(HeadlessCommands, TheModemInitTimerResetsTheModem) {
    Headless t;
    t.h.set_state(STATE_MODEM_INIT, 4);
    // The timer is armed through the front, so its kill shows up among the printed lines.
    t.front.set_timer(kModemInitTimerId, 30000);
    t.commands.OnTimer(kModemInitTimerId);
    EXPECT_EQ(t.h.sdk.calls(), std::vector<std::string>{"DeviceReset(4)"});
    const auto p = t.printed();
    // The kill is printed just before the reset notice, so the timer is stopped before the reset
    // is reported.
    EXPECT_EQ(p[p.size() - 2], "timer 98 killed");
    EXPECT_EQ(p.back(), "modem initialisation did not finish: resetting the modem");
    t.commands.OnTimer(99);
    EXPECT_EQ(t.h.sdk.calls().size(), 1u);
}

} // namespace
