/*
 * Registers this installation with the service to get a session, and runs the two actions that
 * need one: removing a device and signing out. A start function checks and marks the shared state
 * under its lock, then spawns a coroutine on the state's executor. The coroutine works without the
 * state lock and takes it again briefly to record the result. Because the session can change
 * meanwhile, a task keeps the session generation it began with and compares it before it writes a
 * result. The storage lock is taken before the state lock, never while holding it.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/session/session.hpp"
#include "core/state_rules.hpp"

#include "service/account.hpp"
#include "service/profiles.hpp"
#include "core/journal.hpp"
#include "localization/tr.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

namespace zarnik {

// The lock ends with the inner block, because start_session_task takes it again itself.
void start_first_service_request(const StateHandle& state) {
  bool signed_in = false;
  {
    auto s = state->lock();
    signed_in = s->session.has_value();
  }
  if (signed_in) {
    start_account_refresh(state, RefreshMode::Quiet);
  } else {
    start_session_task(state);
  }
}

void start_session_task(const StateHandle& state) {
  {
    auto s = state->lock();
    // Check and mark happen under one lock, so two callers cannot both pass and register twice.
    // The mark is set before the spawn because the task may run later.
    if (s->closing || s->session || s->account_request_running || s->connection.busy()) return;
    s->account_request_running = true;
    s->last_session_attempt = Clock::now();
  }
  boost::asio::co_spawn(state->executor, session_task(state), boost::asio::detached);
}

// The handle is taken by value: the coroutine frame then holds its own copy, which outlives the
// caller's reference.
boost::asio::awaitable<void> session_task(StateHandle state) {
  std::uint64_t generation = 0;
  {
    auto s = state->lock();
    generation = s->session_generation;
  }
  // Ends an attempt that brought no session: gives back the running mark and shows the text, if
  // there is one. When the generation has moved on, the mark may belong to a newer request, so
  // nothing is touched. The refresh is requested after the lock is let go.
  auto end_attempt = [&](std::optional<std::string> text) {
    {
      auto s = state->lock();
      if (s->session_generation != generation || s->closing) return;
      s->account_request_running = false;
      if (text) put_status_text(*s, std::move(*text));
    }
    request_ui_refresh(state);
  };

  auto snapshot = state->secrets().snapshot();
  if (!snapshot) {
    end_attempt(snapshot.error().message);
    co_return;
  }
  // A stored session needs no registration, and without an API object none can be made; both end
  // without a status text.
  if (snapshot->session || !state->api) {
    end_attempt(std::nullopt);
    co_return;
  }
  // A new installation proves itself with a secret of its own, kept from now on.
  const std::string secret = snapshot->installation_secret ? *snapshot->installation_secret : new_uuid_text();
  const auto start = Clock::now();
  auto token = co_await api::register_installation(*state->api, secret);
  if (!token) {
    log_phase_failure("app", "installation", token.error(),
                      static_cast<std::uint64_t>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    end_attempt(token.error().message);
    co_return;
  }

  // Held from here until the state matches the stored record, so that no other holder of this lock
  // writes in between.
  auto storage = co_await state->storage_lock.lock();
  {
    auto s = state->lock();
    // The download and the wait for the storage lock both took time, so the state is looked at
    // again before anything is stored.
    if (s->session_generation != generation || s->closing || s->session) co_return;
  }
  // Secret and session go into the same update. A freshly made secret is stored only here, so an
  // attempt that fails earlier makes another one next time.
  const auto save_error = update_stored_account(*state, [&](Secrets& copy) {
    copy.installation_secret = secret;
    copy.session = token.value();
    // The profile download names this installation by its hardware id.
    if (!api::valid_hardware_id(copy.hwid)) copy.hwid = new_uuid_text();
  });
  if (save_error) {
    storage.release();
    end_attempt(*save_error);
    co_return;
  }
  {
    auto s = state->lock();
    // The clearing comes before the new token is set, so that it cannot wipe it.
    reset_session_state(*s);
    clear_locations(*s);
    support::clear_support_conversation(s->support);
    s->session = token.value();
    // Tasks that hold the old number now drop their results: one begun at generation 4 finds 5 and
    // stops. That includes end_attempt in this very task, which must not be relied on after this
    // line.
    ++s->session_generation;
    put_status_text(*s, {});
  }
  if (const auto& follow = state->wiring.follow_support_stream) follow(state);
  storage.release();
  journal_log("app", "info", "session_registered");
  request_ui_refresh(state);
  start_account_refresh(state, RefreshMode::Quiet);
}

namespace {

// What an action needs once the lock is gone: the generation to compare later and the token to
// send.
struct Begun {
  std::uint64_t generation = 0;
  std::string token;
};

// Marks an account action running when none runs and a session is held.
std::optional<Begun> begin_account_action(const StateHandle& state, bool AppState::*running) {
  Begun b;
  {
    auto s = state->lock();
    // Nothing is marked on refusal. On success the generation and token are copied under this same
    // lock, so they belong to one session.
    if (s->closing || s->account_request_running || s->signing_out || !s->session) return std::nullopt;
    s->account_request_running = true;
    (*s).*running = true;
    b.generation = s->session_generation;
    b.token = *s->session;
  }
  request_ui_refresh(state);
  return b;
}

}  // namespace

bool start_remove_device(const StateHandle& state, std::string device_id) {
  // begin_account_action does not look at this flag, so a removal still in flight is refused here.
  if (state->lock()->device_removal_running) return false;
  auto b = begin_account_action(state, &AppState::device_removal_running);
  if (!b) return false;
  // The number tells this removal's mark from a later one's; the task receives it and compares it
  // when it ends.
  const std::uint64_t key = ++state->lock()->device_removal_key;
  boost::asio::co_spawn(state->executor,
                        remove_device_task(state, b->generation, std::move(b->token), std::move(device_id), key),
                        boost::asio::detached);
  return true;
}

bool start_sign_out(const StateHandle& state) {
  auto b = begin_account_action(state, &AppState::signing_out);
  if (!b) return false;
  boost::asio::co_spawn(state->executor, sign_out_task(state, b->generation, std::move(b->token)),
                        boost::asio::detached);
  return true;
}

boost::asio::awaitable<void> remove_device_task(StateHandle state, std::uint64_t session_generation,
                                                std::string session_token, std::string device_id,
                                                std::uint64_t removal_key) {
  const Instant start = Clock::now();
  // Starts as an error, so a missing API object takes the same failure path as a failed request.
  api::Result<boost::json::value> outcome = api::plain_error("network_connection_prepare");
  if (state->api) outcome = co_await api::delete_device(*state->api, std::move(session_token), std::move(device_id));
  // Never the device id: the outcome, the status and the class only.
  if (!outcome) log_phase_failure("app", "device_removal", outcome.error(), start);
  {
    auto s = state->lock();
    // A dropped result still gives back this task's own mark, or no removal could start again.
    const bool own_mark = s->device_removal_key == removal_key;
    // The session changed while the request ran, so the result is dropped. account_request_running
    // stays as it is, since it may now stand for a newer session's request. With key 3 here and 4
    // in the state, the removal mark is a later task's and stays too.
    if (s->session_generation != session_generation || s->closing) {
      if (own_mark && s->device_removal_running) {
        s->device_removal_running = false;
        // Unlocked by hand, because the guard would otherwise still hold the state during the
        // refresh request.
        s.unlock();
        request_ui_refresh(state);
      }
      co_return;
    }
    // Given back before the follow-up below, which may start an account refresh of its own.
    s->account_request_running = false;
    if (own_mark) s->device_removal_running = false;
  }
  if (outcome) {
    start_account_refresh(state, RefreshMode::Quiet);
  } else if (outcome.error().status == 401) {
    // Status 401 means the service no longer accepts the token, so this is handled as an expired
    // session and not as a failed removal.
    co_await handle_api_failure(state, outcome.error().message, session_generation, FailureMode::session_expired);
  } else {
    finish_account_request(state, session_generation, outcome.error().message);
  }
  request_ui_refresh(state);
}

boost::asio::awaitable<void> sign_out_task(StateHandle state, std::uint64_t session_generation,
                                           std::string session_token) {
  std::optional<api::ApiError> failure;
  auto snapshot = state->secrets().snapshot();
  if (!snapshot) {
    failure = api::ApiError{snapshot.error().message, std::nullopt, std::nullopt, std::nullopt};
  } else if (!state->api) {
    failure = api::plain_error("network_connection_prepare");
  } else {
    auto r = co_await api::post_sign_out(*state->api, std::move(session_token), snapshot->installation_secret);
    // A 401 is not a failure here: the service already refuses this token, so nothing is left to
    // revoke.
    if (!r && r.error().status != 401) failure = r.error();
  }
  // The local session ends whatever the service said; a revoke that failed is reported as such.
  co_await handle_api_failure(state, std::string(), session_generation, FailureMode::signed_out);
  bool ended = false;
  {
    auto s = state->lock();
    // A changed generation is how this task learns that the local session is over.
    ended = s->session_generation != session_generation;
    s->signing_out = false;
    // The notice is about the service's side only, so it needs a local session that did end and a
    // revoke that did not succeed.
    if (ended && failure && !s->closing) set_notice(*s, tr("sign_out_revoke_failed"), NoticeKind::Error);
  }
  // The two values are independent: a local end with a failed request gives outcome=ok
  // revoked=false, while a 401 counts as revoked=true.
  journal_log("app", "info",
              fmt::format("sign_out outcome={} revoked={}", ended ? "ok" : "error", failure ? "false" : "true"));
  request_ui_refresh(state);
}

}  // namespace zarnik
