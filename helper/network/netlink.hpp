#pragma once
// The few rtnetlink requests the helper makes, through libmnl.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"

namespace zarnik::helper::netlink {

struct IpAddress {
  int family = 0;  // AF_INET or AF_INET6
  unsigned char bytes[16]{};
  static std::optional<IpAddress> parse(const std::string& text);
  std::string text() const;
  std::size_t size() const { return family == AF_INET ? 4 : 16; }
  bool is_loopback() const;
  bool is_unspecified() const;
  bool is_multicast() const;
  // An IPv4-mapped IPv6 address as plain IPv4; others unchanged.
  IpAddress unmapped() const;
};

struct Prefix {
  IpAddress address;
  int length = 0;
  bool contains(const IpAddress& a) const;
};

struct Link {
  int index = 0;
  std::string name;
  unsigned flags = 0;  // IFF_*
};

struct Route {
  int family = 0;
  std::optional<Prefix> destination;  // absent: default route
  int out_index = 0;                  // 0: none
  std::uint32_t priority = 0;
  std::uint32_t table = 0;
  unsigned char type = 0;
};

Result<Link> link_by_name(const std::string& name);
Result<Link> link_by_index(int index);
Status set_mtu(int index, unsigned mtu);
Status set_up(int index);
// Replaces the root queueing discipline with noqueue: a packet goes straight to the device.
Status set_noqueue(int index);
Status add_address(int index, const Prefix& p, bool no_dad);
Status add_route(int index, const Prefix& dst, std::uint32_t priority);
Status delete_route(int index, const Prefix& dst, std::uint32_t priority);
// Routes of the main table of one family, in the kernel's order.
Result<std::vector<Route>> main_routes(int family);
// The kernel's route choice for a destination: the output interface index.
Result<int> route_get(const IpAddress& dst);

}  // namespace zarnik::helper::netlink
