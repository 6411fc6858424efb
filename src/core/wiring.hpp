#pragma once
// What one part of the client lends another through the state. The application's wiring
// (app/wiring.cpp) fills every member once, before the first task starts; nothing writes them
// afterwards. An empty member does nothing, so a test leaves out the parts it does not run.
#include "core/stop_result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zarnik {

class SharedState;
struct AppState;
struct Profile;
struct RoutingInForce;
enum class BillingMode : int;
using StateHandle = std::shared_ptr<SharedState>;

// Connection control's stops and connect, for the close request and the account side.
struct TunnelActions {
  // Stops a running tunnel.
  std::function<boost::asio::awaitable<StopResult>(StateHandle)> disconnect;
  // The stop of the close request (close its input, wait, kill); on failure the connection shows
  // the tunnel as it still is.
  std::function<boost::asio::awaitable<StopResult>(StateHandle)> stop_for_close;
  // The same stop run once more on the main thread after the event loop has ended.
  std::function<StopResult(StateHandle)> stop_at_exit;
  // Starts the VPN operation of an accepted connect (operation number already taken).
  std::function<void(StateHandle, std::uint64_t operation, Profile profile, RoutingInForce routing)> start_connect;
};

// Billing's entry points for the subscription page's allowlist reset: `open_reset` when no billing
// section is chosen yet, `start_flow` (checking the stored purchase) otherwise.
struct BillingActions {
  std::function<void(const StateHandle&)> open_reset;
  std::function<void(const StateHandle&, BillingMode mode)> start_flow;
};

// What the tasks ask of the window; each posts to the main thread and does nothing once the
// window is gone.
struct WindowActions {
  // Empties the subscription link typed into the window.
  std::function<void()> clear_link_entry;
  // After a sign-in by code: empties sign-in-code-text and closes the code entry.
  std::function<void()> close_code_entry;
  // After a wrong or used code: empties sign-in-code-text while it still holds `code`.
  std::function<void(std::string code)> clear_code_if_unchanged;
};

struct Wiring {
  TunnelActions tunnel;
  BillingActions billing;
  WindowActions window;
  // The session's reset of the session-bound state, when the stop at close fails (lock held by
  // the caller).
  std::function<void(AppState&)> reset_session_state;
  // The window's report that the support chat came on or off screen; the chat's stream follows.
  std::function<void(StateHandle, bool on_screen)> support_chat_visibility;
  // After a change of the session or of the close (lock released): the chat's stream follows it.
  std::function<void(const StateHandle&)> follow_support_stream;
};

}  // namespace zarnik
