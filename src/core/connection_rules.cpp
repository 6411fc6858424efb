/*
 * Moves the connection from one kind to another and derives from the kind what the rest of the
 * program reads. The begin functions hand out an operation number; the answer functions take that
 * number back and write only while it is the newest and the client is not closing. A tunnel that
 * was up travels inside the kind, as `replaced` in a reconnect or `was` in a stop, so that a
 * failed stop can show it again. The caller holds the state lock throughout, which makes the check
 * and the write one step.
 */
#include "core/connection_rules.hpp"

#include <utility>

namespace zarnik {

bool ConnectionState::busy() const {
  // A queued connect does not count as busy: it still waits for the profiles and has no helper
  // call to wait for.
  if (is<conn::Connecting>() || is<conn::Disconnecting>()) return true;
  const auto* up = std::get_if<conn::Connected>(&kind);
  return up && up->stopping;
}

bool ConnectionState::reconnecting() const {
  const auto* c = std::get_if<conn::Connecting>(&kind);
  return c && c->replaced;
}

// The pointer leads into `kind` itself, so it must not be kept past a transition or past the lock.
// It is null for a plain connect, a queued one and a stop that began without a tunnel.
const conn::Connected* ConnectionState::tunnel_up() const {
  if (const auto* up = std::get_if<conn::Connected>(&kind)) return up;
  if (const auto* c = std::get_if<conn::Connecting>(&kind)) return c->replaced ? &*c->replaced : nullptr;
  if (const auto* d = std::get_if<conn::Disconnecting>(&kind)) return d->was ? &*d->was : nullptr;
  return nullptr;
}

std::optional<std::string> ConnectionState::connected_profile() const {
  const auto* up = tunnel_up();
  // A Connected left by a failed stop may not know its start, so being connected does not imply
  // having a profile name.
  if (!up || !up->started_with) return std::nullopt;
  return up->started_with->profile;
}

const RoutingInForce* ConnectionState::routing_in_force() const {
  // Unlike tunnel_up, this ignores a tunnel held inside a reconnect or a stop: during those no
  // routing is reported.
  const auto* up = std::get_if<conn::Connected>(&kind);
  return up && up->started_with ? &up->started_with->routing : nullptr;
}

TunnelStatus ConnectionState::tunnel_status() const {
  const auto* up = tunnel_up();
  return up ? up->status : TunnelStatus{};
}

std::optional<Instant> ConnectionState::started_at() const {
  // Checked before tunnel_up so that a reconnect shows its own start and not that of the tunnel it
  // replaces.
  if (const auto* c = std::get_if<conn::Connecting>(&kind)) return c->since;
  const auto* up = tunnel_up();
  return up ? up->since : std::nullopt;
}

namespace connection {
namespace {

// The counter starts at 0 and is raised before it is returned, so the first operation is number 1.
std::uint64_t next_operation(ConnectionState& c) { return ++c.operation_generation; }

// What a failed stop leaves while a connect ran: a tunnel it replaced is still up, started
// when the connect was; a fresh connect leaves nothing known to run.
ConnectionKind after_failed_stop_of(conn::Connecting& c) {
  if (!c.replaced) return conn::Disconnected{};
  // Moved into a local and returned by value, because the callers assign the result to `kind`,
  // which destroys the Connecting that `c` refers to.
  conn::Connected up = std::move(*c.replaced);
  up.since = c.since;
  up.stopping = false;
  return up;
}

}  // namespace

bool is_current(const AppState& s, std::uint64_t operation) {
  return s.connection.operation_generation == operation && !s.closing;
}

std::uint64_t begin_connect(AppState& s, Instant since, TunnelStart target) {
  auto& c = s.connection;
  c.kind = conn::Connecting{since, std::move(target), std::nullopt};
  c.status_text.clear();
  return next_operation(c);
}

std::uint64_t begin_disconnect(AppState& s) {
  auto& c = s.connection;
  std::optional<conn::Connected> was;
  // Only a Connected leaves something in `was`. From Queued it stays empty, and a failed stop then
  // yields a Connected without a known start.
  if (auto* up = std::get_if<conn::Connected>(&c.kind)) {
    was = std::move(*up);
    was->stopping = false;
  }
  c.kind = conn::Disconnecting{std::move(was)};
  c.status_text.clear();
  return next_operation(c);
}

// When not connected it returns before anything is written, so the running operation keeps its
// number and its answer is still taken.
std::optional<std::uint64_t> begin_reconnect(AppState& s, Instant now, TunnelStart target) {
  auto& c = s.connection;
  auto* up = std::get_if<conn::Connected>(&c.kind);
  if (!up) return std::nullopt;
  conn::Connected replaced = std::move(*up);
  replaced.stopping = false;
  c.kind = conn::Connecting{now, std::move(target), std::move(replaced)};
  c.status_text.clear();
  return next_operation(c);
}

void queue_connect(AppState& s, Instant now) {
  s.connection.kind = conn::Queued{now};
  s.connection.status_text.clear();
}

bool drop_queued(AppState& s) {
  if (!s.connection.queued()) return false;
  s.connection.kind = conn::Disconnected{};
  return true;
}

std::optional<Instant> take_queued(AppState& s) {
  const auto* q = std::get_if<conn::Queued>(&s.connection.kind);
  if (!q || s.closing) return std::nullopt;
  // Copied before the write below, which destroys the Queued that `q` points to.
  const Instant since = q->since;
  s.connection.kind = conn::Disconnected{};
  return since;
}

// The number moves even when the shown kind is left alone. If a connect runs as operation 4, this
// returns 5, and the answer for 4 is then refused by is_current.
std::uint64_t begin_account_stop(AppState& s, bool shown_busy) {
  auto& c = s.connection;
  if (shown_busy) {
    if (auto* up = std::get_if<conn::Connected>(&c.kind)) {
      up->stopping = true;
    } else if (!c.busy()) {
      // Reached from Disconnected or Queued, where no tunnel is held. A running connect or stop is
      // busy already and keeps its kind, with the tunnel inside it.
      c.kind = conn::Disconnecting{};
    }
  }
  return next_operation(c);
}

// The new number is not needed by the caller. It keeps earlier answers out even if `closing` is
// later reset.
void supersede_for_close(AppState& s) { next_operation(s.connection); }

bool connect_answered(AppState& s, std::uint64_t operation, ConnectAnswer answer) {
  auto& c = s.connection;
  auto* running = std::get_if<conn::Connecting>(&c.kind);
  if (!is_current(s, operation) || !running) return false;
  if (auto* error = std::get_if<std::string>(&answer)) {
    c.status_text = std::move(*error);
    // A failed reconnect ends here too, and its `replaced` tunnel is dropped with the old kind.
    c.kind = conn::Disconnected{};
    return true;
  }
  // The new value is built in full from `running` before the assignment destroys it. The error
  // case has returned above, so the answer holds a status.
  c.kind = conn::Connected{std::move(running->target), std::get<TunnelStatus>(answer), running->since, false};
  return true;
}

bool disconnect_answered(AppState& s, std::uint64_t operation, StopAnswer answer) {
  auto& c = s.connection;
  auto* running = std::get_if<conn::Disconnecting>(&c.kind);
  if (!is_current(s, operation) || !running) return false;
  if (answer.ok()) {
    c.kind = conn::Disconnected{};
    return true;
  }
  // The tunnel is still up.
  conn::Connected up = running->was ? std::move(*running->was) : conn::Connected{};
  // Written from a local, since this assignment destroys `running` and the `was` inside it.
  c.kind = std::move(up);
  c.status_text = std::move(answer).error();
  return true;
}

bool reconnect_stop_failed(AppState& s, std::uint64_t operation, std::string error) {
  auto& c = s.connection;
  auto* running = std::get_if<conn::Connecting>(&c.kind);
  // A plain connect has no `replaced`, so there is no old tunnel to show and the answer is
  // refused.
  if (!is_current(s, operation) || !running || !running->replaced) return false;
  // The old tunnel still runs: it is shown again with its own start.
  conn::Connected up = std::move(*running->replaced);
  c.kind = std::move(up);
  c.status_text = std::move(error);
  return true;
}

bool account_stop_answered(AppState& s, std::uint64_t operation, StopAnswer answer) {
  auto& c = s.connection;
  // No kind is required here, unlike in the other answers, because an account stop can begin in
  // any kind.
  if (!is_current(s, operation)) return false;
  if (answer.ok()) {
    c.kind = conn::Disconnected{};
    return true;
  }
  c.status_text = std::move(answer).error();
  if (auto* up = std::get_if<conn::Connected>(&c.kind)) {
    up->stopping = false;
  } else if (auto* running = std::get_if<conn::Connecting>(&c.kind)) {
    c.kind = after_failed_stop_of(*running);
  } else if (c.is<conn::Disconnecting>()) {
    c.kind = conn::Disconnected{};
  }
  return true;
}

void close_stop_failed(AppState& s) {
  auto& c = s.connection;
  // No operation number is checked. A reconnect falls back to the tunnel it was replacing, a plain
  // connect to Disconnected.
  if (auto* running = std::get_if<conn::Connecting>(&c.kind)) {
    c.kind = after_failed_stop_of(*running);
    return;
  }
  std::optional<conn::Connected> up;
  if (auto* now = std::get_if<conn::Connected>(&c.kind)) up = std::move(*now);
  else if (auto* stopping = std::get_if<conn::Disconnecting>(&c.kind)) up = std::move(stopping->was);
  // Only a tunnel known to have been started is counted as still up.
  if (up && up->started_with) {
    up->stopping = false;
    c.kind = std::move(*up);
  } else {
    c.kind = conn::Disconnected{};
  }
}

bool helper_check_failed(AppState& s, std::uint64_t watched, const std::string& text) {
  auto& c = s.connection;
  // The same text again counts as no change, so a look that keeps failing in the same way returns
  // true only once.
  if (!is_current(s, watched) || !helper_watch_due(c) || c.status_text == text) return false;
  c.status_text = text;
  return true;
}

namespace {

bool same_status(const TunnelStatus& a, const TunnelStatus& b) {
  if (a.connected != b.connected) return false;
  // The connect time matters only while connected; two disconnected statuses with different times
  // are still equal if their pings agree.
  if (a.connected && b.connected && a.connected_at_ms != b.connected_at_ms) return false;
  if (a.ping_ms.has_value() != b.ping_ms.has_value()) return false;
  return !a.ping_ms || *a.ping_ms == *b.ping_ms;
}

}  // namespace

bool helper_seen(AppState& s, std::uint64_t watched, const TunnelStatus& seen) {
  auto& c = s.connection;
  if (!is_current(s, watched) || !helper_watch_due(c)) return false;
  // This get cannot throw, because helper_watch_due holds only for a Connected.
  auto& up = std::get<conn::Connected>(c.kind);
  const bool changed = !same_status(up.status, seen);
  // Stored even when it counts as unchanged, after the comparison that needs the old value.
  up.status = seen;
  return changed;
}

bool helper_gone(AppState& s, std::uint64_t watched, std::string text) {
  auto& c = s.connection;
  if (!is_current(s, watched) || !helper_watch_due(c)) return false;
  // The operation number stays as it is. A later look for the same number is refused because the
  // kind is no longer Connected.
  c.kind = conn::Disconnected{};
  c.status_text = std::move(text);
  return true;
}

}  // namespace connection
}  // namespace zarnik
