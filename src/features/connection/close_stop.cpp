/*
 * Stops the tunnel for closing, exit and other callers, and fills the state's tunnel actions with
 * these stops and the connect start. The two coroutine stops share one path, while the exit stop
 * is an ordinary call that returns its result directly. Each stop counts a state without a tunnel
 * client as already stopped.
 */
#include "features/connection/connection.hpp"
#include "core/lifecycle.hpp"
#include "platform/helper_client/tunnel_client.hpp"

namespace zarnik {

boost::asio::awaitable<StopResult> disconnect_state_tunnel(StateHandle state) {
  if (!state->tunnel) co_return StopResult::done();
  co_return co_await disconnect_tunnel(*state->tunnel);
}

boost::asio::awaitable<StopResult> stop_helper_for_close(StateHandle state) {
  auto stopped = co_await disconnect_state_tunnel(state);
  // The lock is taken only after the await and lasts for this one statement, so it is not held
  // while the helper answers.
  if (!stopped.ok()) connection::close_stop_failed(*state->lock());
  co_return stopped;
}

StopResult stop_helper_at_exit(const StateHandle& state) {
  if (!state->tunnel) return StopResult::done();
  return stop_tunnel_at_exit(state->executor, *state->tunnel);
}

void install_connection_control(const StateHandle& state) {
  if (!state->tunnel) state->tunnel = std::make_shared<TunnelClient>();
  TunnelActions& actions = state->wiring.tunnel;
  actions.disconnect = disconnect_state_tunnel;
  actions.stop_for_close = stop_helper_for_close;
  actions.stop_at_exit = stop_helper_at_exit;
  actions.start_connect = [](StateHandle s, std::uint64_t operation, Profile profile, RoutingInForce routing) {
    start_vpn_operation(s, operation, false, std::move(profile), std::move(routing));
  };
}

}  // namespace zarnik
