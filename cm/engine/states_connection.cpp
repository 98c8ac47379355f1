// Network and connection states: scan, connect-ready, connecting, IP allocation, connected,
// disconnecting and disconnected. Each handler keeps its state on every event until its
// table is filled in (entry, removal and the unhandled-event line as every state has them).
#include "engine.h"

namespace cm {

int CLteCmMgr::STATE_NETWORK_SCAN_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_NETWORK_NOTFOUND_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_CONNECT_READY_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_CONNECTING_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_CONNECT_CANCEL_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_CONNECT_FAIL_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_CONNECTED_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_DISCONNECTING_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_DISCONNECTED_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_IP_ALLOC_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

} // namespace cm
