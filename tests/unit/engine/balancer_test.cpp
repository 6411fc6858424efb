// leastPing and leastLoad balancers: choices from probe results, and the observatories' probes
// through the outbounds against real HTTP listeners on loopback (one of which never answers).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/config.hpp"
#include "engine/routing.hpp"
#include "engine/runtime.hpp"
#include "unique_fd.hpp"

namespace zarnik::engine {
namespace {

using namespace std::chrono_literals;

// A refused config is recorded as a test failure and comes back as null; ADD_FAILURE itself does
// not end the test.
std::shared_ptr<const Config> load(const std::string& json) {
  auto r = parse_config(json);
  if (auto* e = std::get_if<Error>(&r)) {
    ADD_FAILURE() << e->message;
    return nullptr;
  }
  return std::get<std::shared_ptr<const Config>>(r);
}

// The asset directory does not exist, so a router with these port rules has to build without any
// asset files.
std::unique_ptr<Router> build(const Config& c) {
  auto r = Router::build(c, "/nonexistent-assets");
  if (auto* e = std::get_if<Error>(&r)) ADD_FAILURE() << e->message;
  // After an Error this std::get throws, which ends the test with the failure already recorded.
  return std::move(std::get<std::unique_ptr<Router>>(r));
}

// A fragment without outer braces, to which callers add further keys. Its order fixes the indices
// that the picks are compared with: px-a is 0, px-b is 1, px-c is 2 and direct is 3.
constexpr const char* kFour = R"("outbounds":[{"tag":"px-a","protocol":"freedom"},{"tag":"px-b","protocol":"freedom"},
  {"tag":"px-c","protocol":"freedom"},{"tag":"direct","protocol":"freedom"}])";

TEST(BalancerConfigTest, ObservatoriesAndStrategySettingsAreReadAndBadOnesRefused) {
  auto c = load(std::string("{") + kFour + R"(,
    "observatory":{"subjectSelector":["px-"],"probeUrl":"http://probe.test/gen","probeInterval":"2m30s","enableConcurrency":true},
    "burstObservatory":{"subjectSelector":["px-a"],"pingConfig":{"destination":"https://probe.test/204","interval":"1.5s",
      "sampling":3,"timeout":"250ms","connectivity":"http://local.test/","httpMethod":"GET"}},
    "routing":{"balancers":[{"tag":"L","selector":["px-"],"strategy":{"type":"leastLoad","settings":{"expected":2,
      "maxRTT":"1s","tolerance":0.5,"baselines":["300ms","100ms"],"costs":[{"regexp":true,"match":"^px-[ab]$","value":2}]}}}]}})");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->observatories.size(), 2u);
  const auto& bg = c->observatories[0];
  EXPECT_FALSE(bg.burst);
  EXPECT_EQ(bg.url, "http://probe.test/gen");
  // 2m30s is 2 * 60 + 30 = 150 seconds.
  EXPECT_EQ(bg.interval, 150000ms);
  EXPECT_TRUE(bg.concurrent);
  const auto& b = c->observatories[1];
  EXPECT_TRUE(b.burst);
  EXPECT_EQ(b.interval, 1500ms);
  EXPECT_EQ(b.sampling, 3u);
  EXPECT_EQ(b.timeout, 250ms);
  EXPECT_EQ(b.method, "GET");
  EXPECT_EQ(b.connectivity, "http://local.test/");
  const auto& l = c->balancers.at(0);
  EXPECT_EQ(l.strategy, BalancerConfig::Strategy::least_load);
  EXPECT_EQ(l.expected, 2u);
  EXPECT_EQ(l.max_rtt, 1000ms);
  EXPECT_DOUBLE_EQ(l.tolerance, 0.5);
  // Written as 300ms, 100ms in the config; the parser must hand them over in ascending order.
  EXPECT_EQ(l.baselines, (std::vector<std::chrono::milliseconds>{100ms, 300ms}));
  ASSERT_EQ(l.costs.size(), 1u);
  EXPECT_DOUBLE_EQ(l.costs[0].value, 2);

  // Each fragment spoils one setting, such as a space inside a duration, an unknown unit or a
  // tolerance of 2. The unclosed pattern "(" has to be refused while parsing, before any router is
  // built from it.
  for (const char* bad : {
           R"("observatory":{"subjectSelector":["px-"],"probeInterval":"10 s"})",
           R"("observatory":{"subjectSelector":["px-"],"probeInterval":"5x"})",
           R"("observatory":{"subjectSelector":["px-"],"probeInterval":"1ms"})",
           R"("observatory":{"subjectSelector":["px-"],"probeUrl":"ftp://probe.test/"})",
           R"("observatory":{"subjectSelector":["px-"],"unknown":1})",
           R"("burstObservatory":{"subjectSelector":["px-"],"pingConfig":{"httpMethod":"POST"}})",
           R"("burstObservatory":{"subjectSelector":["px-"],"pingConfig":{"sampling":0}})",
           R"("routing":{"balancers":[{"tag":"L","selector":["px-"],"strategy":{"type":"leastLoad","settings":{"tolerance":2}}}]})",
           R"("routing":{"balancers":[{"tag":"L","selector":["px-"],"strategy":{"type":"leastLoad","settings":{"costs":[{"regexp":true,"match":"(","value":1}]}}}]})",
           R"("routing":{"balancers":[{"tag":"L","selector":["px-"],"strategy":{"type":"fastest"}}]})"}) {
    auto r = parse_config(std::string("{") + kFour + "," + bad + "}");
    EXPECT_TRUE(std::holds_alternative<Error>(r)) << bad;
  }
}

