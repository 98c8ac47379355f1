/*
 * Implements the connection engine: a process-wide instance built from an EngineEnv, an event
 * queue fed by SendEvent from any thread, and an engine thread that dequeues one event at a time
 * for the current state's handler. SDK callbacks arrive through the listener trampolines and
 * become events or notifications. Notify turns a state entry into auto-connect, copies PIN and
 * UICC results, and hands download progress to the report sink. ChangeState is the only path here
 * by which m_state changes, and it queues an entry event that the new state handles when that
 * event comes up. The status record is rebuilt from the fields under status_lock_, with m_DataLock
 * taken inside it.
 */
#include "engine.h"

#include "cm_log.h"
#include "ui_flags.h"

#include <cstring>

namespace cm {

namespace {

CLteCmMgr *g_engine = nullptr;
EngineEnv &instance_env() {
    static EngineEnv env;
    return env;
}

// Each trampoline casts ctx back to the engine; Prepare sets ctx to this before the listener is
// handed to the SDK.
void listener_insert(void *ctx, int dev) {
    static_cast<CLteCmMgr *>(ctx)->OnDeviceInsert(dev);
}
void listener_remove(void *ctx, int dev) {
    static_cast<CLteCmMgr *>(ctx)->OnDeviceRemove(dev);
}
void listener_response(void *ctx, int dev, int id, const void *record) {
    static_cast<CLteCmMgr *>(ctx)->OnResponse(dev, id, record);
}
void listener_progress(void *ctx, int dev, int type, int value) {
    static_cast<CLteCmMgr *>(ctx)->OnDownloadProgress(dev, type, value);
}
void listener_ensure(void *) {
    (void)CLteCmMgr::Instance();
}
void listener_idle(void *) {}

} // namespace

// ---- Singleton ---------------------------------------------------------------------------

CLteCmMgr &CLteCmMgr::Instance() {
    // The engine is built on the first call, with the environment stored at that moment.
    // SetInstanceEnv after that only affects an instance created after DestroyInstance.
    if (g_engine == nullptr)
        g_engine = new CLteCmMgr(instance_env());
    return *g_engine;
}

void CLteCmMgr::SetInstanceEnv(EngineEnv env) {
    instance_env() = std::move(env);
}

void CLteCmMgr::DestroyInstance() {
    delete g_engine;
    g_engine = nullptr;
}

// ---- Lifecycle ---------------------------------------------------------------------------

CLteCmMgr::CLteCmMgr(EngineEnv env)
    : env_(std::move(env)), clock_(env_.clock != nullptr ? env_.clock : &steady()),
      front_(env_.front), settings_(env_.settings != nullptr ? env_.settings : &settings()),
      m_Timer(*clock_) {
    // m_Timer is built from *clock_, which works because clock_ is declared, and so initialised,
    // before m_Timer.
    m_Queue = CreateQueue();
}

CLteCmMgr::~CLteCmMgr() {
    Log(LOG_CM, "CLteCmMgr::~CLteCmMgr() S->\n");
    // The timer thread stops first, because its callback posts into the queue; the queue is
    // destroyed only after both threads have joined.
    m_Timer.Stop();
    m_Timer.Join();
    Stop();
    Join();
    DestroyQueue(m_Queue);
    m_Queue = nullptr;
    Log(LOG_CM, "CLteCmMgr::~CLteCmMgr() <-E\n");
}

void CLteCmMgr::Prepare() {
    m_Listener.ctx = this;
    m_Listener.OnDeviceInsert = listener_insert;
    m_Listener.OnDeviceRemove = listener_remove;
    m_Listener.OnResponse = listener_response;
    m_Listener.OnDownloadProgress = listener_progress;
    m_Listener.EnsureEngine = listener_ensure;
    m_Listener.Idle = listener_idle;
    m_pNotify = &CLteCmMgr::notify_thunk;
    ISdk *sdk = env_.acquire_sdk ? env_.acquire_sdk() : nullptr;
    m_pSdk = sdk;
    if (sdk != nullptr)
        sdk->SetListener(&m_Listener);
    BuildProfile();
    // Each firing posts kTimerEventBase plus the slot as the event, with the row as the device
    // index; e.g. slot 3 of row 0 posts kTimerEventBase + 3 for device 0.
    m_Timer.Configure(1, kTimerSlots - 1,
                      [this](int row, int col) { SendEvent(kTimerEventBase + col, row); });
    m_Timer.enabled = true;
    m_SignalA = 0;
    m_SignalB = 0;
    m_SignalC = 0;
    {
        // Cleared under status_lock_ because CopyStatus may read the record from the control
        // server's thread.
        std::lock_guard<std::mutex> g(status_lock_);
        std::memset(m_Status, 0, sizeof m_Status);
    }
    m_state = STATE_LOADING;
    m_CurDeviceIndex = 0;
    m_bThreadEnded = false;
    m_bAirplane = false;
    m_RrcRejectCount = 0;
}

void CLteCmMgr::Init() {
    Prepare();
    m_Timer.Start(7);
    // started_ records whether the engine thread began, so Terminate waits for m_bThreadEnded only
    // when it did.
    started_ = Start(7) == 0;
}

void CLteCmMgr::Begin() {
    ChangeState(STATE_MODEM_SEARCH, 0);
}

void CLteCmMgr::Run() {
    pthread_setname_np(pthread_self(), "cm-engine");
    Begin();
    // Each event is handled as soon as it arrives; with nothing queued the thread sleeps (the
    // status record is refreshed after every event and again whenever it is read).
    while (!StopRequested()) {
        // Blocks until a message arrives or a stop is requested; Stop breaks the wait through
        // WakeWaiters.
        WaitForMessage(m_Queue, *clock_, Clock::never(), stop_requested);
        if (StopRequested())
            break;
        if (EventProcess() == 0)
            UpdateStatus();
    }
    m_bThreadEnded = true;
}

void CLteCmMgr::Stop() {
    CPThread::Stop();
    WakeWaiters(m_Queue);
}

void CLteCmMgr::Terminate() {
    if (terminated_)
        return;
    terminated_ = true;
    Log(LOG_CM, "CLteCmMgr::Terminate()\n");
    // These pauses run on the engine's clock, so the Clock given in EngineEnv decides how long
    // they take.
    clock_->sleep_for(std::chrono::milliseconds(500));
    DisconnectRequest(m_CurDeviceIndex, 1, true);
    clock_->sleep_for(std::chrono::milliseconds(1000));
    m_Timer.Stop();
    m_Timer.Join();
    Stop();
    Join();
    // Join has waited for the thread; the flag is its last act.
    while (started_ && !m_bThreadEnded)
        clock_->sleep_for(std::chrono::milliseconds(10));
    // The binding is released only after the engine thread has ended; m_pSdk is then cleared, and
    // control commands that test it for null stop calling the SDK.
    if (m_pSdk != nullptr && env_.release_sdk)
        env_.release_sdk();
    m_pSdk = nullptr;
    clock_->sleep_for(std::chrono::milliseconds(1000));
}

// ---- Queue and dispatcher ----------------------------------------------------------------

int CLteCmMgr::SendEvent(int evt, int device_idx, const void *data, int len) {
    if (m_Queue == nullptr)
        return 0;
    CmMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.evt = evt;
    msg.device_idx = device_idx;
    if (data != nullptr && len > 0) {
        // The payload is cut to the size of msg.data; e.g. with a 512-byte field, a 600-byte
        // payload keeps its first 512 bytes and len becomes 512.
        const int n =
            len > static_cast<int>(sizeof msg.data) ? static_cast<int>(sizeof msg.data) : len;
        std::memcpy(msg.data, data, static_cast<size_t>(n));
        msg.len = n;
    }
    Enqueue(m_Queue, msg);
    return 0;
}

int CLteCmMgr::EventProcess() {
    CmMsg msg;
    if (!Dequeue(m_Queue, msg))
        return -1;
    if (observer_)
        observer_(msg);
    const int current = m_state;
    int next = current;
    if (msg.evt == EVT_STATE_ENTER && msg.len == static_cast<int>(sizeof(int32_t))) {
        // The entry of a state the engine already left (it handled older events first and
        // moved on): the state it is in now has its own entry queued.
        int32_t entered;
        std::memcpy(&entered, msg.data, sizeof entered);
        // Example: the queue holds [E1, E2] in CONNECT_READY. E1 moves to CONNECTING and queues
        // ENTER(CONNECTING). E2 then moves to CONNECT_FAIL and queues ENTER(CONNECT_FAIL). When
        // ENTER(CONNECTING) comes up, the state is CONNECT_FAIL, so the stale entry is counted and
        // skipped.
        if (entered != current) {
            m_EventsHandled.fetch_add(1, std::memory_order_acq_rel);
            return 0;
        }
    }
    // A state with no handler, or outside the table, is logged and kept; ChangeState then sees no
    // change and queues nothing.
    if (const Handler h = HandlerFor(current); h != nullptr)
        next = (this->*h)(msg);
    else
        Log(LOG_CM, "CLteCmMgr::EventProcess() default:, m_state=%d\n", current);
    ChangeState(next, msg.device_idx);
    m_EventsHandled.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

void CLteCmMgr::ChangeState(int next, int device_idx) {
    // exchange returns the previous state atomically, so the comparison uses the true old value
    // even while other threads read m_state.
    const int before = m_state.exchange(next);
    if (next == before)
        return;
    if (front_ != nullptr)
        front_->state_changed(before, next);
    const int32_t entered = next;
    // The entry carries the new state's number as a 4-byte payload; EventProcess compares it with
    // m_state to skip stale entries.
    SendEvent(EVT_STATE_ENTER, device_idx, &entered, sizeof entered);
}

CLteCmMgr::Handler CLteCmMgr::HandlerFor(int state) {
    static constexpr Handler kHandlers[kStateCount] = {
        nullptr,
        &CLteCmMgr::STATE_MODEM_SEARCH_Process,
        &CLteCmMgr::STATE_MODEM_NOTFOUND_Process,
        &CLteCmMgr::STATE_MODEM_INIT_Process,
        &CLteCmMgr::STATE_MODEM_INIT_FAIL_Process,
        &CLteCmMgr::STATE_UICC_CHECK_Process,
        &CLteCmMgr::STATE_UICC_CHECK_FAIL_Process,
        &CLteCmMgr::STATE_INVALID_UICC_Process,
        &CLteCmMgr::STATE_PIN_CHECK_Process,
        &CLteCmMgr::STATE_PIN_CHECK_FAIL_Process,
        &CLteCmMgr::STATE_NETWORK_SCAN_Process,
        &CLteCmMgr::STATE_NETWORK_NOTFOUND_Process,
        &CLteCmMgr::STATE_CONNECT_READY_Process,
        &CLteCmMgr::STATE_CONNECTING_Process,
        &CLteCmMgr::STATE_CONNECT_CANCEL_Process,
        &CLteCmMgr::STATE_CONNECT_FAIL_Process,
        &CLteCmMgr::STATE_CONNECTED_Process,
        &CLteCmMgr::STATE_DISCONNECTING_Process,
        &CLteCmMgr::STATE_DISCONNECTED_Process,
        &CLteCmMgr::STATE_OUT_OF_SERVICE_Process,
        &CLteCmMgr::STATE_SLEEP_Process,
        &CLteCmMgr::STATE_AIRPLANE_Process,
        &CLteCmMgr::STATE_IP_ALLOC_Process,
        &CLteCmMgr::STATE_ERROR_Process,
        &CLteCmMgr::STATE_BIP_OPEN_Process,
    };
    // Table order must follow the state numbers: index n holds state n's handler, and index 0 has
    // none.
    return state >= 0 && state < kStateCount ? kHandlers[state] : nullptr;
}

void CLteCmMgr::SetDispatchObserver(std::function<void(const CmMsg &)> observer) {
    observer_ = std::move(observer);
}

// ---- Handler conventions -----------------------------------------------------------------

int CLteCmMgr::OnEnter(bool notify) {
    const int32_t state = m_state;
    Log(LOG_CM, "%s Enter\n", StateName(state));
    // Type 0 carries the state; Notify turns it into AutoConnect when the state is
    // STATE_CONNECT_READY.
    if (notify && m_pNotify != nullptr)
        m_pNotify(this, 0, m_CurDeviceIndex, &state, sizeof state);
    return state;
}

int CLteCmMgr::ModemRemoved(const CmMsg &msg, RemovalLine line) {
    const int current = m_CurDeviceIndex;
    // A removal for another index is logged differently, but it still forgets the current modem
    // and leads to STATE_MODEM_NOTFOUND; none_when_current logs nothing when the index matches.
    if (msg.device_idx != current) {
        Log(LOG_CM, "STATE_CONNECTED, EVT_MODEM_REMOVE, Device Index Diff (cur:%d, rcv:%d)\n",
            current, msg.device_idx);
    } else if (line == RemovalLine::own_state) {
        Log(LOG_CM, "%s, EVT_MODEM_REMOVE, Device Index=%d\n", StateName(m_state), msg.device_idx);
    } else if (line == RemovalLine::as_error_state) {
        Log(LOG_CM, "STATE_ERROR, EVT_MODEM_REMOVE, Device Index=%d\n", msg.device_idx);
    }
    m_CurDeviceIndex = 0;
    // Initialisation's own timer goes before the main window hears of the removal.
    if (m_state == STATE_MODEM_INIT)
        LeaveModemInit();
    if (front_ != nullptr)
        front_->send(UWM_MODEM_REMOVED, 0, 0);
    return STATE_MODEM_NOTFOUND;
}

int CLteCmMgr::ModemRemovedStoppingTimers(const CmMsg &msg) {
    if (msg.device_idx == m_CurDeviceIndex)
        KillTimers();
    return ModemRemoved(msg);
}

void CLteCmMgr::Pause(int ms) {
    clock_->sleep_for(std::chrono::milliseconds(ms));
}

int CLteCmMgr::Unlisted(const CmMsg &msg) {
    const int state = m_state;
    if (state == STATE_CONNECTING)
        Log(LOG_CM, "STATE_CONNECTING_Process::InvalidEvent, msg->evt:%d\n", msg.evt);
    else
        Log(LOG_CM, "CLteCmMgr::%s_Process default:, msg->evt:%d, Device Index=%d\n",
            StateName(state), msg.evt, msg.device_idx);
    return state;
}

bool CLteCmMgr::ForCurrentDevice(const CmMsg &msg) const {
    return IsTimeoutEvent(msg.evt) || msg.device_idx == m_CurDeviceIndex;
}

int CLteCmMgr::StubProcess(const CmMsg &msg, bool lists_removal) {
    if (msg.evt == EVT_STATE_ENTER) {
        const int state = m_state;
        // STATE_OUT_OF_SERVICE and STATE_ERROR log their entry without notifying the front.
        return OnEnter(state != STATE_OUT_OF_SERVICE && state != STATE_ERROR);
    }
    if (msg.evt == EVT_MODEM_REMOVE && lists_removal)
        return ModemRemoved(msg);
    return Unlisted(msg);
}

// ---- Notifications and auto-connect -----------------------------------------------------

void CLteCmMgr::notify_thunk(CLteCmMgr *engine, int type, int device, const void *data, int len) {
    engine->Notify(type, device, data, len);
}

void CLteCmMgr::Notify(int type, int device, const void *data, int len) {
    if (front_ != nullptr)
        front_->notified(type, device, data, len);
    const auto *bytes = static_cast<const uint8_t *>(data);
    switch (type) {
    case 0: {
        int32_t state = 0;
        if (data != nullptr && len >= static_cast<int>(sizeof state))
            std::memcpy(&state, data, sizeof state);
        if (state == STATE_CONNECT_READY)
            AutoConnect();
        break;
    }
    case 2: {
        // Fewer than 3 bytes, or no data, zero the copy and skip the message to the main window.
        const bool present = data != nullptr && len >= 3;
        {
            std::lock_guard<std::mutex> g(m_DataLock);
            for (int i = 0; i < 3; ++i)
                m_PinStatus[i] = present ? bytes[i] : 0;
        }
        if (present && front_ != nullptr)
            front_->send(UWM_PIN_STATUS, reinterpret_cast<intptr_t>(data), 0);
        break;
    }
    case 3:
        if (data == nullptr || len < 5)
            break;
        // Only bytes 0 and 2 decide the result: (0, _, 2) sets 8, (0, _, 3) sets 7, and anything
        // else leaves m_UiccStatus unchanged.
        if (bytes[0] == 0 && bytes[2] == 2)
            m_UiccStatus = 8;
        else if (bytes[0] == 0 && bytes[2] == 3)
            m_UiccStatus = 7;
        if (front_ != nullptr)
            front_->send(UWM_PIN_OP_RESULT, reinterpret_cast<intptr_t>(data), 0);
        break;
    case 9: { // download progress: the value, then the image type (255: the whole download)
        int32_t report[2] = {0, 255};
        // With 4 to 7 bytes only the value is copied and the image type stays 255; with 8 or more
        // both are copied, e.g. {40, 2} reports 40 for image 2.
        if (data != nullptr && len >= 4)
            std::memcpy(report, data, len >= 8 ? 8 : 4);
        // The sink is called while holding report_lock_, the lock that guards report_sink_.
        std::lock_guard<std::mutex> g(report_lock_);
        if (report_sink_)
            report_sink_(report[0], report[1]);
        break;
    }
    default: // no other type has an effect
        break;
    }
}

void CLteCmMgr::AutoConnect() {
    // The reconnect flag is consumed by exchange, so it triggers one request and takes precedence
    // over the auto-connect setting; a closing program posts nothing in either case.
    if (g_bReconnectAfterSvcLoss.exchange(false)) {
        if (!g_bClosing) {
            g_bConnecting = true;
            SendEvent(EVT_CONN_REQ, 0);
        }
        return;
    }
    if (settings_->auto_connect == 1 && !g_bUserDisconnected && !g_bClosing) {
        g_bConnecting = true;
        SendEvent(EVT_CONN_REQ, 0);
    }
}

// ---- Status record -----------------------------------------------------------------------

void CLteCmMgr::UpdateStatus() {
    std::lock_guard<std::mutex> g(status_lock_);
    fill_status_locked();
}

void CLteCmMgr::CopyStatus(uint8_t (&out)[kStatusSize]) {
    std::lock_guard<std::mutex> g(status_lock_);
    fill_status_locked();
    std::memcpy(out, m_Status, sizeof m_Status);
}

void CLteCmMgr::fill_status_locked() {
    const int state = m_state;
    const char *name = StateStatusName(state);
    char imsi[sizeof m_Imsi];
    char firmware[kVersionTextWidth + 1];
    uint8_t ip[4];
    {
        // m_DataLock is taken inside status_lock_; any code holding both must take them in this
        // order.
        std::lock_guard<std::mutex> g(m_DataLock);
        std::memcpy(imsi, m_Imsi, sizeof imsi);
        imsi[sizeof imsi - 1] = '\0';
        // strnlen caps the firmware text at kVersionTextWidth, so the text and its terminator fit
        // the buffer even when the device text is not terminated there.
        const size_t n = strnlen(m_DevInfoText + kFirmwareTextOffset, kVersionTextWidth);
        std::memcpy(firmware, m_DevInfoText + kFirmwareTextOffset, n);
        firmware[n] = '\0';
        std::memcpy(ip, m_NicInfo.v4address, sizeof ip);
    }
    char address[24];
    std::snprintf(address, sizeof address, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);

    m_Status[status_field::state.offset] = static_cast<uint8_t>(state);
    PutStatusText(m_Status, status_field::state_name, name != nullptr ? name : "");
    PutStatusText(m_Status, status_field::imsi, imsi);
    PutStatusNumber(m_Status, status_field::signal_a, m_SignalA);
    PutStatusNumber(m_Status, status_field::signal_b, m_SignalB);
    PutStatusText(m_Status, status_field::ipv4, address);
    PutStatusText(m_Status, status_field::firmware, firmware);
    m_Status[status_field::reject_cause.offset] = static_cast<uint8_t>(m_RejectCause);
    PutStatusText(m_Status, status_field::uicc_status, UiccStatusText(m_UiccStatus));
    PutStatusNumber(m_Status, status_field::signal_c, m_SignalC);
}

void CLteCmMgr::KillTimers() {
    for (int slot = 0; slot < kTimerSlots; ++slot)
        m_Timer.Arm(0, slot, 0);
}

// ---- Listener entries --------------------------------------------------------------------

void CLteCmMgr::ResetDeviceFields(bool insertion) {
    // Shared by insertion and removal: the modem's texts and signal values are cleared, and the
    // matching status fields are zeroed at once rather than at the next refresh.
    m_SignalA = 0;
    m_SignalB = 0;
    m_SignalC = 0;
    m_UiccStatus = 0;
    {
        std::lock_guard<std::mutex> g(m_DataLock);
        std::memset(m_Imsi, 0, sizeof m_Imsi);
        std::memset(&m_NicInfo, 0, sizeof m_NicInfo);
    }
    {
        std::lock_guard<std::mutex> g(status_lock_);
        for (const StatusField f : {status_field::imsi, status_field::ipv4, status_field::firmware,
                                    status_field::reject_cause})
            std::memset(m_Status + f.offset, 0, f.width);
    }
    // Only an insertion also clears the pending flags, the last detach result and airplane mode
    // for the new modem.
    if (insertion) {
        m_bPinVerifyPending = false;
        m_bPowerOffPending = false;
        m_LastDetachResult = 0;
        m_bAirplane = false;
    }
}

void CLteCmMgr::OnDeviceInsert(int dev) {
    ResetDeviceFields(true);
    SendEvent(EVT_MODEM_INSERT, dev);
    m_bPowerOffPending = false;
}

void CLteCmMgr::OnDeviceRemove(int dev) {
    ResetDeviceFields(false);
    SendEvent(EVT_MODEM_REMOVE, dev);
    Log(LOG_CM, "EVT_MODEM_REMOVE\n");
}

void CLteCmMgr::OnDownloadProgress(int dev, int image_type, int value) {
    // Reports for a modem other than the current one are dropped. The rest go out as notification
    // type 9, value first, and Notify passes them to the download report sink.
    if (dev == m_CurDeviceIndex && m_pNotify != nullptr) {
        const int32_t report[2] = {value, image_type};
        m_pNotify(this, 9, dev, report, sizeof report);
    }
}

} // namespace cm
