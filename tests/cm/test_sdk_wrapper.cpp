// The SDK wrapper with the real library (loaded from the program's folder) and the modem
// simulator: each operation's result, messages and request at the modem, the device-busy
// gate, the device slots on insertion and removal, and a library that is not there.
#ifdef MK_HAVE_SIM

#include "cm_log.h"
#include "fake_netsh.h"
#include "sdk_wrapper.h"
#include "sim_fixture.h"
#include "test_env.h"
#include "ui_flags.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

using namespace cm;
using namespace std::chrono_literals;

namespace {

// Turns each SDK callback into a text event such as "insert 1", "response 1 37" or "progress 1 255
// 100". Events are appended under a mutex, so the test thread can count or wait for them while the
// callbacks arrive on the SDK's own threads.
struct RecordingListener {
    // The table is handed to the wrapper. Its ctx points back at this object, so the object has to
    // stay alive for as long as the wrapper may call through the table.
    SdkListener table{};
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;

    // The lambdas capture nothing, so they convert to the plain function pointers the table holds.
    // Each one finds its object again through ctx by way of self().
    RecordingListener() {
        table.ctx = this;
        table.OnDeviceInsert = [](void *c, int d) { self(c)->add("insert " + std::to_string(d)); };
        table.OnDeviceRemove = [](void *c, int d) { self(c)->add("remove " + std::to_string(d)); };
        // The response payload is ignored: only the device index and the report id are recorded.
        table.OnResponse = [](void *c, int d, int id, const void *) {
            self(c)->add("response " + std::to_string(d) + " " + std::to_string(id));
        };
        table.OnDownloadProgress = [](void *c, int d, int type, int value) {
            self(c)->add("progress " + std::to_string(d) + " " + std::to_string(type) + " " +
                         std::to_string(value));
        };
    }
    static RecordingListener *self(void *c) { return static_cast<RecordingListener *>(c); }
    void add(std::string e) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(std::move(e));
        // Wakes every waiter in wait_for so that it counts the events again.
        cv.notify_all();
    }
    size_t count(const std::string &e) {
        std::lock_guard<std::mutex> g(m);
        return static_cast<size_t>(std::count(events.begin(), events.end(), e));
    }
    // Returns true as soon as at least n events equal e, and false on timeout. The predicate also
    // counts events added before the call. For example, wait_for("remove 1", 2, 10s) succeeds only
    // after the second removal has been reported.
    bool wait_for(const std::string &e, size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, timeout, [&] {
            return static_cast<size_t>(std::count(events.begin(), events.end(), e)) >= n;
        });
    }
};

// Splits the CM log buffer into lines and drops the first 18 characters of each line, so tests
// compare only the message text. A line shorter than 18 characters is kept whole.
std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::istringstream in(cm_log().Text());
    for (std::string l; std::getline(in, l);)
        out.push_back(l.size() >= 18 ? l.substr(18) : l);
    return out;
}

class SdkWrapperTest : public ::testing::Test {
  protected:
    // Skips the test, showing the reason, when a private network namespace cannot be entered. The
    // wrapper is built only after the simulator has started. It must report ready, with Problem()
    // as the failure text, before the listener is installed.
    void SetUp() override {
        std::string why;
        if (!simtest::enter_private_netns(why))
            GTEST_SKIP() << why;
        env_ = std::make_unique<mk::test::isolated_env>();
        netsh_ = std::make_unique<mk::test::fake_netsh>();
        setenv("VELMORA_DNS_FLUSH", "0", 1);
        modemsim::Options o = simtest::SimFixture::default_options();
        o.make_taps = true;
        o.log_to_stderr = false;
        o.control_socket = false;
        sim_ = std::make_unique<simtest::SimFixture>(o);
        ASSERT_TRUE(sim_->started());
        SdkWrapperOptions w;
        w.log.cm_on = 0; // lines stay in the buffer
        w.log.cm_mode = 0;
        w.log.sdk_mode = 0;
        w.log_dir = env_->root + "/log";
        w.print_status = false;
        wrapper_ = std::make_unique<CSdkWrapper>(w);
        ASSERT_EQ(wrapper_->State(), SdkState::ready) << wrapper_->Problem();
        wrapper_->SetListener(&listener_.table);
        // RTLD_NOLOAD makes dlopen succeed only if the wrapper has already loaded the library at
        // LibraryPath(), and it never loads a second copy. The handle it returns adds a reference,
        // which TearDown drops with dlclose. has_export uses this handle.
        module_ = dlopen(wrapper_->LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module_, nullptr);
    }
    // Drops the extra library reference first, then destroys the wrapper before the simulator, the
    // fake netsh and the environment. The listener is still alive while the wrapper goes down.
    void TearDown() override {
        if (module_ != nullptr)
            dlclose(module_);
        wrapper_.reset();
        sim_.reset();
        netsh_.reset();
        env_.reset();
    }

