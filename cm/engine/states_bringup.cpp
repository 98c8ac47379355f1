// Device bring-up states: from no modem to a USIM ready to scan, and the error state.
// Each handler keeps its state on every event until its table is filled in: entry is logged
// and notified, removal follows the common rule where the state lists it, and every other
// event is logged as unhandled.
#include "engine.h"

namespace cm {

int CLteCmMgr::STATE_MODEM_SEARCH_Process(const CmMsg &msg) {
    return StubProcess(msg, false);
}

int CLteCmMgr::STATE_MODEM_NOTFOUND_Process(const CmMsg &msg) {
    return StubProcess(msg, false);
}

int CLteCmMgr::STATE_MODEM_INIT_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_MODEM_INIT_FAIL_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_UICC_CHECK_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_UICC_CHECK_FAIL_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_INVALID_UICC_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_PIN_CHECK_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_PIN_CHECK_FAIL_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

int CLteCmMgr::STATE_ERROR_Process(const CmMsg &msg) {
    return StubProcess(msg, true);
}

} // namespace cm
