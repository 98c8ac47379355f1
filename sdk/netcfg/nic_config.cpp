// Adapter configuration on Linux. netsh (ours, found on PATH) sets the address and removes
// IPv6 routes and addresses; the DNS values go to the registry store; the IPv4 default route
// and address of a cleared PDN are removed from the modem's link by interface index through
// rtnetlink; the resolver cache flush is best effort.
#include "nic_config.h"

#include "child_process.h"
#include "dns_resolver.h"
#include "pdn_manager.h"
#include "regstore.h"
#include "sdk_log.h"
#include "shell_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <thread>

namespace mk {
namespace {

constexpr const char *kNameServer = "NameServer";
constexpr int kSetAddressMetric = 1;
constexpr auto kFlushLimit = std::chrono::milliseconds(3000);

bool owns_default_route(uint8_t nic_kind) {
    return nic_kind == 3 || nic_kind == 5;
}

std::string dotted(const uint8_t a[4]) {
    char text[16];
    ipv4_ntoa(text, a, 0);
    return text;
}

// ---- Registry ------------------------------------------------------------------------------

bool write_name_server(const std::string &key, const std::string &value) {
    const reg::status st = reg::store().write_string(key, kNameServer, value);
    if (!st)
        SDK_LOGN("net_set_ipv4_dns_by_reg", LAPI_LOG_ERROR, " Failed to set DNS registry: %s\n",
                 st.message.c_str());
    return st.ok();
}

// The DNS values are emptied, and the system resolver forgets the link's servers with them.
void reset_name_servers(const dev_record *dev, const char *log_name) {
    if (write_name_server(tcpip_interface_key(dev->adapter_name), ""))
        SDK_LOGN(log_name, LAPI_LOG_INFO, " IPv4 %s\n", "DNS_RESET");
    if (write_name_server(tcpip6_interface_key(dev->adapter_name), ""))
        SDK_LOGN(log_name, LAPI_LOG_INFO, " IPv6 %s\n", "DNS_RESET");
    resolver_revert(dev->description);
}

void disable_auto_configuration(const dev_record *dev) {
    const reg::store store;
    const std::string key = tcpip_interface_key(dev->adapter_name);
    if (!store.write_dword(key, "IPAutoconfigurationEnabled", 0))
        SDK_LOGN("net_nic_clear", LAPI_LOG_ERROR,
                 " Failed to set auto IP configuration registry\n");
    if (!store.write_dword(key, "EnableDHCP", 0))
        SDK_LOGN("net_nic_clear", LAPI_LOG_ERROR, " Failed to set EnableDHCP=0 registry\n");
    SDK_LOGN("net_nic_clear", LAPI_LOG_INFO, " IPv4 auto configuration: %s\n", "Disable");
}

// ---- rtnetlink -------------------------------------------------------------------------------

struct nl_request {
    nlmsghdr header;
    union {
        rtmsg route;
        ifaddrmsg address;
    } family;
    char attributes[64];
};

void add_attribute(nl_request &req, uint16_t type, const void *data, size_t size) {
    auto *attr = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(&req) +
                                            NLMSG_ALIGN(req.header.nlmsg_len));
    attr->rta_type = type;
    attr->rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attr), data, size);
    req.header.nlmsg_len = NLMSG_ALIGN(req.header.nlmsg_len) + RTA_ALIGN(attr->rta_len);
}

// Sends one request and waits for the kernel's acknowledgement: 0 or a negative errno.
int nl_transact(nl_request &req) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -errno;
    req.header.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    req.header.nlmsg_seq = 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int result = -EIO;
    if (sendto(fd, &req, req.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
               sizeof kernel) < 0) {
        result = -errno;
    } else {
        char answer[512];
        const ssize_t n = recv(fd, answer, sizeof answer, 0);
        if (n >= static_cast<ssize_t>(NLMSG_HDRLEN + sizeof(nlmsgerr))) {
            nlmsghdr h;
            std::memcpy(&h, answer, sizeof h);
            nlmsgerr err;
            std::memcpy(&err, answer + NLMSG_HDRLEN, sizeof err);
            result = h.nlmsg_type == NLMSG_ERROR ? err.error : -EIO;
        } else if (n < 0) {
            result = -errno;
        }
    }
    close(fd);
    return result;
}

// The IPv4 default route through `gateway` on the link.
int delete_ipv4_default_route(int if_index, const uint8_t gateway[4]) {
    nl_request req{};
    req.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.header.nlmsg_type = RTM_DELROUTE;
    req.family.route.rtm_family = AF_INET;
    req.family.route.rtm_table = RT_TABLE_MAIN;
    req.family.route.rtm_scope = RT_SCOPE_NOWHERE;
    const uint32_t oif = static_cast<uint32_t>(if_index);
    add_attribute(req, RTA_OIF, &oif, sizeof oif);
    add_attribute(req, RTA_GATEWAY, gateway, 4);
    return nl_transact(req);
}

