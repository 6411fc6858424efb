#pragma once
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zarnik::api {

// One failed service call: the text for the user (already translated) and machine words
// for the journal.
struct ApiError {
  std::string message;
  std::optional<std::string> error_class;
  std::optional<std::uint64_t> retry_after;  // seconds, 0..86400
  std::optional<std::uint16_t> status;

  bool operator==(const ApiError&) const = default;
};

// A value or the error that stopped it.
template <class T>
class Result {
 public:
  Result() : v_(std::in_place_index<1>, ApiError{}) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(ApiError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  ApiError& error() { return std::get<1>(v_); }
  const ApiError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ApiError> v_;
};

enum class TransportFailure { timeout, build, network };

ApiError transport_error(TransportFailure failure);
ApiError invalid_api_response_error();
// An error with only a message (no class, status or retry-after).
ApiError plain_error(std::string_view message_key);

// The error of a non-2xx answer. `body` is the parsed document, or null when the body was
// not one JSON document.
ApiError map_error_response(const boost::json::value* body, std::uint16_t status,
                            std::optional<std::uint64_t> retry_after, bool subscription_mode,
                            bool russian);

// The service's error code when it may be written to the journal as it came.
bool is_plain_snake_case(std::string_view word);

}  // namespace zarnik::api
