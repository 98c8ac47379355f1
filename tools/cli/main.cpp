// modemkit-cli: a thin engineer's tool over the public modemkit API. One command per run;
// answers are printed as they arrive; errors go to stderr with a non-zero exit.
#include "cli_events.h"
#include "cli_link.h"

#include "modemkit.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cli {
namespace {

using std::chrono::milliseconds;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char *const kUsage =
    "usage: modemkit-cli [options] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  list                 modems present: index, MAC, host link\n"
    "  info [IDX]           device information, versions, extended info, boot image type\n"
    "  stats                the driver's packet counters\n"
    "  reset                reset the modem and wait for its answer\n"
    "  poweroff             power the modem off and wait for its answer\n"
    "  watch                print every callback as it arrives, until Ctrl-C\n"
    "  online | offline     switch the radio on or off\n"
    "  attach [APN]         attach (with the APN's PDN settings when one is given)\n"
    "  detach               detach, then clear the modem's link of its PDN addresses\n"
    "  pdn-connect [APN]    open a further PDN\n"
    "  pdn-disconnect KEY   close the PDN with that EPS bearer identity\n"
    "  plmn-search [PLMN]   select a network (e.g. 00101), or automatic without one\n"
    "  connection-info      the PDNs this process knows\n"
    "  connect [APN]        attach, wait until the interface is ready, apply its\n"
    "                       addressing to the modem's link and print the link's address\n"
    "\n"
    "Options:\n"
    "  -d, --device IDX     device index (default: the first modem found)\n"
    "  -t, --timeout SEC    how long to wait for a modem and for each answer (default 10)\n"
    "  -l, --log-level L    SDK log level: error, info, trace, debug, all or a number\n"
    "                       (default: no SDK log)\n"
    "  -f, --log-file PATH  write the SDK log to PATH instead of stderr\n"
    "  -h, --help           this text\n";

struct options {
    int dev_idx = 0;
    int timeout_s = 10;
    int log_level = 0;
    std::string log_file;
    std::string command;
    std::vector<std::string> args;

    milliseconds timeout() const { return milliseconds(timeout_s * 1000); }
};

std::atomic<bool> g_stop{false};

void on_signal(int) {
    g_stop = true;
}

int fail(const char *format, const std::string &detail = {}) {
    std::fprintf(stderr, "modemkit-cli: ");
    std::fprintf(stderr, format, detail.c_str());
    std::fprintf(stderr, "\n");
    return kExitFailed;
}

int usage_error(const std::string &what) {
    std::fprintf(stderr, "modemkit-cli: %s\n\n%s", what.c_str(), kUsage);
    return kExitUsage;
}

bool parse_int(const std::string &text, int *out) {
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v < 0 || v > 0xFFFF)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_log_level(const std::string &text, int *out) {
    static const std::map<std::string, int> kNames = {
        {"error", LAPI_LOG_ERROR},
        {"info", LAPI_LOG_ERROR | LAPI_LOG_INFO},
        {"trace", LAPI_LOG_ERROR | LAPI_LOG_INFO | LAPI_LOG_TRACE},
        {"debug", LAPI_LOG_ERROR | LAPI_LOG_INFO | LAPI_LOG_DEBUG},
        {"all", LAPI_LOG_ERROR | LAPI_LOG_INFO | LAPI_LOG_TRACE | LAPI_LOG_DEBUG},
    };
    if (auto it = kNames.find(text); it != kNames.end()) {
        *out = it->second;
        return true;
    }
    return parse_int(text, out);
}

// Returns kExitOk, or the exit code for a usage error (already reported).
int parse_options(int argc, char **argv, options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(kExitOk);
        } else if (a == "-d" || a == "--device") {
            if (!value(&v) || !parse_int(v, &o->dev_idx) || o->dev_idx < 1 || o->dev_idx > 128)
                return usage_error("--device needs an index from 1 to 128");
        } else if (a == "-t" || a == "--timeout") {
            if (!value(&v) || !parse_int(v, &o->timeout_s) || o->timeout_s < 1)
                return usage_error("--timeout needs a number of seconds");
        } else if (a == "-l" || a == "--log-level") {
            if (!value(&v) || !parse_log_level(v, &o->log_level))
                return usage_error("--log-level needs error, info, trace, debug, all or a number");
        } else if (a == "-f" || a == "--log-file") {
            if (!value(&o->log_file) || o->log_file.empty() || o->log_file.size() > 255)
                return usage_error("--log-file needs a path of at most 255 characters");
        } else if (!a.empty() && a[0] == '-' && o->command.empty()) {
            return usage_error("unknown option " + a);
        } else if (o->command.empty()) {
            o->command = a;
        } else {
            o->args.push_back(a);
        }
    }
    if (o->command.empty())
        return usage_error("no command given");
    return kExitOk;
}

