// CLteCmMgr, the connection engine: one object per program that owns the engine thread, the
// event queue and the timer thread, holds what the program knows about the current modem,
// and drives the modem through the states of its state tables. Every thread posts events
// with SendEvent; only the engine thread takes them, one at a time in arrival order, and runs
// the current state's handler, which returns the next state. A changed state queues its own
// EVT_STATE_ENTER behind the events already waiting; the new state's entry actions run when
// that event comes up.
//
// Tests build an engine with their own clock, front and SDK binding, set a state, post one
// event, run one EventProcess and check the next state and the calls made.
#pragma once

#include "apn_table.h"
#include "clock.h"
#include "cm_queue.h"
#include "cm_timer.h"
#include "cp_thread.h"
#include "engine_types.h"
#include "front.h"
#include "modemkit.h"
#include "sdk_api.h"
#include "settings.h"
#include "status_record.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace cm {

// The carrier's provisioning APN: where a card not provisioned yet gets its subscription.
extern const char *const kCarrierProvisioningApn;

// The profile the engine attaches with and the APN table it may write back to the modem.
struct EngineProfile {
    uint32_t with_pdn;
    char apn[100];
    uint32_t pdn_type;
    uint32_t option_01;
    char credential_1[100];
    char credential_2[100];
    uint32_t option_1e;
    ATTACH_REQ_INFO attach;
    uint32_t apn_count; // 0 until a table was read from the modem
    EngineApnEntry apn_table[kApnEntries];
};

// What an engine is built with.
struct EngineEnv {
    Clock *clock = nullptr;             // null: the steady clock
    Front *front = nullptr;             // null: window messages and timers go nowhere
    const Settings *settings = nullptr; // null: the process's settings
    // The SDK binding: obtained by Init, released by Terminate (after the engine thread ended).
    std::function<ISdk *()> acquire_sdk;
    std::function<void()> release_sdk;
    // The profile store: the current profile's APN, and the rule applied once the engine
    // prepared its record with an APN (null: the process's profile store and registry).
    std::function<std::string()> profile_apn;
    std::function<void(const std::string &apn)> confirm_apn;
};

class CLteCmMgr : public CPBASE::CPThread {
  public:
    using Handler = int (CLteCmMgr::*)(const CmMsg &);
    using NotifyFn = void (*)(CLteCmMgr *engine, int type, int device, const void *data, int len);

    // The program's engine, created on first use with the environment given to
    // SetInstanceEnv (before that first use).
    static CLteCmMgr &Instance();
    static void SetInstanceEnv(EngineEnv env);
    static void DestroyInstance();

    explicit CLteCmMgr(EngineEnv env);
    ~CLteCmMgr() override;

    // Binds the SDK and the listener, builds the profile, configures and starts the timer
    // thread, clears the state, and starts the engine thread.
    void Init();
    // Init without starting either thread (tests drive EventProcess themselves).
    void Prepare();
    // The engine thread's first step: STATE_MODEM_SEARCH, and its EVT_STATE_ENTER queued.
    void Begin();

    // Posts an event: a zero-filled message with up to 512 payload bytes (a longer payload
    // is cut to 512). Always 0; a full queue drops the event.
    int SendEvent(int evt, int device_idx, const void *data = nullptr, int len = 0);
    // One dispatcher step: -1 when no event is waiting, else 0 after the current state's
    // handler ran on the oldest event.
    int EventProcess();
    // Shutdown: detaches the current modem, stops the timer and engine threads, releases the
    // SDK binding.
    void Terminate();
    // Refreshes the status record from the engine's fields.
    void UpdateStatus();
    // Disarms all ten timers.
    void KillTimers();
    // A consistent copy of the status record, refreshed at the moment it is read (so a reader
    // never sees it older than the fields, and the engine thread needs no periodic refresh).
    void CopyStatus(uint8_t (&out)[kStatusSize]);

    void Run() override;
    void Stop() override;

    // The engine's timers (row 0, slots 0..9).
    void ArmTimer(int slot, int32_t ms) { m_Timer.Arm(0, slot, ms); }
    int32_t TimerRemaining(int slot) const { return m_Timer.Remaining(0, slot); }
    CmTimer &Timer() { return m_Timer; }

    // Listener entries (called on the SDK's threads).
    void OnDeviceInsert(int dev);
    void OnDeviceRemove(int dev);
    void OnResponse(int dev, int callback_id, const void *record);
    void OnDownloadProgress(int dev, int image_type, int value);

    // The control socket's firmware download request for the current modem: 0 when the
    // download started, else the refusal (control::DownloadRefusal).
    int FwDownloadRequest(const char *path);
    // Where download progress reports go (value, image type or 255); called on the download
    // worker's thread. Null: nowhere.
    void SetDownloadReportSink(std::function<void(int32_t value, int image_type)> sink);

