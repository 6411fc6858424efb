#pragma once
// The HTTPS exchange under api_request: pool, TLS, limits and the bounded answer.
#include "service/api_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zarnik::api {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct OutgoingCall {
  std::string host;  // without brackets
  std::string port;
  bool host_is_ip = false;
  std::string target;  // path and query
  Method method = Method::get;
  HeaderList headers;  // sent in this order after Host
  std::optional<std::string> body;
  std::chrono::steady_clock::duration connect_limit = std::chrono::seconds(20);
  std::chrono::steady_clock::duration limit = std::chrono::seconds(20);
  std::uint64_t body_limit = 1048576;
  bool subscription_mode = false;
  StillWanted still_wanted;
  std::function<void()> before_send;
};

struct HttpAnswer {
  enum class Outcome { no_answer, answered, too_large, body_failed };
  Outcome outcome = Outcome::no_answer;
  TransportFailure failure = TransportFailure::network;
  unsigned status = 0;
  HeaderList headers;  // names in lower case, in arrival order
  bool body_read = false;
  std::string body;

  // First value of a header (name in lower case).
  const std::string* header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  boost::asio::awaitable<HttpAnswer> exchange(OutgoingCall call);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnik::api
