// The modem's host adapter (a TAP link) and the network that answers on it.
#pragma once

#include "modemsim.h"

#include <memory>
#include <string>
#include <vector>

namespace modemsim::detail {

class TapLink {
  public:
    // Makes the link, gives it the MAC and sets it up. Null with `error` set when not
    // allowed (no CAP_NET_ADMIN) or the name is taken.
    static std::unique_ptr<TapLink> open(const std::string &name, const Mac &mac,
                                         std::string &error);
    ~TapLink();
    TapLink(const TapLink &) = delete;
    TapLink &operator=(const TapLink &) = delete;

    int fd() const { return fd_; }
    const std::string &name() const { return name_; }
    // One frame the host sent, or empty when none is waiting.
    Bytes read_frame();
    bool write_frame(const Bytes &frame);

  private:
    TapLink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_;
    std::string name_;
};

// The first "lteN" that no link in this network namespace uses and `taken` does not hold.
std::string free_link_name(const std::vector<std::string> &taken);

// The frames the network sends back for one frame from the host: ARP replies and ICMP
// echo replies for any address of the PDNs' subnets except the host's own addresses.
std::vector<Bytes> network_replies(const Bytes &frame, const Mac &network_mac,
                                   const std::vector<PdnConfig> &pdns);

} // namespace modemsim::detail
