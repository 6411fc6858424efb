/*
 * Checks the rules that read resolver settings and pick the network interface outside the tunnel,
 * using tables of inputs and expected answers. The resolver tests pass text straight to the
 * parsing functions. The interface test builds routes in memory and resolves their indexes through
 * a fake lookup over a shared map, so it needs neither root nor real devices. That map must be
 * filled before an interface is chosen. The last test covers the prefix matching that a choice by
 * target address relies on.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <linux/rtnetlink.h>

#include <map>

#include "network/tunnel_network.hpp"

using namespace zarnik::helper;

namespace {

TEST(ResolverFile, AcceptsOnlyTheStub) {
  struct {
    const char* text;
    bool stub;
  } cases[] = {
      {"# managed\nnameserver 127.0.0.53\noptions edns0 trust-ad\nsearch lan\n", true},
      {"nameserver 127.0.0.54", true},
      {"nameserver\t127.0.0.53  \n", true},
      {"nameserver 127.0.0.53\nnameserver 10.0.0.1\n", false},
      {"nameserver 10.0.0.1\nnameserver 127.0.0.53\n", false},
      {"nameserver\n", false},
      {"nameserver 127.0.0.53\nnameserver\n", false},
      {"", false},
      {"options edns0\nsearch .\n", false},
      {"# nameserver 127.0.0.53\n", false},
      {"# nameserver 10.0.0.1\nnameserver 127.0.0.53\n", true},
      {"nameservers 127.0.0.53\n", false},
      {"nameserver 127.0.0.530\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(uses_resolved_stub(c.text), c.stub) << c.text;
}

// Addresses are looked for only after a colon followed by a space, and a name after # is cut off.
// Unspecified, loopback and multicast addresses are passed over, also loopback written as
// IPv4-mapped IPv6. The result is in normalized form, so 2001:DB8::1 comes back in lower case; an
// empty string means nothing usable was found.
TEST(ResolverOutput, TakesTheFirstUsableAddress) {
  struct {
    const char* line;
    const char* address;
  } cases[] = {
      {"Link 2 (wlp2s0): 127.0.0.1 192.168.1.1#router.lan", "192.168.1.1"},
      {"Link 2 (eth0): 10.0.0.1", "10.0.0.1"},
      {"Global: 1.1.1.1#cloudflare-dns.com 8.8.8.8", "1.1.1.1"},
      {"Link 3 (eth0): 0.0.0.0 :: ff02::1 224.0.0.1 ::1 2001:DB8::1", "2001:db8::1"},
      {"Link 3 (eth0): ::ffff:127.0.0.1 10.1.1.1", "10.1.1.1"},
      {"Link 2 (eth0):", ""},
      {"Link 2 (eth0): resolver.lan", ""},
      {"no colon here 10.0.0.1", ""},
      {"Link 2 (eth0):10.0.0.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dns_address(c.line), c.address) << c.line;
}

std::map<int, netlink::Link> g_links;
Result<netlink::Link> fake_lookup(int index) {
  auto it = g_links.find(index);
  if (it == g_links.end()) return plain("no such device");
  return it->second;
}

// A null dst leaves the destination unset, which stands for the default route; len is then
// ignored.
netlink::Route route(const char* dst, int len, int oif, std::uint32_t metric, unsigned char type = RTN_UNICAST) {
  netlink::Route r;
  r.family = AF_INET;
  if (dst) r.destination = netlink::Prefix{*netlink::IpAddress::parse(dst), len};
  r.out_index = oif;
  r.priority = metric;
  r.type = type;
  r.table = RT_TABLE_MAIN;
  return r;
}

TEST(PhysicalInterface, ChoosesByPrefixThenMetric) {
  g_links = {{1, {1, "lo", IFF_UP | IFF_LOOPBACK}},  {2, {2, "eth0", IFF_UP}},   {3, {3, "wlan0", IFF_UP}},
             {4, {4, "zarnik-vpn", IFF_UP}},          {5, {5, "down0", 0}},      {6, {6, "eth1", IFF_UP}}};
  auto target = netlink::IpAddress::parse("10.1.2.3");
  struct {
    const char* name;
    std::vector<netlink::Route> routes;
    std::optional<netlink::IpAddress> target;
    const char* chosen;
  } cases[] = {
      {"lower metric wins", {route(nullptr, 0, 2, 100), route(nullptr, 0, 3, 600)}, {}, "eth0"},
      {"lower metric later", {route(nullptr, 0, 3, 600), route(nullptr, 0, 2, 100)}, {}, "eth0"},
      {"equal metric: first", {route(nullptr, 0, 3, 100), route(nullptr, 0, 2, 100)}, {}, "wlan0"},
      {"tunnel never", {route(nullptr, 0, 4, 0), route(nullptr, 0, 2, 100)}, {}, "eth0"},
      {"tunnel split routes", {route("0.0.0.0", 1, 4, 1), route(nullptr, 0, 2, 100)}, target, "eth0"},
      {"loopback and down passed over", {route(nullptr, 0, 1, 0), route(nullptr, 0, 5, 1), route(nullptr, 0, 3, 9)}, {}, "wlan0"},
      {"unknown index passed over", {route(nullptr, 0, 9, 0), route(nullptr, 0, 2, 5)}, {}, "eth0"},
      {"no interface", {route(nullptr, 0, 0, 0), route(nullptr, 0, 2, 0, RTN_BLACKHOLE)}, {}, nullptr},
      {"longer prefix for target", {route(nullptr, 0, 2, 0), route("10.1.0.0", 16, 6, 500)}, target, "eth1"},
      {"prefix not containing target", {route(nullptr, 0, 2, 0), route("10.2.0.0", 16, 6, 0)}, target, "eth0"},
      {"prefix ignored without target", {route("10.1.0.0", 16, 6, 0), route(nullptr, 0, 2, 50)}, {}, "eth0"},
      {"empty", {}, {}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = choose_interface(c.routes, c.target, fake_lookup);
    if (c.chosen) {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, c.chosen) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text, "не найден физический сетевой интерфейс");
    }
  }
}

// 8000::/1 compares just the first bit, which is set in fd99::10 and clear in 2001:db8::1. An IPv4
// address is never inside an IPv6 prefix.
TEST(Prefixes, Contain) {
  auto p = netlink::Prefix{*netlink::IpAddress::parse("8000::"), 1};
  EXPECT_TRUE(p.contains(*netlink::IpAddress::parse("fd99::10")));
  EXPECT_FALSE(p.contains(*netlink::IpAddress::parse("2001:db8::1")));
  EXPECT_FALSE(p.contains(*netlink::IpAddress::parse("10.0.0.1")));
  auto q = netlink::Prefix{*netlink::IpAddress::parse("192.168.1.0"), 23};
  EXPECT_TRUE(q.contains(*netlink::IpAddress::parse("192.168.0.255")));
  EXPECT_FALSE(q.contains(*netlink::IpAddress::parse("192.168.2.0")));
}

}  // namespace
