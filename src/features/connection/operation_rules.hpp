#pragma once
// Small rules the connection tasks share; all run with the AppState lock held.
#include "core/app_state.hpp"

#include <chrono>
#include <cstdint>

namespace zarnik::connection {

// The operation that produced a result is still the one the state waits for.
inline bool is_current(const AppState& s, std::uint64_t operation) {
  return s.connection.operation_generation == operation && !s.closing;
}

// Whole milliseconds on the monotonic clock since `start`.
inline std::uint64_t elapsed_ms(Instant start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace zarnik::connection