// Rules: port 1 -> leastPing "P" (fallback direct), port 2 -> leastLoad "L", port 3 -> "N" whose
// selector matches nothing (fallback direct).
std::string balancers(const std::string& load_settings) {
  // load_settings is spliced in as a JSON value, so it must be a whole object; "{}" leaves every
  // setting at its default. Unlike P and N, balancer L has no fallbackTag.
  return std::string("{") + kFour + R"(,"routing":{"rules":[{"port":"1","balancerTag":"P"},{"port":"2","balancerTag":"L"},
     {"port":"3","balancerTag":"N"}],
    "balancers":[{"tag":"P","selector":["px-"],"fallbackTag":"direct","strategy":{"type":"leastPing"}},
                 {"tag":"L","selector":["px-"],"strategy":{"type":"leastLoad","settings":)" +
         load_settings + R"(}},
                 {"tag":"N","selector":["nothing-"],"fallbackTag":"direct","strategy":{"type":"leastPing"}}]}})";
}

// The rules match on the destination port alone, so nothing else is filled in. The port thus
// selects the balancer, and the result is an index into the outbounds.
std::size_t pick(const Router& r, std::uint16_t port) {
  RouteQuery q;
  q.dst_port = port;
  return r.pick(q);
}

void samples(Router& r, std::size_t outbound, std::initializer_list<int> ms, std::size_t keep = 10) {
  // A negative time stands for a failed probe and is recorded as not alive with a duration of 0.
  // keep bounds how many results count per outbound: with 1, a single -1 after {20} is enough to
  // take the member down.
  for (int m : ms) r.observations().record(outbound, m >= 0, std::chrono::milliseconds(std::max(m, 0)), keep);
}

TEST(BalancerTest, LeastPingTakesTheQuickestLiveMemberAndFallsBackWhenNoneLives) {
  auto c = load(balancers("{}"));
  auto r = build(*c);
  // Nothing probed yet: the fallback.
  EXPECT_EQ(pick(*r, 1), 3u);
  EXPECT_EQ(pick(*r, 3), 3u);  // selectors that match nothing
  samples(*r, 0, {80}, 1);
  samples(*r, 1, {20}, 1);
  samples(*r, 2, {-1}, 1);  // its probe failed
  // Picks five times, since a random choice among the members could be right once by luck.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pick(*r, 1), 1u);
  samples(*r, 1, {-1}, 1);  // the quickest went down
  EXPECT_EQ(pick(*r, 1), 0u);
  samples(*r, 0, {-1}, 1);
  EXPECT_EQ(pick(*r, 1), 3u);
  // leastLoad without a fallback and nothing alive: any member, never nothing.
  EXPECT_LT(pick(*r, 2), 3u);
}

