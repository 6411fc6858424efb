#pragma once
// The six-digit code that adds another device to the account.
#include "core/clock.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zarnik {

struct DeviceCodeState {
  bool requesting = false;
  std::uint64_t request_counter = 0;
  std::shared_ptr<const std::string> code;  // six ASCII digits
  std::optional<Instant> deadline;
  bool expired = false;
  std::optional<Instant> last_request;  // for the 750 ms spacing
};

}  // namespace zarnik
