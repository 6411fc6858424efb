#pragma once
// The connection in AppState: one value whose kind says what is true of the tunnel, the number
// of the newest accepted operation, the status text beside it and the toggle time. The kind is
// written only by the transitions in connection_rules.hpp, each under the AppState lock its
// caller holds, so that the check of a result's operation and its write are one step.
#include "core/clock.hpp"
#include "core/routing_records.hpp"
#include "core/tunnel_status.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarnik {

struct RoutingInForce {
  RoutingMode mode = RoutingMode::System;
  std::vector<RoutedApplication> apps;
  friend bool operator==(const RoutingInForce&, const RoutingInForce&) = default;
};

// What a running tunnel was started with.
struct TunnelStart {
  std::string profile;  // the `name` of its profile
  RoutingInForce routing;
};

namespace conn {

struct Disconnected {};

// A connect that waits for the profiles to arrive.
struct Queued {
  Instant since;  // becomes the connect's start
};

// The helper runs. `started_with` is empty only after a stop failed before any tunnel was
// known: the helper still runs, with what is not known.
struct Connected {
  std::optional<TunnelStart> started_with;
  TunnelStatus status;  // what the helper last confirmed
  std::optional<Instant> since;  // start of the shown connected time
  bool stopping = false;  // the account side stops it; shown connected until that ends
};

// A connect (with `replaced`, a reconnect) whose helper call runs.
struct Connecting {
  Instant since;
  TunnelStart target;
  std::optional<Connected> replaced;  // the tunnel a reconnect replaces
};

// A stop whose helper call runs; `was` stays up when the stop fails.
struct Disconnecting {
  std::optional<Connected> was;
};

}  // namespace conn

using ConnectionKind =
    std::variant<conn::Disconnected, conn::Queued, conn::Connecting, conn::Connected, conn::Disconnecting>;

struct ConnectionState {
  // Newest accepted operation; also moved by the close request and the account side's stops.
  // A helper's answer is taken only while its operation is this one and the client is not closing.
  std::uint64_t operation_generation = 0;
  ConnectionKind kind;
  std::string status_text;  // tunnel error texts go here, not into a notice
  std::optional<Instant> last_toggle;  // for the 900 ms cool-down

  // Derived; what the render, the guards and the report read.
  template <class K>
  bool is() const { return std::holds_alternative<K>(kind); }
  // A helper call of the connection runs (or the account side stops a shown tunnel).
  bool busy() const;
  bool connected() const { return is<conn::Connected>(); }
  // Connecting or waiting for the profiles to connect.
  bool connecting() const { return is<conn::Connecting>() || is<conn::Queued>(); }
  bool queued() const { return is<conn::Queued>(); }
  bool reconnecting() const;
  // The tunnel that is up or was up while an operation runs on it (kept through a stop and a
  // reconnect), or none.
  const conn::Connected* tunnel_up() const;
  std::optional<std::string> connected_profile() const;
  const RoutingInForce* routing_in_force() const;  // of a connected tunnel only
  TunnelStatus tunnel_status() const;
  std::optional<Instant> started_at() const;  // of a connect, a connected tunnel or one being stopped
};

}  // namespace zarnik
