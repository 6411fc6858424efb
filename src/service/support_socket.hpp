#pragma once
// The live support channel: the one-time socket token, the socket address and one WebSocket
// connection over TLS with the "support.v1" subprotocol. The client only reads from it.
#include "service/api_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik::api {

inline constexpr std::chrono::seconds kSupportConnectTimeout{20};
inline constexpr std::size_t kSupportMaxMessageBytes = 1048576;
inline constexpr std::string_view kSupportProtocol = "support.v1";

// "The chat service returned an invalid response." with no class, status or retry time.
ApiError support_response_invalid_error();

// "Couldn’t reach the service. Check your internet connection.", class "transport_network".
ApiError support_unreachable_error();

// The token of the socket-token answer: 64 characters of 0-9 and a-f.
bool valid_socket_token(std::string_view token);
Result<std::string> read_socket_token(const boost::json::value& answer);

// The socket address of the API base: "/support-ws" on the base's host and port, "wss" for an
// https base (scheme compared without regard to case). Any other base gives none: the socket
// never runs in the clear.
std::optional<std::string> support_socket_address(const ApiClient& client);

// The value of the Sec-WebSocket-Protocol request header.
std::string support_protocol_header(std::string_view token);

// One support WebSocket. All calls on the executor it was made with.
class SupportSocket {
 public:
  struct Arrival {
    enum class Kind { text, binary, closed, failed, timed_out };
    Kind kind = Kind::failed;
    std::string payload;  // the text of a text frame
  };

  explicit SupportSocket(boost::asio::any_io_executor ex);
  ~SupportSocket();
  SupportSocket(const SupportSocket&) = delete;
  SupportSocket& operator=(const SupportSocket&) = delete;

  // Connects and handshakes to `address` under the 20 s limit; the checked reply protocol
  // decides between a connection and an error.
  boost::asio::awaitable<std::optional<ApiError>> connect(std::string address, std::string token);
  // The next text or binary message; protocol pings and pongs are answered or dropped inside,
  // and every frame of any kind moves the silence deadline `idle` on.
  boost::asio::awaitable<Arrival> read(std::chrono::steady_clock::duration idle);
  // Drops the connection at once, ending any wait with a failure; no closing handshake.
  void cancel();
  bool open() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The whole attempt: the token request with the session token, the address and the
// handshake. `still_wanted` abandons the token request.
boost::asio::awaitable<std::optional<ApiError>> open_support_socket(const ApiClient& client,
                                                                   std::string session_token,
                                                                   SupportSocket& socket,
                                                                   StillWanted still_wanted = {});

}  // namespace zarnik::api
