// Adapter configuration: applies a PDN's IPv4 address, netmask, gateway and DNS servers to the
// modem's host adapter and removes them again, through netsh, the registry store and the
// kernel's routing tables.
#pragma once

#include "context.h"

#include <string>

namespace mk {

// Registry keys of the adapter's TCP/IP settings, below HKEY_LOCAL_MACHINE.
std::string tcpip_interface_key(const char *adapter_name);
std::string tcpip6_interface_key(const char *adapter_name);

// Operation 1 of LAPI_ConfigureNetworkInterface: DNS servers into "NameServer", then the
// address through netsh. 0, or -1 when the link's name cannot be passed to netsh. A failure
// to write the DNS value is logged and does not stop the address from being set.
int net_set_nic_config(dev_record *dev, const NicInfo *nic);
// Operation 0: clears by the record's key (NIC_KEY_* or one PDN). Always 0.
int net_nic_clear(dev_record *dev, const NicInfo *nic);

bool net_check_ipv4_valid_address(const uint8_t address[4]);

// "NameServer" text: the valid servers of the two, as "a.b.c.d", the second after a comma.
std::string ipv4_name_server_text(const uint8_t primary[4], const uint8_t secondary[4]);
// The IPv6 address as eight unshortened groups, as the address-removal command wants it.
std::string ipv6_group_text(const uint8_t address[16]);

// The set-address command line for a connection name and a record; empty when the name is
// refused (see quoted_link_name()).
std::string set_address_command(const char *connection_name, const NicInfo &nic);

} // namespace mk
