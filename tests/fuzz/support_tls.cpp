// The support socket's own stack, TLS layer that drops the connection included, against a TLS
// server on loopback under a certificate authority made at the start of the run. The server
// takes the TLS handshake and the upgrade as a real one would, then sends the input: as
// application data in TLS records of a chosen size, or raw onto the connection where the client
// expects TLS records. Then it ends its side and reads until the client goes; every message
// the client reads must be within its limits, and once it fails it must stay closed.
// The input's first byte: bit 0 raw records, bit 1 TLS 1.2 (else 1.3), bits 2-7 the record size.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <openssl/ssl.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "service/support_socket.hpp"
#include "test_authority.hpp"
#include "ws_accept.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using zarnik::api::SupportSocket;

namespace {

struct Peer {
  std::filesystem::path dir;
  ssl::context server{ssl::context::tls_server};
};

// The authority, its file as the client's only trusted one, and the server's context: made once.
Peer& peer() {
  static Peer* made = [] {
    auto* p = new Peer;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarnik-support-tls-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    p->dir = tmpl;
    const auto authority = zarnik::test::make_test_authority({}, {"127.0.0.1"});
    zarnik::test::write_private_file(p->dir / "ca.pem", authority.ca_pem);
    ::setenv("SSL_CERT_FILE", (p->dir / "ca.pem").c_str(), 1);
    p->server.use_certificate_chain(asio::buffer(authority.server_cert_pem));
    p->server.use_private_key(asio::buffer(authority.server_key_pem), ssl::context::pem);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(peer().dir, ec);
    });
    return p;
  }();
  return *made;
}

struct Mode {
  bool raw = false;
  bool tls12 = false;
  std::size_t record = 0;
};

asio::awaitable<void> serve(tcp::acceptor& acceptor, Mode mode, std::vector<std::uint8_t> bytes) {
  try {
    ssl::stream<tcp::socket> tls(co_await acceptor.async_accept(asio::use_awaitable), peer().server);
    if (mode.tls12) SSL_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
    co_await tls.async_handshake(ssl::stream_base::server, asio::use_awaitable);
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    co_await beast::http::async_read(tls, buf, req, asio::use_awaitable);
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " +
                               websocket_accept_of(req[beast::http::field::sec_websocket_key]) +
                               "\r\nSec-WebSocket-Protocol: support.v1\r\n\r\n";
    co_await asio::async_write(tls, asio::buffer(answer), asio::use_awaitable);
    if (mode.raw) {
      co_await asio::async_write(tls.next_layer(), asio::buffer(bytes), asio::use_awaitable);
    } else {
      // One write per record.
      for (std::size_t at = 0; at < bytes.size(); at += mode.record) {
        const std::size_t n = std::min(mode.record, bytes.size() - at);
        co_await asio::async_write(tls, asio::buffer(bytes.data() + at, n), asio::use_awaitable);
      }
    }
    tls.next_layer().shutdown(tcp::socket::shutdown_send);
    std::array<char, 4096> sink;
    for (;;) co_await tls.next_layer().async_read_some(asio::buffer(sink), asio::use_awaitable);
  } catch (const std::exception&) {
  }
}

asio::awaitable<void> client(asio::io_context& io, std::uint16_t port, std::size_t limit, bool& done) {
  SupportSocket socket(io.get_executor());
  auto failed = co_await socket.connect("wss://127.0.0.1:" + std::to_string(port) + "/support-ws", std::string(64, 'a'));
  if (failed) __builtin_trap();  // the server is sound up to here
  std::size_t total = 0;
  for (;;) {
    auto got = co_await socket.read(std::chrono::seconds(60));
    using Kind = SupportSocket::Arrival::Kind;
    if (got.kind == Kind::timed_out) __builtin_trap();  // the server ended its side
    if (got.kind != Kind::text && got.kind != Kind::binary) break;
    if (got.kind == Kind::binary && !got.payload.empty()) __builtin_trap();
    if (got.payload.size() > zarnik::api::kSupportMaxMessageBytes) __builtin_trap();
    total += got.payload.size();
    if (total > limit) __builtin_trap();
  }
  if (socket.open()) __builtin_trap();
  auto after = co_await socket.read(std::chrono::seconds(60));
  if (after.kind != SupportSocket::Arrival::Kind::failed) __builtin_trap();
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Mode mode;
  mode.raw = data[0] & 1;
  mode.tls12 = data[0] & 2;
  mode.record = static_cast<std::size_t>((data[0] >> 2) + 1) * 32;
  peer();
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = acceptor.local_endpoint().port();
  bool done = false;
  asio::co_spawn(io, serve(acceptor, mode, std::vector<std::uint8_t>(data + 1, data + size)), asio::detached);
  asio::co_spawn(io, client(io, port, size, done), asio::detached);
  io.run();
  if (!done) __builtin_trap();
  return 0;
}
