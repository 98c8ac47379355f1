// netsh for Linux: the few `netsh` command lines the connection manager runs, applied to the
// named link of the current network namespace through rtnetlink.
//
//   interface ip set addr NAME static ADDR MASK GW METRIC
//       the link's IPv4 addresses become ADDR/MASK alone, and its default routes (main
//       table) become one, via GW with metric METRIC
//   interface ip del addr NAME gateway=all
//       removes the link's IPv4 default routes
//   interface ipv6 del route ::/0 NAME
//       removes the link's IPv6 default routes
//   interface ipv6 del addr NAME ADDR store=persistent
//       removes that IPv6 address from the link (a group may have 1 to 4 hex digits)
//   interface ipv6 set privacy disable
//       net.ipv6.conf.{all,default}.use_tempaddr = 0
//
// Keywords compare without regard to case. Everything is checked before anything is changed;
// a refused or failed command prints the reason to stderr, leaves things as they were (a
// change that fails half-way is undone) and exits 1 (2 for a command line it does not know). Only
// the named link is ever changed.
#include "rtnl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iterator>
#include <net/if.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace netsh {
namespace {

// The forms match() compares against, split at spaces; words in angle brackets are parameters.
// Their order is the index run() switches on, so reordering or inserting a form changes which
// command runs.
constexpr const char *kCommands[] = {
    "interface ip set addr <name> static <address> <mask> <gateway> <metric>",
    "interface ip del addr <name> gateway=all",
    "interface ipv6 del route <prefix> <name>",
    "interface ipv6 del addr <name> <address> store=persistent",
    "interface ipv6 set privacy disable",
};

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A refusal or failure: printed once by main, which exits with `code`.
struct failure {
    std::string text;
    int code = kExitFailed;
};

[[noreturn]] void fail(std::string text) {
    throw failure{std::move(text)};
}

// A command line that is none of the supported forms.
[[noreturn]] void usage_fail(std::string text) {
    throw failure{std::move(text), kExitUsage};
}

// Folds only 'A' to 'Z', so any other byte must match exactly.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Splits at each single space; two spaces in a row would yield an empty word, which kCommands
// never contains.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        size_t end = s.find(' ');
        out.push_back(s.substr(0, end));
        s.remove_prefix(end == s.npos ? s.size() : end + 1);
    }
    return out;
}

// Requires a non-empty word, as every word taken from kCommands is.
bool is_param(std::string_view word) {
    return word.front() == '<';
}

std::string help() {
    std::string s = "Usage: netsh COMMAND LINE\n"
                    "Applies the connection manager's network command lines to the named link\n"
                    "of the current network namespace. Keywords compare without regard to case.\n"
                    "\nCommand lines:\n";
    for (const char *c : kCommands) {
        s += "  netsh ";
        s += c;
        s += '\n';
    }
    s += "\nOptions:\n"
         "  -h, --help     this text\n"
         "  -V, --version  the program's version\n"
         "\nExit status:\n"
         "  0  done\n"
         "  1  failed: no such link, or the kernel refused (nothing is left half-changed)\n"
         "  2  usage error: not one of the command lines above\n";
    return s;
}

