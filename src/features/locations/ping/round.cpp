/*
 * Measures the connect time of each profile's endpoints and publishes it to the shared state.
 * `spawn_ping_round` starts a round on its own strand; the round finds the routes once, then runs
 * one `probe_server` task per profile, each with an inner task per endpoint. Results are stored in
 * finishing order, with the round's identity checked again under the state lock before each write,
 * because a newer round may have started meanwhile.
 */
#include "features/locations/ping/round.hpp"

#include "features/locations/ping/endpoints.hpp"
#include "features/locations/ping/task_set.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarnik::ping {
namespace asio = boost::asio;

using ServerResult = std::pair<std::string, std::optional<std::uint64_t>>;

asio::awaitable<ServerResult> probe_server(std::string name, std::string config, PhysicalInterfaces routes,
                                           std::shared_ptr<ProbeLimiter> limiter) {
  if (!routes.ipv4 && !routes.ipv6) co_return ServerResult{std::move(name), std::nullopt};
  auto set = TaskSet<std::optional<std::uint64_t>>::make(co_await asio::this_coro::executor);
  // Leaving the loop below early cancels the endpoint probes still running; after a normal end
  // there is nothing left to cancel.
  AbortOnExit<std::optional<std::uint64_t>> guard{set};
  for (auto& e : ping_endpoints(config)) set->spawn(probe_latency(std::move(e.address), e.port, routes, limiter));
  std::optional<std::uint64_t> best;
  while (auto done = co_await set->next()) {
    if (done->error) break;
    // Answers of 42, none and 31 leave `best` at 31. A profile without endpoints collects nothing
    // and counts as no reply.
    if (done->value && (!best || *done->value < *best)) best = done->value;
  }
  co_return ServerResult{std::move(name), best};
}

namespace {

// The caller holds the state lock.
bool round_current(const AppState& s, std::uint64_t round) {
  return s.pings_checking && s.ping_round == round && !s.closing;
}

asio::awaitable<PhysicalInterfaces> routes_on_pool(const StateHandle& state, const RouteFinder& find) {
  auto back = co_await asio::this_coro::executor;
  PhysicalInterfaces routes;
  try {
    if (state->blocking_pool) co_await asio::post(*state->blocking_pool, asio::use_awaitable);
    routes = find ? find() : find_physical_default_route();
  } catch (...) {
    // A failed look-up leaves both families empty, so every server gets "no reply" and the round
    // still ends normally.
    routes = {};
  }
  co_await asio::post(back, asio::use_awaitable);
  co_return routes;
}

}  // namespace

asio::awaitable<void> run_ping_round(StateHandle state, std::vector<Profile> profiles, std::uint64_t round,
                                     std::uint64_t refresh_generation, RouteFinder find_routes) {
  const PhysicalInterfaces routes = co_await routes_on_pool(state, find_routes);
  auto limiter = std::make_shared<ProbeLimiter>(kRoundPermits);
  auto set = TaskSet<ServerResult>::make(co_await asio::this_coro::executor);
  AbortOnExit<ServerResult> guard{set};
  for (const auto& p : profiles) set->spawn(probe_server(p.name, p.config, routes, limiter));

  bool answered = false;
  while (auto done = co_await set->next()) {
    auto s = state->lock();
    if (!round_current(*s, round) || s->refresh_generation != refresh_generation) {
      set->abort();
      break;
    }
    // The entry keeps its earlier value; if that was Checking, the sweep after the loop removes
    // it.
    if (done->error) continue;
    const auto& [name, ms] = done->value;
    s->pings[name] = ms ? PingState{PingState::Kind::Millis, *ms} : PingState{PingState::Kind::NoReply, 0};
    answered = answered || ms.has_value();
    s.unlock();
    request_ui_refresh(state);
  }

  auto s = state->lock();
  // A superseded round must not clear `pings_checking`, which now belongs to its successor. A
  // changed refresh generation alone still ends the round here, but doesn't count as answered.
  if (!round_current(*s, round)) co_return;
  s->pings_checking = false;
  std::erase_if(s->pings, [](const auto& e) { return e.second.kind == PingState::Kind::Checking; });
  if (s->refresh_generation == refresh_generation && answered) ++s->answered_ping_rounds;
  s.unlock();
  request_ui_refresh(state);
}

void spawn_ping_round(const StateHandle& state, std::vector<Profile> profiles, std::uint64_t round,
                      std::uint64_t refresh_generation, RouteFinder find_routes) {
  asio::co_spawn(asio::make_strand(state->executor),
                 run_ping_round(state, std::move(profiles), round, refresh_generation, std::move(find_routes)),
                 asio::detached);
}

}  // namespace zarnik::ping