    // Plugs a modem and waits until the wrapper has given it a slot; its device index.
    int plug(const std::string &name = simtest::kModem) {
        // The insert count is taken before plugging, so a new insert can be told apart from older
        // ones. The function returns 0 if the simulator refuses the plug. Otherwise it polls for
        // up to 15 s and returns the index in the newest "insert N" event. On a timeout that is an
        // earlier insert, or 0 if there was none.
        const size_t before = inserts();
        modemsim::ModemConfig c;
        c.name = name;
        if (!sim_->sim().plug(c))
            return 0;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (inserts() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        std::lock_guard<std::mutex> g(listener_.m);
        for (auto it = listener_.events.rbegin(); it != listener_.events.rend(); ++it)
            if (it->rfind("insert ", 0) == 0)
                return std::stoi(it->substr(7));
        return 0;
    }
    size_t inserts() {
        std::lock_guard<std::mutex> g(listener_.m);
        return static_cast<size_t>(
            std::count_if(listener_.events.begin(), listener_.events.end(),
                          [](const std::string &e) { return e.rfind("insert ", 0) == 0; }));
    }
    bool has_export(const char *name) const { return dlsym(module_, name) != nullptr; }
    // True if the simulated modem receives a request with this code within the wait.
    bool modem_got(uint16_t code, std::chrono::milliseconds wait = 3s) {
        return sim_->sim().wait_for_request(simtest::kModem, code, wait).has_value();
    }

    std::unique_ptr<mk::test::isolated_env> env_;
    std::unique_ptr<mk::test::fake_netsh> netsh_;
    std::unique_ptr<simtest::SimFixture> sim_;
    std::unique_ptr<CSdkWrapper> wrapper_;
    RecordingListener listener_;
    void *module_ = nullptr;
};

// One row for each wrapper call. The row's export_name is the library symbol whose presence
// decides whether the call should return 0 or 1. Several UICC rows share the symbol
// "LAPI_UICCRequest".
struct Operation {
    const char *name;
    const char *export_name;
    std::function<int(CSdkWrapper &, int)> call;
    const char *ok;   // success message, nullptr when the operation logs none
    const char *fail; // failure message
    uint16_t code;    // request the modem receives, 0 when not checked
};

// The argument buffers are static locals. The captureless lambdas can refer to them without
// capturing, and they stay valid after operations() returns.
std::vector<Operation> operations() {
    static const ATTACH_REQ_INFO attach{};
    static const PDN_CONN_REQ_INFO pdn{};
    static const PLMN_SEARCH_WITH_BAND_REQ_INFO band{};
    static const uint8_t get_info[3] = {0, 0, 0};
    static const uint8_t set_info[2048] = {};
    static const uint8_t dm_log[5] = {8, 0, 0, 2, 255};
    static const uint8_t vendor[8] = {};
    static const uint8_t prefix[16] = {};
    return {
        {"AttachRequest", "LAPI_AttachRequest",
         [](CSdkWrapper &w, int d) { return w.AttachRequest(d, &attach); }, "[%03d] Request Attach",
         "[%03d] Attach request failed", 0x3101},
        {"DetachRequest", "LAPI_DetachRequest",
         [](CSdkWrapper &w, int d) { return w.DetachRequest(d, 1); }, "[%03d] Request Detach",
         "[%03d] Detach request failed", 0x3103},
        {"PDNConnRequest", "LAPI_PDNConnRequest",
         [](CSdkWrapper &w, int d) { return w.PDNConnRequest(d, &pdn); },
         "[%03d] Request PDN Connect", "PDN Connect request failed", 0x3105},
        {"PDNDisconnRequest", "LAPI_PDNDisconnRequest",
         [](CSdkWrapper &w, int d) { return w.PDNDisconnRequest(d, PDN_DISCONN_REQ_INFO{}); },
         "[%03d] Request PDN Disconnect", "[%03d] PDN Disconnect request failed", 0x3107},
        {"PLMNSearchWithBandRequest", "LAPI_PLMNSearchWithBandRequest",
         [](CSdkWrapper &w, int d) { return w.PLMNSearchWithBandRequest(d, &band); },
         "[%03d] Request PLMN Search With Band", "[%03d] PLMN search with band request Failed",
         0x3125},
        {"PLMNSearchStopRequest", "LAPI_PLMNSearchStopRequest",
         [](CSdkWrapper &w, int d) { return w.PLMNSearchStopRequest(d); },
         "[%03d] PLMN search with band stop request success",
         "[%03d] PLMN search  with band stop request Fail", 0x3127},
        {"OnlineRequest", "LAPI_OnlineRequest",
         [](CSdkWrapper &w, int d) { return w.OnlineRequest(d); }, "[%03d] Request Online",
         "[%03d] Online request failed", 0x3121},
        {"OfflineRequest", "LAPI_OfflineRequest",
         [](CSdkWrapper &w, int d) { return w.OfflineRequest(d); }, "[%03d] Request Offline",
         "[%03d] Fail to request Offline", 0x3123},
        {"PSInitRequest", "LAPI_PSInitRequest",
         [](CSdkWrapper &w, int d) { return w.PSInitRequest(d); }, "[%03d] Request PS Init",
         "[%03d] Protocol initialization request failed", 0x312E},
        {"GetProtocolInfoRequest", "LAPI_GetProtocolInfoRequest",
         [](CSdkWrapper &w, int d) { return w.GetProtocolInfoRequest(d, get_info); },
         "[%03d] Request Get Protocol config param",
         "[%03d] Fail to request Get Protocol config param", 0x314F},
        {"SetProtocolInfoRequest", "LAPI_SetProtocolInfoRequest",
         [](CSdkWrapper &w, int d) { return w.SetProtocolInfoRequest(d, set_info); },
         "[%03d] Request Set Protocol config param",
         "[%03d] Fail to request Set Protocol config param", 0x3151},
        {"GetDeviceInformation", "LAPI_GetDeviceInformation",
         [](CSdkWrapper &w, int d) {
             LAPI_DEVICE_INFO info{};
             return w.GetDeviceInformation(d, &info);
         },
         nullptr, nullptr, 0},
        {"GetMacAddress", "LAPI_GetMacAddress",
         [](CSdkWrapper &w, int d) {
             uint8_t mac[6] = {};
             return w.GetMacAddress(d, mac);
         },
         nullptr, nullptr, 0},
        {"UICCStatusRequest", "LAPI_UICCRequest",
         [](CSdkWrapper &w, int d) { return w.UICCStatusRequest(d); }, nullptr, nullptr, 0x3504},
        {"UICCPinStatusRequest", "LAPI_UICCRequest",
         [](CSdkWrapper &w, int d) { return w.UICCPinStatusRequest(d); }, nullptr, nullptr, 0},
        {"PinVerify", "LAPI_UICCRequest",
         [](CSdkWrapper &w, int d) { return w.PinVerify(d, "1234"); }, nullptr, nullptr, 0},
        {"PinChange", "LAPI_UICCRequest",
         [](CSdkWrapper &w, int d) { return w.PinChange(d, "1234", "5678"); }, nullptr, nullptr, 0},
        {"PinLockDisable", "LAPI_UICCRequest",
         [](CSdkWrapper &w, int d) { return w.PinLockDisable(d, "1234"); }, nullptr, nullptr, 0},
        {"PinLockEnable", "LAPI_UICCRequest",
         [](CSdkWrapper &w, int d) { return w.PinLockEnable(d, "1234"); }, nullptr, nullptr, 0},
        {"PukUnblock", "LAPI_UICCRequest",
         [](CSdkWrapper &w, int d) { return w.PukUnblock(d, "12345678", "1234"); }, nullptr,
         nullptr, 0},
        {"MobileIDReadRequest", "LAPI_MobileIDReadRequest",
         [](CSdkWrapper &w, int d) { return w.MobileIDReadRequest(d); }, nullptr, nullptr, 0x3145},
        {"DMLogReadRequest", "LAPI_DMLogReadRequest",
         [](CSdkWrapper &w, int d) { return w.DMLogReadRequest(d, dm_log); }, nullptr, nullptr,
         0x3318},
        {"VendorSpecificHCI", "LAPI_VendorSpecificHCI",
         [](CSdkWrapper &w, int d) { return w.VendorSpecificHCI(d, vendor); }, nullptr, nullptr,
         0x3900},
        {"SetIPV6PrefixData", "LAPI_SetIPV6PrefixData",
         [](CSdkWrapper &w, int d) { return w.SetIPV6PrefixData(d, prefix); }, nullptr, nullptr, 0},
        {"ConfigureNetworkInterface", "LAPI_ConfigureNetworkInterface",
         [](CSdkWrapper &w, int d) {
             NicInfo nic{};
             nic.default_eps_id = NIC_KEY_RESET_ADAPTER;
             return w.ConfigureNetworkInterface(d, &nic, 0);
         },
         nullptr, nullptr, 0},
    };
}

// Fills a log format with a device index. For example, "[%03d] Request Attach" with 1 gives "[001]
// Request Attach". Anything past 127 characters is cut off.
std::string message(const char *format, int dev) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, dev);
    return buf;
}

