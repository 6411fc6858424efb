/*
 * Stops the helper by closing its input and waiting a limited time for its exit, with a kill as
 * the last step. disconnect_tunnel does this under the slot's lock, and stop_tunnel_at_exit wraps
 * it for a plain thread.
 */
#include "core/journal.hpp"
#include "core/strand_race.hpp"
#include "localization/tr.hpp"
#include "platform/helper_client/tunnel_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace zarnik {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using helper_client::StopResult;

namespace {

// What wait_exit said, or nothing when the limit came first. Runs on a strand of its own (see
// on_own_strand).
asio::awaitable<std::optional<bool>> race_exit(helper_client::HelperProcess& helper,
                                               std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The first to complete cancels the other. A wait_exit that gives false also counts as first, so
  // a failed wait is not taken for a timeout.
  auto raced = co_await (helper.wait_exit() || timer.async_wait(asio::use_awaitable));
  if (raced.index() == 0) co_return std::get<0>(raced);
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<StopResult> stop_helper(helper_client::HelperProcess& helper,
                                        std::chrono::milliseconds limit) {
  // Closing an input that is already closed has no effect, so a later disconnect can repeat the
  // stop on the same helper.
  helper.close_input();
  const std::optional<bool> exited = co_await on_own_strand(race_exit(helper, limit));
  if (exited) {
    if (*exited) co_return StopResult::done();
    co_return StopResult::failed(tr("vpn_service_stop_unconfirmed"));
  }
  // The result is a failure even after the kill, as the end has not been seen yet.
  helper.request_kill();
  co_return StopResult::failed(tr("vpn_service_stopping"));
}

asio::awaitable<StopResult> disconnect_tunnel(TunnelClient& client) {
  client.connect_cancel.signal();
  auto guard = co_await client.slot.lock();
  if (!client.helper) co_return StopResult::done();
  auto stopped = co_await stop_helper(*client.helper, client.settings().stop_limit);
  if (!stopped.ok()) co_return stopped;
  client.helper.reset();
  journal_log("tunnel", "info", "linux_tun_stopped");
  co_return StopResult::done();
}

StopResult stop_tunnel_at_exit(const asio::any_io_executor& runtime, TunnelClient& client) {
  // Call this from a thread the runtime does not need: get blocks, and the coroutine must run
  // elsewhere to finish. An exception from it is thrown again here.
  auto done = asio::co_spawn(runtime, disconnect_tunnel(client), asio::use_future);
  return done.get();
}

}  // namespace zarnik
