// The DNS module's cache, against a real UDP DNS server on loopback that counts what it is asked.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "engine/config.hpp"
#include "engine/dns_cache.hpp"
#include "engine/dns_message.hpp"
#include "engine/resolver.hpp"
#include "engine/routing.hpp"
#include "engine/runtime.hpp"
#include "unique_fd.hpp"

namespace zarnik::engine {
namespace {

using namespace std::chrono_literals;

void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, x >> 16);
  put16(v, x & 0xFFFF);
}

std::uint32_t first_ttl(const std::vector<std::uint8_t>& reply) {
  std::size_t off = 12;
  while (reply[off] != 0) off += 1u + reply[off];
  off += 5;  // end of the name, type and class
  off += 2 + 4;  // the answer's name pointer, type and class
  return static_cast<std::uint32_t>(reply[off] << 24 | reply[off + 1] << 16 | reply[off + 2] << 8 | reply[off + 3]);
}

// Answers by the name's first label: "ttl<N>" gives that TTL; "nx" no such name (with an SOA);
// "fail" SERVFAIL; "other" answers for another name; "big" a reply larger than the cache keeps.
class DnsServer {
 public:
  DnsServer() {
    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DnsServer() {
    stop_ = true;
    thread_.join();
    fd_.reset();
  }
  std::uint16_t port() const { return port_; }
  int asked(const std::string& name, std::uint16_t type) {
    std::lock_guard lock(mutex_);
    return counts_[{name, type}];
  }
  int total() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& [k, v] : counts_) n += v;
    return n;
  }

 private:
  void serve() {
    std::vector<std::uint8_t> buf(4096);
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_storage from{};
      socklen_t flen = sizeof from;
      auto n = ::recvfrom(fd_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n <= 0) continue;
      std::vector<std::uint8_t> query(buf.begin(), buf.begin() + n);
      auto q = parse_question(query);
      if (!q) continue;
      {
        std::lock_guard lock(mutex_);
        ++counts_[{q->name, q->type}];
      }
      auto r = reply(query, *q);
      ::sendto(fd_.get(), r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
  }
  static std::vector<std::uint8_t> reply(const std::vector<std::uint8_t>& query, const DnsQuestion& q) {
    std::string label = q.name.substr(0, q.name.find('.'));
    std::vector<std::uint8_t> r(query.begin(), query.begin() + static_cast<long>(q.question_end));
    if (label == "other") r = build_query(q.id, "elsewhere.test", q.type);
    r[2] = 0x81;
    r[3] = label == "nx" ? 0x83 : label == "fail" ? 0x82 : 0x80;
    r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
    if (label == "nx" || label == "fail" || (q.type != kTypeA && q.type != kTypeAAAA)) {
      if (label == "fail") return r;
      // Authority: an SOA whose minimum field (30 s) bounds the negative answer.
      r[9] = 1;
      put16(r, 0xC00C);
      put16(r, 6);
      put16(r, 1);
      put32(r, 600);
      put16(r, 2 + 20);
      r.insert(r.end(), {0, 0});  // mname and rname: the root
      for (std::uint32_t v : {1u, 3600u, 600u, 86400u, 30u}) put32(r, v);
      return r;
    }
    std::uint32_t ttl = 60;
    if (label.rfind("ttl", 0) == 0) ttl = static_cast<std::uint32_t>(std::stoul(label.substr(3)));
    int count = label == "big" ? 300 : 1;
    r[7] = static_cast<std::uint8_t>(count);
    r[6] = static_cast<std::uint8_t>(count >> 8);
    for (int i = 0; i < count; ++i) {
      put16(r, 0xC00C);
      put16(r, q.type);
      put16(r, 1);
      put32(r, ttl);
      if (q.type == kTypeA) {
        put16(r, 4);
        r.insert(r.end(), {10, 1, 2, static_cast<std::uint8_t>(i)});
      } else {
        put16(r, 16);
        r.insert(r.end(), {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(i)});
      }
    }
    return r;
  }
  UniqueFd fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::uint16_t>, int> counts_;
};