    // Request procedures.
    void ConnectRequest(int dev);
    void DisconnectRequest(int dev, uint32_t detach_value, bool forced);
    void BuildProfile();
    // Reads the device information and fills the version texts.
    void GetLteDeviceInfo(int dev);
    // Asks for DM log reports (signal values), and stops them again.
    void DmLogReadReq(int dev);
    void DmLogReadReqRemove(int dev);
    void LteDmLogReadReqRemove();
    // Writes the saved APN table to the modem.
    void WriteApnTableToModem();
    // The subscriber number derived from the IMSI ("" without one).
    std::string GetCtn() const;

    // Operations of the PIN dialogs, for the current modem.
    int PinStatusRead();
    int PinVerifyFromEngine(const char *pin);
    int PinLockOn(const char *pin);
    int PinLockOff(const char *pin);
    void ClearPinRequired() { m_bPinRequired = false; }

    // Called with every message just before its handler runs (benchmarks, tests).
    void SetDispatchObserver(std::function<void(const CmMsg &)> observer);
    uint64_t EventsHandled() const { return m_EventsHandled.load(std::memory_order_acquire); }
    CmQueue *Queue() { return m_Queue; }
    Clock &clock() { return *clock_; }
    Front *front() { return front_; }

    // ---- The engine's fields ---------------------------------------------------------------
    // Scalars other threads read are atomic; the texts and records written by the SDK's
    // threads are guarded by m_DataLock.
    // Read by the SDK's callback threads and the control server, cleared by Terminate.
    std::atomic<ISdk *> m_pSdk{nullptr};
    SdkListener m_Listener{};
    NotifyFn m_pNotify = nullptr;
    EngineProfile m_Profile{};
    std::atomic<int32_t> m_state{STATE_LOADING};
    std::atomic<int32_t> m_CurDeviceIndex{0};
    std::atomic<bool> m_bPinRequired{false};
    CmQueue *m_Queue = nullptr;
    LAPI_DEVICE_INFO m_DevInfo{};
    char m_DevInfoText[123] = {};
    std::atomic<bool> m_bPinVerifyPending{false};
    std::atomic<int32_t> m_SignalA{0};
    std::atomic<int32_t> m_SignalB{0};
    std::atomic<int32_t> m_SignalC{0};
    char m_Imsi[32] = {};
    NicInfo m_NicInfo{};
    std::atomic<bool> m_bThreadEnded{false};
    std::atomic<bool> m_bAirplane{false};
    std::atomic<int32_t> m_UiccStatus{0};
    std::atomic<bool> m_bPowerOffPending{false};
    std::atomic<int32_t> m_LastDetachResult{0};
    std::atomic<int32_t> m_EmmCause{0};
    std::atomic<int32_t> m_RrcRejectCount{0};
    std::atomic<int32_t> m_RejectCause{0};
    char m_ModemApn[101] = {};
    uint8_t m_PinStatus[3] = {}; // the program's copy of the last PIN status (notification 2)
    std::atomic<bool> m_bDmLogRequested{false}; // DM log reports were asked for
    mutable std::mutex m_DataLock;

    // Offsets of the version texts inside m_DevInfoText.
    static constexpr size_t kFirmwareTextOffset = 60;
    static constexpr size_t kVersionTextWidth = 21;

  protected:
    // ---- Conventions shared by every state handler ------------------------------------------
    // Entry: logs "<STATE> Enter" and notifies the front with the state (type 0), except in
    // the states that do not notify. Returns the current state.
    int OnEnter(bool notify = true);
    // The removal rule: logs, forgets the modem, tells the main window, next
    // STATE_MODEM_NOTFOUND.
    enum class RemovalLine {
        own_state,         // "<STATE>, EVT_MODEM_REMOVE, Device Index=%d"
        none_when_current, // no line when the index matches
        as_error_state,    // "STATE_ERROR, EVT_MODEM_REMOVE, Device Index=%d"
    };
    int ModemRemoved(const CmMsg &msg, RemovalLine line = RemovalLine::own_state);
    // An event the state does not list: logged, state kept.
    int Unlisted(const CmMsg &msg);
    // Whether the event concerns the managed modem (time-outs always do).
    bool ForCurrentDevice(const CmMsg &msg) const;

    // Removal where the state's table kills all timers first (when the index matches).
    int ModemRemovedStoppingTimers(const CmMsg &msg);
    // A forced disconnect of the current modem (detach value 1).
    void ForcedDisconnect() { DisconnectRequest(m_CurDeviceIndex, 1, true); }
    // Pauses of the engine's procedures (on the engine's clock).
    void Pause(int ms);

