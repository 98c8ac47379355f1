// Sleep, airplane, out-of-service and USIM provisioning states. Each handler keeps its state
// on every event until its table is filled in (entry, removal and the unhandled-event line as
// every state has them; out of service enters without notifying).
#include "engine.h"

namespace cm {

int CLteCmMgr::STATE_OUT_OF_SERVICE_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_SLEEP_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_AIRPLANE_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_BIP_OPEN_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

} // namespace cm
