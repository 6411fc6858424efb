// A hostile server's answer to the engine's WebSocket upgrade, read by the engine's WebSocket
// stream on loopback: the server reads the request and sends the input back raw as its answer,
// then whatever frames follow it, then ends its side. "@ACCEPT@" in the input becomes the
// Sec-WebSocket-Accept value of this request's key, so that an answer can also be a valid one
// and the frames after it get read.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>


#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime.hpp"
#include "ws_accept.hpp"

using namespace zarnik::engine;
namespace beast = boost::beast;

namespace {

std::string with_accept(std::string answer, const std::string& accept) {
  constexpr std::string_view kToken = "@ACCEPT@";
  for (auto at = answer.find(kToken); at != std::string::npos; at = answer.find(kToken, at + accept.size()))
    answer.replace(at, kToken.size(), accept);
  return answer;
}

asio::awaitable<void> serve(tcp::acceptor& acceptor, std::string answer) {
  try {
    auto sock = co_await acceptor.async_accept(asio::use_awaitable);
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    co_await beast::http::async_read(sock, buf, req, asio::use_awaitable);
    const std::string bytes =
        with_accept(std::move(answer), websocket_accept_of(req[beast::http::field::sec_websocket_key]));
    co_await asio::async_write(sock, asio::buffer(bytes), asio::use_awaitable);
    sock.shutdown(tcp::socket::shutdown_send);
    // Drain what the client says back until it goes.
    std::array<char, 4096> sink;
    for (;;) co_await sock.async_read_some(asio::buffer(sink), asio::use_awaitable);
  } catch (const std::exception&) {
  }
}

asio::awaitable<void> client(asio::io_context& io, tcp::endpoint at, std::size_t limit) {
  try {
    tcp::socket sock(io);
    co_await sock.async_connect(at, asio::use_awaitable);
    WsSettings ws;
    ws.path = "/tunnel?ed=2048";
    ws.headers = {{"Host", "front.test"}, {"User-Agent", "zarnik"}};
    auto s = co_await make_plain_ws_stream(std::move(sock), ws, "server.test", std::chrono::seconds(5));
    std::array<std::uint8_t, 1024> buf;
    std::size_t total = 0;
    for (;;) {
      std::size_t n = co_await s->read_some(asio::buffer(buf));
      if (n == 0) break;
      total += n;
      if (total > limit) __builtin_trap();  // more payload than the server sent bytes
    }
    s->close();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto at = acceptor.local_endpoint();
  asio::co_spawn(io, serve(acceptor, std::string(reinterpret_cast<const char*>(data), size)), asio::detached);
  // Each "@ACCEPT@" grows by 20 bytes, so the server never sends four times the input.
  asio::co_spawn(io, client(io, at, 4 * size), asio::detached);
  io.run();
  return 0;
}