// Matches the arguments against the command forms; returns the form's index and fills
// `params` with the arguments that stand for its <parameters>.
size_t match(const std::vector<std::string> &args, std::vector<std::string> &params) {
    if (args.empty()) {
        usage_fail("no command line given");
    }
    // The joined line is used only in the final "unknown command line" message.
    std::string line;
    for (const auto &a : args) {
        line += (line.empty() ? "" : " ") + a;
    }
    // Forms are tried in order and the first whose leading keywords all match is taken; a later
    // mismatch is then a usage error for that form, not a reason to try the next one.
    for (size_t c = 0; c < std::size(kCommands); ++c) {
        std::vector<std::string_view> form = words(kCommands[c]);
        // lead stops at the first parameter, the first differing word or the end of args;
        // "interface ip" alone stops every form at a keyword, so the line is unknown.
        size_t lead = 0;
        while (lead < form.size() && !is_param(form[lead]) && lead < args.size() &&
               iequal(form[lead], args[lead])) {
            ++lead;
        }
        // A form is chosen by its leading keywords (all of them when it has no parameter).
        bool keywords_done = lead == form.size() || is_param(form[lead]);
        if (!keywords_done) {
            continue;
        }
        std::string name;
        for (size_t i = 0; i < lead; ++i) {
            name += (i ? " " : "") + std::string(form[i]);
        }
        // Example "interface ip del addr eth0 gateway=all": form 0 stops at "set" and is skipped,
        // form 1 reaches "<name>" at lead 4, takes eth0 as a parameter, matches gateway=all as a
        // keyword and returns 1.
        for (size_t i = lead; i < form.size(); ++i) {
            if (i >= args.size()) {
                usage_fail(name + ": missing " + std::string(form[i]) + " (usage: netsh " +
                           kCommands[c] + ")");
            }
            if (is_param(form[i])) {
                params.push_back(args[i]);
            } else if (!iequal(form[i], args[i])) {
                usage_fail(name + ": expected \"" + std::string(form[i]) + "\" but got \"" +
                           args[i] + "\" (usage: netsh " + kCommands[c] + ")");
            }
        }
        // Words beyond the form are refused, so trailing input is never ignored.
        if (args.size() > form.size()) {
            usage_fail(name + ": unexpected argument \"" + args[form.size()] + "\" (usage: netsh " +
                       kCommands[c] + ")");
        }
        return c;
    }
    usage_fail("unknown command line \"" + line + "\"");
}

// ---- values ----------------------------------------------------------------------------

// A dotted-quad IPv4 address: four decimal numbers 0-255 without leading zeros.
bool parse_ipv4(std::string_view s, std::uint32_t &host_order) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (s.empty() || s.front() != '.') {
                return false;
            }
            s.remove_prefix(1);
        }
        size_t digits = 0;
        unsigned octet = 0;
        // At most four digits are read, enough to reject "1000" as too long without the octet
        // overflowing; "01" is refused by the leading-zero test.
        while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 4) {
            octet = octet * 10 + unsigned(s[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || octet > 255 || (digits > 1 && s[0] == '0')) {
            return false;
        }
        s.remove_prefix(digits);
        value = (value << 8) | octet;
    }
    // host_order is written even when text remains after the fourth octet, so callers must go by
    // the return value.
    host_order = value;
    return s.empty();
}

std::string ipv4_text(std::uint32_t host_order) {
    return std::to_string(host_order >> 24) + "." + std::to_string((host_order >> 16) & 255) + "." +
           std::to_string((host_order >> 8) & 255) + "." + std::to_string(host_order & 255);
}

// Refuses a first octet of 0, 127 or 224 and above, covering the "this network", loopback,
// multicast and reserved ranges.
bool unicast_ipv4(std::uint32_t a) {
    unsigned first = a >> 24;
    return first != 0 && first != 127 && first < 224;
}

in6_addr parse_ipv6(std::string_view what, const std::string &s) {
    in6_addr a{};
    // inet_pton takes groups of 1 to 4 hex digits, as the connection manager writes them.
    if (s.find('%') != s.npos || inet_pton(AF_INET6, s.c_str(), &a) != 1) {
        fail("invalid IPv6 " + std::string(what) + " \"" + s + "\"");
    }
    return a;
}

struct link_info {
    std::string name;
    int index = 0;
    bool up = false;
};

