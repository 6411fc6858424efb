/*
 * Talks to the kernel's routing subsystem to look up and change links, queueing disciplines,
 * addresses and routes, next to some plain address arithmetic. Each kernel operation builds a
 * Request on the stack, fills its fixed header, appends attributes and hands it to talk(), which
 * opens a new socket for that one exchange. Queries also pass a callback, through which replies
 * reach parse_link() or parse_route(). An empty Status means success, so callers return early when
 * it holds a value. No state survives between calls.
 */
#include "network/netlink.hpp"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

namespace zarnik::helper::netlink {

std::optional<IpAddress> IpAddress::parse(const std::string& text) {
  IpAddress a;
  // IPv4 is tried first and fills only the first four bytes; the other twelve stay zero.
  if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN]{};
  inet_ntop(family, bytes, buf, sizeof buf);
  return buf;
}

namespace {
bool mapped_v4(const IpAddress& a) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return a.family == AF_INET6 && std::memcmp(a.bytes, prefix, 12) == 0;
}
}  // namespace

IpAddress IpAddress::unmapped() const {
  if (!mapped_v4(*this)) return *this;
  IpAddress v4;
  v4.family = AF_INET;
  std::memcpy(v4.bytes, bytes + 12, 4);
  return v4;
}

bool IpAddress::is_loopback() const {
  IpAddress a = unmapped();
  if (a.family == AF_INET) return a.bytes[0] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a.bytes, one, 16) == 0;
}

bool IpAddress::is_unspecified() const {
  IpAddress a = unmapped();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a.bytes[i] != 0) return false;
  return true;
}

bool IpAddress::is_multicast() const {
  IpAddress a = unmapped();
  // The IPv4 test keeps the top four bits, so first bytes 224 to 239 match: 239 is 0xef, and 0xef
  // & 0xf0 is 0xe0.
  return a.family == AF_INET ? (a.bytes[0] & 0xf0) == 0xe0 : a.bytes[0] == 0xff;
}

bool Prefix::contains(const IpAddress& a) const {
  if (a.family != address.family) return false;
  int bits = length;
  // Compares byte by byte. For a /20 the masks are 0xff, 0xff and, with 4 bits left, 0xf0. Length
  // 0 skips the loop and matches every address of the family. The length must not exceed size() *
  // 8, as only it bounds the index.
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a.bytes[i] & mask) != (address.bytes[i] & mask)) return false;
  }
  return true;
}

namespace {

using Callback = std::function<int(const nlmsghdr*)>;

// Closes the socket on every return path of talk().
struct Socket {
  mnl_socket* s = nullptr;
  ~Socket() {
    if (s) mnl_socket_close(s);
  }
};

// libmnl takes a plain function pointer and a void pointer, so this adapter recovers the
// std::function from the latter.
int dispatch(const nlmsghdr* nlh, void* data) { return (*static_cast<Callback*>(data))(nlh); }

// Sends one request and reads the answers up to the acknowledgement or the end of a dump.
Status talk(nlmsghdr* nlh, Callback cb = {}) {
  Socket sock;
  sock.s = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!sock.s) return os_failure("netlink", errno);
  if (mnl_socket_bind(sock.s, 0, MNL_SOCKET_AUTOPID) < 0) return os_failure("netlink", errno);
  // The kernel picks the port id during bind, so it can only be read afterwards. mnl_cb_run checks
  // it and the sequence number against each reply.
  unsigned portid = mnl_socket_get_portid(sock.s);
  nlh->nlmsg_seq = static_cast<unsigned>(time(nullptr));
  if (mnl_socket_sendto(sock.s, nlh, nlh->nlmsg_len) < 0) return os_failure("netlink", errno);
  std::vector<char> buf(32768);
  Callback noop = [](const nlmsghdr*) { return MNL_CB_OK; };
  // Calling an empty std::function throws, so requests without a callback get one that ignores the
  // message.
  Callback& use = cb ? cb : noop;
  // A dump can span several reads, and a reply may precede its acknowledgement. The request must
  // carry NLM_F_ACK or NLM_F_DUMP, or nothing would end this loop after a success.
  for (;;) {
    ssize_t n = mnl_socket_recvfrom(sock.s, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("netlink", errno);
    }
    int r = mnl_cb_run(buf.data(), static_cast<size_t>(n), nlh->nlmsg_seq, portid, dispatch, &use);
    // A kernel error reply also ends up here: mnl_cb_run puts its code in errno and returns a
    // negative value.
    if (r < 0) return os_failure("", errno);
    if (r == MNL_CB_STOP) return std::nullopt;
  }
}

