/*
 * Builds rtnetlink requests in byte vectors, sends them on a route netlink socket and reads the
 * kernel's answers. send_all writes one request, receive takes one datagram, for_each_message
 * walks the messages in it, and error_of turns an NLMSG_ERROR into an errno and a text. dump
 * gathers a whole listing and starts it over when the kernel marks it interrupted. request waits
 * for the acknowledgement that carries its own sequence number, and change_log keeps undo requests
 * for the changes that worked.
 */
#include "rtnl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#ifndef NETLINK_EXT_ACK
// These option numbers are used only when the headers do not define them, so the setsockopt calls
// below still compile.
#define NETLINK_EXT_ACK 11
#endif
#ifndef NETLINK_CAP_ACK
#define NETLINK_CAP_ACK 10
#endif

namespace netsh {

message_builder::message_builder(std::uint16_t type, std::uint16_t flags, const void *family_header,
                                 std::size_t size)
    : msg_(NLMSG_SPACE(size), 0) {
    nlmsghdr *h = header(msg_);
    h->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
    h->nlmsg_type = type;
    h->nlmsg_flags = flags;
    std::memcpy(msg_.data() + NLMSG_HDRLEN, family_header, size);
}

message_builder &message_builder::attr(std::uint16_t type, const void *data, std::size_t size) {
    // Each attribute starts at the aligned end of the message, and its padding is zero-filled.
    // resize may move the buffer, so header() is looked up again afterwards. After a 28-byte rtmsg
    // request, attr_u32 places its attribute at 28, grows the vector to 36 and sets nlmsg_len to
    // 36.
    std::size_t at = NLMSG_ALIGN(header(msg_)->nlmsg_len);
    msg_.resize(at + RTA_SPACE(size), 0);
    auto *a = reinterpret_cast<rtattr *>(msg_.data() + at);
    a->rta_type = type;
    a->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(a), data, size);
    header(msg_)->nlmsg_len = static_cast<std::uint32_t>(at + RTA_LENGTH(size));
    return *this;
}

std::vector<const rtattr *> attributes(const message &m, std::size_t family_size, unsigned max) {
    std::vector<const rtattr *> out(max + 1, nullptr);
    std::size_t start = NLMSG_HDRLEN + NLMSG_ALIGN(family_size);
    std::size_t len = header(m)->nlmsg_len;
    // A length beyond the buffer, or one short of the family header, gives the all-null table
    // instead of reading outside the message.
    if (len > m.size() || len < start) {
        return out;
    }
    auto *a = reinterpret_cast<const rtattr *>(m.data() + start);
    int left = static_cast<int>(len - start);
    for (; RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if (a->rta_type <= max) {
            out[a->rta_type] = a;
        }
    }
    return out;
}

message retype(const message &dumped, std::uint16_t type, std::uint16_t flags) {
    // Only nlmsg_len bytes are kept, and the flags are replaced rather than merged. The dump's seq
    // and pid are cleared; request sets its own seq.
    message m(dumped.begin(), dumped.begin() + header(dumped)->nlmsg_len);
    header(m)->nlmsg_type = type;
    header(m)->nlmsg_flags = flags;
    header(m)->nlmsg_seq = 0;
    header(m)->nlmsg_pid = 0;
    return m;
}

rtnl::~rtnl() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool rtnl::open(std::string &error) {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) {
        error = std::string("cannot open a netlink socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    // Both are optional: with them the kernel says why it refused and does not echo requests.
    (void)::setsockopt(fd_, SOL_NETLINK, NETLINK_EXT_ACK, &one, sizeof one);
    (void)::setsockopt(fd_, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof one);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // A zero nl_pid lets the kernel choose the port id. On failure the descriptor stays in fd_,
    // and the destructor closes it.
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        error = std::string("cannot bind a netlink socket: ") + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

bool send_all(int fd, const message &m, std::string &error) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        // Only nlmsg_len bytes are sent, never padding past them. A datagram goes out whole, so
        // one successful call is enough, and only EINTR is retried.
        ssize_t n = ::sendto(fd, m.data(), header(m)->nlmsg_len, 0,
                             reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
        if (n >= 0) {
            return true;
        }
        if (errno != EINTR) {
            error = std::string("cannot send to the kernel: ") + std::strerror(errno);
            return false;
        }
    }
}

// Receives one datagram (growing the buffer when it was truncated).
ssize_t receive(int fd, std::vector<char> &buf, std::string &error) {
    for (;;) {
        // MSG_PEEK with MSG_TRUNC reports the datagram's full length without taking it off the
        // queue, so the buffer can grow before the real read. The buffer never shrinks, and EINTR
        // on either call starts over with a new peek.
        ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_TRUNC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::string("cannot receive from the kernel: ") + std::strerror(errno);
            return -1;
        }
        if (static_cast<std::size_t>(n) > buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
        }
        n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::string("cannot receive from the kernel: ") + std::strerror(errno);
        }
        return n;
    }
}

// Calls `f` on each whole message of a received datagram until it returns false.
template <class F> void for_each_message(const char *buf, std::size_t len, F &&f) {
    std::size_t at = 0;
    // The loop also stops at a partial header, or at a length shorter than a header or longer than
    // what remains, so a damaged datagram is never read past its end.
    while (len - at >= sizeof(nlmsghdr)) {
        auto *h = reinterpret_cast<const nlmsghdr *>(buf + at);
        if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > len - at || !f(h)) {
            return;
        }
        // The aligned step is clamped to what remains, so at never passes len and len - at cannot
        // wrap. For example, a 98-byte last message in a 100-byte datagram steps to 100 and ends
        // the loop.
        at += std::min<std::size_t>(NLMSG_ALIGN(h->nlmsg_len), len - at);
    }
}

