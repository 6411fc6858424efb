#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include <unistd.h>

#include "engine/routing.hpp"

namespace zarnik::engine {
namespace {

std::shared_ptr<const Config> load(const std::string& json) {
  auto r = parse_config(json);
  if (auto* e = std::get_if<Error>(&r)) ADD_FAILURE() << e->message;
  return std::get<std::shared_ptr<const Config>>(r);
}

// Protobuf pieces for the geo files.
std::string varint(std::uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
  return s;
}
std::string field(int n, const std::string& bytes) { return varint(static_cast<std::uint64_t>(n) << 3 | 2) + varint(bytes.size()) + bytes; }
std::string field_int(int n, std::uint64_t v) { return varint(static_cast<std::uint64_t>(n) << 3) + varint(v); }

class GeoDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("engine-geo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string site = field(1, "TEST") + field(2, field_int(1, 2) + field(2, "example.org")) +
                       field(2, field_int(1, 3) + field(2, "exact.net")) +
                       field(2, field_int(1, 0) + field(2, "tracker") + field(3, field(1, "ads")));
    std::string other = field(1, "OTHER") + field(2, field_int(1, 2) + field(2, "other.com"));
    std::ofstream(dir_ / "geosite.dat", std::ios::binary) << field(1, other) << field(1, site);
    std::string v4 = std::string("\x0a\x01\x00\x00", 4);
    std::string cidr = field(1, v4) + field_int(2, 16);
    std::ofstream(dir_ / "geoip.dat", std::ios::binary) << field(1, field(1, "XX") + field(2, cidr));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST(DomainMatcherTest, Forms) {
  DomainMatcher m;
  m.add("domain:example.com");
  m.add("full:exact.org");
  m.add("keyword:track");
  m.add("regexp:^cdn[0-9]+\\.net$");
  m.add("plainword");
  struct {
    const char* name;
    bool match;
  } cases[] = {{"example.com", true},      {"a.b.example.com", true}, {"badexample.com", false},
               {"exact.org", true},        {"www.exact.org", false},  {"mytracker.io", true},
               {"cdn42.net", true},        {"cdn.net", false},        {"x.plainword.y", true},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(m.matches(c.name), c.match) << c.name;
}

// A profile's pattern that backtracks without end must not hold the flow's thread: the check
// gives up (no match) and later checks still work. A watchdog ends the run if it hangs.
TEST(DomainMatcherTest, CatastrophicPatternEnds) {
  DomainMatcher m;
  m.add("regexp:^(a|aa)+$");
  m.add("regexp:^([a-z]+)+\\.evil$");
  m.add("regexp:^cdn[0-9]+\\.net$");
  const std::string hostile = std::string(60, 'a') + "b";
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) {
      std::fprintf(stderr, "domain check still running after 60 s\n");
      std::_Exit(1);
    }
  });
  EXPECT_FALSE(m.matches(hostile));
  EXPECT_FALSE(m.matches(std::string(40, 'x') + ".evil.com"));
  EXPECT_TRUE(m.matches("cdn7.net"));
  EXPECT_TRUE(m.matches("aaaa"));
  finished = true;
  watchdog.join();
}

TEST(DomainMatcherTest, BadPatternIsRefused) {
  for (const std::string& bad : {std::string("regexp:(unclosed"), "regexp:" + std::string(50'000, '(') + std::string(50'000, ')')}) {
    auto r = build_domain_matcher({bad}, "/nonexistent");
    ASSERT_TRUE(std::holds_alternative<Error>(r)) << bad.substr(0, 20);
    EXPECT_EQ(std::get<Error>(r).message.rfind("domain rule: ", 0), 0u) << std::get<Error>(r).message;
  }
  EXPECT_TRUE(std::holds_alternative<DomainMatcher>(build_domain_matcher({"regexp:^A\\.example$"}, "/nonexistent")));
  auto ok = std::get<DomainMatcher>(build_domain_matcher({"regexp:^A\\.example$"}, "/nonexistent"));
  EXPECT_TRUE(ok.matches("a.example"));  // rules match without regard to case
}

TEST(RouterTest, FirstMatchingRuleWins) {
  auto c = load(R"({"outbounds":[{"tag":"proxy","protocol":"freedom"},{"tag":"direct","protocol":"freedom"},
    {"tag":"block","protocol":"blackhole"},{"tag":"dns","protocol":"dns"}],
    "routing":{"rules":[
      {"inboundTag":["tun"],"network":"tcp,udp","ip":["198.18.0.2/32"],"port":"53","outboundTag":"dns"},
      {"domain":["domain:blocked.test"],"outboundTag":"block"},
      {"ip":["geoip:private"],"outboundTag":"direct"},
      {"network":"udp","port":"443","outboundTag":"block"},
      {"protocol":["tls"],"port":"8443","outboundTag":"direct"},
      {"source":["10.1.0.0/16"],"sourcePort":"1000-2000","outboundTag":"direct"}]}})");
  auto router = std::get<std::unique_ptr<Router>>(Router::build(*c, "/nonexistent"));
  auto q = [](const char* ip, std::uint16_t port, bool udp = false) {
    RouteQuery r;
    r.inbound_tag = "tun";
    r.dst_ip = Address::parse(ip);
    r.dst_port = port;
    r.udp = udp;
    return r;
  };
  EXPECT_EQ(router->pick(q("198.18.0.2", 53, true)), 3u);
  auto other_inbound = q("198.18.0.2", 53, true);
  other_inbound.inbound_tag = "dns-module";
  EXPECT_EQ(router->pick(other_inbound), 1u);  // private address, not the DNS rule
  auto named = q("93.184.216.34", 80);
  named.domain = "www.blocked.test";
  EXPECT_EQ(router->pick(named), 2u);
  EXPECT_EQ(router->pick(q("10.0.0.5", 80)), 1u);
  EXPECT_EQ(router->pick(q("::ffff:192.168.1.1", 80)), 1u);
  EXPECT_EQ(router->pick(q("fd00::1", 80)), 1u);
  EXPECT_EQ(router->pick(q("93.184.216.34", 443, true)), 2u);
  EXPECT_EQ(router->pick(q("93.184.216.34", 443)), 0u);  // default: the first outbound
  auto tls = q("93.184.216.34", 8443);
  EXPECT_EQ(router->pick(tls), 0u);
  tls.protocol = "tls";
  EXPECT_EQ(router->pick(tls), 1u);
  auto src = q("93.184.216.34", 9);
  src.src_ip = Address::parse("10.1.2.3");
  src.src_port = 1500;
  EXPECT_EQ(router->pick(src), 1u);
  src.src_port = 2500;
  EXPECT_EQ(router->pick(src), 0u);
}

