/*
 * Carries the client from its stored files to a first state, and from a close request to an exit
 * status. A close starts in begin_close, which sets the closing mark; helper_stop_task then either
 * quits or takes the mark back so the client can go on. Settings saves run as coroutines of their
 * own, serialised by the storage lock. The live state is read and changed under its lock, in short
 * scopes that end before any waiting or file work.
 */
#include "core/lifecycle.hpp"

#include "core/connection_rules.hpp"
#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "core/storage_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/detached.hpp>

namespace zarnik {

StorageResult<LoadedStorage> open_storage() {
  auto dir = storage_dir();
  if (!dir) return StorageError{tr("storage_dir_missing"), "no_home"};
  if (auto err = prepare_storage_dir(*dir)) return *err;
  if (auto n = remove_stale_temporaries(*dir))
    journal_log("app", "warn", fmt::format("storage_stale_temporaries removed={}", n));
  auto settings = load_settings(*dir);
  if (!settings) return settings.error();
  std::vector<std::string> dropped;
  auto secrets = load_secrets(*dir, &dropped);
  if (!secrets) return secrets.error();
  // The service gives these again on the next refresh; the next save writes them anew.
  if (!dropped.empty())
    journal_log("app", "warn",
                fmt::format("storage_cache_dropped file={} parts={}", kAccountFile, fmt::join(dropped, ",")));
  LoadedStorage out;
  out.dir = *dir;
  // Load errors have returned by now, so an empty value here only means that nothing was stored.
  out.settings = settings->value_or(Settings{});
  out.secrets = secrets->value_or(Secrets{});
  return out;
}

AppState initial_state(const Settings& settings, const Secrets& secrets) {
  AppState s;
  s.settings = settings;
  s.session = secrets.session;
  s.subscription = secrets.subscription;
  s.imported_subscription = secrets.imported_subscription;
  s.account = secrets.account_cache;
  if (secrets.profile_cache) {
    // A cache without profiles takes a fresh list; with no cache at all, both fields keep their
    // AppState defaults.
    s.profiles = secrets.profile_cache->profiles ? secrets.profile_cache->profiles : make_profile_list();
    s.profile_cache_time_ms = secrets.profile_cache->fetched_at_ms;
  }
  s.billing.pending = secrets.pending_billing;
  if (secrets.pending_whitelist_reset) {
    s.billing.reset_pending = true;
    s.billing.reset_request_id = *secrets.pending_whitelist_reset;
  }
  if (s.settings.app_routing.mode == RoutingMode::Include) s.app_list_kind = AppListKind::Included;
  return s;
}

bool begin_close(const StateHandle& state) {
  {
    auto s = state->lock();
    // Test and mark share one lock, so of two simultaneous requests only one gets true.
    if (s->closing) return false;
    journal_log("app", "info", "shutdown_requested");
    s->closing = true;
    ++s->request_generation;
    connection::supersede_for_close(*s);
  }
  if (const auto& follow = state->wiring.follow_support_stream) follow(state);
  request_ui_refresh(state);
  return true;
}

boost::asio::awaitable<void> helper_stop_task(StateHandle state, std::function<void()> quit,
                                              std::function<void()> raise) {
  // With no stop wired this stays a success, and the close goes on to quit.
  StopResult stopped = StopResult::done();
  if (const auto& stop = state->wiring.tunnel.stop_for_close) stopped = co_await stop(state);
  if (stopped.ok()) {
    if (quit) quit();
    co_return;
  }
  {
    auto s = state->lock();
    s->connection.status_text = stopped.error();
    // Lets a later begin_close succeed again; the request generation it advanced is not rolled
    // back.
    s->closing = false;
    if (const auto& reset = state->wiring.reset_session_state) reset(*s);
  }
  if (const auto& follow = state->wiring.follow_support_stream) follow(state);
  request_ui_refresh(state);
  if (raise) raise();
}

int finish_shutdown(const StateHandle& state) {
  StopResult stopped = StopResult::done();
  if (const auto& stop = state->wiring.tunnel.stop_at_exit) stopped = stop(state);
  if (!stopped.ok()) journal_log("app", "error", "shutdown_finished outcome=error");
  else journal_log("app", "info", "shutdown_finished outcome=ok");
  return stopped.ok() ? 0 : 1;
}

boost::asio::awaitable<void> settings_save_task(StateHandle state) {
  auto storage = co_await state->storage_lock.lock();
  Settings copy;
  {
    // Copied in its own scope, so the state lock is free again before the secrets lock and the
    // write.
    auto s = state->lock();
    copy = s->settings;
  }
  std::optional<StorageError> err;
  {
    auto guard = state->secrets().lock();
    if (!guard) {
      err = guard.error();
    } else {
      err = settings_save((*guard)->settings_path(), copy);
      // The copy in memory follows only a successful write, so after a failure it keeps its
      // earlier settings.
      if (!err) (*guard)->settings() = copy;
    }
  }
  if (err) {
    journal_log("app", "error", "settings_save outcome=error error_class=storage");
    post_notice(state, err->message);
  }
}

void start_settings_save(const StateHandle& state) {
  // Without an executor nothing is saved, and the change lives only in memory.
  if (!state->executor) return;
  boost::asio::co_spawn(state->executor, settings_save_task(state), boost::asio::detached);
}

}  // namespace zarnik
