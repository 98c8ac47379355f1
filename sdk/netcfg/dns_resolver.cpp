#include "dns_resolver.h"

#include "child_process.h"
#include "sdk_log.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace mk {
namespace {

constexpr const char *kResolverProgram = "resolvectl";
constexpr int kResolverLimitMs = 5000;
constexpr int kNotStarted = 127;

bool is_zero(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

std::string ipv4_text(const uint8_t a[4]) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, a, text, sizeof text);
    return text;
}

std::string ipv6_text(const uint8_t a[16]) {
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, a, text, sizeof text);
    return text;
}

// systemd-resolved keeps the links of the initial network namespace. A process in a namespace
// of its own (a test, `make run`) would name one of its links by an index that means another
// link to the resolver, so it leaves the resolver alone. When the namespaces cannot be compared
// (not allowed to look at PID 1), the process is taken to share the resolver's.
bool own_network_namespace() {
    struct stat self {};
    struct stat init {};
    if (stat("/proc/self/ns/net", &self) != 0 || stat("/proc/1/ns/net", &init) != 0)
        return false;
    return self.st_ino != init.st_ino || self.st_dev != init.st_dev;
}

// Why the resolver is not asked at all, or "" when it may be.
std::string reason_to_leave_alone() {
    if (const char *v = std::getenv("VELMORA_DNS_RESOLVER"); v && std::strcmp(v, "0") == 0)
        return "turned off (VELMORA_DNS_RESOLVER=0)";
    if (own_network_namespace())
        return "this process runs in a network namespace of its own, the system resolver "
               "serves another";
    return {};
}

std::string join(const std::vector<std::string> &servers) {
    std::string text;
    for (const std::string &s : servers)
        text += (text.empty() ? "" : " ") + s;
    return text;
}

// Runs resolvectl; "" when it succeeded, else why not.
std::string run_resolver(std::vector<std::string> args, std::string *output = nullptr) {
    args.insert(args.begin(), kResolverProgram);
    const int status = run_program(std::move(args), kResolverLimitMs, output);
    if (status == 0)
        return {};
    if (status == kNotStarted)
        return "resolvectl is not installed (systemd-resolved does not run here)";
    if (status < 0)
        return "resolvectl did not finish";
    return "resolvectl failed with status " + std::to_string(status) +
           " (is systemd-resolved running?)";
}

// resolvectl names a link to the resolver by its index in this process's network namespace.
// The resolver's own name for that index ("Link N (NAME)" of `resolvectl status LINK`) must
// be the same link, or the servers would land on another link of another namespace.
std::string check_resolver_link(const std::string &link) {
    std::string status;
    if (std::string why = run_resolver({"status", link}, &status); !why.empty())
        return why;
    const size_t open = status.find('(');
    const size_t close = status.find(')', open == std::string::npos ? 0 : open);
    if (status.rfind("Link ", 0) != 0 || open == std::string::npos || close == std::string::npos)
        return "resolvectl status did not name the link";
    const std::string named = status.substr(open + 1, close - open - 1);
    if (named != link)
        return "the resolver knows this link's index as " + named +
               ": it serves another network namespace";
    return {};
}

} // namespace

std::vector<std::string> dns_servers_of(const NicInfo &nic) {
    std::vector<std::string> out;
    for (const uint8_t *a : {nic.v4dns_pri, nic.v4dns_sec})
        if (ipv4_address_valid(a))
            out.push_back(ipv4_text(a));
    for (const uint8_t *a : {nic.v6dns_pri, nic.v6dns_sec})
        if (!is_zero(a, 16))
            out.push_back(ipv6_text(a));
    return out;
}

bool resolver_set_dns(const std::string &link, const std::vector<std::string> &servers) {
    const char *name = "net_set_dns_resolver";
    if (servers.empty()) {
        SDK_LOGN(name, LAPI_LOG_INFO, " No DNS server to hand to the resolver for link %s\n",
                 link.c_str());
        return false;
    }
    std::string why = reason_to_leave_alone();
    if (why.empty())
        why = check_resolver_link(link);
    if (why.empty()) {
        std::vector<std::string> args = {"dns", link};
        args.insert(args.end(), servers.begin(), servers.end());
        why = run_resolver(std::move(args));
    }
    if (!why.empty()) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " DNS not applied: servers %s for link %s: %s\n",
                 join(servers).c_str(), link.c_str(), why.c_str());
        return false;
    }
    SDK_LOGN(name, LAPI_LOG_INFO, " DNS servers %s handed to the resolver for link %s\n",
             join(servers).c_str(), link.c_str());
    return true;
}

bool resolver_revert(const std::string &link) {
    const char *name = "net_clear_dns_resolver";
    std::string why = reason_to_leave_alone();
    if (why.empty())
        why = check_resolver_link(link);
    if (why.empty())
        why = run_resolver({"revert", link});
    if (!why.empty()) {
        SDK_LOGN(name, LAPI_LOG_INFO, " DNS of link %s not withdrawn from the resolver: %s\n",
                 link.c_str(), why.c_str());
        return false;
    }
    SDK_LOGN(name, LAPI_LOG_INFO, " DNS servers of link %s withdrawn from the resolver\n",
             link.c_str());
    return true;
}

} // namespace mk
