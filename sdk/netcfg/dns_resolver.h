// The system resolver of a link: the DNS servers a PDN brings are handed to systemd-resolved
// (through resolvectl) for the modem's link, and withdrawn again when the link is cleared.
// Nothing else on Linux reads the registry's "NameServer" values, so without this the
// connection would come up without working name resolution.
#pragma once

#include "modemkit.h"

#include <string>
#include <vector>

namespace mk {

// The servers of a record as text: the valid IPv4 primary and secondary, then the IPv6 ones
// that are set.
std::vector<std::string> dns_servers_of(const NicInfo &nic);

// Hands the servers to the resolver for `link` (`resolvectl dns LINK SERVER...`); withdraws
// them (`resolvectl revert LINK`). Each logs what it did, or a line saying why the resolver was
// left alone: no servers, VELMORA_DNS_RESOLVER=0, this process runs in a network namespace of
// its own (the resolver serves another one, so it knows the link's index by another name),
// resolvectl missing or refusing. True when the resolver took the request.
bool resolver_set_dns(const std::string &link, const std::vector<std::string> &servers);
bool resolver_revert(const std::string &link);

} // namespace mk