void log_to_stderr(const char *text, int length) {
    std::fwrite(text, 1, static_cast<size_t>(length), stderr);
}

// One open, initialised API; torn down in the order the SDK expects: callbacks first, then
// its threads, then the handle.
class session {
  public:
    explicit session(const options &o) : o_(o) {}
    ~session() {
        if (api_ == nullptr)
            return;
        LAPI_AllCallbackUnRegister(api_);
        if (initialized_)
            LAPI_DeInitialize(api_);
        LAPI_LTEAPIClose(api_);
    }
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    bool open() {
        if (LAPI_LTEAPIOpen(&api_) != LAPI_OK) {
            api_ = nullptr;
            return false;
        }
        return true;
    }
    bool listen(const std::vector<int> &ids) { return cli::listen(api_, events_, ids); }
    // The SDK starts from its default log configuration; ours goes over it.
    bool initialize() {
        initialized_ = LAPI_Initialize(api_) == LAPI_OK;
        configure_log();
        return initialized_;
    }
    // Waits for the insertion callback of the wanted device (any when wanted is 0): a listed
    // device can still be opening its connection until that callback has been sent.
    bool wait_inserted(int wanted) {
        return events_.wait_for(LAPI_CB_DEVICE_INSERTED, wanted, o_.timeout()).has_value();
    }
    std::unique_ptr<LAPI_DEVICE_LIST> devices() {
        auto list = std::make_unique<LAPI_DEVICE_LIST>();
        std::memset(list.get(), 0, sizeof *list);
        LAPI_GetDeviceList(api_, list.get());
        return list;
    }
    std::optional<event> wait(int id, int dev_idx) {
        return events_.wait_for(id, dev_idx, o_.timeout());
    }
    event_queue &events() { return events_; }
    LAPI_HANDLE api() const { return api_; }

  private:
    void configure_log() {
        LAPI_LOG_CONFIG_EX ex;
        std::memset(&ex, 0, sizeof ex);
        ex.header[0] = ex.header[1] = 1;
        ex.sdk.level = static_cast<uint16_t>(o_.log_level);
        if (!o_.log_file.empty()) {
            ex.sdk.mode = LAPI_LOG_MODE_FILE;
            ex.sdk.time_stamp = 1;
            std::snprintf(ex.sdk.file_path, sizeof ex.sdk.file_path, "%s", o_.log_file.c_str());
        } else if (o_.log_level != 0) {
            ex.sdk.mode = LAPI_LOG_MODE_CALLBACK;
            ex.sdk.callback = log_to_stderr;
        }
        ex.cm = ex.sdk;
        if (LAPI_SetLogConfig(api_, &ex) != LAPI_OK)
            fail("cannot set the SDK log (%s)", o_.log_file);
    }

    const options &o_;
    LAPI_HANDLE api_ = nullptr;
    bool initialized_ = false;
    event_queue events_;
};

std::string mac_text(const uint8_t *m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

std::string hex_text(const uint8_t *bytes, size_t size) {
    while (size > 0 && bytes[size - 1] == 0)
        --size;
    std::string out;
    char b[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        out += b;
    }
    return out.empty() ? "-" : out;
}

std::string dotted_bytes(const uint8_t *bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i)
        out += (i ? "." : "") + std::to_string(bytes[i]);
    return out;
}

// ---- Commands ----------------------------------------------------------------------------

