#pragma once
// The monotonic clock of deadlines, cool-downs and expiries in the state.
#include <chrono>

namespace zarnik {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

}  // namespace zarnik