// An engine whose DNS module asks the loopback server directly (freedom outbound).
class DnsLab {
 public:
  explicit DnsLab(std::uint16_t port, bool disable_cache = false) {
    auto cfg = std::make_shared<Config>();
    OutboundConfig out;
    out.tag = "direct";
    out.settings = FreedomSettings{};
    cfg->outbounds.push_back(out);
    DnsServerConfig s;
    s.kind = DnsServerConfig::Kind::udp;
    s.host = "127.0.0.1";
    s.port = port;
    cfg->dns.servers.push_back(s);
    cfg->dns.disable_cache = disable_cache;
    auto router = Router::build(*cfg, "/nonexistent-assets");
    engine_ = std::make_unique<Engine>(cfg, std::move(std::get<std::unique_ptr<Router>>(router)), "/nonexistent-assets", 2);
    loop_ = std::thread([this] { engine_->run(); });
  }
  ~DnsLab() {
    engine_->stop();
    loop_.join();
  }
  std::vector<std::uint8_t> ask(const std::string& name, std::uint16_t type, std::uint16_t id = 0x1234) {
    auto q = build_query(id, name, type);
    return asio::co_spawn(engine_->loop(id % 2), engine_->dns().answer(std::move(q)), asio::use_future).get();
  }
  DnsCache& cache() { return engine_->dns().cache(); }

 private:
  std::unique_ptr<Engine> engine_;
  std::thread loop_;
};

TEST(DnsCacheTest, RepeatedQuestionsAreAnsweredFromTheCachePerType) {
  DnsServer server;
  DnsLab lab(server.port());
  for (std::uint16_t id : {1, 2, 3}) {
    auto a = lab.ask("ttl300.page.test", kTypeA, id);
    auto parsed = parse_answer(a, id);  // the ID is the asker's, whatever was cached
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->addresses.size(), 1u);
    EXPECT_FALSE(parsed->addresses[0].v6);
    EXPECT_LE(parsed->ttl, 300u);
  }
  EXPECT_EQ(server.asked("ttl300.page.test", kTypeA), 1);
  // Another type of the same name is another question, kept apart.
  auto six = parse_answer(lab.ask("ttl300.page.test", kTypeAAAA, 7), 7);
  ASSERT_TRUE(six && six->addresses.size() == 1);
  EXPECT_TRUE(six->addresses[0].v6);
  lab.ask("ttl300.page.test", kTypeAAAA, 8);
  lab.ask("TTL300.Page.Test", kTypeA, 9);  // names compare without case
  EXPECT_EQ(server.asked("ttl300.page.test", kTypeAAAA), 1);
  EXPECT_EQ(server.asked("ttl300.page.test", kTypeA), 1);
  // A negative answer is kept for its SOA's time; an error or a reply to another question is not.
  for (int i = 0; i < 3; ++i) {
    auto nx = lab.ask("nx.page.test", kTypeA, 11);
    ASSERT_GE(nx.size(), 12u);
    EXPECT_EQ(nx[3] & 0x0F, 3);
    lab.ask("fail.page.test", kTypeA);
    lab.ask("other.page.test", kTypeA);
    lab.ask("big.page.test", kTypeA);
  }
  EXPECT_EQ(server.asked("nx.page.test", kTypeA), 1);
  EXPECT_EQ(server.asked("fail.page.test", kTypeA), 3);
  EXPECT_EQ(server.asked("other.page.test", kTypeA), 3);
  EXPECT_EQ(server.asked("big.page.test", kTypeA), 3);
}

