/*
 * Ends a session on this device, stops the tunnel that depended on it, and saves an account that
 * was just fetched. handle_api_failure runs end_session as a separate coroutine, which clears the
 * stored record first and AppState second, raises the session number, awaits stop_tunnel_for and
 * then starts the session step again. Both end_session and save_account_after_fetch take the
 * storage lock first and then compare their numbers, because the state may have changed during
 * that wait.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/session/session.hpp"

#include "core/connection_rules.hpp"
#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "core/state_rules.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarnik {
namespace {

boost::asio::awaitable<void> end_session(StateHandle state, std::string message, std::uint64_t session_generation,
                                         FailureMode mode) {
  auto storage = co_await state->storage_lock.lock();
  {
    auto s = state->lock();
    if (s->session_generation != session_generation || s->closing) co_return;
    // An expired-session answer gives way to a sign-out in progress, which ends the session itself
    // with mode signed_out.
    if (mode == FailureMode::session_expired && s->signing_out) co_return;
  }
  journal_log("app", "warn", "session_expired");

  // Written before memory changes: if the write fails, the file and AppState both keep the session
  // instead of disagreeing after a restart.
  const auto save_error = update_stored_account(*state, [](Secrets& copy) {
    copy.session.reset();
    copy.account_cache.reset();
    copy.subscription.reset();
    copy.imported_subscription.reset();
    copy.profile_cache.reset();
  });

  std::uint64_t operation = 0;
  {
    auto s = state->lock();
    // Read now, because reset_session_state sets the mode to Quiet before the last notice is
    // decided.
    const bool notices = s->refresh_mode != RefreshMode::Quiet;
    if (save_error) {
      // The session stays; the user sees why nothing changed.
      s->signing_out = false;
      s->account_request_running = false;
      s->account_busy = false;
      s->account_refresh_running = false;
      if (notices) set_notice(*s, tr("subscription_refresh_failed"), NoticeKind::Plain);
      // finish_account_request takes the state lock itself, so it must be free by then.
      s.unlock();
      finish_account_request(state, session_generation, *save_error);
      co_return;
    }
    s->session.reset();
    s->account.reset();
    s->subscription.reset();
    s->imported_subscription.reset();
    s->profile_cache_time_ms.reset();
    clear_locations(*s);
    reset_session_state(*s);
    s->support.history.reset();
    s->support.pending_message.reset();
    s->support.load_error.clear();
    s->support.send_error.clear();
    put_status_text(*s, message);
    // From here on, results carrying the old session number are dropped by the checks in the
    // finish functions.
    ++s->session_generation;
    operation = connection::begin_account_stop(*s, false);
    if (mode == FailureMode::session_expired && notices) set_notice(*s, tr("subscription_sign_in_again"), NoticeKind::Plain);
  }
  if (const auto& follow = state->wiring.follow_support_stream) follow(state);
  if (const auto& clear = state->wiring.window.clear_link_entry) clear();
  request_ui_refresh(state);
  // The storage lock is still held, so other account writes wait until the stop has been answered;
  // it is released before the new session step starts.
  co_await stop_tunnel_for(state, operation);
  storage.release();
  start_session_task(state);
}

}  // namespace

boost::asio::awaitable<void> stop_tunnel_for(StateHandle state, std::uint64_t operation) {
  // Without a disconnect hook the stop counts as done.
  StopResult stopped = StopResult::done();
  if (const auto& disconnect = state->wiring.tunnel.disconnect) stopped = co_await disconnect(state);
  // The temporary lock lasts only for this condition, so it is free again before the UI refresh. A
  // false answer leaves the screen alone.
  if (!connection::account_stop_answered(*state->lock(), operation, std::move(stopped))) co_return;
  request_ui_refresh(state);
}

boost::asio::awaitable<void> handle_api_failure(StateHandle state, std::string message,
                                                std::uint64_t session_generation, FailureMode mode) {
  // Spawned apart and detached from the caller's cancellation, so nothing stops it half-way.
  auto ex = state->executor ? state->executor : co_await boost::asio::this_coro::executor;
  // The empty slot keeps the caller's cancellation from reaching end_session, while the caller
  // still waits for its end.
  co_await boost::asio::co_spawn(
      ex, end_session(state, std::move(message), session_generation, mode),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

boost::asio::awaitable<SaveOutcome> save_account_after_fetch(StateHandle state, Account account,
                                                             std::uint64_t session_generation,
                                                             std::uint64_t refresh_generation) {
  auto storage = co_await state->storage_lock.lock();
  std::optional<std::string> link;
  std::optional<std::string> current_link;
  {
    auto s = state->lock();
    if (s->session_generation != session_generation || s->refresh_generation != refresh_generation || s->closing)
      co_return SaveOutcome::stale;
    link = account.subscription_url ? account.subscription_url : s->imported_subscription;
    current_link = s->subscription;
  }
  // A different link needs its own profiles first, so nothing is written or shown. No link at all
  // passes, and the code below then clears the old one.
  if (link && link != current_link) co_return SaveOutcome::not_stored;

  const auto save_error = update_stored_account(*state, [&](Secrets& copy) {
    copy.account_cache = account;
    copy.subscription = link;
    // Cached profiles survive only if they came from the link now stored.
    if (copy.profile_cache && (!link || copy.profile_cache->uri != *link)) copy.profile_cache.reset();
  });
  // The failure is shown and a queued connect dropped, yet memory still takes the account below;
  // only the result says not_stored.
  if (save_error) finish_account_request(state, session_generation, *save_error);

  {
    auto s = state->lock();
    // After the check above this normally means that the link has gone, so its locations and cache
    // time go too.
    if (link != s->subscription) {
      clear_locations(*s);
      s->profile_cache_time_ms.reset();
    }
    s->account = std::move(account);
    s->subscription = link;
    if (!link) drop_queued_connect(*s);
  }
  request_ui_refresh(state);
  co_return save_error ? SaveOutcome::not_stored : SaveOutcome::stored;
}

}  // namespace zarnik