link_info find_link(const std::string &name) {
    // IFNAMSIZ counts the terminating NUL, so the name must be shorter; the zeroed ifreq then
    // keeps a terminator after the memcpy.
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == ".." ||
        name.find_first_of("/ \t\n:") != name.npos) {
        fail("invalid link name \"" + name + "\"");
    }
    link_info link{name, 0, false};
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(std::string("cannot open a socket: ") + std::strerror(errno));
    }
    ifreq req{};
    std::memcpy(req.ifr_name, name.data(), name.size());
    int rc = ::ioctl(fd, SIOCGIFINDEX, &req);
    // errno is saved right after each ioctl, as the later calls and close may overwrite it.
    int err = errno;
    bool exact = true;
    if (rc == 0) {
        link.index = req.ifr_ifindex;
        // The lookup also answers to a link's alternative names: only a link whose own name
        // is exactly this one is ours to change.
        ifreq by_index{};
        by_index.ifr_ifindex = link.index;
        exact = ::ioctl(fd, SIOCGIFNAME, &by_index) == 0 &&
                std::strncmp(by_index.ifr_name, name.c_str(), IFNAMSIZ) == 0;
        // A failure here also leaves rc non-zero, so a link whose flags cannot be read goes down
        // the lookup-error path below.
        rc = ::ioctl(fd, SIOCGIFFLAGS, &req);
        err = errno;
        link.up = rc == 0 && (req.ifr_flags & IFF_UP);
    }
    ::close(fd);
    // The exact-name check applies only when every ioctl succeeded.
    if (rc == 0 && !exact) {
        fail("no link named exactly \"" + name +
             "\" in this network namespace (it is another "
             "link's alternative name)");
    }
    if (rc != 0) {
        if (err == ENODEV) {
            fail("no link named \"" + name + "\" in this network namespace");
        }
        fail("cannot look up link \"" + name + "\": " + std::strerror(err));
    }
    return link;
}

// ---- kernel state ------------------------------------------------------------------------

std::string describe(int rc, const std::string &kernel_text) {
    // rc is a negative errno; error text that came with the reply is preferred when present.
    return kernel_text.empty() ? std::string(std::strerror(-rc)) : kernel_text;
}

// One rtnetlink socket is opened on first use and shared by every dump and transaction; if opening
// fails, opened stays false and the next call tries again.
rtnl &netlink() {
    static rtnl nl;
    static bool opened = false;
    if (!opened) {
        std::string error;
        if (!nl.open(error)) {
            fail(error);
        }
        opened = true;
    }
    return nl;
}

std::vector<message> dump(std::uint16_t type, std::uint8_t family) {
    std::vector<message> out;
    std::string error;
    if (!netlink().dump(type, family, out, error)) {
        fail(error);
    }
    return out;
}

