// Runs inside the desk namespace that ping_lab.sh made (see there for the addresses).
#include "features/locations/locations.hpp"
#include "features/locations/ping/probe.hpp"
#include "features/locations/ping/round.hpp"
#include "features/locations/ping/task_set.hpp"
#include "unique_fd.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace asio = boost::asio;
using namespace zarnik;
using ping::PhysicalInterfaces;
using Clock = std::chrono::steady_clock;

namespace {

std::uint32_t desk_ifindex() { return static_cast<std::uint32_t>(std::atoi(std::getenv("PING_LAB_IFINDEX"))); }

class PingLab : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    io_.stop();
    runner_.join();
    pool_.join();
  }
  // Runs a task on a fresh strand and waits for its result.
  template <class T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto f = asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future);
    EXPECT_EQ(f.wait_for(limit), std::future_status::ready);
    return f.get();
  }
  std::optional<std::uint64_t> probe(const std::string& host, std::uint16_t port, PhysicalInterfaces routes) {
    return run(ping::probe_latency(host, port, routes, std::make_shared<ping::ProbeLimiter>(8)));
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{asio::make_work_guard(io_)};
  asio::thread_pool pool_{2};
  std::thread runner_;
};

TEST_F(PingLab, FindsThePhysicalRouteOfEachFamilyPastTheTunnel) {
  auto r = ping::find_physical_default_route();
  EXPECT_EQ(r.ipv4, desk_ifindex());
  EXPECT_EQ(r.ipv6, desk_ifindex());
}

// Without the binding a probe would follow the half-default routes into the TUN device.
TEST_F(PingLab, AnUnboundSocketWouldEnterTheTunnel) {
  const zarnik::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(fd);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(7001);
  inet_pton(AF_INET, "10.99.0.1", &sa.sin_addr);
  ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  pollfd p{fd.get(), POLLOUT, 0};
  EXPECT_EQ(::poll(&p, 1, 500), 0);  // no answer through the tunnel
}

TEST_F(PingLab, ProbesAnswerRefuseOrStaySilentWithinTheirLimits) {
  const PhysicalInterfaces both{desk_ifindex(), desk_ifindex()};
  const PhysicalInterfaces v4_only{desk_ifindex(), std::nullopt};
  struct Case {
    const char* what;
    std::string host;
    std::uint16_t port;
    PhysicalInterfaces routes;
    bool answers;
    double min_s, max_s;  // time the probe took
  };
  const Case cases[] = {
      {"IPv4 listener", "10.99.0.1", 7001, both, true, 0, 1},
      {"IPv6 listener", "fd99::1", 7001, both, true, 0, 1},
      {"name with both families", "answer.zpl.test", 7001, both, true, 0, 1},
      {"refused at once", "10.99.0.1", 7002, both, false, 0, 1},
      {"silent server: the connect limit", "10.88.0.1", 7001, both, false, 1.9, 2.6},
      {"slow name look-up: the resolution limit", "slow.zpl.test", 7001, both, false, 1.9, 2.6},
      // Ten addresses: only the ninth and tenth listen on this port.
      {"the ninth address answers on its own", "10.99.0.9", 7003, both, true, 0, 1},
      {"only the first eight addresses count", "ten.zpl.test", 7003, both, false, 0, 1},
      {"IPv6 literal without an IPv6 route", "fd99::1", 7001, v4_only, false, 0, 0.5},
      {"no physical route at all", "10.99.0.1", 7001, PhysicalInterfaces{}, false, 0, 0.5},
      {"loopback never probed", "127.0.0.1", 7001, both, false, 0, 0.5},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    auto ms = probe(c.host, c.port, c.routes);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(ms.has_value(), c.answers) << c.what;
    if (ms) {
      EXPECT_GE(*ms, 1u) << c.what;
      EXPECT_LT(*ms, 1000u) << c.what;
    }
    EXPECT_GE(took, c.min_s) << c.what;
    EXPECT_LE(took, c.max_s) << c.what;
  }
}

TEST_F(PingLab, EightEndpointsAtATime) {
  const PhysicalInterfaces routes{desk_ifindex(), desk_ifindex()};
  auto limiter = std::make_shared<ping::ProbeLimiter>(8);
  const auto start = Clock::now();
  // Named: the closure holds the references the coroutine reads after each suspension.
  auto count_answers = [&]() -> asio::awaitable<int> {
    auto set = ping::TaskSet<std::optional<std::uint64_t>>::make(co_await asio::this_coro::executor);
    ping::AbortOnExit<std::optional<std::uint64_t>> guard{set};
    for (int i = 0; i < 20; ++i)
      set->spawn(ping::probe_latency("10.88.0.1", static_cast<std::uint16_t>(7100 + i), routes, limiter));
    int n = 0;
    while (auto d = co_await set->next()) n += d->value ? 1 : 0;
    co_return n;
  };
  auto answered = run(count_answers());
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(limiter->peak(), 8u);
  EXPECT_EQ(limiter->in_use(), 0u);
  // Twenty silent endpoints, eight at a time, 2 s each: three waves.
  EXPECT_GE(took, 5.9);
  EXPECT_LE(took, 7.5);
}

TEST_F(PingLab, CheckPingFillsThePingsOfTheLocations) {
  auto vless = [](const std::string& addr, int port) {
    return R"({"outbounds":[{"tag":"proxy-1","protocol":"vless","settings":{"vnext":[{"address":")" + addr +
           R"(","port":)" + std::to_string(port) + "}]}}]}";
  };
  AppState s;
  s.session = "token";
  s.profiles = make_profile_list({Profile{"Near", "nl", vless("answer.zpl.test", 7001), false, false},
                                  Profile{"Closed", "de", vless("10.99.0.1", 7002), false, false},
                                  Profile{"Hysteria", "fi", R"({"outbounds":[{"protocol":"hysteria2"}]})", false, false}});
  auto state = make_shared_state(std::move(s), nullptr);
  state->executor = io_.get_executor();
  state->blocking_pool = &pool_;
  locations::on_check_ping_clicked(state);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = !state->lock()->pings_checking;
  }
  ASSERT_TRUE(ended);
  auto st = state->lock();
  EXPECT_EQ(st->pings.at("Near").kind, PingState::Kind::Millis);
  EXPECT_GE(st->pings.at("Near").ms, 1u);
  EXPECT_EQ(st->pings.at("Closed").kind, PingState::Kind::NoReply);
  EXPECT_EQ(st->pings.at("Hysteria").kind, PingState::Kind::NoReply);
  EXPECT_EQ(st->answered_ping_rounds, 1u);
}

}  // namespace
