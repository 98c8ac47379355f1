// Finding a modem's host network adapter: the Ethernet-type link whose hardware address is
// the MAC that the modem's symbolic-link name carries.
#pragma once

#include "context.h"

#include <cstdint>

namespace mk {

// The MAC a symbolic-link name carries: characters 0-5 give bytes 0-2 and characters 7-12
// bytes 3-5, as hexadecimal digits. False when the name is too short or not hexadecimal
// there.
bool mac_from_symlink(const char *symlink, uint8_t mac[6]);

// Stores the MAC in the record and, when a link with that hardware address exists, its
// name (as connection name and adapter name) and interface index. Returns the interface
// index, or -1 when no adapter matches.
int net_open(dev_record *dev);

} // namespace mk