// For each operation, on device 1: the result must be 0 when the export exists and 1 when it does
// not. There must be exactly one new line about a request, which must be the success or failure
// message. The modem must receive the listed request code. On device 9, which holds no slot, the
// call must return 1 and log its failure message.
TEST_F(SdkWrapperTest, EveryOperationsResultMessageAndRequest) {
    const int dev = plug();
    ASSERT_EQ(dev, 1);
    for (const Operation &op : operations()) {
        const bool present = has_export(op.export_name);
        const size_t before = log_lines().size();
        const int rc = op.call(*wrapper_, dev);
        EXPECT_EQ(rc, present ? 0 : 1) << op.name;
        // The modem's answer may be logged meanwhile (the adapter's lines); the operation's
        // own message is the one line about its request.
        auto lines = log_lines();
        // Keeps only the lines logged after the call; before is the count taken just before it.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        const auto own = std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
            // "equest" matches both "Request" and "request", so success and failure messages are
            // counted alike.
            return l.find("equest") != std::string::npos;
        });
        if (op.ok != nullptr) {
            EXPECT_EQ(own, 1) << op.name;
            EXPECT_NE(
                std::find(lines.begin(), lines.end(), message(present ? op.ok : op.fail, dev)),
                lines.end())
                << op.name;
        } else {
            EXPECT_EQ(own, 0) << op.name << " logs nothing";
        }
        // Checked only when the library has the export and the row names a request code.
        if (present && op.code != 0) {
            EXPECT_TRUE(modem_got(op.code)) << op.name;
        }
        // A device no slot holds passes the gate and fails in the library. A late answer of
        // modem 1 may be logged meanwhile, so the line is looked for among the new ones.
        const size_t before_unknown = log_lines().size();
        const int unknown = op.call(*wrapper_, 9);
        EXPECT_EQ(unknown, 1) << op.name;
        if (op.fail != nullptr) {
            auto after = log_lines();
            after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before_unknown));
            EXPECT_NE(std::find(after.begin(), after.end(), message(op.fail, 9)), after.end())
                << op.name;
        }
    }
    // SetLogConfig with an all-zero configuration is expected to succeed.
    LAPI_LOG_CONFIG_EX config{};
    EXPECT_EQ(wrapper_->SetLogConfig(&config), 0);
}

