#pragma once
// How a stop of the tunnel helper ended.
#include <optional>
#include <string>
#include <utility>

namespace zarnik {

// Done, or failed with an error text already translated. Named so that no empty value means
// success in one place and failure in another.
class [[nodiscard]] StopResult {
 public:
  // Done; public only because a spawned coroutine's result must be default-constructible.
  StopResult() = default;
  static StopResult done() { return StopResult(); }
  static StopResult failed(std::string error) {
    StopResult r;
    r.error_ = std::move(error);
    return r;
  }
  bool ok() const { return !error_.has_value(); }
  // The error text of a failed stop.
  const std::string& error() const& { return *error_; }
  std::string error() && { return std::move(*error_); }
  friend bool operator==(const StopResult&, const StopResult&) = default;

 private:
  std::optional<std::string> error_;
};

}  // namespace zarnik
