#include "core/journal.hpp"
#include "features/connection/connection.hpp"
#include "features/connection/operation_rules.hpp"
#include "core/lifecycle.hpp"
#include "core/state_rules.hpp"
#include "platform/helper_client/tunnel_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

namespace zarnik {
using connection::is_current;

void start_vpn_reconnect(const StateHandle& state, Settings previous) {
  std::uint64_t operation = 0;
  std::optional<Profile> profile;
  RoutingInForce routing;
  std::optional<Instant> previous_start;
  {
    auto s = state->lock();
    auto& c = s->connection;
    if (!c.connected) {
      s.unlock();
      start_settings_save(state);
      request_ui_refresh(state);
      return;
    }
    profile = choose_connect_profile(*s, wall_clock_ms());
    if (!profile) {
      s->settings = std::move(previous);
      return;
    }
    operation = ++c.operation_generation;
    c.busy = true;
    c.connecting = true;
    c.reconnecting = true;
    c.connected = false;
    c.status_text.clear();
    previous_start = std::exchange(c.started_at, Clock::now());
    routing = routing_in_force(s->settings);
  }
  journal_log("app", "info", "vpn_reconnect_requested");
  log_connect_context(*profile, routing.apps.size(), routing.mode);
  request_ui_refresh(state);
  boost::asio::co_spawn(state->executor,
                        vpn_reconnect_task(state, std::move(previous), profile->name,
                                           std::move(profile->config), std::move(routing),
                                           previous_start, operation),
                        boost::asio::detached);
}

boost::asio::awaitable<void> vpn_reconnect_task(StateHandle state, Settings previous,
                                                std::string profile_name, std::string config,
                                                RoutingInForce routing,
                                                std::optional<Instant> previous_start,
                                                std::uint64_t operation) {
  const Instant start = Clock::now();
  auto stopped = co_await disconnect_tunnel(*state->tunnel);
  if (stopped) {
    if (is_current(*state->lock(), operation)) {
      auto s = state->lock();
      // The old tunnel still runs: show it again and undo the new setting.
      s->settings = std::move(previous);
      s->connection.started_at = previous_start;
      s->connection.connected = true;
      s->connection.busy = false;
      s->connection.connecting = false;
      s->connection.reconnecting = false;
      s->connection.status_text = std::move(*stopped);
    }
    request_ui_refresh(state);
    co_return;
  }
  if (!is_current(*state->lock(), operation)) co_return;

  start_settings_save(state);
  auto result = co_await connect_tunnel(*state->tunnel, std::move(config));
  if (!is_current(*state->lock(), operation)) co_return;
  {
    auto s = state->lock();
    auto& c = s->connection;
    c.busy = false;
    c.connecting = false;
    c.reconnecting = false;
    c.tunnel_status = TunnelStatus{};
    if (auto* error = std::get_if<std::string>(&result)) {
      c.status_text = std::move(*error);
      mark_disconnected(*s);
    } else {
      c.connected = true;
      c.connected_profile = std::move(profile_name);
      c.routing_in_force = std::move(routing);
      c.tunnel_status = std::get<TunnelStatus>(result);
    }
  }
  journal_log("app", "info",
              fmt::format("vpn_reconnect_finished elapsed_ms={}", connection::elapsed_ms(start)));
  request_ui_refresh(state);
}

}  // namespace zarnik
