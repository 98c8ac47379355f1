// Commands about the network and the connection: attach, detach, PDNs, PLMN selection, and
// connect (attach, then configure the modem's link with what the network assigned).
#include "cli.h"
#include "cli_link.h"
#include "cli_stop.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>

namespace cli {
namespace {

// The longest APN a modem's answers carry back.
constexpr size_t kApnMax = 64;

// Checks only the length of the first argument, the APN for pdn-connect; no argument passes. An
// error names both numbers, e.g. a 70-character APN gives "at most 64 characters (this one has
// 70)"; an empty string means valid.
std::string check_apn(options &o) {
    if (!o.args.empty() && o.args[0].size() > kApnMax)
        return "an APN has at most " + std::to_string(kApnMax) + " characters (this one has " +
               std::to_string(o.args[0].size()) + ")";
    return {};
}

// What attach and connect ask for: the APN and PDN type, when given.
struct attach_args {
    std::string apn;
    // Otherwise the index of the flag in parse_attach's table: 0 for --ipv4, 1 for --ipv6, 2 for
    // --ipv4v6.
    int pdn_type = -1; // -1: the network's choice
    // Only parse_attach sets it, and only when the command is connect.
    bool stay = false; // connect: hold the connection until the network releases it
};

// [APN] [--ipv4|--ipv6|--ipv4v6] [--stay], in any order. Empty error when they are good.
attach_args parse_attach(const options &o, std::string &error) {
    attach_args a;
    // The order of this table fixes the pdn_type values; cmd_connect relies on 1 and 2 meaning
    // --ipv6 and --ipv4v6 to pick the extended attach.
    const char *types[] = {"--ipv4", "--ipv6", "--ipv4v6"};
    // An error does not stop the loop: parsing goes on, a later error replaces an earlier one, and
    // the returned fields can be filled even when error is set.
    for (const std::string &arg : o.args) {
        const auto type = std::find(std::begin(types), std::end(types), arg);
        if (type != std::end(types)) {
            // A second type flag sets the error yet still replaces the first: "--ipv4 --ipv6" ends
            // with the error and pdn_type 1.
            if (a.pdn_type >= 0)
                error = "give one PDN type: --ipv4, --ipv6 or --ipv4v6";
            a.pdn_type = static_cast<int>(type - std::begin(types));
        } else if (arg == "--stay" && o.command == "connect") {
            a.stay = true;
        } else if (arg.rfind("-", 0) == 0) {
            error = "unknown flag " + arg;
        } else if (!a.apn.empty()) {
            error = "one APN at most";
        } else if (arg.size() > kApnMax) {
            error = "an APN has at most " + std::to_string(kApnMax) + " characters (this one has " +
                    std::to_string(arg.size()) + ")";
        } else {
            a.apn = arg;
        }
    }
    return a;
}

// Runs the parser only for its error text; the parsed fields are dropped.
std::string check_attach(options &o) {
    std::string error;
    parse_attach(o, error);
    return error;
}

bool send_attach(context &c) {
    std::string error;
    // The parse error is ignored here; the request is built from whatever fields the parser
    // filled.
    const attach_args a = parse_attach(c.o, error);
    ATTACH_REQ_INFO req;
    // Zeroing leaves with_pdn at 0 and the APN empty, which is the plain attach sent when neither
    // an APN nor a type was given.
    std::memset(&req, 0, sizeof req);
    if (!a.apn.empty() || a.pdn_type >= 0) {
        req.with_pdn = 1;
        // snprintf truncates to the field's size and always NUL-terminates; a type flag without an
        // APN leaves the field empty.
        std::snprintf(req.apn, sizeof req.apn, "%s", a.apn.c_str());
        // Worked case: an APN alone leaves pdn_type at -1, and max turns it into 0, the --ipv4
        // index.
        req.pdn_type = static_cast<uint8_t>(std::max(a.pdn_type, 0)); // IPv4 unless asked
    }
    // Only reports whether the request went out; the answer is awaited separately by
    // attach_accepted, and a send failure is left for the caller to report.
    return LAPI_AttachRequest(c.s.api(), c.dev_idx, &req) == LAPI_OK;
}

// Waits for the attach response; prints it and says whether the network accepted.
bool attach_accepted(context &c) {
    // No answer (an empty result) counts as not accepted; nothing further is printed here.
    const auto e = await_answer(c, LAPI_CB_ATTACH);
    if (!e)
        return false;
    print_event(*e, c.o.verbose > 0);
    const auto r = e->as<ATTACH_RSP_INFO>();
    // Acceptance rests only on register_result2; any nonzero value is quoted in the failure
    // message.
    if (r.register_result2 != 0) {
        fail("attach rejected (result2 " + std::to_string(r.register_result2) + ")");
        return false;
    }
    return true;
}

// The extended attach for an IPv6 or IPv4v6 PDN: its PDN is ready only once the modem reports
// the address the host formed on the link (a plain attach would be ready on the prefix alone,
// before the host has an address).
bool attach_ext_accepted(context &c, const attach_args &a) {
    // Reached only from cmd_connect with pdn_type 1 or 2, so a type is always given; an empty APN
    // is sent as an empty field.
    ATTACH_EXT_REQ_INFO req;
    std::memset(&req, 0, sizeof req);
    // Only the first group is filled; memset leaves every other group zeroed.
    req.with_pdn = 1;
    std::snprintf(req.group[0].apn, sizeof req.group[0].apn, "%s", a.apn.c_str());
    req.group[0].pdn_type = static_cast<uint8_t>(a.pdn_type);
    // Unlike send_attach, this reports a send failure itself, so cmd_connect only returns
    // kExitFailed on false.
    if (LAPI_AttachRequestEXT(c.s.api(), c.dev_idx, &req) != LAPI_OK) {
        request_failed(c, "the attach request could not be sent");
        return false;
    }
    const auto e = await_answer(c, LAPI_CB_ATTACH_EXT);
    if (!e)
        return false;
    print_event(*e, c.o.verbose > 0);
    const auto r = e->as<ATTACH_EXT_RSP_INFO>();
    // Here the verdict is the result field, not register_result2 as for the plain attach.
    if (r.result != 0) {
        fail("attach rejected (result " + std::to_string(r.result) + ")");
        return false;
    }
    return true;
}

int cmd_attach(context &c) {
    // A send failure ends with request_failed's status; a rejection or missing answer ends with
    // kExitFailed after attach_accepted has reported it.
    if (!send_attach(c))
        return request_failed(c, "the attach request could not be sent");
    return attach_accepted(c) ? kExitOk : kExitFailed;
}

// The records to clear after a detach: the PDNs this process knows, else what the link carries
// (a fresh process has seen no PDN of an earlier one).
std::vector<NicInfo> records_to_clear(context &c) {
    std::vector<NicInfo> out;
    auto info = std::make_unique<LAPI_CONNECTION_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    // A failed query is not an error: out stays empty and the link's addresses are used instead.
    // The i < 4 bound caps the copy at four records whatever count reports.
    if (LAPI_GetConnectionInfo(c.s.api(), c.dev_idx, info.get()) == LAPI_OK)
        for (uint32_t i = 0; i < info->count && i < 4; ++i)
            out.push_back(info->nic[i]);
    // Known PDNs win; the link is read only when the modem reported none.
    if (!out.empty())
        return out;
    // One synthetic record per IPv4 address the link carries, each built from zero so unset fields
    // stay 0.
    for (const link_address &a : link_ipv4_addresses(c.link)) {
        NicInfo n;
        std::memset(&n, 0, sizeof n);
        n.default_eps_id = 1; // any key that names a single PDN
        n.nic_kind = 3;       // a record of the application's own: it owns the default route
        // 0 is the IPv4-only case: report_link treats 1 and 2 as carrying IPv6.
        n.pdn_type = 0;
        std::memcpy(n.v4address, a.address, 4);
        // Gateway and netmask are derived from the address by the helper, filling the record's own
        // fields.
        ipv4_gateway_and_mask(n.v4address, n.v4gateway, n.v4netmask);
        out.push_back(n);
    }
    return out;
}

int cmd_detach(context &c) {
    // The records are gathered before the detach request is sent, while the modem still reports
    // its PDNs.
    std::vector<NicInfo> records = records_to_clear(c);
    if (LAPI_DetachRequest(c.s.api(), c.dev_idx, 0) != LAPI_OK)
        return request_failed(c, "the detach request could not be sent");
    // Its status is what the command returns; the link is cleared below whether or not an answer
    // came.
    const int answered = print_answer(c, LAPI_CB_DETACH);
    for (NicInfo &n : records) {
        // The last argument 0 asks for removal (cmd_connect passes 1 to apply); the result is
        // ignored and the cleared line is printed regardless.
        LAPI_ConfigureNetworkInterface(c.s.api(), c.dev_idx, &n, 0);
        print_text("cleared " + dotted(n.v4address) + " from link " + c.link);
    }
    NicInfo all;
    std::memset(&all, 0, sizeof all);
    // A final record keyed NIC_KEY_ALL_PDN, every other field zero, follows the per-address ones;
    // stay_connected sends the same pair.
    all.default_eps_id = NIC_KEY_ALL_PDN;
    LAPI_ConfigureNetworkInterface(c.s.api(), c.dev_idx, &all, 0);
    return answered;
}

int cmd_pdn_connect(context &c) {
    PDN_CONN_REQ_INFO req;
    std::memset(&req, 0, sizeof req);
    // Without an argument the APN field stays empty from the memset.
    if (!c.o.args.empty())
        std::snprintf(req.apn, sizeof req.apn, "%s", c.o.args[0].c_str());
    if (LAPI_PDNConnRequest(c.s.api(), c.dev_idx, &req) != LAPI_OK)
        return request_failed(c, "the PDN connect request could not be sent");
    return print_answer(c, LAPI_CB_PDN_CONN);
}

// Reads args[0] unguarded, matching the registration's min_args of 1.
std::string check_pdn_key(options &o) {
    long key = 0;
    // parse_number caps the key at 0xFFFF and key < 1 rejects 0, so keys run from 1 to 65535.
    if (!parse_number(o.args[0], 0xFFFF, &key) || key < 1)
        return "pdn-disconnect needs the PDN's EPS bearer identity (a number from 1)";
    return {};
}

int cmd_pdn_disconnect(context &c) {
    long key = 0;
    // Parsed again with the same limit and its result ignored; the value fits the 16-bit field
    // below.
    parse_number(c.o.args[0], 0xFFFF, &key);
    PDN_DISCONN_REQ_INFO req;
    std::memset(&req, 0, sizeof req);
    req.value = static_cast<uint16_t>(key);
    if (LAPI_PDNDisconnRequest(c.s.api(), c.dev_idx, &req) != LAPI_OK)
        return request_failed(c, "the PDN disconnect request could not be sent");
    return print_answer(c, LAPI_CB_PDN_DISCONN);
}

// "MCC MNC" as 5 or 6 digits; none means automatic selection.
bool parse_plmn(const options &o, PLMN_SEARCH_REQ_INFO *req) {
    // The request is zeroed first, so with no argument the mode and every digit stay 0, the
    // automatic selection.
    std::memset(req, 0, sizeof *req);
    if (o.args.empty())
        return true;
    const std::string &p = o.args[0];
    // Exactly 5 or 6 ASCII digits; anything else leaves the zeroed request and returns false.
    if ((p.size() != 5 && p.size() != 6) || p.find_first_not_of("0123456789") != p.npos)
        return false;
    // Mode 1 is the manual selection of the given PLMN.
    req->mode = 1;
    // Each digit is stored as its value, one per byte: "00101" gives mcc {0,0,1} and mnc
    // {0,1,0xF}; "310260" gives mcc {3,1,0} and mnc {2,6,0}.
    for (int i = 0; i < 3; ++i)
        req->mcc[i] = static_cast<uint8_t>(p[i] - '0');
    req->mnc[0] = static_cast<uint8_t>(p[3] - '0');
    req->mnc[1] = static_cast<uint8_t>(p[4] - '0');
    // 0xF fills the third MNC digit of a two-digit MNC.
    req->mnc[2] = p.size() == 6 ? static_cast<uint8_t>(p[5] - '0') : 0xF;
    return true;
}

std::string check_plmn(options &o) {
    PLMN_SEARCH_REQ_INFO req;
    // The scratch request lets the check run the very parser the command uses, so both accept the
    // same input.
    return parse_plmn(o, &req) ? "" : "plmn-search takes a PLMN of 5 or 6 digits (MCC and MNC)";
}

int cmd_plmn_search(context &c) {
    PLMN_SEARCH_REQ_INFO req;
    // Its result is ignored; a malformed PLMN would leave the zeroed, automatic request.
    parse_plmn(c.o, &req);
    if (LAPI_PLMNSearchRequest(c.s.api(), c.dev_idx, &req) != LAPI_OK)
        return request_failed(c, "the PLMN search request could not be sent");
    return print_answer(c, LAPI_CB_PLMN_SEARCH);
}

int cmd_connection_info(context &c) {
    auto info = std::make_unique<LAPI_CONNECTION_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    if (LAPI_GetConnectionInfo(c.s.api(), c.dev_idx, info.get()) != LAPI_OK)
        return request_failed(c, "connection information could not be read");
    std::vector<fields> pdns;
    // At most four records are listed even when count is larger; the text header still shows the
    // full count.
    for (uint32_t i = 0; i < info->count && i < 4; ++i)
        pdns.push_back(nic_fields(info->nic[i]));
    // In JSON mode one line carries the device index and the array of PDN fields, and nothing else
    // is printed.
    if (mode().json) {
        print_line(fields().add("device", c.dev_idx).add("pdns", pdns));
        return kExitOk;
    }
    print_text("device " + std::to_string(c.dev_idx) + ": " + std::to_string(info->count) +
               " PDN(s)");
    for (const fields &p : pdns)
        print_text("  " + p.text());
    return kExitOk;
}

// The IPv6 address of the PDN on the link: the host formed it before the modem reported it, so
// it is there or about to be (its duplicate check ending).
bool link_carries(const std::string &link, const uint8_t *address) {
    // Polls up to 300 times with a 10 ms pause, so it gives up after about three seconds plus the
    // time of each read.
    for (int i = 0; i < 300; ++i) {
        for (const link_address6 &a : link_ipv6_addresses(link))
            if (std::memcmp(a.address, address, 16) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Prints the link's addresses of the PDN; false (reported) when one is missing.
bool report_link(context &c, const NicInfo &nic) {
    // Every type but 1 (IPv6 only) has an IPv4 part, so 0 and 2 are both checked here.
    if (nic.pdn_type != 1) {
        // IPv4 is read once with no waiting, unlike the IPv6 address below.
        const auto addresses = link_ipv4_addresses(c.link);
        if (addresses.empty()) {
            fail("link " + c.link + " has no IPv4 address after the configuration");
            return false;
        }
        // Every IPv4 address on the link is printed with this PDN's gateway.
        for (const link_address &a : addresses)
            print_text("link " + c.link + ": " + address_text(a) + " gateway " +
                       dotted(nic.v4gateway));
    }
    // 1 and 2 have an IPv6 part, so an IPv4v6 PDN must pass both checks.
    if (nic.pdn_type == 1 || nic.pdn_type == 2) {
        if (!link_carries(c.link, nic.v6address)) {
            fail("link " + c.link + " does not carry the IPv6 address " + ipv6_text(nic.v6address));
            return false;
        }
        // The /64 prefix length is printed as fixed text, not read from the link.
        print_text("link " + c.link + ": " + ipv6_text(nic.v6address) + "/64 gateway " +
                   ipv6_text(nic.v6gateway));
    }
    return true;
}

// Holds the connection until the network releases it (then clears the link), the modem goes
// or Ctrl-C (which leaves the connection up).
int stay_connected(context &c, NicInfo nic) {
    print_text("connected; waiting for the network to release it (Ctrl-C leaves it up)");
    // The relay lives for the whole wait, and its kStopEvent is one of the events waited for.
    stop_relay relay(c.s.events());
    for (;;) {
        // Each wait lasts up to 24 hours; when it ends with no event the function returns kExitOk,
        // leaving the connection up.
        const auto e = c.s.events().wait_for_any({LAPI_CB_INTERFACE_RELEASE, LAPI_CB_SERVICE_LOSS,
                                                  LAPI_CB_DEVICE_REMOVED, stop_relay::kStopEvent},
                                                 0, std::chrono::hours(24));
        // g_stop is checked as well, so a stop flagged elsewhere also ends the wait with success.
        if (!e || e->id == stop_relay::kStopEvent || g_stop)
            return kExitOk;
        // Events of other devices are skipped without printing.
        if (e->dev_idx != c.dev_idx)
            continue;
        if (e->id == LAPI_CB_DEVICE_REMOVED)
            return fail("modem removed");
        print_event(*e, c.o.verbose > 0);
        // Service loss is printed but keeps the wait going; only an interface release can end it
        // with the link cleared.
        if (e->id != LAPI_CB_INTERFACE_RELEASE)
            continue;
        const uint16_t key = e->as<NicInfo>().default_eps_id;
        // A release keyed NIC_KEY_ALL_PDN, or keyed like this PDN, ends the wait; releases of
        // other PDNs are ignored.
        if (key != NIC_KEY_ALL_PDN && key != nic.default_eps_id)
            continue;
        // Clears the PDN's own record, then every record, as cmd_detach does; the results are
        // ignored.
        LAPI_ConfigureNetworkInterface(c.s.api(), c.dev_idx, &nic, 0);
        NicInfo all;
        std::memset(&all, 0, sizeof all);
        all.default_eps_id = NIC_KEY_ALL_PDN;
        LAPI_ConfigureNetworkInterface(c.s.api(), c.dev_idx, &all, 0);
        // Ends with fail's status even though the link was cleared.
        return fail("the network released the connection; link " + c.link + " cleared");
    }
}

int cmd_connect(context &c) {
    std::string error;
    // The parse error is ignored; the branch taken comes from pdn_type alone.
    const attach_args args = parse_attach(c.o, error);
    // Types 1 and 2 (--ipv6, --ipv4v6) take the extended attach, which reports its own send
    // failure; -1 and 0 take the plain one.
    if (args.pdn_type == 1 || args.pdn_type == 2) {
        if (!attach_ext_accepted(c, args))
            return kExitFailed;
    } else if (!send_attach(c)) {
        return request_failed(c, "the attach request could not be sent");
    } else if (!attach_accepted(c)) {
        return kExitFailed;
    }
    // Both paths then wait for the interface-ready event, whose record holds the addressing the
    // network assigned.
    const auto ready = await_answer(c, LAPI_CB_INTERFACE_READY);
    if (!ready)
        return kExitFailed;
    print_event(*ready, c.o.verbose > 0);
    NicInfo nic = ready->as<NicInfo>();
    // The last argument 1 applies the record to the link, against 0 used when clearing.
    if (LAPI_ConfigureNetworkInterface(c.s.api(), c.dev_idx, &nic, 1) != LAPI_OK)
        return request_failed(c, "the link could not be configured");
    if (!report_link(c, nic))
        return kExitFailed;
    // nic is passed by value so stay_connected can clear exactly the record that was applied.
    return args.stay ? stay_connected(c, nic) : kExitOk;
}

// max_args fits the parsers: attach's 2 is an APN and one type flag, connect's 3 adds --stay; only
// detach and connect, the commands that configure the link, set runs_netsh.
const command_registration kCommands({
    {.name = "attach",
     .args = "[APN] [--ipv4|--ipv6|--ipv4v6]",
     .summary = "attach (with PDN settings when an APN or a PDN type is given)",
     .run = cmd_attach,
     .section = "Network",
     .max_args = 2,
     .check = check_attach,
     .callbacks = {LAPI_CB_ATTACH}},
    {.name = "detach",
     .summary = "detach, then clear the modem's link of its PDN addresses",
     .run = cmd_detach,
     .section = "Network",
     .callbacks = {LAPI_CB_DETACH},
     .runs_netsh = true},
    {.name = "pdn-connect",
     .args = "[APN]",
     .summary = "open a further PDN",
     .run = cmd_pdn_connect,
     .section = "Network",
     .max_args = 1,
     .check = check_apn,
     .callbacks = {LAPI_CB_PDN_CONN},
     .json = true},
    {.name = "pdn-disconnect",
     .args = "KEY",
     .summary = "close the PDN with that EPS bearer identity",
     .run = cmd_pdn_disconnect,
     .section = "Network",
     .min_args = 1,
     .max_args = 1,
     .check = check_pdn_key,
     .callbacks = {LAPI_CB_PDN_DISCONN},
     .json = true},
    {.name = "plmn-search",
     .args = "[PLMN]",
     .summary = "select a network (e.g. 00101), or automatic selection without one",
     .run = cmd_plmn_search,
     .section = "Network",
     .max_args = 1,
     .check = check_plmn,
     .callbacks = {LAPI_CB_PLMN_SEARCH},
     .json = true},
    {.name = "connection-info",
     .summary = "the PDNs this process knows",
     .run = cmd_connection_info,
     .section = "Network",
     .json = true},
    {.name = "connect",
     .args = "[APN] [--ipv4|--ipv6|--ipv4v6] [--stay]",
     .summary = "attach, wait until the interface is ready, apply its addressing to the "
                "modem's link and print the link's addresses",
     .run = cmd_connect,
     .section = "Network",
     .max_args = 3,
     .check = check_attach,
     .callbacks = {LAPI_CB_ATTACH, LAPI_CB_ATTACH_EXT, LAPI_CB_INTERFACE_READY,
                   LAPI_CB_INTERFACE_RELEASE, LAPI_CB_NAS_EMM_STATUS, LAPI_CB_SERVICE_LOSS,
                   LAPI_CB_TAU_STATUS, LAPI_CB_ICMPV6_FORMATION},
     .runs_netsh = true,
     .details = "An IPv6 or IPv4v6 PDN is asked for with the extended attach and is ready once\n"
                "the modem reports the address the host formed from the network's prefix;\n"
                "the IPv6 address is printed as the link carries it. With --stay it holds the "
                "connection until the network releases\n"
                "it (service lost, deregistered), then clears the link and ends with status\n"
                "1; Ctrl-C leaves the connection up."},
});

} // namespace
} // namespace cli