TEST(DnsCacheTest, TtlsAreHonouredZeroAndHugeOnesIncluded) {
  DnsServer server;
  DnsLab lab(server.port());
  // Zero: never kept. The top bit set counts as zero too.
  for (int i = 0; i < 3; ++i) {
    lab.ask("ttl0.t.test", kTypeA);
    lab.ask("ttl2147483649.t.test", kTypeA);
  }
  EXPECT_EQ(server.asked("ttl0.t.test", kTypeA), 3);
  EXPECT_EQ(server.asked("ttl2147483649.t.test", kTypeA), 3);
  // Huge: kept, but for an hour at most, and the reply says so.
  lab.ask("ttl2147483647.t.test", kTypeA);
  auto kept = lab.ask("ttl2147483647.t.test", kTypeA);
  EXPECT_EQ(server.asked("ttl2147483647.t.test", kTypeA), 1);
  EXPECT_LE(first_ttl(kept), 3600u);
  EXPECT_GT(first_ttl(kept), 3500u);
  // One second: gone after it, and asked again.
  lab.ask("ttl1.t.test", kTypeA);
  lab.ask("ttl1.t.test", kTypeA);
  EXPECT_EQ(server.asked("ttl1.t.test", kTypeA), 1);
  std::this_thread::sleep_for(1100ms);
  lab.ask("ttl1.t.test", kTypeA);
  EXPECT_EQ(server.asked("ttl1.t.test", kTypeA), 2);
}

TEST(DnsCacheTest, DisableCacheAsksEveryTime) {
  DnsServer server;
  DnsLab lab(server.port(), true);
  for (int i = 0; i < 3; ++i) lab.ask("ttl300.off.test", kTypeA);
  EXPECT_EQ(server.asked("ttl300.off.test", kTypeA), 3);
  EXPECT_EQ(lab.cache().size(), 0u);
}

TEST(DnsCacheTest, AFloodOfRandomNamesStaysWithinTheBounds) {
  DnsServer server;
  DnsLab lab(server.port());
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) lab.ask(fmt::format("ttl600.r{}x{}.flood.test", rng(), i), i % 2 ? kTypeA : kTypeAAAA);
  EXPECT_EQ(server.total(), 5000);
  DnsCache::Limits limits;
  EXPECT_LE(lab.cache().size(), limits.entries);
  EXPECT_LE(lab.cache().bytes(), limits.bytes);
  // The engine still answers, from the server and then from the cache.
  lab.ask("ttl600.after.test", kTypeA);
  lab.ask("ttl600.after.test", kTypeA);
  EXPECT_EQ(server.asked("ttl600.after.test", kTypeA), 1);
}

// The bounds on their own: least recently used entries go first, by count and by bytes.
TEST(DnsCacheTest, LeastRecentlyUsedEntriesMakeRoom) {
  DnsCache::Limits limits;
  limits.entries = 3;
  limits.bytes = 1u << 20;
  DnsCache cache(limits);
  auto t0 = DnsCache::Clock::now();
  auto reply_for = [](const std::string& name) {
    auto q = build_query(1, name, kTypeA);
    auto parsed = parse_question(q);
    return build_reply(q, *parsed, {*Address::parse("10.0.0.1")});  // TTL 60
  };
  for (const char* n : {"a.test", "b.test", "c.test"}) cache.put(n, kTypeA, 1, reply_for(n), t0);
  EXPECT_TRUE(cache.find("a.test", kTypeA, 1, 5, t0));  // a is now the most recent
  cache.put("d.test", kTypeA, 1, reply_for("d.test"), t0);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.find("b.test", kTypeA, 1, 5, t0));
  EXPECT_TRUE(cache.find("a.test", kTypeA, 1, 5, t0));
  EXPECT_FALSE(cache.find("a.test", kTypeAAAA, 1, 5, t0));
  // Aged on the way out, and gone once the TTL has passed.
  auto aged = cache.find("d.test", kTypeA, 1, 5, t0 + 20s);
  ASSERT_TRUE(aged);
  EXPECT_EQ(first_ttl(*aged), 40u);
  EXPECT_FALSE(cache.find("d.test", kTypeA, 1, 5, t0 + 61s));

  DnsCache::Limits small;
  small.bytes = 300;
  DnsCache tiny(small);
  for (int i = 0; i < 100; ++i) {
    auto n = fmt::format("n{}.test", i);
    tiny.put(n, kTypeA, 1, reply_for(n), t0);
  }
  EXPECT_LE(tiny.bytes(), 300u);
  EXPECT_GE(tiny.size(), 1u);
  EXPECT_TRUE(tiny.find("n99.test", kTypeA, 1, 5, t0));
}

}  // namespace
}  // namespace zarnik::engine
