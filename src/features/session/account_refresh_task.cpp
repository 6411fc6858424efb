/*
 * Carries one account refresh through as a coroutine: read the account when a session token is
 * given, download the profiles behind its link, put both into the stored record and AppState, then
 * read the account once more. RefreshInputs holds the session and refresh numbers taken at the
 * start; after a wait the code compares them with AppState and leaves when they have moved on. The
 * storage lock is taken before the state lock, and the state lock is not held across a wait. An
 * ending that is still current goes through the fail and finish functions, handle_api_failure or
 * access_rejected.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/session/session.hpp"

#include "service/account.hpp"
#include "service/profiles.hpp"
#include "core/connection_rules.hpp"
#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "core/state_rules.hpp"

#include <fmt/format.h>

namespace zarnik {
namespace {

struct Run {
  StateHandle state;
  RefreshInputs in;

  // Takes the state lock itself, so call it between locked blocks, not inside one.
  bool current() const {
    auto s = state->lock();
    return s->session_generation == in.session_generation && s->refresh_generation == in.refresh_generation &&
           !s->closing;
  }
  // Captures the state handle and the two numbers by value, not this Run, so the test stays usable
  // however long its holder keeps it.
  api::StillWanted watcher() const {
    return [state = state, sg = in.session_generation, rg = in.refresh_generation] {
      auto s = state->lock();
      return s->session_generation == sg && s->refresh_generation == rg && !s->closing;
    };
  }
};

std::uint64_t ms_since(Instant start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The profile download was refused: the cache goes, the locations go, the tunnel stops.
boost::asio::awaitable<void> access_rejected(Run& run, const api::ApiError& error) {
  auto& state = run.state;
  auto storage = co_await state->storage_lock.lock();
  // The wait for the storage lock may outlast this refresh, and an old refusal must not discard
  // the cache of a newer one.
  if (!run.current()) co_return;
  journal_log("subscription", "warn", "access_rejected cache_discarded=true");
  // A failed write does not hold up the rest: the locations and the tunnel go all the same, and
  // the storage error is appended to the service's message.
  const auto storage_error = update_stored_account(*state, [](Secrets& copy) { copy.profile_cache.reset(); });
  std::uint64_t operation = 0;
  {
    auto s = state->lock();
    clear_locations(*s);
    s->profile_cache_time_ms.reset();
    // Makes this refresh stale, so the finish functions would now ignore its numbers; that is why
    // the running flags are cleared by hand below.
    ++s->refresh_generation;
    operation = connection::begin_account_stop(*s, true);
    put_status_text(*s, storage_error ? error.message + " " + *storage_error : error.message);
    if (s->refresh_mode != RefreshMode::Quiet) set_notice(*s, tr("subscription_refresh_failed"), NoticeKind::Plain);
    s->account_request_running = false;
    s->account_busy = false;
    s->account_refresh_running = false;
    s->refresh_mode = RefreshMode::Quiet;
    drop_queued_connect(*s);
  }
  storage.release();
  request_ui_refresh(state);
  co_await stop_tunnel_for(state, operation);
}

// Starts a connect that waited for the profiles.
void start_queued_connect(const StateHandle& state) {
  std::optional<Profile> profile;
  std::uint64_t operation = 0;
  RoutingInForce routing;
  {
    auto s = state->lock();
    // Empty when nothing waits, for instance after finish_account_request has dropped the connect
    // because of a storage error.
    const std::optional<Instant> queued_at = connection::take_queued(*s);
    if (!queued_at) return;
    profile = choose_connect_profile(*s, wall_clock_ms());
    if (profile) {
      journal_log("app", "info", "vpn_connect_requested");
      s->connection.last_toggle = Clock::now();
      // Copied under the same lock as begin_connect, so the recorded start and the one handed to
      // the tunnel carry the same routing.
      routing.mode = s->settings.app_routing.mode;
      routing.apps = s->settings.app_routing.list_in_force();
      operation = connection::begin_connect(*s, *queued_at, TunnelStart{profile->name, routing});
    } else {
      put_status_text(*s, tr("subscription_mode_no_servers"));
    }
  }
  if (const auto& connect = state->wiring.tunnel.start_connect; profile && connect)
    connect(state, operation, std::move(*profile), std::move(routing));
  request_ui_refresh(state);
}

}  // namespace

boost::asio::awaitable<void> account_refresh_task(StateHandle state, RefreshInputs in) {
  Run run{state, in};
  const auto sg = in.session_generation;
  const auto rg = in.refresh_generation;
  auto client = state->api;
  if (!client) {
    fail_account_refresh(state, sg, rg, api::plain_error("network_connection_prepare"), false);
    co_return;
  }
  std::optional<std::string> link = in.current_link;
  std::optional<Account> account;

  if (in.session_token) {
    const auto start = Clock::now();
    auto fetched = co_await api::fetch_account(*client, *in.session_token, run.watcher());
    if (!run.current()) co_return;
    if (!fetched) {
      const auto& e = fetched.error();
      log_phase_failure("subscription", "account_fetch", e, ms_since(start));
      if (e.status == 401) {
        co_await handle_api_failure(state, e.message, sg, FailureMode::session_expired);
        co_return;
      }
      // A passing failure with a known link goes on to the profiles: a 503 with current_link set
      // falls through with account empty, while a 503 without a link, or a 403, ends here.
      if (!(is_transient_api_error(e) && in.current_link)) {
        fail_account_refresh(state, sg, rg, e, false);
        co_return;
      }
    } else {
      journal_log("subscription", "info", fmt::format("account_fetch outcome=ok elapsed_ms={}", ms_since(start)));
      {
        // From here the account actions may start again while the profiles download.
        auto s = state->lock();
        if (s->session_generation == sg && s->refresh_generation == rg) s->account_fetched = true;
      }
      account = std::move(fetched.value());
      link = account->subscription_url ? account->subscription_url : in.imported_link;
      if (!link) {
        if (co_await save_account_after_fetch(state, *account, sg, rg) == SaveOutcome::stale) co_return;
        finish_account_refresh(state, sg, rg, false, false);
        co_return;
      }
      {
        auto s = state->lock();
        if (s->session_generation != sg || s->refresh_generation != rg) co_return;
        // Shown before the profiles arrive; the stored record gets this account only at the
        // commit.
        s->account = *account;
      }
      request_ui_refresh(state);
    }
  }
  // With a session token the branch above has dealt with a missing link, so this is reached only
  // without one.
  if (!link) {
    finish_account_refresh(state, sg, rg, false, false);
    co_return;
  }

  // Profiles.
  if (!run.current()) co_return;
  const auto profiles_start = Clock::now();
  auto profiles = co_await api::fetch_profiles(*client, *link, in.hwid, run.watcher());
  if (!run.current()) co_return;
  if (!profiles) {
    if (is_account_rejection(profiles.error())) {
      co_await access_rejected(run, profiles.error());
    } else {
      fail_account_refresh(state, sg, rg, profiles.error(), false);
    }
    co_return;
  }
  journal_log("subscription", "info",
              fmt::format("profiles_fetch outcome=ok elapsed_ms={} profiles={}", ms_since(profiles_start),
                          profiles.value()->size()));

  // Commit.
  bool profiles_written = false;
  {
    auto storage = co_await state->storage_lock.lock();
    if (!run.current()) co_return;
    ProfileCache cache;
    cache.uri = *link;
    cache.profiles = profiles.value();
    cache.fetched_at_ms = wall_clock_ms();
    std::optional<std::uint64_t> cache_time;
    // A clock value of 0 or an empty list leaves the time unset, though the list itself is still
    // stored.
    if (cache.fetched_at_ms != 0 && !cache.profiles->empty()) cache_time = cache.fetched_at_ms;
    const auto storage_error =
        update_stored_account(*state, [&](Secrets& copy) { store_fetched_profiles(copy, cache, account); });
    if (storage_error) {
      journal_log("subscription", "error", "cache_write outcome=error error_class=storage");
      // The new profiles are still used in memory, but this call drops a queued connect, so
      // start_queued_connect below finds none.
      finish_account_request(state, sg, *storage_error);
    } else {
      profiles_written = true;
    }
    {
      auto s = state->lock();
      // Pings and cache time belong to the previous link's locations. With an unchanged link, a
      // failed write leaves the earlier time standing.
      if (!s->subscription || *s->subscription != *link) {
        s->pings.clear();
        s->profile_cache_time_ms.reset();
      }
      if (profiles_written) s->profile_cache_time_ms = cache_time;
      s->subscription = *link;
      s->profiles = profiles.value();
      if (account) {
        // Mirrors store_fetched_profiles: memory forgets the imported link only when the record
        // did.
        if (profiles_written && account->subscription_url) s->imported_subscription.reset();
        s->account = *account;
      }
    }
  }
  request_ui_refresh(state);
  // Must come before the finish functions, whose end_refresh drops a waiting connect; coming
  // before the second account read also spares it that delay.
  start_queued_connect(state);

  if (!in.session_token) {
    finish_account_refresh(state, sg, rg, profiles_written, true);
    co_return;
  }

  // The download registered this device: read the account again for its device list.
  if (!run.current()) co_return;
  const auto postbind_start = Clock::now();
  auto again = co_await api::fetch_account(*client, *in.session_token, run.watcher());
  if (!run.current()) co_return;
  if (!again) {
    const auto& e = again.error();
    log_phase_failure("subscription", "account_postbind", e, ms_since(postbind_start));
    if (e.status == 401) {
      co_await handle_api_failure(state, e.message, sg, FailureMode::session_expired);
    } else {
      // profiles_written tells the failure path that the download was stored, so the notice blames
      // the device list alone.
      fail_account_refresh(state, sg, rg, e, profiles_written);
    }
    co_return;
  }
  const auto saved = co_await save_account_after_fetch(state, std::move(again.value()), sg, rg);
  if (saved == SaveOutcome::stale) co_return;
  // not_stored, from a failed write or an answer naming another link, counts as a device list
  // failure.
  finish_account_refresh(state, sg, rg, profiles_written, saved == SaveOutcome::stored);
}

}  // namespace zarnik