struct context {
    const options &o;
    session &s;
    int dev_idx;      // the device the command works on (0 for list and watch)
    std::string link; // its host link (connection name)
};

using command_fn = int (*)(context &);

int print_answer(context &c, int id) {
    const auto e = c.s.wait(id, c.dev_idx);
    if (!e)
        return fail("no answer (%s) from the modem in time", kind_of(id).name);
    std::printf("%s\n", describe(*e).c_str());
    return kExitOk;
}

int cmd_list(context &c) {
    if (!c.s.wait_inserted(0))
        return fail("no modem found%s", "");
    // Others found in the same detection pass are announced right after the first.
    std::this_thread::sleep_for(milliseconds(300));
    const auto list = c.s.devices();
    for (uint32_t i = 0; i < list->count && i < LAPI_MAX_DEVICES; ++i) {
        const LAPI_DEVICE_ENTRY &d = list->entries[i];
        std::printf("%d  %s  %s\n", d.dev_idx, mac_text(d.mac).c_str(), d.description);
    }
    return kExitOk;
}

int cmd_info(context &c) {
    LAPI_DEVICE_INFO info{};
    if (LAPI_GetDeviceInformation(c.s.api(), c.dev_idx, &info) != LAPI_OK)
        return fail("device information could not be read%s", "");
    std::printf("device %d (%s)\n", c.dev_idx, c.link.c_str());
    std::printf("  firmware revision   %s\n", dotted_bytes(info.fw_revision, 4).c_str());
    std::printf("  chip revision       %s\n", dotted_bytes(info.chip_revision, 6).c_str());
    std::printf("  sdk version         %s\n", dotted_bytes(info.sdk_version, 4).c_str());
    std::printf("  driver version      %u.%u.%u.%u\n", info.driver_version[0],
                info.driver_version[1], info.driver_version[2], info.driver_version[3]);
    auto ext = std::make_unique<LAPI_DEVICE_INFO_EXT>();
    std::memset(ext.get(), 0, sizeof *ext);
    if (LAPI_GetDeviceInformationExtension(c.s.api(), c.dev_idx, ext.get()) != LAPI_OK)
        return fail("extended device information could not be read%s", "");
    std::printf("  protocol revision   %s\n", dotted_bytes(ext->protocol_revision, 4).c_str());
    std::printf("  interface name      %.*s\n", 255, ext->interface_name);
    std::printf("  device name         %.*s\n", 255, ext->device_name);
    std::printf("  rf information      %s\n",
                hex_text(ext->rf_information, sizeof ext->rf_information).c_str());
    uint8_t boot = 0;
    if (LAPI_GetBootImageType(c.s.api(), c.dev_idx, &boot) != LAPI_OK)
        return fail("boot image type could not be read%s", "");
    std::printf("  boot image type     %u\n", boot);
    return kExitOk;
}

int cmd_stats(context &c) {
    LAPI_NETWORK_STATS st{};
    if (LAPI_GetNetworkInformation(c.s.api(), c.dev_idx, &st) != LAPI_OK)
        return fail("statistics could not be read%s", "");
    std::printf("device %d: tx %u packets %u bytes %u drops, rx %u packets %u bytes %u drops, "
                "other %u\n",
                c.dev_idx, st.tx_packets, st.tx_bytes, st.tx_drops, st.rx_packets, st.rx_bytes,
                st.rx_drops, st.other);
    return kExitOk;
}

int cmd_reset(context &c) {
    if (LAPI_DeviceReset(c.s.api(), c.dev_idx) != LAPI_OK)
        return fail("reset could not be sent%s", "");
    return print_answer(c, LAPI_CB_RESET);
}

int cmd_poweroff(context &c) {
    if (LAPI_DevicePowerOff(c.s.api(), c.dev_idx) != LAPI_OK)
        return fail("power off could not be sent%s", "");
    return print_answer(c, LAPI_CB_POWER_OFF);
}

int cmd_online(context &c) {
    if (LAPI_OnlineRequest(c.s.api(), c.dev_idx) != LAPI_OK)
        return fail("online request could not be sent%s", "");
    return print_answer(c, LAPI_CB_ONLINE);
}