// A reset of a known device logs exactly three lines: the two gate steps, then the request
// message. An unknown device ends on the failure message.
TEST_F(SdkWrapperTest, ResetLogsItsGateSteps) {
    const int dev = plug();
    ASSERT_EQ(dev, 1);
    const size_t before = log_lines().size();
    EXPECT_EQ(wrapper_->DeviceReset(dev), 0);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines[before], "device_reset_request 1");
    EXPECT_EQ(lines[before + 1], "device_reset_request 2");
    EXPECT_EQ(lines[before + 2], "[001] Request Device Reset");
    EXPECT_EQ(wrapper_->DeviceReset(9), 1);
    EXPECT_EQ(log_lines().back(), "[009] Fail to request Device Reset");
}

// Setting download_busy directly on the slot makes the gated calls return 1. They log nothing, and
// no attach reaches the modem. DeviceReset gets through its first gate step only. Once the flag is
// cleared, the same attach goes out.
TEST_F(SdkWrapperTest, ADownloadingDeviceIsRefusedWithoutACallOrAMessage) {
    const int dev = plug();
    ASSERT_EQ(dev, 1);
    // Slot() returns a reference, so the flag written through it is the one the wrapper checks.
    DeviceSlot &slot = wrapper_->Slot(wrapper_->FindSlot(dev));
    slot.download_busy = true;
    const size_t before = log_lines().size();
    static const ATTACH_REQ_INFO attach{};
    EXPECT_EQ(wrapper_->AttachRequest(dev, &attach), 1);
    EXPECT_EQ(wrapper_->OnlineRequest(dev), 1);
    EXPECT_EQ(log_lines().size(), before);
    // The short 300 ms wait keeps this negative check from taking the default 3 s.
    EXPECT_FALSE(modem_got(0x3101, 300ms));
    EXPECT_EQ(wrapper_->DeviceReset(dev), 1);
    EXPECT_EQ(log_lines().back(), "device_reset_request 1");
    // Requests that pass no gate still go out.
    NicInfo nic{};
    nic.default_eps_id = NIC_KEY_RESET_ADAPTER;
    EXPECT_EQ(wrapper_->ConfigureNetworkInterface(dev, &nic, 0), 0);
    slot.download_busy = false;
    EXPECT_EQ(wrapper_->AttachRequest(dev, &attach), 0);
    EXPECT_TRUE(modem_got(0x3101));
}

