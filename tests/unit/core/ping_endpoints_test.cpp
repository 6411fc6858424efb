/*
 * Builds proxy configurations as JSON text and checks which servers the ping feature takes from
 * them. Small string builders nest: server entries go into a VLESS outbound, outbounds go into a
 * whole configuration, and the result goes to ping_endpoints, whose list is compared with the
 * expected one in order. A second test feeds text straight to the IPv4 literal parser. The
 * builders splice strings without escaping, so a caller must pass fragments that are already valid
 * inside JSON.
 */
#include "features/locations/ping/endpoints.hpp"

#include <gtest/gtest.h>

#include <string>

using zarnik::ping::ping_endpoints;
using zarnik::ping::PingEndpoint;

namespace {

using E = std::vector<PingEndpoint>;

// A proxy-engine configuration as the subscription delivers it, with the given outbounds.
std::string config(const std::string& outbounds) {
  return R"({"log":{"loglevel":"warning"},"dns":{"servers":["1.1.1.1"]},)"
         R"("inbounds":[{"tag":"socks","port":10808,"listen":"127.0.0.1","protocol":"socks"}],)"
         R"("outbounds":[)" + outbounds + R"(],)"
         R"("routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","outboundTag":"direct","ip":["geoip:private"]}]}})";
}

// vnext is a run of server objects joined by commas, so one outbound can offer several servers.
std::string vless(const std::string& tag, const std::string& vnext) {
  return R"({"tag":")" + tag + R"(","protocol":"vless","settings":{"vnext":[)" + vnext +
         R"(]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"www.example.com","publicKey":"k"}}})";
}

// The address goes between quotes and the port does not, so a port of 443.0 or -1 reaches the
// parser as a JSON number of that form. A backslash in an address has to be doubled for JSON as
// well as for C++.
std::string server(const std::string& address, const std::string& port) {
  return R"({"address":")" + address + R"(","port":)" + port +
         R"(,"users":[{"id":"8f6c6c9e-2b1c-4a8e-9d4a-2f9b8e4c1d3a","encryption":"none","flow":"xtls-rprx-vision"}]})";
}

const std::string kDirect = R"({"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"})";

TEST(PingEndpoints, PicksTheServersOfThePreferredVlessOutbounds) {
  struct Case {
    const char* what;
    std::string config;
    E want;
  };
  // Tags pick one priority group: with ws-1, proxy-relay and other present, just the ws-1 server
  // is returned. Within the group servers are sorted by address and duplicates merged, so
  // b.example:2, a.example:1 and a.example:1 give a.example:1, b.example:2. An unusable server is
  // dropped by itself. Letter case matters for the .local ending, where printer.local goes and
  // printer.LOCAL stays, but LocalHost is dropped in mixed case too.
  const Case cases[] = {
      {"one VLESS server", config(vless("proxy", server("nl1.example.net", "443")) + "," + kDirect),
       E{{"nl1.example.net", 443}}},
      {"PROXY before WS, any case",
       config(vless("ws-Backup2", server("b.example", "443")) + "," + vless("Ws-main", server("w.example", "8443")) +
              "," + vless("pRoXy-nl", server("p.example", "443"))),
       E{{"p.example", 443}}},
      {"WS before a RELAY part and other tags",
       config(vless("ws-1", server("w.example", "443")) + "," + vless("proxy-relay", server("r.example", "443")) + "," +
              vless("other", server("o.example", "443"))),
       E{{"w.example", 443}}},
      {"every tag with YOUTUBE or BACKUP: nothing",
       config(vless("proxy-youtube", server("y.example", "443")) + "," + vless("ws-backup", server("b.example", "443"))),
       E{}},
      {"untagged VLESS outbounds share the lowest priority",
       config(R"({"protocol":"vless","settings":{"vnext":[)" + server("b.example", "2") + "," + server("a.example", "1") +
              R"(]}},{"protocol":"vless","tag":5,"settings":{"vnext":[)" + server("a.example", "1") + R"(]}})"),
       E{{"a.example", 1}, {"b.example", 2}}},
      {"settings address wins over vnext",
       config(R"({"tag":"proxy","protocol":"vless","settings":{"address":"203.0.113.7","port":443,"vnext":[)" +
              server("v.example", "443") + "]}}"),
       E{{"203.0.113.7", 443}}},
      {"unusable addresses and ports",
       config(vless("proxy", server("LocalHost", "443") + "," + server("printer.local", "443") + "," +
                                 server("127.0.0.2", "443") + "," + server("::1", "443") + "," +
                                 server("0.0.0.0", "443") + "," + server("::", "443") + "," +
                                 server("ok.example", "0") + "," + server("ok.example", "70000") + "," +
                                 server("ok.example", "443.0") + "," + server("ok.example", "-1") + "," +
                                 server("a b.example", "443") + "," + server("a/b", "443") + "," +
                                 server("a\\\\b", "443") + "," + server("", "443") + "," +
                                 server(std::string(254, 'a'), "443") + "," + server("2001:db8::1", "443") + "," +
                                 server("printer.LOCAL", "443") + "," + server("ok.example", "443") + "," +
                                 server("ok.example", "443"))),
       E{{"2001:db8::1", 443}, {"ok.example", 443}, {"printer.LOCAL", 443}}},
      {"a non-breaking space is white space", config(vless("proxy", server("a\u00a0b.example", "443"))), E{}},
      {"leading zero is not an IPv4 literal", config(vless("proxy", server("0127.0.0.1", "443"))),
       E{{"0127.0.0.1", 443}}},
      {"Hysteria 2 only", config(R"({"tag":"proxy","protocol":"hysteria2","settings":{"servers":[{"address":"h.example","port":443}]}})"), E{}},
      {"protocol compared exactly", config(R"({"tag":"proxy","protocol":"VLESS","settings":{"address":"v.example","port":1}})"), E{}},
      {"no outbounds", R"({"inbounds":[]})", E{}},
      {"outbounds not an array", R"({"outbounds":{}})", E{}},
      {"not JSON", "vless://uuid@host:443", E{}},
      {"trailing data", config(vless("proxy", server("x.example", "1"))) + " x", E{}},
      {"trailing white space", config(vless("proxy", server("x.example", "1"))) + " \t\r\n", E{{"x.example", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ping_endpoints(c.config), c.want) << c.what;
}

TEST(PingEndpoints, Ipv4Literals) {
  // Receives the parsed bytes; the test looks at the return value alone.
  unsigned char b[4];
  for (const char* ok : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "127.0.0.1"})
    EXPECT_TRUE(zarnik::ping::parse_ipv4_literal(ok, b)) << ok;
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.", "a.b.c.d", "1..2.3", "", "1.2.3.4 "})
    EXPECT_FALSE(zarnik::ping::parse_ipv4_literal(bad, b)) << bad;
}

}  // namespace
