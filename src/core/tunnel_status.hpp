#pragma once
// The helper's status as the client keeps it: written by the helper's client side from its
// replies, held in the connection state.
#include <cstdint>
#include <optional>
#include <string>

namespace zarnik {

struct TunnelStatus {
  bool connected = false;
  std::uint64_t connected_at_ms = 0;  // wall clock of the "connected" reply
  std::optional<std::uint64_t> ping_ms;  // a negative reply value is not kept
  std::string status = "disconnected";
};

}  // namespace zarnik
