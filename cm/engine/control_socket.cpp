/*
 * Keeps the program's one control server and one status client in file-level pointers, and starts
 * and stops them around the engine's Init and Terminate.
 */
#include "control_socket.h"

#include "engine.h"

#include <cstring>
#include <memory>

namespace cm {

namespace {

std::unique_ptr<ControlServer> g_server;
std::unique_ptr<StatusClient> g_client;

} // namespace

bool StartEngine(const ControlServerOptions &options, std::string *why) {
    CLteCmMgr &engine = CLteCmMgr::Instance();
    {
        // Cleared under m_DataLock, which is the lock the engine's notification path takes when it
        // writes m_PinStatus.
        std::lock_guard<std::mutex> g(engine.m_DataLock);
        std::memset(engine.m_PinStatus, 0, sizeof engine.m_PinStatus);
    }
    engine.Init();
    auto server = std::make_unique<ControlServer>(engine, options);
    // On failure the new server is destroyed here, and g_server keeps whatever it held before.
    if (!server->Open(why))
        return false;
    g_server = std::move(server);
    return true;
}

void StopEngine() {
    if (g_server != nullptr)
        g_server->Close();
    g_server.reset();
    CLteCmMgr::Instance().Terminate();
}

ControlServer *GetControlServer() {
    return g_server.get();
}

void StartStatusClient(uint16_t port) {
    if (g_client != nullptr)
        return;
    g_client = std::make_unique<StatusClient>(port);
    g_client->Begin();
}

void StopStatusClient() {
    if (g_client != nullptr)
        g_client->Close();
    g_client.reset();
}

StatusClient *GetStatusClient() {
    return g_client.get();
}

bool RequestStatus() {
    return g_client != nullptr && g_client->RequestStatus();
}

} // namespace cm