int cmd_offline(context &c) {
    if (LAPI_OfflineRequest(c.s.api(), c.dev_idx) != LAPI_OK)
        return fail("offline request could not be sent%s", "");
    return print_answer(c, LAPI_CB_OFFLINE);
}

bool send_attach(context &c) {
    ATTACH_REQ_INFO req;
    std::memset(&req, 0, sizeof req);
    if (!c.o.args.empty()) {
        req.with_pdn = 1;
        std::snprintf(req.apn, sizeof req.apn, "%s", c.o.args[0].c_str());
    }
    return LAPI_AttachRequest(c.s.api(), c.dev_idx, &req) == LAPI_OK;
}

// Waits for the attach response; prints it and says whether the network accepted.
bool attach_accepted(context &c) {
    const auto e = c.s.wait(LAPI_CB_ATTACH, c.dev_idx);
    if (!e) {
        fail("no attach response from the modem in time%s", "");
        return false;
    }
    std::printf("%s\n", describe(*e).c_str());
    const auto r = e->as<ATTACH_RSP_INFO>();
    if (r.register_result2 != 0) {
        fail("attach rejected (result2 %s)", std::to_string(r.register_result2));
        return false;
    }
    return true;
}

int cmd_attach(context &c) {
    if (!send_attach(c))
        return fail("attach request could not be sent%s", "");
    return attach_accepted(c) ? kExitOk : kExitFailed;
}

// The records to clear after a detach: the PDNs this process knows, else what the link carries
// (a fresh process has seen no PDN of an earlier one).
std::vector<NicInfo> records_to_clear(context &c) {
    std::vector<NicInfo> out;
    auto info = std::make_unique<LAPI_CONNECTION_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    if (LAPI_GetConnectionInfo(c.s.api(), c.dev_idx, info.get()) == LAPI_OK)
        for (uint32_t i = 0; i < info->count && i < 4; ++i)
            out.push_back(info->nic[i]);
    if (!out.empty())
        return out;
    for (const link_address &a : link_ipv4_addresses(c.link)) {
        NicInfo n;
        std::memset(&n, 0, sizeof n);
        n.default_eps_id = 1; // any key that names a single PDN
        n.nic_kind = 3;       // a record of the application's own: it owns the default route
        n.pdn_type = 0;
        std::memcpy(n.v4address, a.address, 4);
        ipv4_gateway_and_mask(n.v4address, n.v4gateway, n.v4netmask);
        out.push_back(n);
    }
    return out;
}

int cmd_detach(context &c) {
    std::vector<NicInfo> records = records_to_clear(c);
    if (LAPI_DetachRequest(c.s.api(), c.dev_idx, 0) != LAPI_OK)
        return fail("detach request could not be sent%s", "");
    const int answered = print_answer(c, LAPI_CB_DETACH);
    for (NicInfo &n : records) {
        LAPI_ConfigureNetworkInterface(c.s.api(), c.dev_idx, &n, 0);
        std::printf("cleared %s from link %s\n", dotted(n.v4address).c_str(), c.link.c_str());
    }
    NicInfo all;
    std::memset(&all, 0, sizeof all);
    all.default_eps_id = NIC_KEY_ALL_PDN;
    LAPI_ConfigureNetworkInterface(c.s.api(), c.dev_idx, &all, 0);
    return answered;
}

int cmd_pdn_connect(context &c) {
    PDN_CONN_REQ_INFO req;
    std::memset(&req, 0, sizeof req);
    if (!c.o.args.empty())
        std::snprintf(req.apn, sizeof req.apn, "%s", c.o.args[0].c_str());
    if (LAPI_PDNConnRequest(c.s.api(), c.dev_idx, &req) != LAPI_OK)
        return fail("PDN connect request could not be sent%s", "");
    return print_answer(c, LAPI_CB_PDN_CONN);
}

bool parse_pdn_key(const options &o, int *key) {
    return !o.args.empty() && parse_int(o.args[0], key) && *key > 0;
}