// The error number of an NLMSG_ERROR message and the kernel's extended message, if any.
int error_of(const nlmsghdr *h, std::string &text) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
        text = "short error message from the kernel";
        return -EPROTO;
    }
    auto *e = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
    // An error of 0 is the acknowledgement of a request that worked. Failures come as negative
    // errno values, which is why strerror gets -e->error.
    if (e->error == 0) {
        return 0;
    }
    text = std::strerror(-e->error);
    if (h->nlmsg_flags & NLM_F_ACK_TLVS) {
        // The extended-ack attributes follow the nlmsgerr, which embeds the original request's
        // header; unless the echo was capped, the request's payload sits in between. With a
        // 20-byte nlmsgerr the attributes start at 16 + 20 = 36 when capped, and at 56 after an
        // uncapped echo of a 36-byte request.
        std::size_t offset = sizeof(nlmsgerr);
        if (!(h->nlmsg_flags & NLM_F_CAPPED)) {
            offset += e->msg.nlmsg_len - NLMSG_HDRLEN;
        }
        std::size_t start = NLMSG_HDRLEN + NLMSG_ALIGN(offset);
        if (start < h->nlmsg_len) {
            auto *a = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(h) + start);
            int left = static_cast<int>(h->nlmsg_len - start);
            for (; RTA_OK(a, left); a = RTA_NEXT(a, left)) {
                if (a->rta_type == NLMSGERR_ATTR_MSG && RTA_PAYLOAD(a) > 1) {
                    text += " (";
                    text.append(static_cast<const char *>(RTA_DATA(a)),
                                strnlen(static_cast<const char *>(RTA_DATA(a)), RTA_PAYLOAD(a)));
                    text += ")";
                }
            }
        }
    }
    return e->error;
}

} // namespace

bool rtnl::dump(std::uint16_t type, std::uint8_t family, std::vector<message> &out,
                std::string &error) {
    // rtmsg and ifaddrmsg both start with the family; rtmsg is the larger.
    rtmsg request{};
    request.rtm_family = family;
    std::size_t size = type == RTM_GETADDR ? sizeof(ifaddrmsg) : sizeof(rtmsg);
    // Each try clears out and takes a new sequence number, so stray replies to an earlier try are
    // passed over by the seq check. The NLM_F_DUMP_INTR mark can arrive on any message, NLMSG_DONE
    // included, and only leads to a retry once the listing has been read to its end.
    for (int attempt = 0; attempt < 5; ++attempt) {
        out.clear();
        message m = message_builder(type, NLM_F_REQUEST | NLM_F_DUMP, &request, size).take();
        std::uint32_t seq = ++seq_;
        header(m)->nlmsg_seq = seq;
        if (!send_all(fd_, m, error)) {
            return false;
        }
        std::vector<char> buf(32768);
        bool interrupted = false;
        for (bool done = false; !done;) {
            ssize_t n = receive(fd_, buf, error);
            if (n < 0) {
                return false;
            }
            bool refused = false;
            for_each_message(buf.data(), static_cast<std::size_t>(n), [&](const nlmsghdr *h) {
                if (h->nlmsg_seq != seq) {
                    return true;
                }
                if (h->nlmsg_flags & NLM_F_DUMP_INTR) {
                    interrupted = true;
                }
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    return false;
                }
                // An NLMSG_ERROR of 0 is passed over; any other value ends the listing with the
                // kernel's reason in error.
                if (h->nlmsg_type == NLMSG_ERROR) {
                    std::string text;
                    if (error_of(h, text) != 0) {
                        error = "the kernel refused a listing: " + text;
                        refused = true;
                        return false;
                    }
                    return true;
                }
                auto *p = reinterpret_cast<const char *>(h);
                out.emplace_back(p, p + h->nlmsg_len);
                return true;
            });
            if (refused) {
                return false;
            }
        }
        if (!interrupted) {
            return true;
        }
    }
    error = "the kernel's listing kept changing while it was read";
    return false;
}

int rtnl::request(message msg, std::string &error) {
    nlmsghdr *h = header(msg);
    // The acknowledgement asked for here is what the loop waits for: the first NLMSG_ERROR with
    // this sequence number, giving 0 or a negative errno. Every other message is passed over.
    // Socket failures return -EIO, with error set by send_all or receive.
    h->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    h->nlmsg_seq = ++seq_;
    if (!send_all(fd_, msg, error)) {
        return -EIO;
    }
    std::vector<char> buf(8192);
    for (;;) {
        ssize_t n = receive(fd_, buf, error);
        if (n < 0) {
            return -EIO;
        }
        bool answered = false;
        int rc = 0;
        for_each_message(buf.data(), static_cast<std::size_t>(n), [&](const nlmsghdr *r) {
            if (r->nlmsg_seq == h->nlmsg_seq && r->nlmsg_type == NLMSG_ERROR) {
                rc = error_of(r, error);
                answered = true;
                return false;
            }
            return true;
        });
        if (answered) {
            return rc;
        }
    }
}

int change_log::apply(message change, message undo, std::string &error) {
    // An undo is remembered only after the kernel accepted the change, so a failed change leaves
    // nothing to roll back.
    int rc = nl_.request(std::move(change), error);
    if (rc == 0) {
        undo_.push_back(std::move(undo));
    }
    return rc;
}

bool change_log::rollback() {
    bool all = true;
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        std::string ignored;
        // The request sits before && so that it is sent even after an earlier undo failed.
        // Failures do not stop the loop, their texts are dropped, and the list is emptied either
        // way.
        all = nl_.request(std::move(*it), ignored) == 0 && all;
    }
    undo_.clear();
    return all;
}

} // namespace netsh