// With the export present, the call returns 0 and the modem must get six 0x314F requests, one for
// each type from 0 to 5, each within 3 s. Without the export, the first request fails and the
// sequence stops after two lines.
TEST_F(SdkWrapperTest, GetAllProtocolInfoAsksForSixKindsOrStopsAtTheFirstFailure) {
    const int dev = plug();
    ASSERT_EQ(dev, 1);
    if (has_export("LAPI_GetProtocolInfoRequest")) {
        EXPECT_EQ(wrapper_->GetAllProtocolInfo(dev), 0);
        for (uint8_t type = 0; type <= 5; ++type) {
            const auto req = sim_->sim().wait_for_request(simtest::kModem, 0x314F, 3s);
            ASSERT_TRUE(req.has_value()) << int(type);
        }
    } else {
        const size_t before = log_lines().size();
        EXPECT_EQ(wrapper_->GetAllProtocolInfo(dev), 1);
        const auto lines = log_lines();
        ASSERT_EQ(lines.size(), before + 2) << "one failed request, then the sequence stops";
        EXPECT_EQ(lines[before], "[001] Fail to request Get Protocol config param");
        // The line number in the message varies, so the pattern accepts any digits there.
        EXPECT_TRUE(std::regex_match(
            lines[before + 1],
            std::regex(R"(\[file:\.\\SDK\\Korvex\\SdkWrapper\. line:\d+\] FALSE detect!!)")))
            << lines[before + 1];
    }
}

// An unknown device gives -1 and a log line with find_idx=-1, and no progress is reported. A known
// device with a missing image gives 0. It later reports "progress 1 1 -1" once and then "progress
// 1 255 100", and clears download_busy by the end.
TEST_F(SdkWrapperTest, DownloadRequestNeedsASlot) {
    const int dev = plug();
    ASSERT_EQ(dev, 1);
    EXPECT_EQ(wrapper_->DownloadRequest(9, "/tmp/image.bin"), -1);
    EXPECT_EQ(log_lines().back(),
              "CSdkWrapper::DownloadRequest ,dev_idx=9,szCpuFile=/tmp/image.bin,  find_idx=-1");
    EXPECT_EQ(listener_.count("progress 9 255 100"), 0u) << "nothing started";

    EXPECT_EQ(wrapper_->DownloadRequest(dev, "/nonexistent/image.bin"), 0);
    // The test treats the event with type 255 and value 100 as the end of the download.
    ASSERT_TRUE(listener_.wait_for("progress 1 255 100", 1, 5s));
    EXPECT_EQ(listener_.count("progress 1 1 -1"), 1u) << "the image could not be sent";
    EXPECT_FALSE(wrapper_->Slot(wrapper_->FindSlot(dev)).download_busy) << "cleared at the end";
    // The expected last line ends with a space.
    EXPECT_EQ(log_lines().back(), "DownloadThreadStart ");
}