TEST(RouterTest, BalancerSelectsByPrefixAndFallsBack) {
  auto c = load(R"({"outbounds":[{"tag":"PROXY-a","protocol":"freedom"},{"tag":"PROXY-b","protocol":"freedom"},
    {"tag":"DIRECT","protocol":"freedom"}],
    "routing":{"rules":[{"port":"1-65535","balancerTag":"B"},{"port":"0","balancerTag":"E"}],
     "balancers":[{"tag":"B","selector":["PROXY-"],"strategy":{"type":"roundRobin"}},
                  {"tag":"E","selector":["NONE"],"fallbackTag":"DIRECT"}]}})");
  auto router = std::get<std::unique_ptr<Router>>(Router::build(*c, "/nonexistent"));
  RouteQuery q;
  q.dst_port = 80;
  std::set<std::size_t> seen;
  for (int i = 0; i < 4; ++i) seen.insert(router->pick(q));
  EXPECT_EQ(seen, (std::set<std::size_t>{0, 1}));
  q.dst_port = 0;
  EXPECT_EQ(router->pick(q), 2u);
}

TEST_F(GeoDir, CodesComeFromTheAssetFolder) {
  auto c = load(R"({"outbounds":[{"tag":"p","protocol":"freedom"},{"tag":"d","protocol":"freedom"},{"tag":"b","protocol":"blackhole"}],
    "routing":{"rules":[{"domain":["geosite:test@ads"],"outboundTag":"b"},{"domain":["geosite:test"],"outboundTag":"d"},
      {"ip":["geoip:xx"],"outboundTag":"d"}]}})");
  auto built = Router::build(*c, dir_.string());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Router>>(built)) << std::get<Error>(built).message;
  auto& router = std::get<std::unique_ptr<Router>>(built);
  RouteQuery q;
  q.domain = "www.example.org";
  EXPECT_EQ(router->pick(q), 1u);
  q.domain = "exact.net";
  EXPECT_EQ(router->pick(q), 1u);
  q.domain = "sub.exact.net";
  EXPECT_EQ(router->pick(q), 0u);
  q.domain = "bigtracker.com";
  EXPECT_EQ(router->pick(q), 2u);
  q.domain = "other.com";
  EXPECT_EQ(router->pick(q), 0u);
  q.domain.clear();
  q.dst_ip = Address::parse("10.1.200.3");
  EXPECT_EQ(router->pick(q), 1u);
  q.dst_ip = Address::parse("10.2.0.1");
  EXPECT_EQ(router->pick(q), 0u);
}

TEST_F(GeoDir, UnknownCodeOrMissingFileIsRefused) {
  for (const char* rule : {R"("domain":["geosite:nope"])", R"("ip":["geoip:zz"])"}) {
    auto c = load(std::string(R"({"outbounds":[{"tag":"p","protocol":"freedom"}],"routing":{"rules":[{)") + rule +
                  R"(,"outboundTag":"p"}]}})");
    EXPECT_TRUE(std::holds_alternative<Error>(Router::build(*c, dir_.string()))) << rule;
    EXPECT_TRUE(std::holds_alternative<Error>(Router::build(*c, "/nonexistent"))) << rule;
  }
  std::ofstream(dir_ / "geosite.dat", std::ios::binary) << std::string("\x0a\xff\xff\xff\x0f", 5);
  auto c = load(R"({"outbounds":[{"tag":"p","protocol":"freedom"}],"routing":{"rules":[{"domain":["geosite:test"],"outboundTag":"p"}]}})");
  EXPECT_TRUE(std::holds_alternative<Error>(Router::build(*c, dir_.string())));
}

}  // namespace
}  // namespace zarnik::engine
