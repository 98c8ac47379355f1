// Test doubles for the engine: a recording SDK binding and a recording front, an engine
// harness on a manual clock, and access to the CM log's lines.
#pragma once

#include "cm_log.h"
#include "engine.h"
#include "sdk_api.h"
#include "test_env.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace cmtest {

// Starts the process's CM logger with a buffer and nothing leaving the program, so that
// tests can read the lines back.
inline void capture_cm_log() {
    cm::LogSettings s;
    s.cm_on = 0;
    s.cm_mode = 0;
    LAPI_LOG_CONFIG_EX config = cm::MakeLogConfig(s);
    std::tm now{};
    // Setup is given these settings, a directory path and a zeroed time. The lines then stay in
    // the buffer that Text() returns.
    cm::cm_log().Setup(config, s, "/nonexistent", now, nullptr);
}

// The CM log's lines without the time and tag (18 characters) and without the line feed.
inline std::vector<std::string> cm_lines() {
    std::vector<std::string> out;
    // Re-reads the whole log on every call. A line shorter than 18 characters is kept whole.
    std::istringstream in(cm::cm_log().Text());
    for (std::string line; std::getline(in, line);)
        out.push_back(line.size() >= 18 ? line.substr(18) : line);
    return out;
}

// The lines logged from `from` on.
inline std::vector<std::string> cm_lines_since(size_t from) {
    // from counts lines from the start of the log, so tests take cm_lines().size() before acting.
    // A from past the end yields an empty list.
    auto lines = cm_lines();
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
    return lines;
}

