/*
 * Applies a changed setting to a running tunnel by stopping it and connecting again with the newly
 * chosen profile. The starter picks the profile and begins the operation under one lock; the task
 * then stops, saves the settings and connects, in that order. The old settings travel with the
 * task so that a failed stop can restore them.
 */
#include "core/journal.hpp"
#include "features/connection/connection.hpp"
#include "core/lifecycle.hpp"
#include "core/connection_rules.hpp"
#include "core/state_rules.hpp"
#include "platform/helper_client/tunnel_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

namespace zarnik {
using connection::is_current;

void start_vpn_reconnect(const StateHandle& state, Settings previous) {
  std::optional<std::uint64_t> operation;
  std::optional<Profile> profile;
  RoutingInForce routing;
  {
    auto s = state->lock();
    if (!s->connection.connected()) {
      s.unlock();
      start_settings_save(state);
      request_ui_refresh(state);
      return;
    }
    profile = choose_connect_profile(*s, wall_clock_ms());
    if (!profile) {
      // No profile fits the new setting, so the old settings come back and nothing is saved. The
      // running tunnel is not touched.
      s->settings = std::move(previous);
      return;
    }
    routing = routing_in_force(s->settings);
    operation = connection::begin_reconnect(*s, Clock::now(), TunnelStart{profile->name, routing});
  }
  journal_log("app", "info", "vpn_reconnect_requested");
  log_connect_context(*profile, routing.apps.size(), routing.mode);
  request_ui_refresh(state);
  boost::asio::co_spawn(state->executor,
                        vpn_reconnect_task(state, std::move(previous), std::move(profile->config), *operation),
                        boost::asio::detached);
}

boost::asio::awaitable<void> vpn_reconnect_task(StateHandle state, Settings previous,
                                                std::string config, std::uint64_t operation) {
  const Instant start = Clock::now();
  auto stopped = co_await disconnect_tunnel(*state->tunnel);
  if (!stopped.ok()) {
    {
      // The settings are restored only if the transition accepts the failure; after a stale one
      // they may already belong to a newer choice.
      auto s = state->lock();
      // The old tunnel still runs: it shows again and the new setting is undone.
      if (connection::reconnect_stop_failed(*s, operation, std::move(stopped).error())) s->settings = std::move(previous);
    }
    request_ui_refresh(state);
    co_return;
  }
  // The stop succeeded, but if another operation or the closing came meanwhile, this task must
  // neither save nor connect.
  if (!is_current(*state->lock(), operation)) co_return;

  // Saved only now, because until the old tunnel has stopped the new setting can still be undone.
  start_settings_save(state);
  auto result = co_await connect_tunnel(*state->tunnel, std::move(config));
  {
    auto s = state->lock();
    if (!connection::connect_answered(*s, operation, std::move(result))) co_return;
  }
  journal_log("app", "info",
              fmt::format("vpn_reconnect_finished elapsed_ms={}", connection::elapsed_ms(start)));
  request_ui_refresh(state);
}

}  // namespace zarnik
