/*
 * Defines the shared flags, all starting false. ClearUiFlags can set them false again at any time.
 */
#include "ui_flags.h"

namespace cm {

std::atomic<bool> g_bConnected{false};
std::atomic<bool> g_bConnecting{false};
std::atomic<bool> g_bDisconnecting{false};
std::atomic<bool> g_bUserDisconnected{false};
std::atomic<bool> g_bClosing{false};
std::atomic<bool> g_bExitNoAsk{false};
std::atomic<bool> g_bRestartOnExit{false};
std::atomic<bool> g_bPinLockOn{false};
std::atomic<bool> g_bAutoCloseNotice{false};
std::atomic<bool> bDetachResult2{false};
std::atomic<bool> g_bReconnectAfterSvcLoss{false};

// Stores false into each of the eleven flags one by one, not as one atomic step. A new flag must
// be added to this list to be cleared.
void ClearUiFlags() {
    for (std::atomic<bool> *f :
         {&g_bConnected, &g_bConnecting, &g_bDisconnecting, &g_bUserDisconnected, &g_bClosing,
          &g_bExitNoAsk, &g_bRestartOnExit, &g_bPinLockOn, &g_bAutoCloseNotice, &bDetachResult2,
          &g_bReconnectAfterSvcLoss})
        f->store(false);
}

} // namespace cm
