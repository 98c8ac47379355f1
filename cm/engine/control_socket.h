// The engine as the program starts and ends it, with its control socket and the program's
// status client. The main window (and the headless front) call these once each.
#pragma once

#include "control_server.h"
#include "status_client.h"

#include <string>

namespace cm {

// Gets the engine (creating it), clears the program's PIN status copy, runs Init and opens
// the control socket. False, with the reason in *why, when the socket cannot be opened; the
// engine runs anyway (without the socket nothing can read its status).
bool StartEngine(const ControlServerOptions &options = {}, std::string *why = nullptr);
// Closes the control socket (its thread has ended on return), then ends the engine.
void StopEngine();
ControlServer *GetControlServer();

// Starts the status client on the port; later calls do nothing.
void StartStatusClient(uint16_t port = control::kDefaultPort);
// Ends it (the program's shutdown; it runs until then).
void StopStatusClient();
StatusClient *GetStatusClient();
// One 'S' request now; false when the client is not connected.
bool RequestStatus();

} // namespace cm
