// Adapter lookup through the kernel's list of links (getifaddrs, AF_PACKET entries): the
// link name stands for both the adapter's friendly name and its adapter name.
#include "adapter_lookup.h"

#include "sdk_log.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <net/if_arp.h>
#include <netpacket/packet.h>

namespace mk {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Three bytes from six hexadecimal characters.
bool parse_hex_group(const char *text, uint8_t *out) {
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

const sockaddr_ll *link_address(const ifaddrs *ifa) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET)
        return nullptr;
    return reinterpret_cast<const sockaddr_ll *>(ifa->ifa_addr);
}

// Device record fields that LAPI_GetDeviceList reads are written under the list lock.
template <typename F> void update_record(dev_record *dev, F &&change) {
    if (dev->api) {
        std::lock_guard<sdk_mutex> g(dev->api->dev_list_mutex);
        change();
    } else {
        change();
    }
}

void copy_name(char *dest, size_t size, const char *name) {
    std::strncpy(dest, name, size - 1);
    dest[size - 1] = '\0';
}

// Walks the links in list order for the one whose hardware address is the device's MAC.
// Returns its interface index, or -1.
int match_by_mac(dev_record *dev, const ifaddrs *list, const uint8_t mac[6]) {
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        const sockaddr_ll *ll = link_address(ifa);
        if (!ll)
            continue;
        if (ll->sll_halen == 0) {
            SDK_LOGN("net_open", LAPI_LOG_DEBUG, " phycal address length is zero\n");
            continue;
        }
        uint8_t shown[6] = {};
        std::memcpy(shown, ll->sll_addr, ll->sll_halen < 6 ? ll->sll_halen : 6);
        SDK_LOGN("net_open", LAPI_LOG_INFO, " MAC (interface): %02x:%02x:%02x:%02x:%02x:%02x\n",
                 shown[0], shown[1], shown[2], shown[3], shown[4], shown[5]);
        if (ll->sll_halen != 6 || std::memcmp(ll->sll_addr, mac, 6) != 0) {
            SDK_LOGN("net_open", LAPI_LOG_INFO, " MAC for Device and Interface not Match\n");
            continue;
        }
        SDK_LOGN("net_open", LAPI_LOG_INFO, " MAC for Device and Interface Match\n");
        const int index = ll->sll_ifindex;
        update_record(dev, [&] {
            copy_name(dev->description, sizeof dev->description, ifa->ifa_name);
            dev->if_index = index;
        });
        SDK_LOGN("net_open", LAPI_LOG_INFO, " Device interface id: %d\n", index);
        SDK_LOGN("net_open", LAPI_LOG_INFO, " Device description: %s\n", ifa->ifa_name);
        return index;
    }
    return -1;
}

// The first Ethernet link whose index is the device's interface index gives the adapter
// name.
void find_adapter_name(dev_record *dev, const ifaddrs *list) {
    const int wanted = dev->if_index; // written by this thread only
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        const sockaddr_ll *ll = link_address(ifa);
        if (!ll || ll->sll_hatype != ARPHRD_ETHER || ll->sll_ifindex != wanted)
            continue;
        update_record(
            dev, [&] { copy_name(dev->adapter_name, sizeof dev->adapter_name, ifa->ifa_name); });
        SDK_LOGN("net_open", LAPI_LOG_INFO, " Device adapter name: %s\n", ifa->ifa_name);
        return;
    }
}

bool has_link_entries(const ifaddrs *list) {
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next)
        if (link_address(ifa))
            return true;
    return false;
}

} // namespace

bool mac_from_symlink(const char *symlink, uint8_t mac[6]) {
    if (strnlen(symlink, 13) < 13)
        return false;
    uint8_t out[6];
    if (!parse_hex_group(symlink, out) || !parse_hex_group(symlink + 7, out + 3))
        return false;
    std::memcpy(mac, out, 6);
    return true;
}

int net_open(dev_record *dev) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        SDK_LOG(LAPI_LOG_ERROR, " Call to GetAdaptersAddresses failed with error: %d\n", errno);
        return -1; // the adapter-name step reads the same list, which is not there either
    }
    int index = -1;
    if (!has_link_entries(list)) {
        SDK_LOG(LAPI_LOG_ERROR, " No addresses were found for the requested parameters\n");
    } else {
        uint8_t mac[6] = {};
        if (mac_from_symlink(dev->symlink, mac)) {
            update_record(dev, [&] { std::memcpy(dev->mac, mac, sizeof mac); });
            SDK_LOG(LAPI_LOG_INFO, " MAC (device): %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1],
                    mac[2], mac[3], mac[4], mac[5]);
            index = match_by_mac(dev, list, mac);
        } else {
            SDK_LOG(LAPI_LOG_ERROR, " device name %s carries no MAC address\n", dev->symlink);
        }
    }
    find_adapter_name(dev, list);
    freeifaddrs(list);
    return index;
}

} // namespace mk