int cmd_pdn_disconnect(context &c) {
    int key = 0;
    parse_pdn_key(c.o, &key);
    PDN_DISCONN_REQ_INFO req;
    std::memset(&req, 0, sizeof req);
    req.value = static_cast<uint16_t>(key);
    if (LAPI_PDNDisconnRequest(c.s.api(), c.dev_idx, &req) != LAPI_OK)
        return fail("PDN disconnect request could not be sent%s", "");
    return print_answer(c, LAPI_CB_PDN_DISCONN);
}

// "MCC MNC" as 5 or 6 digits; none means automatic selection.
bool parse_plmn(const options &o, PLMN_SEARCH_REQ_INFO *req) {
    std::memset(req, 0, sizeof *req);
    if (o.args.empty())
        return true;
    const std::string &p = o.args[0];
    if ((p.size() != 5 && p.size() != 6) || p.find_first_not_of("0123456789") != p.npos)
        return false;
    req->mode = 1;
    for (int i = 0; i < 3; ++i)
        req->mcc[i] = static_cast<uint8_t>(p[i] - '0');
    req->mnc[0] = static_cast<uint8_t>(p[3] - '0');
    req->mnc[1] = static_cast<uint8_t>(p[4] - '0');
    req->mnc[2] = p.size() == 6 ? static_cast<uint8_t>(p[5] - '0') : 0xF;
    return true;
}

int cmd_plmn_search(context &c) {
    PLMN_SEARCH_REQ_INFO req;
    parse_plmn(c.o, &req);
    if (LAPI_PLMNSearchRequest(c.s.api(), c.dev_idx, &req) != LAPI_OK)
        return fail("PLMN search request could not be sent%s", "");
    return print_answer(c, LAPI_CB_PLMN_SEARCH);
}

// Arguments are checked before any modem is looked for. Returns kExitOk or the usage error.
int check_arguments(options &o) {
    if (o.command == "info" && !o.args.empty() &&
        (!parse_int(o.args[0], &o.dev_idx) || o.dev_idx < 1 || o.dev_idx > 128))
        return usage_error("info takes a device index from 1 to 128");
    int key = 0;
    if (o.command == "pdn-disconnect" && !parse_pdn_key(o, &key))
        return usage_error("pdn-disconnect needs the PDN's EPS bearer identity");
    PLMN_SEARCH_REQ_INFO req;
    if (o.command == "plmn-search" && !parse_plmn(o, &req))
        return usage_error("plmn-search takes a PLMN of 5 or 6 digits (MCC and MNC)");
    const bool takes_argument = o.command == "info" || o.command == "attach" ||
                                o.command == "connect" || o.command == "pdn-connect" ||
                                o.command == "pdn-disconnect" || o.command == "plmn-search";
    if (o.args.size() > (takes_argument ? 1u : 0u))
        return usage_error("too many arguments for " + o.command);
    return kExitOk;
}

int cmd_connection_info(context &c) {
    auto info = std::make_unique<LAPI_CONNECTION_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    if (LAPI_GetConnectionInfo(c.s.api(), c.dev_idx, info.get()) != LAPI_OK)
        return fail("connection information could not be read%s", "");
    std::printf("device %d: %u PDN(s)\n", c.dev_idx, info->count);
    for (uint32_t i = 0; i < info->count && i < 4; ++i) {
        event e{LAPI_CB_INTERFACE_READY, c.dev_idx, {}};
        const auto *bytes = reinterpret_cast<const uint8_t *>(&info->nic[i]);
        e.record.assign(bytes, bytes + sizeof(NicInfo));
        std::printf("  %s\n", describe(e).c_str());
    }
    return kExitOk;
}

