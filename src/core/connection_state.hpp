#pragma once
// The connection in AppState: the running operation, what the helper reported, the routing in force.
#include "core/clock.hpp"
#include "core/routing_records.hpp"
#include "core/tunnel_status.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarnik {

struct RoutingInForce {
  RoutingMode mode = RoutingMode::System;
  std::vector<RoutedApplication> apps;
  friend bool operator==(const RoutingInForce&, const RoutingInForce&) = default;
};

// A connect that waits for the profiles to arrive.
struct QueuedConnect {
  std::uint64_t operation = 0;
};

struct ConnectionState {
  std::uint64_t operation_generation = 0;
  bool busy = false;
  bool connecting = false;
  bool reconnecting = false;
  bool queued_connect = false;
  std::optional<Instant> queued_at;
  std::optional<QueuedConnect> queued;
  bool connected = false;
  std::string status_text;  // tunnel error texts go here, not into a notice
  TunnelStatus tunnel_status;
  std::optional<std::string> connected_profile;
  std::optional<RoutingInForce> routing_in_force;
  std::optional<Instant> started_at;   // start of the shown connected time
  std::optional<Instant> last_toggle;  // for the 900 ms cool-down
};

}  // namespace zarnik