// nlh points into buf, so a Request must not be copied: the copy's nlh would still refer to the
// first buffer.
struct Request {
  alignas(nlmsghdr) char buf[8192];
  nlmsghdr* nlh;
  Request(uint16_t type, uint16_t flags) {
    nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_REQUEST | flags;
  }
  template <class T>
  T* body() {
    // libmnl zeroes this header and extends the message length, so callers set only the fields
    // they need. Call it once, before adding attributes, which go behind it.
    return static_cast<T*>(mnl_nlmsg_put_extra_header(nlh, sizeof(T)));
  }
};

template <class Fn>
void for_each_attr(const nlmsghdr* nlh, std::size_t offset, Fn fn) {
  auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(nlh, offset));
  auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
  // mnl_attr_ok checks that the attribute's claimed length fits in the bytes left, which also ends
  // the walk at the tail.
  while (mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr)))) {
    fn(attr);
    attr = mnl_attr_next(attr);
  }
}

Link parse_link(const nlmsghdr* nlh) {
  auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
  Link l;
  l.index = ifi->ifi_index;
  l.flags = ifi->ifi_flags;
  for_each_attr(nlh, sizeof(*ifi), [&](const nlattr* attr) {
    if (mnl_attr_get_type(attr) == IFLA_IFNAME) l.name = mnl_attr_get_str(attr);
  });
  return l;
}

// Looks up by index, or by name when index is 0. An empty name sends no name attribute.
Result<Link> get_link(int index, const std::string& name) {
  Request r(RTM_GETLINK, NLM_F_ACK);
  auto* ifi = r.body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  if (!name.empty()) mnl_attr_put_strz(r.nlh, IFLA_IFNAME, name.c_str());
  std::optional<Link> found;
  auto st = talk(r.nlh, [&](const nlmsghdr* nlh) {
    if (nlh->nlmsg_type == RTM_NEWLINK) found = parse_link(nlh);
    return MNL_CB_OK;
  });
  if (st) return *st;
  if (!found) return plain("link not found");
  return *found;
}

}  // namespace

Result<Link> link_by_name(const std::string& name) { return get_link(0, name); }
Result<Link> link_by_index(int index) { return get_link(index, {}); }

Status set_mtu(int index, unsigned mtu) {
  // Without NLM_F_CREATE, RTM_NEWLINK changes an existing link and fails if there is none.
  Request r(RTM_NEWLINK, NLM_F_ACK);
  auto* ifi = r.body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  mnl_attr_put_u32(r.nlh, IFLA_MTU, mtu);
  return talk(r.nlh);
}

Status set_up(int index) {
  Request r(RTM_NEWLINK, NLM_F_ACK);
  auto* ifi = r.body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  // ifi_change is the mask of flags to alter, so the link's other flags keep their values.
  ifi->ifi_change = IFF_UP;
  ifi->ifi_flags = IFF_UP;
  return talk(r.nlh);
}

