#pragma once
// Small rules the connection tasks share; all run with the AppState lock held.
#include "core/app_state.hpp"
#include "platform/helper_client/helper_process.hpp"

#include <chrono>
#include <cstdint>

namespace zarnik::connection {

// The operation that produced a result is still the one the state waits for.
inline bool is_current(const AppState& s, std::uint64_t operation) {
  return s.connection.operation_generation == operation && !s.closing;
}

// The connection's copy of a helper status (its status word is not kept).
inline TunnelStatus tunnel_status_of(const helper_client::TunnelStatus& t) {
  TunnelStatus out;
  out.connected = t.connected;
  out.connected_at_ms = t.connected_at_ms;
  if (t.ping_ms && *t.ping_ms >= 0) out.ping_ms = static_cast<std::uint64_t>(*t.ping_ms);
  return out;
}

// Whole milliseconds on the monotonic clock since `start`.
inline std::uint64_t elapsed_ms(Instant start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace zarnik::connection
