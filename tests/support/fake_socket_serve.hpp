#pragma once
// The hand-over from the fake service's HTTPS session to its WebSocket side.
#include "fake_service.hpp"
#include "fake_socket.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace zarnik::test {

// Answers one upgrade request as `sockets` scripts it and runs the socket until either side ends it.
boost::asio::awaitable<void> serve_socket(SocketService& sockets, boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream,
                                          boost::beast::http::request<boost::beast::http::string_body> request,
                                          RecordedRequest recorded);

}  // namespace zarnik::test
