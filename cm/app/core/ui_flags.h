// Process-wide flags the engine, the callback adapter and the fronts share. All are cleared
// at start-up before anything else runs. Atomic: several threads read and write them.
#pragma once

#include <atomic>

namespace cm {

extern std::atomic<bool> g_bConnected;
extern std::atomic<bool> g_bConnecting;
extern std::atomic<bool> g_bDisconnecting;
extern std::atomic<bool> g_bUserDisconnected;
extern std::atomic<bool> g_bClosing;
extern std::atomic<bool> g_bExitNoAsk;
extern std::atomic<bool> g_bRestartOnExit;
extern std::atomic<bool> g_bPinLockOn;
extern std::atomic<bool> g_bAutoCloseNotice;
extern std::atomic<bool> bDetachResult2;
extern std::atomic<bool> g_bReconnectAfterSvcLoss;

void ClearUiFlags();

} // namespace cm
