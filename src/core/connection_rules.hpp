#pragma once
// The connection's transitions: the one place that writes `ConnectionState::kind`. Each runs with
// the AppState lock its caller holds. An answer of the helper is taken only while its operation
// is current (the newest accepted one, the client not closing); a stale one changes nothing.
// Here in the core because the account side and the close request move the connection too.
#include "core/app_state.hpp"

#include <cstdint>
#include <optional>
#include "core/stop_result.hpp"

#include <string>
#include <variant>

namespace zarnik::connection {

// A connect's answer: the helper's status, or an error text already translated.
using ConnectAnswer = std::variant<TunnelStatus, std::string>;
// A stop's answer: done, or an error text already translated.
using StopAnswer = StopResult;

// The operation that produced a result is still the one the state waits for.
bool is_current(const AppState& s, std::uint64_t operation);

// ---- accepted requests (the caller has checked that they may start) ----

// Disconnected -> Connecting (`since` starts the shown time). Empties the status text; returns
// the operation number.
std::uint64_t begin_connect(AppState& s, Instant since, TunnelStart target);
// Connected or Queued -> Disconnecting. Empties the status text; returns the operation number.
std::uint64_t begin_disconnect(AppState& s);
// Connected -> Connecting with the tunnel it replaces. Empties the status text; returns the
// operation number, nothing when not connected.
std::optional<std::uint64_t> begin_reconnect(AppState& s, Instant now, TunnelStart target);
// Disconnected -> Queued. Empties the status text.
void queue_connect(AppState& s, Instant now);
// Queued -> Disconnected; true when a connect was queued.
bool drop_queued(AppState& s);
// The profiles arrived: a queued connect leaves the queue (Queued -> Disconnected) and the time
// it was queued is returned, for begin_connect; nothing when none waits or the client closes.
std::optional<Instant> take_queued(AppState& s);

// The account side stops the helper (an ended session, refused profiles): a new operation that
// makes every running one stale. `shown_busy` marks the connection busy until the stop ends.
std::uint64_t begin_account_stop(AppState& s, bool shown_busy);
// The close request: every running operation becomes stale.
void supersede_for_close(AppState& s);

// ---- helper answers; true when taken ----

// A connect's or a reconnect's helper answered: Connected, or Disconnected with the error.
bool connect_answered(AppState& s, std::uint64_t operation, ConnectAnswer answer);
// A toggle's stop answered: Disconnected, or (it failed) the tunnel is still up: Connected.
bool disconnect_answered(AppState& s, std::uint64_t operation, StopAnswer answer);
// A reconnect's stop of the old tunnel failed: the old tunnel is shown again with its start.
// True when taken (the caller then puts its previous settings back under the same lock).
bool reconnect_stop_failed(AppState& s, std::uint64_t operation, std::string error);
// The account side's stop answered: Disconnected, or the error with what runs kept.
bool account_stop_answered(AppState& s, std::uint64_t operation, StopAnswer answer);
// The close request's stop failed (the close is called off): nothing runs any more; a tunnel
// that was up stays connected.
void close_stop_failed(AppState& s);

// ---- what the periodic look at the helper found, for operation `watched` ----

// The look itself failed: the text shows beside a connected, idle tunnel. True when it changed.
bool helper_check_failed(AppState& s, std::uint64_t watched, const std::string& text);
// The helper runs and says connected: the status is kept. True when it differs from the kept one.
bool helper_seen(AppState& s, std::uint64_t watched, const TunnelStatus& seen);
// The helper is gone: Disconnected with `text`. True when taken.
bool helper_gone(AppState& s, std::uint64_t watched, std::string text);
// The look is due for a connected, idle tunnel.
inline bool helper_watch_due(const ConnectionState& c) { return c.connected() && !c.busy(); }

}  // namespace zarnik::connection