// leastLoad ranks by how much the round trips vary, not by their average. In the first block {100,
// 200, 150} deviates by about 41 ms and {300, 300, 300} by 0, so px-b wins although it is twice as
// slow on average. Failed probes, limits, costs and baselines then narrow or reorder the members
// in the later blocks.
TEST(BalancerTest, LeastLoadPrefersTheSteadiestWithinItsLimits) {
  {
    auto c = load(balancers("{}"));
    auto r = build(*c);
    samples(*r, 0, {100, 200, 150});  // quick on average, but unsteady
    samples(*r, 1, {300, 300, 300});  // slow and steady
    samples(*r, 2, {-1, -1, -1});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pick(*r, 2), 1u);
  }
  {
    // maxRTT leaves the slow one out; tolerance the one that fails too often.
    auto c = load(balancers(R"({"maxRTT":"250ms","tolerance":0.3})"));
    auto r = build(*c);
    samples(*r, 0, {100, 200, 150});
    samples(*r, 1, {300, 300, 300});
    samples(*r, 2, {50, 50, -1});  // steady but one in three failed
    // All samples of px-b are 300 ms, above the 250 ms limit, and px-c failed 1 of 3 probes, about
    // 0.33, above the tolerance of 0.3. Only px-a is left, though it is the least steady of the
    // three.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pick(*r, 2), 0u);
  }
  {
    // expected 2: chosen among the two best; a cost raises a member's score.
    auto c = load(balancers(R"({"expected":2,"costs":[{"match":"px-a","value":100}]})"));
    auto r = build(*c);
    samples(*r, 0, {10, 10, 10});
    samples(*r, 1, {100, 110, 90});
    samples(*r, 2, {100, 130, 70});
    std::set<std::size_t> seen;
    // Collects the picks, as the choice between the best two is free. The deviations are 0 for
    // px-a, about 8 for px-b and about 24 for px-c, so index 2 must not turn up in any of the 60.
    for (int i = 0; i < 60; ++i) seen.insert(pick(*r, 2));
    EXPECT_EQ(seen, (std::set<std::size_t>{0, 1}));  // px-a's deviation is 0 whatever its cost
  }
  {
    // A pattern cost weighs every member it matches, by tag and with regard to case.
    struct Case {
      const char* match;
      std::size_t chosen;
    };
    // The first pattern raises px-a and px-b above px-c's 33. The second matches nothing because
    // of its upper case, so px-a keeps the lowest score. "-b" needs no anchors to hit px-b and
    // leaves px-a ahead, while "a|c" raises both of px-b's rivals.
    for (const Case& k : {Case{"^px-[ab]$", 2}, Case{"^PX-[AB]$", 0}, Case{"-b", 0}, Case{"a|c", 1}}) {
      auto c = load(balancers(std::string(R"({"costs":[{"regexp":true,"match":")") + k.match + R"(","value":100}]})"));
      auto r = build(*c);
      samples(*r, 0, {100, 110, 90});   // deviation about 8
      samples(*r, 1, {100, 120, 80});   // about 16
      samples(*r, 2, {100, 140, 60});   // about 33
      for (int i = 0; i < 5; ++i) EXPECT_EQ(pick(*r, 2), k.chosen) << k.match;
    }
  }
  {
    // Baselines: all members under the smallest step that holds at least `expected`.
    auto c = load(balancers(R"({"baselines":["5ms","50ms"]})"));
    auto r = build(*c);
    samples(*r, 0, {100, 110, 90});   // deviation about 8
    samples(*r, 1, {100, 120, 80});   // about 16
    samples(*r, 2, {100, 300, 500});  // about 163
    std::set<std::size_t> seen;
    // No deviation is under 5 ms, so the first step holds nobody. The 50 ms step holds px-a at 8
    // and px-b at 16, and picks must spread over both, not settle on the steadier one; px-c at 163
    // stays out.
    for (int i = 0; i < 60; ++i) seen.insert(pick(*r, 2));
    EXPECT_EQ(seen, (std::set<std::size_t>{0, 1}));
  }
}

