#pragma once
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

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
using Result = zarnik::Result<T, ApiError>;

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