int cmd_connect(context &c) {
    if (!send_attach(c))
        return fail("attach request could not be sent%s", "");
    if (!attach_accepted(c))
        return kExitFailed;
    const auto ready = c.s.wait(LAPI_CB_INTERFACE_READY, c.dev_idx);
    if (!ready)
        return fail("the interface did not become ready in time%s", "");
    std::printf("%s\n", describe(*ready).c_str());
    NicInfo nic = ready->as<NicInfo>();
    if (LAPI_ConfigureNetworkInterface(c.s.api(), c.dev_idx, &nic, 1) != LAPI_OK)
        return fail("the link could not be configured%s", "");
    const auto addresses = link_ipv4_addresses(c.link);
    if (addresses.empty())
        return fail("link %s has no IPv4 address after the configuration", c.link);
    for (const link_address &a : addresses)
        std::printf("link %s: %s gateway %s\n", c.link.c_str(), address_text(a).c_str(),
                    dotted(nic.v4gateway).c_str());
    return kExitOk;
}

int cmd_watch(context &c) {
    std::printf("watching; Ctrl-C to stop\n");
    std::fflush(stdout);
    while (!g_stop) {
        if (const auto e = c.s.events().next(milliseconds(200))) {
            std::printf("%s\n", describe(*e).c_str());
            std::fflush(stdout);
        }
    }
    std::printf("stopped\n");
    return kExitOk;
}

struct command_row {
    const char *name;
    command_fn run;
    bool needs_device;
    std::vector<int> callbacks;
};

const std::vector<command_row> &commands() {
    static const std::vector<command_row> kCommands = {
        {"list", cmd_list, false, {}},
        {"info", cmd_info, true, {}},
        {"stats", cmd_stats, true, {}},
        {"reset", cmd_reset, true, {LAPI_CB_RESET}},
        {"poweroff", cmd_poweroff, true, {LAPI_CB_POWER_OFF}},
        {"watch", cmd_watch, false, all_callback_ids()},
        {"online", cmd_online, true, {LAPI_CB_ONLINE}},
        {"offline", cmd_offline, true, {LAPI_CB_OFFLINE}},
        {"attach", cmd_attach, true, {LAPI_CB_ATTACH}},
        {"detach", cmd_detach, true, {LAPI_CB_DETACH}},
        {"pdn-connect", cmd_pdn_connect, true, {LAPI_CB_PDN_CONN}},
        {"pdn-disconnect", cmd_pdn_disconnect, true, {LAPI_CB_PDN_DISCONN}},
        {"plmn-search", cmd_plmn_search, true, {LAPI_CB_PLMN_SEARCH}},
        {"connection-info", cmd_connection_info, true, {}},
        {"connect", cmd_connect, true, {LAPI_CB_ATTACH, LAPI_CB_INTERFACE_READY}},
    };
    return kCommands;
}

int run(options &o) {
    const command_row *row = nullptr;
    for (const command_row &r : commands())
        if (o.command == r.name)
            row = &r;
    if (row == nullptr)
        return usage_error("unknown command " + o.command);
    if (const int code = check_arguments(o); code != kExitOk)
        return code;

    session s(o);
    if (!s.open())
        return fail("cannot open the modem API (is another program using it?)%s", "");
    std::vector<int> callbacks = row->callbacks;
    if (o.command != "watch")
        callbacks.push_back(LAPI_CB_DEVICE_INSERTED);
    if (!s.listen(callbacks))
        return fail("cannot register the callbacks%s", "");
    if (!s.initialize())
        return fail("cannot start modem detection%s", "");

    context c{o, s, 0, {}};
    if (row->needs_device) {
        if (!s.wait_inserted(o.dev_idx))
            return o.dev_idx ? fail("modem %s not found", std::to_string(o.dev_idx))
                             : fail("no modem found%s", "");
        const auto list = s.devices();
        for (uint32_t i = 0; i < list->count && i < LAPI_MAX_DEVICES; ++i) {
            const LAPI_DEVICE_ENTRY &d = list->entries[i];
            if (o.dev_idx == 0 || d.dev_idx == o.dev_idx) {
                c.dev_idx = d.dev_idx;
                c.link = d.description;
                break;
            }
        }
        if (c.dev_idx == 0)
            return fail("the modem went away%s", "");
    }
    const int code = row->run(c);
    std::fflush(stdout);
    return code;
}

} // namespace
} // namespace cli

int main(int argc, char **argv) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = cli::on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    cli::options o;
    if (const int code = cli::parse_options(argc, argv, &o); code != 0)
        return code;
    return cli::run(o);
}
