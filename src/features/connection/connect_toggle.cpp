/*
 * Decides what one press of the connect control means and starts the matching operation. The
 * checks, the choice of profile and the begin transition run under a single lock, so the state
 * cannot change between them. The task starts only after the lock is released, carrying the
 * operation number by which it later recognises whether its result still counts.
 */
#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "features/connection/connection.hpp"
#include "core/connection_rules.hpp"
#include "core/state_rules.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zarnik {

namespace {

constexpr auto kCooldown = std::chrono::milliseconds(900);

void ignored(std::string_view reason) {
  journal_log("app", "info", fmt::format("vpn_action_ignored reason={}", reason));
}

// A connect waits for the profiles while an account request may still bring them.
bool profiles_loading(const AppState& s) { return s.account_request_running && !s.signing_out; }

}  // namespace

RoutingInForce routing_in_force(const Settings& settings) {
  return RoutingInForce{settings.app_routing.mode, settings.app_routing.list_in_force()};
}

void on_connect_toggled(const StateHandle& state) {
  const Instant now = Clock::now();
  std::uint64_t operation = 0;
  bool disconnect = false;
  std::optional<Profile> profile;
  RoutingInForce routing;
  {
    auto s = state->lock();
    auto& c = s->connection;
    // A press 899 ms after the last accepted one is ignored, one after 900 ms passes. Ignored
    // presses leave last_toggle alone, so repeated pressing does not extend the wait.
    if (c.last_toggle && now - *c.last_toggle < kCooldown) return ignored("cooldown");
    if (c.busy()) return ignored("operation_busy");
    if (s->closing) return ignored("closing");

    disconnect = c.connected() || c.connecting();
    if (!disconnect) {
      profile = choose_connect_profile(*s, wall_clock_ms());
      if (!profile) {
        if (profiles_loading(*s)) {
          c.last_toggle = now;
          connection::queue_connect(*s, now);
        } else {
          // last_toggle stays as it was here, so this press starts no cooldown.
          set_notice(*s, tr("subscription_link_first"), NoticeKind::Attention);
        }
        s.unlock();
        request_ui_refresh(state);
        return;
      }
    }
    c.last_toggle = now;
    routing = routing_in_force(s->settings);
    // A toggle while a connect waits for the profiles withdraws that connect.
    operation = disconnect ? connection::begin_disconnect(*s)
                           : connection::begin_connect(*s, now, TunnelStart{profile->name, routing});
  }
  start_vpn_operation(state, operation, disconnect, std::move(profile), std::move(routing));
}

}  // namespace zarnik