// A loopback HTTP listener: answers at once, after a delay, or never.
class Listener {
 public:
  // mute accepts the connection and then stays silent, so a probe to it has to end by its own
  // timeout and not by a refusal.
  enum class Mode { quick, slow, mute };
  explicit Listener(Mode mode) : mode_(mode) {
    // Binds to port 0, so the kernel chooses a free port, which getsockname then reports. The
    // socket already listens before the thread starts, so an early connection waits in the
    // backlog.
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd_.get(), 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body and not in the initializer list, because serve also uses held_, which is
    // declared after thread_ and would not be constructed yet.
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() { stop(); }
  // Closes the listening socket: new probes are refused.
  void stop() {
    // Lets stop run twice, once from the test and again from the destructor; a second join on the
    // finished thread would throw.
    if (stop_.exchange(true)) return;
    // The join comes first because serve uses fd_ and held_ without a lock. They may be closed and
    // cleared only when it has ended.
    thread_.join();
    fd_.reset();
    held_.clear();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      // Wakes up every 20 ms even without a connection, so that the loop sees stop_ soon and the
      // join does not hang.
      if (::poll(&p, 1, 20) <= 0) continue;
      UniqueFd c(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      if (mode_ == Mode::mute) {
        // Keeps the connection open. If c were dropped here, its socket would close and the probe
        // would see an end instead of silence.
        held_.push_back(std::move(c));
        continue;
      }
      // The request is read but not examined. Closing a socket with unread data can reset the
      // connection and lose the reply.
      char buf[2048];
      ::recv(c.get(), buf, sizeof buf, 0);
      // 60 ms lies above the 40 ms maxRTT in the burst test and well below its 400 ms probe
      // timeout.
      if (mode_ == Mode::slow) std::this_thread::sleep_for(60ms);
      const char* reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      ::send(c.get(), reply, std::strlen(reply), MSG_NOSIGNAL);
    }
  }
  Mode mode_;
  UniqueFd fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Belongs to the serving thread until stop has joined it.
  std::vector<UniqueFd> held_;
};

// Runs a real engine whose outbounds are, in order, px-mute (0), px-slow (1), px-quick (2) and
// direct (3). Balancer P goes by leastPing with direct as fallback, and L by leastLoad with a 40
// ms limit. The listeners are then stopped one by one, to follow how the picks move as probes
// start to fail.
TEST(BalancerTest, BurstProbesThroughTheOutbounds) {
  Listener quick(Listener::Mode::quick), slow(Listener::Mode::slow), mute(Listener::Mode::mute);
  std::mutex m;
  std::map<std::string, int> dialled;
  // Called from the engine's threads while the test reads the same map, hence the lock. Returning
  // monostate lets the dial go ahead.
  register_dialer_control([&](std::string_view network, std::string_view address, int) -> std::variant<std::monostate, Error> {
    std::lock_guard lock(m);
    ++dialled[std::string(network) + " " + std::string(address)];
    return std::monostate{};
  });
  auto redirect = [](const char* tag, std::uint16_t port) {
    // The redirect sends the outbound's connections to a loopback listener, whatever host the
    // probe URL names. Braces are doubled because fmt takes single ones for placeholders.
    return fmt::format(R"({{"tag":"{}","protocol":"freedom","settings":{{"redirect":"127.0.0.1:{}"}}}})", tag, port);
  };
  auto c = load(fmt::format(R"({{"outbounds":[{},{},{},{{"tag":"direct","protocol":"freedom"}}],
    "burstObservatory":{{"subjectSelector":["px-"],"pingConfig":{{"destination":"http://probe.test/generate_204",
      "interval":"150ms","sampling":2,"timeout":"400ms"}}}},
    "routing":{{"rules":[{{"port":"1","balancerTag":"P"}},{{"port":"2","balancerTag":"L"}}],
      "balancers":[{{"tag":"P","selector":["px-"],"fallbackTag":"direct","strategy":{{"type":"leastPing"}}}},
                   {{"tag":"L","selector":["px-"],"strategy":{{"type":"leastLoad","settings":{{"maxRTT":"40ms"}}}}}}]}}}})",
                            redirect("px-mute", mute.port()), redirect("px-slow", slow.port()),
                            redirect("px-quick", quick.port())));
  ASSERT_TRUE(c);
  Engine engine(c, build(*c), "/nonexistent-assets", 2);
  // run blocks until stop is called, so it needs a thread of its own.
  std::thread loops([&] { engine.run(); });
  auto& obs = engine.router().observations();
  auto wait_for = [&](auto cond) {
    // Polls for up to 300 * 10 ms, about 3 seconds, and evaluates the condition once more for the
    // result, so cond must be free of side effects.
    for (int i = 0; i < 300 && !cond(); ++i) std::this_thread::sleep_for(10ms);
    return cond();
  };
  // Waits until each member has a first result. For px-mute that result is a failure, which comes
  // only after the 400 ms timeout.
  EXPECT_TRUE(wait_for([&] { return obs.health(0) && obs.health(1) && obs.health(2); }));
  auto mute_health = obs.health(0);
  ASSERT_TRUE(mute_health);
  EXPECT_FALSE(mute_health->alive);  // timed out, never counted alive
  EXPECT_TRUE(obs.health(1)->alive);
  EXPECT_TRUE(obs.health(2)->alive);
  EXPECT_GT(obs.health(1)->average_ms, obs.health(2)->average_ms);
  EXPECT_EQ(pick(engine.router(), 1), 2u);
  EXPECT_EQ(pick(engine.router(), 2), 2u);  // the slow one is over maxRTT
  {
    std::lock_guard lock(m);
    // Shows that the probes were dialled through the outbounds to the listeners. An address never
    // dialled reads as 0 from the map and fails the check.
    EXPECT_GT(dialled[fmt::format("tcp 127.0.0.1:{}", quick.port())], 0);
    EXPECT_GT(dialled[fmt::format("tcp 127.0.0.1:{}", mute.port())], 0);
  }
  // The quickest goes away: once its kept samples have all failed, the slow one is chosen.
  quick.stop();
  EXPECT_TRUE(wait_for([&] { return !obs.health(2)->alive; }));
  EXPECT_EQ(pick(engine.router(), 1), 1u);
  slow.stop();
  EXPECT_TRUE(wait_for([&] { return !obs.health(1)->alive; }));
  EXPECT_EQ(pick(engine.router(), 1), 3u);  // nothing alive: the fallback
  engine.stop();
  loops.join();
  // The callback refers to m and dialled on this stack. It is removed after the join, when no
  // engine thread can still be inside it, and before both go out of scope.
  register_dialer_control({});
}

}  // namespace
}  // namespace zarnik::engine
