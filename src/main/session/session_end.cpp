#include "api/coroutine_pragmas.hpp"
#include "main/session/session.hpp"

#include "diagnostics/journal.hpp"
#include "localization/tr.hpp"
#include "main/state_rules.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarnik {
namespace {

boost::asio::awaitable<std::optional<std::string>> stop_tunnel(const StateHandle& state) {
  auto& hook = session_hooks().disconnect_tunnel;
  if (!hook) co_return std::nullopt;
  co_return co_await hook(state);
}

// Applies the result of a tunnel stop that this routine asked for.
void apply_stop(const StateHandle& state, std::uint64_t operation, const std::optional<std::string>& stop_error) {
  {
    auto s = state->lock();
    if (s->connection.operation_generation != operation || s->closing) return;
    s->connection.busy = false;
    if (stop_error) {
      s->connection.status_text = *stop_error;
    } else {
      mark_disconnected(*s);
    }
  }
  request_ui_refresh(state);
}

boost::asio::awaitable<void> end_session(StateHandle state, std::string message, std::uint64_t session_generation,
                                         FailureMode mode) {
  auto storage = co_await state->storage_lock.lock();
  {
    auto s = state->lock();
    if (s->session_generation != session_generation || s->closing) co_return;
    if (mode == FailureMode::session_expired && s->signing_out) co_return;
  }
  journal_log("app", "warn", "session_expired");

  std::optional<StorageError> save_error;
  if (auto guard = state->secrets().lock()) {
    Secrets copy = (*guard)->secrets();
    copy.session.reset();
    copy.account_cache.reset();
    copy.subscription.reset();
    copy.imported_subscription.reset();
    copy.profile_cache.reset();
    save_error = account_save((*guard)->account_path(), copy);
    if (!save_error) (*guard)->secrets() = std::move(copy);
  } else {
    save_error = guard.error();
  }

  std::uint64_t operation = 0;
  {
    auto s = state->lock();
    const bool notices = s->refresh_mode != 0;
    if (save_error) {
      // The session stays; the user sees why nothing changed.
      s->signing_out = false;
      s->account_request_running = false;
      s->account_busy = false;
      s->account_refresh_running = false;
      if (notices) set_notice(*s, tr("subscription_refresh_failed"), 0);
      s.unlock();
      finish_account_request(state, session_generation, save_error->message);
      co_return;
    }
    s->session.reset();
    s->account.reset();
    s->subscription.reset();
    s->imported_subscription.reset();
    s->profile_cache_time_ms.reset();
    s->cached_profiles_usable = false;
    clear_locations(*s);
    reset_session_state(*s);
    s->support.history.reset();
    s->support.pending_message.reset();
    s->support.load_error.clear();
    s->support.send_error.clear();
    put_status_text(*s, message);
    ++s->session_generation;
    operation = ++s->connection.operation_generation;
    if (mode == FailureMode::session_expired && notices) set_notice(*s, tr("subscription_sign_in_again"), 0);
  }
  request_ui_refresh(state);
  const auto stop_error = co_await stop_tunnel(state);
  apply_stop(state, operation, stop_error);
  storage.release();
  start_session_task(state);
}

}  // namespace

boost::asio::awaitable<void> handle_api_failure(StateHandle state, std::string message,
                                                std::uint64_t session_generation, FailureMode mode) {
  // Spawned apart and detached from the caller's cancellation, so nothing stops it half-way.
  auto ex = state->executor ? state->executor : co_await boost::asio::this_coro::executor;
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
  if (link && link != current_link) co_return SaveOutcome::not_stored;

  std::optional<std::string> save_error;
  if (auto guard = state->secrets().lock()) {
    Secrets copy = (*guard)->secrets();
    copy.account_cache = account;
    copy.subscription = link;
    if (copy.profile_cache && (!link || copy.profile_cache->uri != *link)) copy.profile_cache.reset();
    if (auto e = account_save((*guard)->account_path(), copy)) {
      save_error = e->message;
    } else {
      (*guard)->secrets() = std::move(copy);
    }
  } else {
    save_error = guard.error().message;
  }
  if (save_error) finish_account_request(state, session_generation, *save_error);

  {
    auto s = state->lock();
    if (link != s->subscription) {
      clear_locations(*s);
      s->profile_cache_time_ms.reset();
    }
    s->account = std::move(account);
    s->subscription = link;
    if (!link && s->connection.queued_connect) {
      s->connection.queued_connect = false;
      s->connection.connecting = false;
      s->connection.queued_at.reset();
      s->connection.queued.reset();
    }
  }
  request_ui_refresh(state);
  co_return save_error ? SaveOutcome::not_stored : SaveOutcome::stored;
}

}  // namespace zarnik
