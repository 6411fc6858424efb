#pragma once
// One location's latency as the locations page shows it.
#include <cstdint>

namespace zarnik {

struct PingState {
  enum class Kind { Checking, NoReply, Millis };
  Kind kind = Kind::Checking;
  std::uint64_t ms = 0;
  friend bool operator==(const PingState&, const PingState&) = default;
};

}  // namespace zarnik