// The first "remove 1" frees the slot, so FindSlot gives -1 and the status reads 0. A second
// "remove 1" follows. A modem plugged again gets index 1 back, with its status reset to
// DEVSTAT_IDLE.
TEST_F(SdkWrapperTest, RemovalFreesTheSlotAndIsPassedOnTwice) {
    const int dev = plug();
    ASSERT_EQ(dev, 1);
    wrapper_->SetDeviceStatus(dev, DEVSTAT_ATTACHED);
    EXPECT_EQ(wrapper_->GetDeviceStatus(dev), DEVSTAT_ATTACHED);
    ASSERT_TRUE(sim_->sim().unplug(simtest::kModem));
    ASSERT_TRUE(listener_.wait_for("remove 1", 1, 10s));
    EXPECT_EQ(wrapper_->FindSlot(dev), -1) << "free after the first removal";
    EXPECT_EQ(wrapper_->GetDeviceStatus(dev), 0);
    EXPECT_TRUE(listener_.wait_for("remove 1", 2, 10s));

    EXPECT_EQ(plug(), 1) << "the same index comes back";
    EXPECT_EQ(wrapper_->GetDeviceStatus(1), DEVSTAT_IDLE) << "a reused slot starts idle";
}

TEST_F(SdkWrapperTest, ANinthModemFindsNoSlotButItsAdapterIsStillReset) {
    for (int i = 0; i < 9; ++i) {
        char name[32];
        // Names end in "50" through "58". For example, i = 0 gives "021122_334450" and i = 8 gives
        // "021122_334458".
        std::snprintf(name, sizeof name, "021122_3344%02X", 0x50 + i);
        modemsim::ModemConfig c;
        c.name = name;
        ASSERT_TRUE(sim_->sim().plug(c));
    }
    // Counts the netsh "interface ipv6 set privacy disable" lines; the test expects one per
    // inserted modem.
    auto resets = [&] {
        const auto lines = netsh_->lines();
        return std::count(lines.begin(), lines.end(),
                          mk::test::fake_netsh::canonical("interface ipv6 set privacy disable"));
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls for up to 30 s, until all nine adapters have been reset.
    while (resets() < 9 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(resets(), 9) << "every inserted modem's adapter is reset";
    EXPECT_EQ(inserts(), 8u) << "only eight reach the engine";
    int held = 0;
    // A slot counts as held when its device_index is non-zero; eight are expected.
    for (int i = 0; i < CSdkWrapper::kSlots; ++i)
        held += wrapper_->Slot(i).device_index != 0;
    EXPECT_EQ(held, 8);
    const auto lines = log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) {
                                return l.find("FALSE detect!!") != std::string::npos;
                            }),
              1);
}