// Matches a whole line after the prefix exactly, not a substring.
inline bool cm_logged(const std::string &text) {
    const auto lines = cm_lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Each request override records "Name(dev[,extra])" through rec, under the mutex, and returns
// result. Some also keep a copy of their input in the public fields below. Only calls_ and status
// are guarded by m_.
class FakeSdk : public cm::ISdk {
  public:
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        calls_.clear();
    }
    // Shared by every recorded call. TestAndSetOneShot reports true exactly when this is nonzero.
    int result = 0;            // what every request returns
    std::map<int, int> status; // device status by device
    cm::SdkListener *listener = nullptr;
    bool self_attach = false;
    LAPI_DEVICE_INFO device_info{};
    uint8_t mac[6] = {};
    // The last records of some requests.
    ATTACH_REQ_INFO last_attach{};
    PLMN_SEARCH_WITH_BAND_REQ_INFO last_scan{};
    NicInfo last_nic{};
    NicInfo cleared_nic{}; // the last record cleared (operation 0) other than the reset
    // Runs synchronously inside DetachRequest after the call is recorded. This lets a test deliver
    // the modem's answer before DetachRequest returns.
    std::function<void(int)> on_detach;
    std::vector<uint8_t> last_set_protocol;
    std::vector<uint8_t> last_vendor;

    void SetListener(cm::SdkListener *l) override { listener = l; }
    int DeviceReset(int dev) override { return rec("DeviceReset", dev); }
    int GetDeviceInformation(int dev, LAPI_DEVICE_INFO *info) override {
        *info = device_info;
        return rec("GetDeviceInformation", dev);
    }
    int GetMacAddress(int dev, uint8_t *out) override {
        std::memcpy(out, mac, 6);
        return rec("GetMacAddress", dev);
    }
    int AttachRequest(int dev, const ATTACH_REQ_INFO *req) override {
        last_attach = *req;
        return rec("AttachRequest", dev);
    }
    int DetachRequest(int dev, uint32_t value) override {
        const int r = rec("DetachRequest", dev, std::to_string(value));
        if (on_detach)
            on_detach(dev); // the modem's answer, handled before the caller goes on
        return r;
    }
    int PDNConnRequest(int dev, const PDN_CONN_REQ_INFO *) override {
        return rec("PDNConnRequest", dev);
    }
    int PDNDisconnRequest(int dev, const PDN_DISCONN_REQ_INFO &) override {
        return rec("PDNDisconnRequest", dev);
    }
    int PLMNSearchWithBandRequest(int dev, const PLMN_SEARCH_WITH_BAND_REQ_INFO *req) override {
        last_scan = *req;
        return rec("PLMNSearchWithBandRequest", dev);
    }
    int PLMNSearchStopRequest(int dev) override { return rec("PLMNSearchStopRequest", dev); }
    int OnlineRequest(int dev) override { return rec("OnlineRequest", dev); }
    int OfflineRequest(int dev) override { return rec("OfflineRequest", dev); }
    int PSInitRequest(int dev) override { return rec("PSInitRequest", dev); }
    int GetProtocolInfoRequest(int dev, const void *) override {
        return rec("GetProtocolInfoRequest", dev);
    }
    int SetProtocolInfoRequest(int dev, const void *req) override {
        const auto *b = static_cast<const uint8_t *>(req);
        // Copies kApnTableRecordSize bytes from req, so the caller must pass at least that many.
        last_set_protocol.assign(b, b + cm::kApnTableRecordSize);
        return rec("SetProtocolInfoRequest", dev);
    }
    int GetAllProtocolInfo(int dev) override { return rec("GetAllProtocolInfo", dev); }
    int DMLogReadRequest(int dev, const void *req) override {
        const auto *b = static_cast<const uint8_t *>(req);
        std::string hex;
        // Records the first five bytes in hex: {1,0,0,0,2} is shown as "0100000002".
        for (int i = 0; i < 5; ++i) {
            char t[4];
            std::snprintf(t, sizeof t, "%02x", b[i]);
            hex += t;
        }
        return rec("DMLogReadRequest", dev, hex);
    }
    int UICCRequest(int dev, const void *) override { return rec("UICCRequest", dev); }
    int UICCStatusRequest(int dev) override { return rec("UICCStatusRequest", dev); }
    int UICCPinStatusRequest(int dev) override { return rec("UICCPinStatusRequest", dev); }
    int PinVerify(int dev, const char *) override { return rec("PinVerify", dev); }
    int PinChange(int dev, const char *, const char *) override { return rec("PinChange", dev); }
    int PinLockDisable(int dev, const char *) override { return rec("PinLockDisable", dev); }
    int PinLockEnable(int dev, const char *) override { return rec("PinLockEnable", dev); }
    int PukUnblock(int dev, const char *, const char *) override { return rec("PukUnblock", dev); }
    int MobileIDReadRequest(int dev) override { return rec("MobileIDReadRequest", dev); }
    int SetGPIO(int dev, uint8_t value) override {
        return rec("SetGPIO", dev, std::to_string(value));
    }
    int SetIPV6PrefixData(int dev, const void *) override { return rec("SetIPV6PrefixData", dev); }
    int DownloadBinary(int dev, void *) override { return rec("DownloadBinary", dev); }
    int ConfigureNetworkInterface(int dev, NicInfo *nic, uint8_t op) override {
        last_nic = *nic;
        // last_nic keeps every record. cleared_nic keeps only operation 0 records whose eps id is
        // not NIC_KEY_RESET_ADAPTER.
        if (op == 0 && nic->default_eps_id != NIC_KEY_RESET_ADAPTER)
            cleared_nic = *nic;
        return rec("ConfigureNetworkInterface", dev,
                   "eps=" + std::to_string(nic->default_eps_id) + ",op=" + std::to_string(op));
    }
    int VendorSpecificHCI(int dev, const void *req) override {
        // The record: a 32-bit length, then that many bytes.
        const auto *b = static_cast<const uint8_t *>(req);
        uint32_t n;
        std::memcpy(&n, b, 4);
        // Keeps the 4-byte length plus at most 64 bytes: a length of 100 stores 68 bytes.
        last_vendor.assign(b, b + 4 + std::min<uint32_t>(n, 64));
        return rec("VendorSpecificHCI", dev);
    }
    int SetLogConfig(LAPI_LOG_CONFIG_EX *) override { return rec("SetLogConfig", 0); }
    int DownloadRequest(int dev, const char *) override { return rec("DownloadRequest", dev); }

    void SetDeviceStatus(int dev, int value) override {
        std::lock_guard<std::mutex> g(m_);
        status[dev] = value;
    }
    int GetDeviceStatus(int dev) override {
        std::lock_guard<std::mutex> g(m_);
        const auto it = status.find(dev);
        // A device never set reads as status 0.
        return it != status.end() ? it->second : 0;
    }
    // Never offers a PLMN search response.
    bool GetPlmnSearchResponse(int, uint8_t *) override { return false; }
    bool IsSelfAttachMode(int) override { return self_attach; }
    bool TestAndSetOneShot(int dev) override { return rec("TestAndSetOneShot", dev) != 0; }

  private:
    // rec("DetachRequest", 1, "5") stores "DetachRequest(1,5)". With no extra, rec("DeviceReset",
    // 0) stores "DeviceReset(0)".
    int rec(const char *name, int dev, const std::string &extra = {}) {
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(std::string(name) + "(" + std::to_string(dev) +
                         (extra.empty() ? "" : "," + extra) + ")");
        return result;
    }
    mutable std::mutex m_;
    std::vector<std::string> calls_;
};

