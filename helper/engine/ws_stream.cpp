#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "engine/runtime.hpp"
#include "engine/tls_setup.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

template <class Next>
class WsStream final : public Stream {
 public:
  template <class... A>
  explicit WsStream(A&&... a) : ws_(std::forward<A>(a)...) {
    ws_.binary(true);
    ws_.auto_fragment(false);
  }
  websocket::stream<Next>& raw() { return ws_; }

  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    auto [ec, n] = co_await ws_.async_read_some(buf, asio::as_tuple(asio::use_awaitable));
    if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
      co_return 0;
    if (ec) throw boost::system::system_error(ec);
    if (n == 0) co_return co_await read_some(buf);  // an empty message is not the end
    co_return n;
  }
  asio::awaitable<void> write(asio::const_buffer buf) override {
    co_await ws_.async_write(buf, asio::use_awaitable);
  }
  asio::awaitable<void> shutdown_send() override {
    // WebSocket has no half-close; the close frame ends both ways, so the peer's reply is awaited.
    co_return;
  }
  asio::awaitable<void> wait_readable() override { co_return; }
  void close() override {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
  }

 private:
  websocket::stream<Next> ws_;
};

template <class S>
asio::awaitable<void> ws_handshake(S& s, const WsSettings& ws, const std::string& host, std::chrono::seconds limit) {
  s.raw().set_option(websocket::stream_base::decorator([headers = ws.headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  asio::steady_timer timer(s.raw().get_executor(), limit);
  auto r = co_await (s.raw().async_handshake(host, ws.path, asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::use_awaitable));
  if (r.index() == 1) throw std::runtime_error("WebSocket handshake timed out");
  auto [ec] = std::get<0>(r);
  if (ec) throw boost::system::system_error(ec, "WebSocket handshake");
}

}  // namespace

asio::awaitable<std::unique_ptr<Stream>> make_plain_ws_stream(tcp::socket socket, const WsSettings& ws,
                                                              const std::string& host, std::chrono::seconds limit) {
  auto s = std::make_unique<WsStream<tcp::socket>>(std::move(socket));
  co_await ws_handshake(*s, ws, host, limit);
  co_return s;
}

asio::awaitable<std::unique_ptr<Stream>> make_ws_stream(Engine& engine, tcp::socket socket,
                                                        const std::optional<TlsSettings>& tls, const WsSettings& ws,
                                                        const std::string& server_address) {
  std::string host = ws.host.empty() ? server_address : ws.host;
  if (!tls) co_return co_await make_plain_ws_stream(std::move(socket), ws, host, engine.handshake_limit());
  using Tls = asio::ssl::stream<tcp::socket>;
  auto s = std::make_unique<WsStream<Tls>>(std::move(socket), engine.tls());
  Tls& t = s->raw().next_layer();
  // WebSocket needs HTTP/1.1 underneath, whatever the profile offers.
  TlsSettings http1 = *tls;
  http1.alpn = {"http/1.1"};
  setup_tls_connection(t.native_handle(), http1, server_address);
  asio::steady_timer timer(engine.io(), engine.handshake_limit());
  auto r = co_await (t.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::use_awaitable));
  if (r.index() == 1) throw std::runtime_error("TLS handshake timed out");
  auto [ec] = std::get<0>(r);
  if (ec) throw boost::system::system_error(ec, "TLS handshake");
  co_await ws_handshake(*s, ws, host, engine.handshake_limit());
  co_return s;
}

}  // namespace zarnik::engine
