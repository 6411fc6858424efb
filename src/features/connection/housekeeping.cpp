#include "localization/tr.hpp"
#include "features/connection/connection.hpp"
#include "core/connection_rules.hpp"
#include "platform/helper_client/tunnel_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarnik {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// An instant that was never set counts as long ago.
bool at_least_ago(const std::optional<Instant>& when, Clock::duration d, Instant now) {
  return !when || now - *when >= d;
}

asio::awaitable<void> check_connected_helper(const StateHandle& state, std::uint64_t watched) {
  const HelperCheck check = co_await check_helper(*state->tunnel);
  bool refresh = false;
  {
    auto s = state->lock();
    if (check.kind == HelperCheck::Kind::Failed) {
      refresh = connection::helper_check_failed(*s, watched, tr("vpn_service_check_failed"));
    } else if (check.kind == HelperCheck::Kind::Running && check.status.status == "connected") {
      refresh = connection::helper_seen(*s, watched, check.status);
    } else {
      // A helper that ended after a stop which ran out has stopped after all: nothing went
      // wrong any more. Any other end was not asked for.
      const bool stop_finished = check.kind == HelperCheck::Kind::Ended && check.stop_requested;
      refresh = connection::helper_gone(*s, watched, stop_finished ? std::string() : tr("vpn_disconnected_unexpectedly"));
    }
  }
  if (refresh) request_ui_refresh(state);
}

// The state is a parameter, not a lambda capture: g++ 12 destroyed a capturing lambda written
// inside the co_await twice and freed the shared state under the housekeeping task.
asio::awaitable<std::optional<bool>> read_color_scheme_on_pool(StateHandle state) {
  co_return state->read_color_scheme();
}

asio::awaitable<std::optional<bool>> read_color_scheme(const StateHandle& state) {
  if (!state->read_color_scheme) co_return std::nullopt;
  if (!state->blocking_pool) co_return state->read_color_scheme();
  // The portal call blocks; it runs on the pool for blocking work.
  asio::awaitable<std::optional<bool>> read = read_color_scheme_on_pool(state);
  const std::optional<bool> answer =
      co_await asio::co_spawn(state->blocking_pool->get_executor(), std::move(read), asio::use_awaitable);
  co_return answer;
}

}  // namespace

asio::awaitable<void> housekeeping_task(StateHandle state, HousekeepingCalls calls,
                                        std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  Instant last_colour_read = Clock::now();
  while (true) {
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);

    bool session_due = false, check_due = false, sweep_due = false;
    std::uint64_t watched = 0;
    {
      auto s = state->lock();
      if (s->closing) continue;
      const Instant now = Clock::now();
      session_due = !s->session && !s->account_request_running &&
                    at_least_ago(s->last_session_attempt, 30s, now);
      const auto& c = s->connection;
      check_due = connection::helper_watch_due(c);
      // Not connected and idle: a helper left in the slot by a stop that ran out is taken
      // out once it has ended, so that the next connect is not refused for ever.
      sweep_due = !c.busy() && !c.connected();
      watched = c.operation_generation;
    }

    if (session_due) {
      if (calls.start_session) calls.start_session(state);
    } else {
      bool refresh_due = false;
      {
        auto s = state->lock();
        refresh_due = !s->closing && !s->account_request_running &&
                      (s->session || s->imported_subscription) &&
                      at_least_ago(s->refresh_started_at, 600s, Clock::now());
      }
      if (refresh_due && calls.start_account_refresh) calls.start_account_refresh(state);
    }

    if (check_due) {
      co_await check_connected_helper(state, watched);
    } else if (sweep_due && state->tunnel) {
      co_await check_helper(*state->tunnel);
    }

    if (Clock::now() - last_colour_read >= 15s) {
      const std::optional<bool> answer = co_await read_color_scheme(state);
      if (calls.show_color_scheme) calls.show_color_scheme(answer.value_or(false));
      last_colour_read = Clock::now();
    }
  }
}

void start_housekeeping(const StateHandle& state, HousekeepingCalls calls) {
  asio::co_spawn(state->executor, housekeeping_task(state, std::move(calls)), asio::detached);
}

}  // namespace zarnik