// Records each call from the engine as one text line, under a mutex, so tests can compare whole
// event lists.
class FakeFront final : public cm::Front {
  public:
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> g(m_);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        events_.clear();
    }
    // A record handed with a message shows as "ptr".
    static std::string param(intptr_t v) {
        // Values beyond ±0xFFFF are shown as "ptr", so a record's address does not vary between
        // runs. Small values are shown as numbers: 5 is "5". post prints its values raw.
        return v > 0xFFFF || v < -0xFFFF ? "ptr" : std::to_string(v);
    }
    void send(int message, intptr_t w, intptr_t l) override {
        add("send " + std::to_string(message) + " " + param(w) + " " + param(l));
    }
    void post(int message, intptr_t w, intptr_t l) override {
        add("post " + std::to_string(message) + " " + std::to_string(w) + " " + std::to_string(l));
    }
    void set_timer(int id, int ms) override {
        add("set_timer " + std::to_string(id) + " " + std::to_string(ms));
    }
    void kill_timer(int id) override { add("kill_timer " + std::to_string(id)); }
    void state_changed(int from, int to) override {
        add("state " + std::to_string(from) + " " + std::to_string(to));
    }
    void notified(int type, int device, const void *data, int len) override {
        std::string s = "notify " + std::to_string(type) + " " + std::to_string(device);
        // Only a type 0 notification with 4 bytes is decoded, as an int32. Others show just their
        // length.
        if (type == 0 && len == 4) {
            int32_t v;
            std::memcpy(&v, data, 4);
            s += " " + std::to_string(v);
        } else {
            s += " len=" + std::to_string(len);
        }
        add(s);
    }

  private:
    void add(std::string s) {
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(std::move(s));
    }
    mutable std::mutex m_;
    std::vector<std::string> events_;
};

// An engine on a manual clock with recording doubles, prepared but with no thread running.
struct EngineHarness {
    // engine is declared last and so destroyed first, while the clock, doubles and settings it
    // points to still exist.
    cm::ManualClock clock;
    FakeSdk sdk;
    FakeFront front;
    cm::Settings settings;
    bool released = false;
    // env.profile_apn reads this on each call, so a test can change it between steps.
    std::string profile_apn = "lte.velmora.net";
    std::vector<std::string> confirmed; // APNs handed to the profile store's rule
    std::unique_ptr<cm::CLteCmMgr> engine;

    EngineHarness() {
        capture_cm_log();
        cm::EngineEnv env;
        env.clock = &clock;
        env.front = &front;
        env.settings = &settings;
        // The engine's SDK is the harness's own FakeSdk. Releasing it only sets released.
        env.acquire_sdk = [this] { return &sdk; };
        env.release_sdk = [this] { released = true; };
        env.profile_apn = [this] { return profile_apn; };
        env.confirm_apn = [this](const std::string &apn) { confirmed.push_back(apn); };
        engine = std::make_unique<cm::CLteCmMgr>(env);
        // Prepare runs, but no engine thread is started, so tests drive the queue by hand.
        engine->Prepare();
    }

    // Puts the engine in `state` with an empty queue and nothing recorded.
    void set_state(int state, int device = 0) {
        // Writes the engine's state and device directly, then empties the queue and both
        // recordings. Nothing queued by earlier steps or by Prepare leaks into the test.
        engine->m_state = state;
        engine->m_CurDeviceIndex = device;
        drain();
        sdk.clear();
        front.clear();
    }
    void drain() {
        cm::CmMsg m;
        // The loop body is empty: Dequeue removes one message per call until it reports the queue
        // empty.
        while (cm::Dequeue(engine->Queue(), m)) {
        }
    }
    // The events waiting, oldest first.
    std::vector<int> queued() {
        // Takes every message out and puts them back in the same order, so the queue is left as it
        // was. Only the evt values are returned.
        std::vector<int> out;
        std::vector<cm::CmMsg> keep;
        cm::CmMsg m;
        while (cm::Dequeue(engine->Queue(), m)) {
            out.push_back(m.evt);
            keep.push_back(m);
        }
        for (const cm::CmMsg &k : keep)
            cm::Enqueue(engine->Queue(), k);
        return out;
    }
};

} // namespace cmtest
