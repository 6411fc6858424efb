// WebSocket frames from a server, read through the engine's WebSocket stream after a real
// handshake on loopback. The server answers the upgrade, then sends the input as raw bytes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/runtime.hpp"

using namespace zarnik::engine;
namespace beast = boost::beast;

namespace {
asio::awaitable<void> serve(tcp::acceptor& acceptor, std::vector<std::uint8_t> frames) {
  try {
    auto sock = co_await acceptor.async_accept(asio::use_awaitable);
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    co_await beast::http::async_read(sock, buf, req, asio::use_awaitable);
    beast::websocket::stream<tcp::socket> ws(std::move(sock));
    co_await ws.async_accept(req, asio::use_awaitable);
    co_await asio::async_write(ws.next_layer(), asio::buffer(frames), asio::use_awaitable);
    ws.next_layer().shutdown(tcp::socket::shutdown_send);
    // Drain what the client says back (pongs, its close) until it goes.
    std::array<char, 4096> sink;
    for (;;) co_await ws.next_layer().async_read_some(asio::buffer(sink), asio::use_awaitable);
  } catch (const std::exception&) {
  }
}

asio::awaitable<void> client(asio::io_context& io, tcp::endpoint at, std::size_t limit) {
  try {
    tcp::socket sock(io);
    co_await sock.async_connect(at, asio::use_awaitable);
    WsSettings ws;
    auto s = co_await make_plain_ws_stream(std::move(sock), ws, "server.test", std::chrono::seconds(5));
    std::array<std::uint8_t, 1024> buf;
    std::size_t total = 0;
    for (;;) {
      std::size_t n = co_await s->read_some(asio::buffer(buf));
      if (n == 0) break;
      total += n;
      if (total > limit) __builtin_trap();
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
  asio::co_spawn(io, serve(acceptor, std::vector<std::uint8_t>(data, data + size)), asio::detached);
  asio::co_spawn(io, client(io, at, size), asio::detached);
  io.run();
  return 0;
}
