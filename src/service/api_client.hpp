#pragma once
#include "service/api_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/build_config.hpp"

namespace zarnik {
namespace api {
class HttpClient;  // the connection pool and TLS settings, shared by every request
inline constexpr std::string_view kClientVersion = build::kVersion;
}  // namespace api

// The one service client of the run, built at start-up and shared read-only.
class ApiClient {
 public:
  boost::urls::url base;
  std::string client_version{api::kClientVersion};
  std::optional<std::string> os_version;
  std::optional<std::string> os_name;
  std::optional<std::string> host_name;
  std::shared_ptr<api::HttpClient> http;
  // Time limits: establishing a connection, a whole request, and the billing POST.
  std::chrono::milliseconds connect_limit{20000};
  std::chrono::milliseconds request_limit{20000};
  std::chrono::milliseconds billing_request_limit{85000};
};

namespace api {
using zarnik::ApiClient;

enum class Method { get, post, del };

// Asked every 100 ms while a request runs; false abandons the request.
using StillWanted = std::function<bool()>;

// Builds the one client of the run with the 20 s limits. The API base address comes from
// ZARNIK_API_BASE when set, else the compiled-in default.
Result<std::shared_ptr<ApiClient>> new_api_client(std::optional<std::string> os_version,
                                                        std::optional<std::string> os_name,
                                                        std::optional<std::string> host_name);
// The same with an explicit base address (tests and the demo).
Result<std::shared_ptr<ApiClient>> new_api_client_for(std::string_view base_address,
                                                            std::optional<std::string> os_version,
                                                            std::optional<std::string> os_name,
                                                            std::optional<std::string> host_name);

std::string api_base_address();
std::string web_base_address();

// `path` (absolute, under /api/mobile/) joined onto the base address, replacing its path.
std::optional<std::string> join_api_path(const ApiClient& client, std::string_view path);

// What a request carries beside its target and method; every member is left out by default.
struct RequestOptions {
  std::optional<boost::json::value> body;
  std::optional<std::string> session_token;  // sent as the bearer token
  std::optional<std::string> hardware_id;    // sent as X-Hwid
  // The subscription host's rules: its larger answer limit and its own error mapping.
  bool subscription_mode = false;
  StillWanted still_wanted;
  // A 2xx answer without a body counts as success (null), as a device removal needs.
  bool empty_body_ok = false;
};

// One service request: JSON in, JSON or ApiError out. Never throws.
boost::asio::awaitable<Result<boost::json::value>> api_request(const ApiClient& client, std::string target,
                                                               Method method, RequestOptions options);

// Exposed for the header rules and their tests.
std::optional<std::string> sanitize_header_text(std::optional<std::string_view> text);
bool valid_client_version(std::string_view version);
std::optional<std::uint64_t> parse_retry_seconds(std::string_view value);
// The journal line of a clock sample: sent at `wall_sent_ns` (since 1970), answered after
// `round_trip`, with the answer's Date header; none when the header gives no time.
std::optional<std::string> clock_sample_event(std::int64_t wall_sent_ns, std::chrono::nanoseconds round_trip,
                                              const std::string* date);
// Milliseconds since 1970 of an RFC 2822 date-time.
std::optional<std::int64_t> parse_rfc2822_ms(std::string_view value);

}  // namespace api
}  // namespace zarnik