int delete_ipv4_address(int if_index, const uint8_t address[4]) {
    nl_request req{};
    req.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    req.header.nlmsg_type = RTM_DELADDR;
    req.family.address.ifa_family = AF_INET;
    req.family.address.ifa_index = static_cast<uint32_t>(if_index);
    add_attribute(req, IFA_LOCAL, address, 4);
    return nl_transact(req);
}

// ---- DNS resolver cache -------------------------------------------------------------------

// Best effort: a resolver service that is missing or not running is ignored, and a flush that
// hangs is abandoned after a short while. VELMORA_DNS_FLUSH=0 turns it off, for runs inside a
// private network namespace whose resolver cache is still the host's.
void flush_dns() {
    if (const char *flush = std::getenv("VELMORA_DNS_FLUSH"); flush && std::strcmp(flush, "0") == 0)
        return;
    const pid_t pid = spawn_program({"resolvectl", "flush-caches"}, child_output::discard);
    if (pid < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kFlushLimit;
    while (!child_reaped(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            reap_or_kill(pid);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---- Clear ----------------------------------------------------------------------------------

void clear_pdn_ipv4(const dev_record *dev, const NicInfo &nic) {
    if (owns_default_route(nic.nic_kind) &&
        (dev->if_index <= 0 || delete_ipv4_default_route(dev->if_index, nic.v4gateway) != 0))
        SDK_LOGN("net_nic_clear", LAPI_LOG_ERROR, " Failed to clear ipv4 gateway\n");
    // The address context of the Windows API has no meaning here: the PDN's own address is
    // what gets removed from the modem's link. nte_context is carried, not used.
    const int ret = dev->if_index > 0 ? delete_ipv4_address(dev->if_index, nic.v4address) : -ENODEV;
    if (ret != 0)
        SDK_LOGN("net_nic_clear", LAPI_LOG_ERROR, " Failed to clear ipv4 address: ret=%d\n", ret);
}

void clear_pdn_ipv6(const NicInfo &nic) {
    char name_field[sizeof nic.name + 1] = {};
    std::memcpy(name_field, nic.name, sizeof nic.name);
    const std::string name = quoted_link_name(name_field);
    if (name.empty())
        return;
    if (owns_default_route(nic.nic_kind))
        shell_execute(("interface ipv6 del route ::/0 " + name).c_str());
    shell_execute(("interface ipv6 del addr " + name + " " + ipv6_group_text(nic.v6address) +
                   " store=persistent")
                      .c_str());
}

// The slot that takes over a DNS flag of a cleared PDN: a live slot using the same server,
// preferring the kind that pairs with the cleared record's kind.
NicInfo *dns_heir(dev_record *dev, const NicInfo &nic, int flag) {
    const bool v4 = flag < 2;
    const uint8_t preferred = nic.nic_kind == 3 ? 1 : 3;
    NicInfo *first_match = nullptr;
    NicInfo *last_preferred = nullptr;
    for (NicInfo *slot : dev->pdn_slots) {
        if (slot == nullptr || slot->default_eps_id == 0 ||
            slot->default_eps_id == nic.default_eps_id)
            continue;
        const bool same = v4 ? std::memcmp(slot->v4dns_pri, nic.v4dns_pri, 4) == 0
                             : std::memcmp(slot->v6dns_pri, nic.v6dns_pri, 16) == 0;
        if (!same)
            continue;
        if (first_match == nullptr)
            first_match = slot;
        if (slot->nic_kind == preferred)
            last_preferred = slot;
    }
    return last_preferred != nullptr ? last_preferred : first_match;
}

void hand_over_dns(dev_record *dev, const NicInfo &nic) {
    if (nic.nic_kind < 1 || nic.nic_kind > 3)
        return;
    auto lock = pdn_slots_lock();
    for (int flag = 0; flag < 4; ++flag) {
        if (nic.dns_shared[flag] == 0)
            continue;
        if (NicInfo *heir = dns_heir(dev, nic, flag))
            heir->dns_shared[flag] = nic.dns_shared[flag];
    }
}

void clear_one_pdn(dev_record *dev, const NicInfo &nic) {
    if (nic.pdn_type != 1)
        clear_pdn_ipv4(dev, nic);
    if (nic.pdn_type != 0)
        clear_pdn_ipv6(nic);
}

void clear_all_pdns(dev_record *dev) {
    NicInfo live[kPdnSlots];
    int count = 0;
    {
        auto lock = pdn_slots_lock();
        for (const NicInfo *slot : dev->pdn_slots)
            if (slot != nullptr && slot->default_eps_id != 0)
                live[count++] = *slot;
    }
    for (int i = 0; i < count; ++i)
        clear_one_pdn(dev, live[i]);
    reset_name_servers(dev, "net_nic_clear");
}

void reset_adapter(const dev_record *dev) {
    shell_execute("interface ipv6 set privacy disable");
    reset_name_servers(dev, "net_nic_clear");
    disable_auto_configuration(dev);
}

} // namespace

std::string tcpip_interface_key(const char *adapter_name) {
    return std::string("SYSTEM\\CurrentControlSet\\services\\Tcpip\\Parameters\\Interfaces\\") +
           adapter_name;
}

std::string tcpip6_interface_key(const char *adapter_name) {
    return std::string("SYSTEM\\CurrentControlSet\\services\\TCPIP6\\Parameters\\Interfaces\\") +
           adapter_name;
}

bool net_check_ipv4_valid_address(const uint8_t address[4]) {
    return ipv4_address_valid(address) != 0;
}

std::string ipv4_name_server_text(const uint8_t primary[4], const uint8_t secondary[4]) {
    std::string text;
    if (net_check_ipv4_valid_address(primary))
        text = dotted(primary);
    if (net_check_ipv4_valid_address(secondary)) {
        text += ','; // appended in two steps: gcc 12 -O3 misreads "," + string (-Wrestrict)
        text += dotted(secondary);
    }
    return text;
}

std::string ipv6_group_text(const uint8_t address[16]) {
    std::string text;
    char group[8];
    for (int i = 0; i < 16; i += 2) {
        const uint8_t high = address[i];
        const uint8_t low = address[i + 1];
        if (high != 0)
            std::snprintf(group, sizeof group, "%x%02x", high, low);
        else if (low != 0)
            std::snprintf(group, sizeof group, "%02x", low);
        else
            std::snprintf(group, sizeof group, "0");
        if (i != 0)
            text += ':';
        text += group;
    }
    return text;
}

std::string set_address_command(const char *connection_name, const NicInfo &nic) {
    const std::string name = quoted_link_name(connection_name);
    if (name.empty())
        return name;
    return "interface ip set addr " + name + " static " + dotted(nic.v4address) + " " +
           dotted(nic.v4netmask) + " " + dotted(nic.v4gateway) + " " +
           std::to_string(kSetAddressMetric);
}

int net_set_nic_config(dev_record *dev, const NicInfo *nic) {
    SDK_ENTER();
    std::lock_guard<sdk_mutex> applying(dev->api->set_ip_mutex);
    int ret = 0;
    // The DNS values only mirror the servers for whoever reads the store; failing to write them
    // (logged there) must not leave the link without its address.
    write_name_server(tcpip_interface_key(dev->adapter_name),
                      ipv4_name_server_text(nic->v4dns_pri, nic->v4dns_sec));
    // On Linux only the system resolver makes the servers used.
    resolver_set_dns(dev->description, dns_servers_of(*nic));
    if (net_check_ipv4_valid_address(nic->v4address) &&
        net_check_ipv4_valid_address(nic->v4netmask)) {
        const std::string command = set_address_command(dev->description, *nic);
        if (command.empty())
            ret = -1;
        else
            KShellExecute(command.c_str());
    }
    SDK_LEAVE_RET(ret);
    return ret;
}

int net_nic_clear(dev_record *dev, const NicInfo *nic) {
    switch (nic->default_eps_id) {
    case NIC_KEY_FLUSH_DNS:
        break;
    case NIC_KEY_RESET_ADAPTER:
        reset_adapter(dev);
        break;
    case NIC_KEY_ALL_PDN:
        clear_all_pdns(dev);
        break;
    default:
        clear_one_pdn(dev, *nic);
        hand_over_dns(dev, *nic);
        break;
    }
    flush_dns();
    return 0;
}

} // namespace mk

using namespace mk;

extern "C" LAPI_EXPORT int LAPI_ConfigureNetworkInterface(LAPI_HANDLE handle, int dev_idx,
                                                          NicInfo *nic, int operation) {
    dev_ref dev = device_find(handle, dev_idx);
    if (!dev) {
        SDK_LOG(LAPI_LOG_ERROR, " Invalid device\n");
        return LAPI_FAIL;
    }
    if (nic == nullptr) {
        SDK_LOG(LAPI_LOG_ERROR, " Invalid nic info\n");
        return LAPI_FAIL;
    }
    switch (operation) {
    case 1:
        return net_set_nic_config(dev, nic) == 0 ? LAPI_OK : LAPI_FAIL;
    case 0:
        return net_nic_clear(dev, nic) == 0 ? LAPI_OK : LAPI_FAIL;
    default:
        SDK_LOG(LAPI_LOG_ERROR, " Unknown operation %d\n", operation);
        return LAPI_FAIL;
    }
}
