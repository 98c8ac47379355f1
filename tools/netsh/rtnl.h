// A small rtnetlink client for netsh: dumps of addresses and routes, requests that wait
// for the kernel's answer, and a list of applied changes that can be undone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace netsh {

// One netlink message: header, family header and attributes, as sent or as received.
using message = std::vector<char>;

// Builds a request: header, then the family header, then attributes.
class message_builder {
  public:
    message_builder(std::uint16_t type, std::uint16_t flags, const void *family_header,
                    std::size_t size);
    message_builder &attr(std::uint16_t type, const void *data, std::size_t size);
    message_builder &attr_u32(std::uint16_t type, std::uint32_t value) {
        return attr(type, &value, sizeof value);
    }
    message take() { return std::move(msg_); }

  private:
    message msg_;
};

inline nlmsghdr *header(message &m) {
    return reinterpret_cast<nlmsghdr *>(m.data());
}
inline const nlmsghdr *header(const message &m) {
    return reinterpret_cast<const nlmsghdr *>(m.data());
}

// The family header (ifaddrmsg, rtmsg) right after the netlink header.
template <class T> const T *payload(const message &m) {
    return reinterpret_cast<const T *>(m.data() + NLMSG_HDRLEN);
}

// The attributes after a family header of `family_size` bytes, indexed by type (the last of
// each type wins; types above `max` are ignored). Entries are null when absent.
std::vector<const rtattr *> attributes(const message &m, std::size_t family_size, unsigned max);

class rtnl {
  public:
    rtnl() = default;
    rtnl(const rtnl &) = delete;
    rtnl &operator=(const rtnl &) = delete;
    ~rtnl();

    // Opens the socket; false with `error` set when that fails.
    bool open(std::string &error);
    // Dumps RTM_GETADDR or RTM_GETROUTE for one address family.
    bool dump(std::uint16_t type, std::uint8_t family, std::vector<message> &out,
              std::string &error);
    // Sends a request (NLM_F_REQUEST and NLM_F_ACK are added) and waits for the answer.
    // Returns 0 or the negative errno; `error` gets the kernel's message when it gave one.
    int request(message msg, std::string &error);

  private:
    int fd_ = -1;
    std::uint32_t seq_ = 0;
};

// Changes applied through an rtnl socket, remembered so that they can be undone in reverse order.
class change_log {
  public:
    explicit change_log(rtnl &nl) : nl_(nl) {}

    // Sends `change` (a complete request); on success remembers `undo` (sent by rollback).
    // Returns 0 or the negative errno, with `error` set.
    int apply(message change, message undo, std::string &error);
    // Sends back every remembered undo request, newest first; returns whether all worked.
    bool rollback();

  private:
    rtnl &nl_;
    std::vector<message> undo_;
};

// A dumped address or route as a request of another type and flags (used to delete what a
// dump returned, or to put it back).
message retype(const message &dumped, std::uint16_t type, std::uint16_t flags);

} // namespace netsh
