// What the headless program does with the engine beyond printing: the commands read from
// standard input (connect, disconnect, download PATH, quit), the main window's own reactions
// (its modem-initialisation timer, the end of a user's disconnection), and the lines that
// tell a person what the engine is waiting for.
#pragma once

#include "engine.h"
#include "headless_front.h"
#include "settings.h"

#include <string>

namespace cm {

class HeadlessCommands {
  public:
    HeadlessCommands(CLteCmMgr &engine, HeadlessFront &front, const Settings &settings);

    // Installs the handlers on the front.
    void Attach();

    // One input line; false for `quit`.
    bool Input(const std::string &line);
    void OnState(int from, int to);
    void OnMessage(int id, intptr_t w, intptr_t l);
    void OnTimer(int id);

  private:
    void Connect();
    void Disconnect();
    void Download(const std::string &path);
    std::string StateText() const;

    CLteCmMgr &engine_;
    HeadlessFront &front_;
    const Settings &settings_;
};

} // namespace cm
