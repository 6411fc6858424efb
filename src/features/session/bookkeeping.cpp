/*
 * Starts refreshes, ends them and classifies their errors. start_refresh claims the running flags
 * under the lock, raises the refresh number and spawns account_refresh_task; the fail and finish
 * functions later take a result only while its numbers match, choose a notice by mode and outcome,
 * and give the flags back through end_refresh. The other helpers serve the stored record, the
 * status text, the journal and the session reset. Functions taking AppState& expect the caller to
 * hold the lock, while those taking a StateHandle lock it themselves and request the UI refresh
 * after unlocking.
 */
#include "features/session/session.hpp"

#include "service/api_error.hpp"
#include "core/connection_rules.hpp"
#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "core/state_rules.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

namespace zarnik {
namespace {

bool current(const AppState& s, std::uint64_t session_generation, std::uint64_t refresh_generation) {
  return s.session_generation == session_generation && s.refresh_generation == refresh_generation && !s.closing;
}

// Sets the mode back to Quiet, so whatever depends on the mode, notices and counters alike, must
// be done before this call. A connect still queued here is dropped, as no profiles are coming for
// it.
void end_refresh(AppState& s) {
  s.account_request_running = false;
  s.account_busy = false;
  s.account_refresh_running = false;
  s.refresh_mode = RefreshMode::Quiet;
  drop_queued_connect(s);
}

void count_loaded(AppState& s) {
  ++s.completed_load_refreshes;
}

// The subscription page's refresh (kind 1) counts as the load button's (kind 2) does, so the
// page shows its done look only after a refresh that brought the account while signed in.
void count_loaded_if_retry(AppState& s) {
  if (s.refresh_mode == RefreshMode::Retry && s.session && s.subscription) ++s.completed_retry_refreshes;
}

// Gives 0 without a start time, and also for a negative difference, which the unsigned cast would
// turn into a huge number.
std::uint64_t elapsed_since(const std::optional<Instant>& start) {
  if (!start) return 0;
  const auto d = Clock::now() - *start;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

void drop_queued_connect(AppState& s) { connection::drop_queued(s); }

std::optional<std::string> update_stored_account(SharedState& state, const std::function<void(Secrets&)>& change) {
  // The guard is held through the change and the file write, so two updates cannot start from the
  // same old record and lose one another's fields. `change` runs under it and must not lock the
  // secrets again.
  auto guard = state.secrets().lock();
  if (!guard) return guard.error().message;
  Secrets copy = (*guard)->secrets();
  change(copy);
  if (auto e = account_save((*guard)->account_path(), copy)) return e->message;
  (*guard)->secrets() = std::move(copy);
  return std::nullopt;
}

// A status of 503 without a class gives http_status=503 error_class=http; with neither, the text
// says http_status=none error_class=client.
std::string phase_failure_event(std::string_view phase, const api::ApiError& error, std::uint64_t elapsed_ms) {
  const std::string status = error.status ? fmt::format("{}", *error.status) : std::string("none");
  std::string cls;
  if (error.error_class) {
    // The service's code is outside input: only a plain word goes into the journal.
    cls = api::is_plain_snake_case(*error.error_class) ? *error.error_class : std::string("service_code");
  } else {
    cls = error.status ? "http" : "client";
  }
  return fmt::format("phase={} outcome=error http_status={} error_class={} elapsed_ms={}", phase, status, cls,
                     elapsed_ms);
}

void log_phase_failure(std::string_view category, std::string_view phase, const api::ApiError& error,
                       std::uint64_t elapsed_ms) {
  journal_log(category, "warn", phase_failure_event(phase, error, elapsed_ms));
}

void log_phase_failure(std::string_view category, std::string_view phase, const api::ApiError& error, Instant start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  log_phase_failure(category, phase, error, static_cast<std::uint64_t>(elapsed));
}

// True means the link or device itself was refused; the refresh task then discards the cached
// profiles instead of falling back on them.
bool is_account_rejection(const api::ApiError& e) {
  if (e.status && (*e.status == 401 || *e.status == 403 || *e.status == 404)) return true;
  return e.error_class && *e.error_class == "subscription_device_rejected";
}

bool is_transient_api_error(const api::ApiError& e) {
  // The status decides first: 404 is final even with class transport_timeout, and 503 is passing
  // whatever the class. Other codes, such as 200 or 400, fall through to the class, so a 200 with
  // invalid_response is passing and a 400 without a class is not.
  if (e.status) {
    const auto s = *e.status;
    if ((s >= 300 && s <= 399) || s == 401 || s == 403 || s == 404) return false;
    if (s == 408 || s == 429 || (s >= 500 && s <= 599)) return true;
  }
  const auto& c = e.error_class;
  return c && (*c == "transport_timeout" || *c == "transport_network" || *c == "invalid_response");
}

void put_status_text(AppState& s, std::string text) {
  // Copied before the move below empties `text`. An empty text clears both fields, which is how
  // start_refresh removes an old failure.
  s.load_error_text = text;
  if (text.empty()) {
    s.status_text.reset();
  } else {
    s.status_text = std::move(text);
  }
}

void clear_locations(AppState& s) {
  s.profiles = make_profile_list();
  s.pings.clear();
}

// Leaves session, account, links and session_generation alone; end_session clears the first ones
// and raises that number itself. The mode becomes Quiet here, so read it beforehand if a notice
// depends on it.
void reset_session_state(AppState& s) {
  drop_queued_connect(s);
  s.account_request_running = false;
  s.account_busy = false;
  s.account_refresh_running = false;
  s.account_fetched = false;
  s.device_removal_running = false;
  s.signing_out = false;
  s.refresh_mode = RefreshMode::Quiet;
  s.refresh_started_at.reset();
  s.last_session_attempt.reset();
  s.request_pending = false;
  s.request_kind = RequestKind::Browser;
  s.request_label.clear();
  s.browser_handoff.reset();
  s.browser_request_text.reset();
  s.link_device_code.reset();
  s.device_code.requesting = false;
  s.device_code.code.reset();
  s.device_code.deadline.reset();
  s.device_code.expired = false;
  s.support.loading = false;
  s.support.sending = false;
  s.support.report_sending = false;
  s.support.pending_report.reset();
  ++s.request_generation;
}

// Without an account, as after a passing account failure, the cached account and the imported link
// stay. An account with its own link replaces the imported one.
void store_fetched_profiles(Secrets& secrets, const ProfileCache& cache, const std::optional<Account>& account) {
  secrets.subscription = cache.uri;
  secrets.profile_cache = cache;
  if (account) {
    if (account->subscription_url) secrets.imported_subscription.reset();
    secrets.account_cache = *account;
  }
}

namespace {

bool start_refresh(const StateHandle& state, RefreshMode mode, std::optional<std::uint64_t> session_generation) {
  RefreshInputs in;
  {
    auto s = state->lock();
    // Tested and claimed under one lock, so of two simultaneous calls only one starts a refresh.
    if (s->account_request_running || s->signing_out || s->closing) return false;
    // Checked only when the caller names a session; start_account_refresh passes none and may run
    // without a sign-in.
    if (session_generation && (!s->session || s->session_generation != *session_generation)) return false;
    s->account_request_running = true;
    s->account_busy = true;
    s->account_refresh_running = true;
    s->account_fetched = false;
    s->refresh_mode = mode;
    if (mode != RefreshMode::Quiet) s->transient_message = TransientMessage{};
    s->refresh_started_at = Clock::now();
    put_status_text(*s, {});
    // Raised before the inputs are copied, so this task carries the new number and results of an
    // earlier refresh no longer match.
    ++s->refresh_generation;
    in.mode = mode;
    in.session_generation = s->session_generation;
    in.refresh_generation = s->refresh_generation;
    in.current_link = s->subscription;
    in.session_token = s->session;
    in.imported_link = s->imported_subscription;
  }
  // Read after the state lock is released; hwid stays empty when the snapshot fails.
  if (auto snapshot = state->secrets().snapshot()) in.hwid = snapshot->hwid;
  journal_log("subscription", "info", "refresh_started");
  request_ui_refresh(state);
  boost::asio::co_spawn(state->executor, account_refresh_task(state, std::move(in)), boost::asio::detached);
  return true;
}

}  // namespace

void start_account_refresh(const StateHandle& state, RefreshMode mode) { start_refresh(state, mode, std::nullopt); }

bool start_account_refresh_for_session(const StateHandle& state, RefreshMode mode, std::uint64_t session_generation) {
  return start_refresh(state, mode, session_generation);
}

void fail_account_refresh(const StateHandle& state, std::uint64_t session_generation, std::uint64_t refresh_generation,
                          const api::ApiError& error, bool account_updated) {
  {
    auto s = state->lock();
    if (!current(*s, session_generation, refresh_generation)) return;
    bool transient = is_transient_api_error(error);
    // A passing error is tolerable only while a profile that can be connected remains; the status
    // text then stays clear.
    const bool fallback = transient && choose_connect_profile(*s, wall_clock_ms()).has_value();
    log_phase_failure("subscription", "profiles_refresh", error, elapsed_since(s->refresh_started_at));
    // Needs the mode as it was, hence before end_refresh. In the refresh task account_updated
    // means that the profiles were written.
    if (account_updated) count_loaded_if_retry(*s);
    // The load button's refresh got its profiles, so it counts as completed without a notice, even
    // though the later device list step failed.
    if (s->refresh_mode == RefreshMode::Load && account_updated) {
      if (!s->subscription) {
        set_notice(*s, tr("subscription_refresh_missing"), NoticeKind::Plain);
      } else {
        count_loaded(*s);
      }
      end_refresh(*s);
    } else {
      if (fallback && !account_updated)
        journal_log("subscription", "warn",
                    fmt::format("cache_fallback profiles={} outcome=usable", s->profiles ? s->profiles->size() : 0));
      const char* key = account_updated ? "subscription_refreshed_devices_failed" : "subscription_refresh_failed";
      if (s->refresh_mode != RefreshMode::Quiet) set_notice(*s, tr(key), NoticeKind::Plain);
      end_refresh(*s);
      // Comes after the notice and shows the service's own message, which a usable fallback
      // suppresses.
      if (!fallback) put_status_text(*s, error.message);
    }
  }
  request_ui_refresh(state);
}

void finish_account_refresh(const StateHandle& state, std::uint64_t session_generation,
                            std::uint64_t refresh_generation, bool updated, bool devices_updated) {
  {
    auto s = state->lock();
    if (!current(*s, session_generation, refresh_generation)) return;
    if (updated) count_loaded_if_retry(*s);
    // A completed load shows no notice, even when devices_updated is false; the counter alone
    // records it.
    if (s->subscription && updated && s->refresh_mode == RefreshMode::Load) {
      count_loaded(*s);
      end_refresh(*s);
    } else {
      // A missing link outranks the rest. With a link, updated=true and devices_updated=false give
      // subscription_refreshed_devices_failed, and updated=false gives subscription_refresh_failed
      // whatever the device flag says.
      const char* key = !s->subscription             ? "subscription_refresh_missing"
                        : updated && devices_updated ? "subscription_refreshed"
                        : updated                    ? "subscription_refreshed_devices_failed"
                                                     : "subscription_refresh_failed";
      if (s->refresh_mode != RefreshMode::Quiet) set_notice(*s, tr(key), NoticeKind::Plain);
      end_refresh(*s);
    }
  }
  request_ui_refresh(state);
}

void finish_import_request(const StateHandle& state, std::uint64_t session_generation,
                           std::uint64_t refresh_generation, std::optional<std::string> result_text) {
  {
    auto s = state->lock();
    if (!current(*s, session_generation, refresh_generation)) return;
    end_refresh(*s);
    // No value leaves the status text as it was; an empty string clears it.
    if (result_text) put_status_text(*s, std::move(*result_text));
  }
  request_ui_refresh(state);
}

void finish_account_request(const StateHandle& state, std::uint64_t session_generation, std::string message) {
  {
    auto s = state->lock();
    // Compares the session number only and leaves the running flags set, so the caller must still
    // end its refresh.
    if (s->session_generation != session_generation || s->closing) return;
    drop_queued_connect(*s);
    put_status_text(*s, std::move(message));
  }
  request_ui_refresh(state);
}

}  // namespace zarnik
