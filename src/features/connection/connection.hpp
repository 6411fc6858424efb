#pragma once
// Connection control on the core's side: the connect toggle, the VPN operation and reconnect
// tasks and the periodic housekeeping. The state moves only through the transitions of
// core/connection_rules.hpp; a task re-locks once after a helper call and, under that lock, the
// transition takes the result while its operation is current, or drops it.
#include "core/app_state.hpp"
#include "core/connection_rules.hpp"
#include "core/callbacks.hpp"
#include "core/profile_records.hpp"
#include "core/settings_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik {

// The connect-toggled window callback (main thread): connect, disconnect, queue or ignore.
void on_connect_toggled(const StateHandle& state);

namespace connection {
// Fills connectToggled and lteModeToggled.
void install_handlers(CallbackHandlers& handlers);

// Whole milliseconds on the monotonic clock since `start`.
inline std::uint64_t elapsed_ms(Instant start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}
}  // namespace connection

// The routing the settings put in force: its mode and that mode's application list.
RoutingInForce routing_in_force(const Settings& settings);

// One journal line with the context of a connect about to start.
void log_connect_context(const Profile& profile, std::size_t app_count, RoutingMode mode);
// The text of that line.
std::string connect_context_line(const Profile& profile, std::size_t app_count, RoutingMode mode);

// Starts the task of an operation its caller has accepted under the lock (a begin_connect or
// begin_disconnect transition). A connect passes its profile (and its routing, for the journal),
// a disconnect none.
void start_vpn_operation(const StateHandle& state, std::uint64_t operation, bool disconnect,
                         std::optional<Profile> profile, RoutingInForce routing);
boost::asio::awaitable<void> vpn_operation_task(StateHandle state, std::uint64_t operation,
                                                bool disconnect, std::optional<Profile> profile);

// After a handler stored a new location or LTE choice in the settings copy: reconnects a
// connected tunnel with the profile the new setting picks, else only saves the settings.
void start_vpn_reconnect(const StateHandle& state, Settings previous);
boost::asio::awaitable<void> vpn_reconnect_task(StateHandle state, Settings previous,
                                                std::string config, std::uint64_t operation);

// What housekeeping starts of the account side (the session step and the mode-0 refresh) and
// how it reaches the window; filled in by the start-up.
struct HousekeepingCalls {
  std::function<void(const StateHandle&)> start_session;
  std::function<void(const StateHandle&)> start_account_refresh;
  // Hands a fresh colour-scheme answer (true: dark) to the window; called off the main thread,
  // so it posts to the window's event loop and does nothing once the window is gone.
  std::function<void(bool prefers_dark)> show_color_scheme;
};
// Every 3 s: session step, account refresh, helper check, colour scheme. Never returns.
boost::asio::awaitable<void> housekeeping_task(
    StateHandle state, HousekeepingCalls calls,
    std::chrono::milliseconds period = std::chrono::milliseconds(3000));
void start_housekeeping(const StateHandle& state, HousekeepingCalls calls);

// The stop of the close request: stops the helper; on failure puts the connection back as the
// tunnel now is and returns the error text.
boost::asio::awaitable<StopResult> stop_helper_for_close(StateHandle state);
// The stop once more after the event loop ended; blocks the calling thread.
StopResult stop_helper_at_exit(const StateHandle& state);
// Start-up: gives the state its one tunnel client (when it has none) and fills the state's
// tunnel actions (state->wiring.tunnel): the stops above, and the connect and disconnect that
// the account side starts.
void install_connection_control(const StateHandle& state);

// A stop for other callers (an ended session, a removed subscription).
boost::asio::awaitable<StopResult> disconnect_state_tunnel(StateHandle state);

// lte-mode-toggled: flips the stored LTE choice when the profile list holds a server of the new
// mode (saved; a connected tunnel reconnects), else the notice "subscription_mode_no_servers".
void on_lte_mode_toggled(const StateHandle& state);

// "0:00:00": hours, then two-digit minutes and seconds.
std::string connected_time_text(std::chrono::seconds elapsed);

}  // namespace zarnik
