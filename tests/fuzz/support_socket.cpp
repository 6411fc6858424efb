// The support channel's readers: frames from the server through a WebSocket client set up as
// the support socket's (its message limit, control frames answered inside), after a real
// handshake on an in-memory stream; each text message then goes to the snapshot reader, as
// the chat's stream gives it. The input is also read as one snapshot on its own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "features/support/support_records.hpp"
#include "service/json_util.hpp"
#include "service/support_socket.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

void snapshot(std::string_view text) {
  if (text == "ping") return;
  if (auto doc = zarnik::api::parse_json_document(text)) (void)zarnik::support::read_support_history(*doc);
}

asio::awaitable<void> serve(beast::test::stream& end, std::vector<std::uint8_t> frames) {
  try {
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    co_await beast::http::async_read(end, buf, req, asio::use_awaitable);
    websocket::stream<beast::test::stream&> ws(end);
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(beast::http::field::sec_websocket_protocol, zarnik::api::kSupportProtocol);
    }));
    co_await ws.async_accept(req, asio::use_awaitable);
    co_await asio::async_write(end, asio::buffer(frames), asio::use_awaitable);
  } catch (const std::exception&) {
  }
  end.close();
}

asio::awaitable<void> client(websocket::stream<beast::test::stream>& ws, std::size_t limit) {
  try {
    ws.read_message_max(zarnik::api::kSupportMaxMessageBytes);
    co_await ws.async_handshake("support.test", "/support-ws", asio::use_awaitable);
    beast::flat_buffer buf;
    std::size_t total = 0;
    for (;;) {
      buf.clear();
      co_await ws.async_read(buf, asio::use_awaitable);
      total += buf.size();
      if (total > limit || buf.size() > zarnik::api::kSupportMaxMessageBytes) __builtin_trap();
      if (ws.got_text()) snapshot(beast::buffers_to_string(buf.data()));
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  snapshot(std::string_view(reinterpret_cast<const char*>(data), size));
  asio::io_context io;
  beast::test::stream server_end(io);
  websocket::stream<beast::test::stream> ws(io);
  ws.next_layer().connect(server_end);
  asio::co_spawn(io, serve(server_end, std::vector<std::uint8_t>(data, data + size)), asio::detached);
  asio::co_spawn(io, client(ws, size), asio::detached);
  io.run();
  return 0;
}