  private:
    // The only place m_state changes.
    void ChangeState(int next, int device_idx);
    void fill_status_locked();
    void Notify(int type, int device, const void *data, int len);
    void AutoConnect();
    void ResetDeviceFields(bool insertion);
    static Handler HandlerFor(int state);
    static void notify_thunk(CLteCmMgr *engine, int type, int device, const void *data, int len);
    // Bring-up procedures.
    int ModemInsertion(const CmMsg &msg);
    void LeaveModemInit();
    int PinCheckResult(const CmMsg &msg);
    int ImsiDecision(const CmMsg &msg);
    int ToIpAllocWithConnection(const CmMsg &msg);
    // Connection procedures.
    void NetworkScanRequest();
    bool UnregisteredTerminal(int emm_cause) const;
    // The profile store's rule for an APN the engine now attaches with.
    void ConfirmApn(const std::string &apn);

    // Handlers of the SDK's answers (on the SDK's threads).
    void OnAttachResponse(int dev, const void *record);
    void OnDetachResponse(int dev, const void *record);
    void OnPlmnSearchResponse(int dev, const void *record);
    void OnPlmnSearchWithBandResponse(int dev, const void *record);
    void OnMobileIdentity(int dev, const void *record);
    void OnUiccActivation(int dev, const void *record, const char *what);
    void OnUiccResponse(int dev, const void *record);
    void OnDmLogReport(const void *record);
    void OnApnTable(const void *record);
    void OnAttachFailStatus(const void *record);
    void OnUserRegistrationConfirm(int dev, const void *record);
    void SetDeviceStatus(int dev, int value);

    // Stub form of a state not built yet: entry, removal where the state lists it, and the
    // unlisted-event line for everything else.
    int StubProcess(const CmMsg &msg, bool lists_removal);

    // One handler per state, grouped by file: bring-up, network and connection, and the
    // sleep, airplane, out-of-service and provisioning states.
    // Sleep, airplane mode and provisioning (states_service.cpp).
    void WakeRadio();
    void NotifyState();
    void ProvisioningFailed();
    void WriteProvisioningApnTable();
    void StartProvisioning();
    void ProvisioningAttach();
    void ProvisioningDone(int dev);

    int STATE_MODEM_SEARCH_Process(const CmMsg &msg);
    int STATE_MODEM_NOTFOUND_Process(const CmMsg &msg);
    int STATE_MODEM_INIT_Process(const CmMsg &msg);
    int STATE_MODEM_INIT_FAIL_Process(const CmMsg &msg);
    int STATE_UICC_CHECK_Process(const CmMsg &msg);
    int STATE_UICC_CHECK_FAIL_Process(const CmMsg &msg);
    int STATE_INVALID_UICC_Process(const CmMsg &msg);
    int STATE_PIN_CHECK_Process(const CmMsg &msg);
    int STATE_PIN_CHECK_FAIL_Process(const CmMsg &msg);
    int STATE_ERROR_Process(const CmMsg &msg);
    int STATE_NETWORK_SCAN_Process(const CmMsg &msg);
    int STATE_NETWORK_NOTFOUND_Process(const CmMsg &msg);
    int STATE_CONNECT_READY_Process(const CmMsg &msg);
    int STATE_CONNECTING_Process(const CmMsg &msg);
    int STATE_CONNECT_CANCEL_Process(const CmMsg &msg);
    int STATE_CONNECT_FAIL_Process(const CmMsg &msg);
    int STATE_CONNECTED_Process(const CmMsg &msg);
    int STATE_DISCONNECTING_Process(const CmMsg &msg);
    int STATE_DISCONNECTED_Process(const CmMsg &msg);
    int STATE_IP_ALLOC_Process(const CmMsg &msg);
    int STATE_OUT_OF_SERVICE_Process(const CmMsg &msg);
    int STATE_SLEEP_Process(const CmMsg &msg);
    int STATE_AIRPLANE_Process(const CmMsg &msg);
    int STATE_BIP_OPEN_Process(const CmMsg &msg);

    EngineEnv env_;
    Clock *clock_;
    Front *front_;
    const Settings *settings_;
    CmTimer m_Timer;
    std::mutex status_lock_;
    uint8_t m_Status[kStatusSize] = {};
    std::atomic<uint64_t> m_EventsHandled{0};
    std::function<void(const CmMsg &)> observer_;
    std::mutex report_lock_;
    std::function<void(int32_t, int)> report_sink_;
    bool started_ = false;
    bool terminated_ = false;
};

} // namespace cm
