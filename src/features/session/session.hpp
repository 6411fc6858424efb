#pragma once
// The account side of the client: session, account refresh, sign-out and device removal, and
// the bookkeeping by which their results are taken into AppState or dropped.
#include "service/api_error.hpp"
#include "core/app_state.hpp"
#include "core/account_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik {

// ---- bookkeeping (no waits) ----

void log_phase_failure(std::string_view category, std::string_view phase, const api::ApiError& error,
                       std::uint64_t elapsed_ms);
// The same, timed from `start` to now.
void log_phase_failure(std::string_view category, std::string_view phase, const api::ApiError& error, Instant start);
// The event text that log_phase_failure journals.
std::string phase_failure_event(std::string_view phase, const api::ApiError& error, std::uint64_t elapsed_ms);
bool is_account_rejection(const api::ApiError& error);
bool is_transient_api_error(const api::ApiError& error);

// Only a refresh that is not quiet shows notices.
void start_account_refresh(const StateHandle& state, RefreshMode mode);
// The same, only while the session of `session_generation` is still stored (checked under the
// lock, so a refresh asked for just before a sign-out never runs on the old session).
bool start_account_refresh_for_session(const StateHandle& state, RefreshMode mode, std::uint64_t session_generation);
void fail_account_refresh(const StateHandle& state, std::uint64_t session_generation,
                          std::uint64_t refresh_generation, const api::ApiError& error, bool account_updated);
void finish_account_refresh(const StateHandle& state, std::uint64_t session_generation,
                            std::uint64_t refresh_generation, bool updated, bool devices_updated);
void finish_import_request(const StateHandle& state, std::uint64_t session_generation,
                           std::uint64_t refresh_generation, std::optional<std::string> result_text);
void finish_account_request(const StateHandle& state, std::uint64_t session_generation, std::string message);

// The one place that shows a failure text of an account request (lock held).
void put_status_text(AppState& s, std::string text);
void clear_locations(AppState& s);
// Clears the session-bound request state (lock held).
void reset_session_state(AppState& s);

// Drops a connect that waited for the profiles (lock held).
void drop_queued_connect(AppState& s);

// Applies `change` to a copy of the stored record and writes it to account.json; the copy
// replaces the record only when the write succeeded. The error text when it did not.
std::optional<std::string> update_stored_account(SharedState& state, const std::function<void(Secrets&)>& change);

// Stops a running tunnel for operation number `operation` (already taken under the lock) and
// takes the outcome while that number is still current.
boost::asio::awaitable<void> stop_tunnel_for(StateHandle state, std::uint64_t operation);

void store_fetched_profiles(Secrets& secrets, const ProfileCache& cache, const std::optional<Account>& account);

// ---- routines that wait ----

enum class SaveOutcome { stale, not_stored, stored };
boost::asio::awaitable<SaveOutcome> save_account_after_fetch(StateHandle state, Account account,
                                                             std::uint64_t session_generation,
                                                             std::uint64_t refresh_generation);

enum class FailureMode : int { session_expired = 0, signed_out = 1 };
// Ends the session locally; runs to its end even when the awaiting task is cancelled.
boost::asio::awaitable<void> handle_api_failure(StateHandle state, std::string message,
                                                std::uint64_t session_generation, FailureMode mode);

// The first service request of a run: the account refresh when a session is stored, else the
// installation and session step.
void start_first_service_request(const StateHandle& state);

// Starts the installation and session step unless one cannot start now.
void start_session_task(const StateHandle& state);
boost::asio::awaitable<void> session_task(StateHandle state);

struct RefreshInputs {
  RefreshMode mode = RefreshMode::Quiet;
  std::uint64_t session_generation = 0;
  std::uint64_t refresh_generation = 0;
  std::string hwid;
  std::optional<std::string> current_link;
  std::optional<std::string> session_token;
  std::optional<std::string> imported_link;
};
boost::asio::awaitable<void> account_refresh_task(StateHandle state, RefreshInputs in);

// The starters mark the request running, then spawn the task; false when it cannot start.
bool start_remove_device(const StateHandle& state, std::string device_id);
bool start_sign_out(const StateHandle& state);
boost::asio::awaitable<void> remove_device_task(StateHandle state, std::uint64_t session_generation,
                                                std::string session_token, std::string device_id,
                                                std::uint64_t removal_key);
boost::asio::awaitable<void> sign_out_task(StateHandle state, std::uint64_t session_generation,
                                           std::string session_token);

}  // namespace zarnik