// The callback adapter, given reports as the SDK's threads give them: its lines, what it
// keeps in the device's slot, and what it hands to the listener.
TEST_F(SdkWrapperTest, TheAdapterLogsKeepsAndForwardsEachReport) {
    const int dev = plug();
    ASSERT_EQ(dev, 1);
    // Each row gives a report id, and the record passed to Dispatch, where an empty vector is
    // passed as a null pointer. It also gives lines that must appear among the new log lines, and
    // whether the listener must get "response 1 id". Other lines may appear as well.
    struct row {
        int id;
        std::vector<uint8_t> record; // empty: none
        std::vector<std::string> lines;
        bool forwarded;
    };
    // The bytes set below are the ones the expected lines read back. For example, detach[0] = 3,
    // [4] = 7 and [6] = 9 appear as "Detach Result:3", "deregister_cause1:7" and
    // "deregister_cause2:9".
    std::vector<uint8_t> detach(64, 0), plmn(400, 0), ps_init(64, 0), proto(64, 0);
    detach[0] = 3;
    detach[4] = 7;
    detach[6] = 9;
    plmn[0] = 0;
    plmn[382] = 0x5A; // the last byte kept
    ps_init[0] = 1;
    proto[1] = 0; // result 0, type 0, value {0, 1, ...}: the modem attaches by itself
    proto[5] = 1;
    // The uicc offsets map as follows: [4] is the type 7, [2] is the length 5, and [6] to [10]
    // give uicc_ret 0, pin type 1, pin cmd 2, pin retries 3 and puk retries 10. The fail record
    // gives reason 17 and attempt 2. The tau record gives result 1, reason 19 and attempt 4.
    std::vector<uint8_t> uicc(64, 0), fail(64, 0), tau(64, 0);
    uicc[4] = 7;
    uicc[2] = 5;
    uicc[6] = 0;
    uicc[7] = 1;
    uicc[8] = 2;
    uicc[9] = 3;
    uicc[10] = 10;
    fail[0] = 17;
    fail[2] = 2;
    tau[0] = 1;
    tau[1] = 19;
    tau[3] = 4;
    const row rows[] = {
        {37, std::vector<uint8_t>(64, 0), {"[001] NAS EMM Status Change Indication"}, true},
        {38, {}, {"[001] Service Loss Indication"}, true},
        {86, {}, {}, true},
        {4,
         detach,
         {"[001] Detach response", "Detach Result:3", "deregister_cause1:7", "deregister_cause2:9"},
         true},
        {9, plmn, {"[001] PLMN Search response"}, true},
        {19, ps_init, {"[001] PS Init already received"}, true},
        {71, proto, {"[001] Success to get Protocol Config"}, true},
        {61,
         uicc,
         {"[001] UICC from Device", "result : 0, type : 7, len : 5",
          "uicc_ret : 0, umm_pin_type : 1, umm_pin_cmd : 2, pin_retry_cnt : 3, puk_retry_cnt : 10"},
         true},
        {44, fail, {"[001] Attach fail", "[001] reason : 17", "[001] attempt_counter : 2"}, true},
        {45,
         tau,
         {"[001] TAU STATUS", "[001] result : 1", "[001] reason : 19", "[001] attempt_counter : 4"},
         true},
        {76, std::vector<uint8_t>(64, 0), {}, false},
        {2, {}, {}, false}, // a report that needs a record and has none
    };
    for (const row &r : rows) {
        const size_t lines_before = log_lines().size();
        const size_t forwarded_before = listener_.count("response 1 " + std::to_string(r.id));
        // Dispatch is called on the test thread, in the same way the SDK's threads call it.
        wrapper_->Dispatch(r.record.empty() ? nullptr : r.record.data(), dev, r.id);
        auto lines = log_lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
        for (const std::string &l : r.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << r.id << ": " << l;
        EXPECT_EQ(listener_.count("response 1 " + std::to_string(r.id)) - forwarded_before,
                  r.forwarded ? 1u : 0u)
            << r.id;
    }
    // bDetachResult2 is global state set by the detach report: true after a result of 3, and false
    // again after the result-0 report below.
    EXPECT_TRUE(bDetachResult2) << "a detach result of 3";
    uint8_t kept[kPlmnSearchRspSize] = {};
    // GetPlmnSearchResponse copies out the record kept from report 9. The 0x5A marker shows the
    // copy comes from that report.
    ASSERT_TRUE(wrapper_->GetPlmnSearchResponse(dev, kept));
    EXPECT_EQ(kept[382], 0x5A);
    EXPECT_TRUE(wrapper_->IsSelfAttachMode(dev));
    detach[0] = 0;
    wrapper_->Dispatch(detach.data(), dev, 4);
    EXPECT_FALSE(bDetachResult2);
    // Device index 0 is dropped before anything else.
    const size_t before = log_lines().size();
    wrapper_->Dispatch(detach.data(), 0, 4);
    EXPECT_EQ(log_lines().size(), before);
}

// Tries an absolute path that does not exist and a bare name. Each wrapper must be not_loaded with
// a problem text. Every operation, and the extra calls, must return 1. The CM log must still have
// no buffer.
TEST(SdkWrapperWithoutLibrary, EveryOperationReturnsOneAndNothingIsLogged) {
    // Releases any log buffer left by earlier tests in this process, so that HasBuffer below
    // reflects only these wrappers.
    cm_log().Release();
    for (const char *path : {"/nonexistent/libmodemkit.so", "libmodemkit.so"}) {
        SdkWrapperOptions w;
        w.library_path = path;
        w.print_status = false;
        CSdkWrapper wrapper(w);
        EXPECT_EQ(wrapper.State(), SdkState::not_loaded) << path;
        EXPECT_NE(wrapper.Problem().find("cannot load the modem library"), std::string::npos);
        for (const Operation &op : operations())
            EXPECT_EQ(op.call(wrapper, 1), 1) << op.name;
        EXPECT_EQ(wrapper.DeviceReset(1), 1);
        EXPECT_EQ(wrapper.GetAllProtocolInfo(1), 1);
        EXPECT_EQ(wrapper.SetGPIO(1, 1), 1);
        EXPECT_EQ(wrapper.DownloadBinary(1, nullptr), 1);
        EXPECT_FALSE(cm_log().HasBuffer()) << "the CM log is never set up, so no file is written";
    }
}

} // namespace

#endif // MK_HAVE_SIM