// The addresses of one family on the link, in the kernel's order.
std::vector<message> link_addresses(const link_info &link, std::uint8_t family) {
    std::vector<message> out;
    // The dump lists the family's addresses on every link; only RTM_NEWADDR entries whose
    // ifa_index is this link are kept.
    for (auto &m : dump(RTM_GETADDR, family)) {
        if (header(m)->nlmsg_type == RTM_NEWADDR &&
            static_cast<int>(payload<ifaddrmsg>(m)->ifa_index) == link.index) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

std::uint32_t route_table(const message &m) {
    // The rtmsg table field holds only 8 bits, so the RTA_TABLE attribute, when present, carries
    // the full table id and takes precedence.
    auto attrs = attributes(m, sizeof(rtmsg), RTA_MAX);
    if (attrs[RTA_TABLE] != nullptr) {
        return *static_cast<const std::uint32_t *>(RTA_DATA(attrs[RTA_TABLE]));
    }
    return payload<rtmsg>(m)->rtm_table;
}

// A request that deletes the route `m` describes and one that puts it back.
struct route_change {
    message remove;
    message restore;
};

// The link's default routes of the main table, as delete (and restore) requests. An IPv6
// route with next hops on several links yields one request per next hop on this link, so
// that the other links' next hops stay.
std::vector<route_change> default_routes(const link_info &link, std::uint8_t family) {
    std::vector<route_change> out;
    for (const auto &m : dump(RTM_GETROUTE, family)) {
        const rtmsg *r = payload<rtmsg>(m);
        // Only default routes (destination length 0) of unicast type in the main table are kept;
        // cloned entries are skipped.
        if (header(m)->nlmsg_type != RTM_NEWROUTE || r->rtm_dst_len != 0 ||
            r->rtm_type != RTN_UNICAST || (r->rtm_flags & RTM_F_CLONED) ||
            route_table(m) != RT_TABLE_MAIN) {
            continue;
        }
        auto attrs = attributes(m, sizeof(rtmsg), RTA_MAX);
        // A route with a single output link is removed by resending it as RTM_DELROUTE and
        // restored as RTM_NEWROUTE with NLM_F_CREATE; such routes on other links are left alone.
        if (attrs[RTA_OIF] != nullptr) {
            if (*static_cast<const int *>(RTA_DATA(attrs[RTA_OIF])) == link.index) {
                out.push_back({retype(m, RTM_DELROUTE, 0), retype(m, RTM_NEWROUTE, NLM_F_CREATE)});
            }
            continue;
        }
        // Without RTA_OIF, only IPv6 multipath routes are examined; IPv4 multipath routes are
        // never returned.
        if (family != AF_INET6 || attrs[RTA_MULTIPATH] == nullptr) {
            continue;
        }
        auto *nh = static_cast<const rtnexthop *>(RTA_DATA(attrs[RTA_MULTIPATH]));
        int left = static_cast<int>(RTA_PAYLOAD(attrs[RTA_MULTIPATH]));
        for (; RTNH_OK(nh, left); left -= NLMSG_ALIGN(nh->rtnh_len), nh = RTNH_NEXT(nh)) {
            if (nh->rtnh_ifindex != link.index) {
                continue;
            }
            // The delete request names one next hop: the route's header keeping only that hop's
            // ONLINK flag, the main table, this link, the route's priority if any, and the hop's
            // gateway.
            rtmsg hdr = *r;
            hdr.rtm_flags = nh->rtnh_flags & RTNH_F_ONLINK;
            message_builder b(RTM_DELROUTE, 0, &hdr, sizeof hdr);
            b.attr_u32(RTA_TABLE, RT_TABLE_MAIN)
                .attr_u32(RTA_OIF, static_cast<std::uint32_t>(link.index));
            if (attrs[RTA_PRIORITY] != nullptr) {
                b.attr(RTA_PRIORITY, RTA_DATA(attrs[RTA_PRIORITY]),
                       RTA_PAYLOAD(attrs[RTA_PRIORITY]));
            }
            auto *a = reinterpret_cast<const rtattr *>(RTNH_DATA(nh));
            int alen = static_cast<int>(nh->rtnh_len - sizeof(rtnexthop));
            // Only RTA_GATEWAY is copied out of the next hop's nested attributes.
            for (; RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                if (a->rta_type == RTA_GATEWAY) {
                    b.attr(RTA_GATEWAY, RTA_DATA(a), RTA_PAYLOAD(a));
                }
            }
            message remove = b.take();
            out.push_back({remove, retype(remove, RTM_NEWROUTE, NLM_F_CREATE)});
        }
    }
    return out;
}

// Applies changes in order; on the first failure undoes the ones applied and fails.
// `missing_ok` is the errno that means "already gone" (the change is then skipped).
class transaction {
  public:
    // A return code equal to -missing_ok counts as success, so a target that disappeared since the
    // dump is passed over.
    void run(message change, message undo, const std::string &what, int missing_ok = 0) {
        std::string error;
        int rc = changes_.apply(std::move(change), std::move(undo), error);
        if (rc == 0 || (missing_ok != 0 && rc == -missing_ok)) {
            return;
        }
        // On any other failure the earlier changes of this transaction are rolled back first, and
        // the message says whether that worked.
        bool undone = changes_.rollback();
        fail(what + ": " + describe(rc, error) +
             (undone ? " (nothing was changed)" : " (undoing the earlier steps failed too)"));
    }

  private:
    // Each transaction keeps its own change_log over the shared socket; constructing one calls
    // netlink(), which may itself fail.
    change_log changes_{netlink()};
};

// ---- commands ----------------------------------------------------------------------------

void set_ipv4_address(const std::vector<std::string> &p) {
    // p holds name, address, mask, gateway and metric, in the form's parameter order.
    std::uint32_t addr = 0, mask = 0, gw = 0;
    if (!parse_ipv4(p[1], addr) || !unicast_ipv4(addr)) {
        fail("invalid IPv4 address \"" + p[1] + "\"");
    }
    if (!parse_ipv4(p[2], mask) || mask == 0 || (~mask & (~mask + 1)) != 0) {
        fail("invalid netmask \"" + p[2] + "\" (expected contiguous ones, such as 255.255.255.0)");
    }
    // For a contiguous mask the count of one bits is the prefix length, 24 for 255.255.255.0.
    int prefix = __builtin_popcount(mask);
    if (!parse_ipv4(p[3], gw) || !unicast_ipv4(gw)) {
        fail("invalid gateway \"" + p[3] + "\"");
    }
    // One to four decimal digits bound the metric to 0 through 9999, so stoul can neither overflow
    // nor throw here.
    if (p[4].empty() || p[4].size() > 4 || p[4].find_first_not_of("0123456789") != p[4].npos) {
        fail("invalid metric \"" + p[4] + "\" (expected a number from 0 to 9999)");
    }
    std::uint32_t metric = static_cast<std::uint32_t>(std::stoul(p[4]));
    bool small_subnet = prefix <= 30;
    if (small_subnet && ((addr & ~mask) == 0 || (addr & ~mask) == ~mask)) {
        fail("address " + p[1] + " is the network or broadcast address of " + p[1] + "/" +
             std::to_string(prefix));
    }
    // A gateway outside the subnet is allowed; the route is then marked RTNH_F_ONLINK.
    bool gw_on_subnet = (gw & mask) == (addr & mask);
    if (gw == addr ||
        (gw_on_subnet && small_subnet && ((gw & ~mask) == 0 || (gw & ~mask) == ~mask))) {
        fail("gateway " + p[3] + " cannot be reached as a router from " + p[1] + "/" +
             std::to_string(prefix));
    }
    // Every argument check above is done before the link is looked up or anything is changed.
    link_info link = find_link(p[0]);
    if (!link.up) {
        fail("link \"" + link.name + "\" is down (a default route needs it up)");
    }

    std::vector<message> old_addresses = link_addresses(link, AF_INET);
    std::vector<route_change> old_routes = default_routes(link, AF_INET);
    bool keep_address = false;
    // The address is kept only when it is the link's sole IPv4 address with this address and
    // prefix; then only the default routes are replaced.
    if (old_addresses.size() == 1) {
        auto attrs = attributes(old_addresses[0], sizeof(ifaddrmsg), IFA_MAX);
        const rtattr *local = attrs[IFA_LOCAL] != nullptr ? attrs[IFA_LOCAL] : attrs[IFA_ADDRESS];
        keep_address = local != nullptr && RTA_PAYLOAD(local) == 4 &&
                       *static_cast<const std::uint32_t *>(RTA_DATA(local)) == htonl(addr) &&
                       payload<ifaddrmsg>(old_addresses[0])->ifa_prefixlen == prefix;
    }

    // Old default routes go first, then old addresses, then the new address and route, all in one
    // transaction, so a failure rolls back every step taken.
    transaction t;
    // ESRCH means the route is already gone.
    for (auto &r : old_routes) {
        t.run(std::move(r.remove), std::move(r.restore), "cannot remove an old default route",
              ESRCH);
    }
    if (!keep_address) {
        // Newest first: removing a primary address takes its secondaries with it.
        for (auto it = old_addresses.rbegin(); it != old_addresses.rend(); ++it) {
            // EADDRNOTAVAIL means the address is already gone; its restore uses NLM_F_EXCL, so it
            // cannot overwrite an address that exists again.
            t.run(retype(*it, RTM_DELADDR, 0), retype(*it, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL),
                  "cannot remove an old address", EADDRNOTAVAIL);
        }
        ifaddrmsg ifa{};
        ifa.ifa_family = AF_INET;
        ifa.ifa_prefixlen = static_cast<unsigned char>(prefix);
        ifa.ifa_scope = RT_SCOPE_UNIVERSE;
        ifa.ifa_index = static_cast<unsigned>(link.index);
        std::uint32_t net_addr = htonl(addr);
        message_builder add(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, &ifa, sizeof ifa);
        add.attr(IFA_LOCAL, &net_addr, 4).attr(IFA_ADDRESS, &net_addr, 4);
        if (prefix < 31) {
            std::uint32_t broadcast = htonl(addr | ~mask);
            add.attr(IFA_BROADCAST, &broadcast, 4);
        }
        message added = add.take();
        message undo = retype(added, RTM_DELADDR, 0);
        t.run(std::move(added), std::move(undo),
              "cannot add address " + p[1] + "/" + std::to_string(prefix));
    }
    rtmsg rt{};
    rt.rtm_family = AF_INET;
    rt.rtm_table = RT_TABLE_MAIN;
    rt.rtm_protocol = RTPROT_STATIC;
    rt.rtm_scope = RT_SCOPE_UNIVERSE;
    rt.rtm_type = RTN_UNICAST;
    rt.rtm_flags = gw_on_subnet ? 0 : RTNH_F_ONLINK;
    std::uint32_t net_gw = htonl(gw);
    // The route carries the gateway, this link and the metric as its priority; its undo is the
    // same message resent as RTM_DELROUTE.
    message_builder route(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_APPEND, &rt, sizeof rt);
    route.attr(RTA_GATEWAY, &net_gw, 4)
        .attr_u32(RTA_OIF, static_cast<std::uint32_t>(link.index))
        .attr_u32(RTA_PRIORITY, metric);
    message added = route.take();
    message undo = retype(added, RTM_DELROUTE, 0);
    t.run(std::move(added), std::move(undo), "cannot add the default route via " + ipv4_text(gw));
}

// must_exist makes an empty list an error; only the IPv6 form asks for it, so the IPv4 form
// succeeds unchanged when there is nothing to remove.
void delete_default_routes(const std::string &name, std::uint8_t family, bool must_exist) {
    link_info link = find_link(name);
    std::vector<route_change> routes = default_routes(link, family);
    if (routes.empty() && must_exist) {
        fail("Element not found: link \"" + name + "\" has no IPv6 default route");
    }
    // All routes share one transaction, so a failure restores those already removed.
    transaction t;
    for (auto &r : routes) {
        t.run(std::move(r.remove), std::move(r.restore), "cannot remove a default route", ESRCH);
    }
}

// p holds the link name, then the address; the address is parsed before the link is looked up, so
// a malformed one is refused first.
void delete_ipv6_address(const std::vector<std::string> &p) {
    in6_addr wanted = parse_ipv6("address", p[1]);
    link_info link = find_link(p[0]);
    for (const auto &m : link_addresses(link, AF_INET6)) {
        auto attrs = attributes(m, sizeof(ifaddrmsg), IFA_MAX);
        const rtattr *a = attrs[IFA_LOCAL] != nullptr ? attrs[IFA_LOCAL] : attrs[IFA_ADDRESS];
        // Addresses compare as 16 raw bytes, so any textual spelling of the same address matches;
        // the first match is removed and the function returns.
        if (a != nullptr && RTA_PAYLOAD(a) == sizeof wanted &&
            std::memcmp(RTA_DATA(a), &wanted, sizeof wanted) == 0) {
            transaction t;
            t.run(retype(m, RTM_DELADDR, 0), retype(m, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL),
                  "cannot remove address " + p[1]);
            return;
        }
    }
    fail("Element not found: link \"" + link.name + "\" has no address " + p[1]);
}

// Both files are opened and their current contents read before either is written, so a missing or
// unreadable file fails with nothing changed.
void disable_ipv6_privacy() {
    const char *files[] = {"/proc/sys/net/ipv6/conf/all/use_tempaddr",
                           "/proc/sys/net/ipv6/conf/default/use_tempaddr"};
    int fds[2] = {-1, -1};
    std::string old[2];
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::open(files[i], O_RDWR | O_CLOEXEC);
        char buf[32] = {};
        // A failed open leaves fds[i] and n at -1, so the errno from open is the one reported.
        ssize_t n = fds[i] >= 0 ? ::read(fds[i], buf, sizeof buf - 1) : -1;
        if (n < 0) {
            std::string why = std::strerror(errno);
            for (int fd : fds) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            fail(std::string("cannot use ") + files[i] + ": " + why);
        }
        // Up to 31 bytes of the old value are kept for restoring.
        old[i].assign(buf, static_cast<size_t>(n));
    }
    std::string why;
    int written = 0;
    // "0\n" is written at offset 0 of each file; if the second write fails, the first file is
    // written back with its old text before the failure is reported.
    for (; written < 2; ++written) {
        if (::pwrite(fds[written], "0\n", 2, 0) != 2) {
            why = std::string("cannot write ") + files[written] + ": " + std::strerror(errno);
            break;
        }
    }
    if (written < 2) {
        for (int i = 0; i < written; ++i) {
            (void)!::pwrite(fds[i], old[i].data(), old[i].size(), 0);
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
    if (!why.empty()) {
        fail(why);
    }
}

// Dispatches on the form index from match; p holds the parameters in the order they stand in the
// form.
void run(const std::vector<std::string> &args) {
    std::vector<std::string> p;
    switch (match(args, p)) {
    case 0:
        set_ipv4_address(p);
        break;
    case 1:
        delete_default_routes(p[0], AF_INET, false);
        break;
    case 2: {
        in6_addr prefix_addr{};
        // Here p[0] is the prefix and p[1] the link name, since <prefix> comes first; "::/0"
        // passes, while "::/64" and "2001:db8::/0" are refused.
        std::string prefix = p[0];
        size_t slash = prefix.find('/');
        if (slash == prefix.npos || prefix.substr(slash + 1) != "0") {
            fail("only the default route ::/0 can be removed, not \"" + p[0] + "\"");
        }
        prefix_addr = parse_ipv6("prefix", prefix.substr(0, slash));
        // Any spelling of the unspecified address, such as "0::0", is accepted.
        if (!IN6_IS_ADDR_UNSPECIFIED(&prefix_addr)) {
            fail("only the default route ::/0 can be removed, not \"" + p[0] + "\"");
        }
        delete_default_routes(p[1], AF_INET6, true);
        break;
    }
    case 3:
        delete_ipv6_address(p);
        break;
    case 4:
        disable_ipv6_privacy();
        break;
    }
}

} // namespace
} // namespace netsh

int main(int argc, char **argv) {
    // --help and --version count only as the sole argument; with other words they go to match and
    // are refused as an unknown command line.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(netsh::help().c_str(), stdout);
        return 0;
    }
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        std::printf("netsh (velmora) %s\n", MK_VERSION);
        return 0;
    }
    try {
        netsh::run(args);
    } catch (const netsh::failure &f) {
        std::fprintf(stderr, "netsh: %s\n", f.text.c_str());
        if (f.code == netsh::kExitUsage)
            std::fprintf(stderr, "Try 'netsh --help' for the command lines it understands.\n");
        return f.code;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "netsh: %s\n", e.what());
        return netsh::kExitFailed;
    }
    return 0;
}