Status set_noqueue(int index) {
  Request r(RTM_NEWQDISC, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  auto* tcm = r.body<tcmsg>();
  tcm->tcm_family = AF_UNSPEC;
  tcm->tcm_ifindex = index;
  tcm->tcm_parent = TC_H_ROOT;
  mnl_attr_put_strz(r.nlh, TCA_KIND, "noqueue");
  return talk(r.nlh);
}

Status add_address(int index, const Prefix& p, bool no_dad) {
  // NLM_F_EXCL makes an address that is already present an error (EEXIST).
  Request r(RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
  auto* ifa = r.body<ifaddrmsg>();
  ifa->ifa_family = static_cast<unsigned char>(p.address.family);
  ifa->ifa_prefixlen = static_cast<unsigned char>(p.length);
  ifa->ifa_index = static_cast<unsigned>(index);
  ifa->ifa_scope = RT_SCOPE_UNIVERSE;
  if (no_dad) ifa->ifa_flags = IFA_F_NODAD;
  mnl_attr_put(r.nlh, IFA_LOCAL, p.address.size(), p.address.bytes);
  // On a point-to-point link IFA_ADDRESS names the peer; giving it the same value as IFA_LOCAL
  // means there is no separate peer.
  mnl_attr_put(r.nlh, IFA_ADDRESS, p.address.size(), p.address.bytes);
  if (no_dad) mnl_attr_put_u32(r.nlh, IFA_FLAGS, IFA_F_NODAD);
  return talk(r.nlh);
}

namespace {
// Adding and deleting share this code, so a delete describes the route with the same fields the
// add used.
Status change_route(uint16_t type, uint16_t flags, int index, const Prefix& dst, std::uint32_t priority) {
  Request r(type, NLM_F_ACK | flags);
  auto* rtm = r.body<rtmsg>();
  rtm->rtm_family = static_cast<unsigned char>(dst.address.family);
  rtm->rtm_dst_len = static_cast<unsigned char>(dst.length);
  rtm->rtm_table = RT_TABLE_MAIN;
  rtm->rtm_protocol = RTPROT_STATIC;
  // No gateway is sent, so the destination is reached directly on the device, which for IPv4 is
  // link scope.
  rtm->rtm_scope = dst.address.family == AF_INET ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  rtm->rtm_type = RTN_UNICAST;
  mnl_attr_put(r.nlh, RTA_DST, dst.address.size(), dst.address.bytes);
  mnl_attr_put_u32(r.nlh, RTA_OIF, static_cast<uint32_t>(index));
  mnl_attr_put_u32(r.nlh, RTA_PRIORITY, priority);
  return talk(r.nlh);
}

Route parse_route(const nlmsghdr* nlh) {
  auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
  Route rt;
  rt.family = rtm->rtm_family;
  rt.table = rtm->rtm_table;
  rt.type = rtm->rtm_type;
  for_each_attr(nlh, sizeof(*rtm), [&](const nlattr* attr) {
    switch (mnl_attr_get_type(attr)) {
      case RTA_DST: {
        Prefix p;
        // The family must be set before size() is used: it decides whether 4 or 16 bytes are
        // expected and copied.
        p.address.family = rt.family;
        if (mnl_attr_get_payload_len(attr) == p.address.size()) {
          std::memcpy(p.address.bytes, mnl_attr_get_payload(attr), p.address.size());
          p.length = rtm->rtm_dst_len;
          rt.destination = p;
        }
        break;
      }
      case RTA_OIF: rt.out_index = static_cast<int>(mnl_attr_get_u32(attr)); break;
      case RTA_PRIORITY: rt.priority = mnl_attr_get_u32(attr); break;
      // The header's table field has only 8 bits, so the attribute overrides it; table 1000, for
      // instance, can only be read from here.
      case RTA_TABLE: rt.table = mnl_attr_get_u32(attr); break;
      default: break;
    }
  });
  return rt;
}
}  // namespace

Status add_route(int index, const Prefix& dst, std::uint32_t priority) {
  return change_route(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, index, dst, priority);
}

Status delete_route(int index, const Prefix& dst, std::uint32_t priority) {
  return change_route(RTM_DELROUTE, 0, index, dst, priority);
}

Result<std::vector<Route>> main_routes(int family) {
  Request r(RTM_GETROUTE, NLM_F_DUMP);
  auto* rtm = r.body<rtmsg>();
  rtm->rtm_family = static_cast<unsigned char>(family);
  std::vector<Route> routes;
  auto st = talk(r.nlh, [&](const nlmsghdr* nlh) {
    if (nlh->nlmsg_type == RTM_NEWROUTE) {
      Route rt = parse_route(nlh);
      // The dump can include other tables, such as the local one, so they are filtered out here.
      if (rt.table == RT_TABLE_MAIN) routes.push_back(rt);
    }
    return MNL_CB_OK;
  });
  if (st) return *st;
  return routes;
}

Result<int> route_get(const IpAddress& dst) {
  // Without NLM_F_DUMP the kernel resolves this one destination instead of listing routes.
  Request r(RTM_GETROUTE, NLM_F_ACK);
  auto* rtm = r.body<rtmsg>();
  rtm->rtm_family = static_cast<unsigned char>(dst.family);
  // A full-length prefix, 32 or 128 bits, asks about a single host.
  rtm->rtm_dst_len = static_cast<unsigned char>(dst.size() * 8);
  mnl_attr_put(r.nlh, RTA_DST, dst.size(), dst.bytes);
  std::optional<int> oif;
  auto st = talk(r.nlh, [&](const nlmsghdr* nlh) {
    if (nlh->nlmsg_type == RTM_NEWROUTE && !oif) {
      Route rt = parse_route(nlh);
      // Stays 0 when the reply names no output interface, so a successful result can still be 0.
      oif = rt.out_index;
    }
    return MNL_CB_OK;
  });
  if (st) return *st;
  if (!oif) return plain("no route");
  return *oif;
}

}  // namespace zarnik::helper::netlink
