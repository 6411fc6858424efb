/*
 * Runs a TLS client directly on a TCP socket, and holds the per-connection setup that TLS over
 * another Stream uses too. make_tls_stream wraps the socket, applies the settings and races the
 * handshake against a time limit; only a finished handshake yields a stream. From then on waiting,
 * half-closing and closing act on the TCP socket beneath, while input OpenSSL has already taken in
 * is checked for first.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/x509v3.h>

#include "engine/asio_stream.hpp"
#include "engine/tls_setup.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;

std::string tls_peer_name(const TlsSettings& tls, const std::string& server_address) {
  std::string name = tls.server_name.empty() ? server_address : tls.server_name;
  // A bracketed IPv6 literal loses its brackets, so that it can parse as an address: "[::1]"
  // becomes "::1".
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return name;
}

// Must run before the handshake, whose first message carries SNI and ALPN. `default_alpn` counts
// only when the settings name no protocol.
void setup_tls_connection(SSL* ssl, const TlsSettings& tls, const std::string& server_address,
                          const std::vector<std::string>& default_alpn) {
  std::string name = tls_peer_name(tls, server_address);
  if (Address::parse(name)) {
    // An address is checked against the certificate's IP entries; SNI carries no address.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1)
      throw std::runtime_error("TLS: cannot check address " + name);
  } else {
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) throw std::runtime_error("TLS: cannot set SNI");
    // A wildcard must fill its whole label: "*.example.com" can match, "www*.example.com" cannot.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, name.c_str()) != 1) throw std::runtime_error("TLS: cannot set host check");
  }
  // With no callback, OpenSSL's own verdict on the chain and the name stands, and a bad
  // certificate fails the handshake.
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  const auto& alpn = tls.alpn.empty() ? default_alpn : tls.alpn;
  if (!alpn.empty()) {
    // The wire form is a length byte before each name: "h2" and "http/1.1" take 3 + 9 = 12 bytes.
    std::string wire;
    for (const auto& a : alpn) {
      wire.push_back(static_cast<char>(a.size()));
      wire += a;
    }
    // Unlike the calls above, this one returns 0 on success.
    if (SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size())) != 0)
      throw std::runtime_error("TLS: cannot set ALPN");
  }
}

namespace {

class TlsStream final : public AsioStream<asio::ssl::stream<tcp::socket>> {
 public:
  TlsStream(tcp::socket s, asio::ssl::context& ctx) : AsioStream(std::move(s), ctx) {}
  asio::ssl::stream<tcp::socket>& raw() { return s_; }

  asio::awaitable<void> shutdown_send() override {
    // TLS has no half-close of its own; end the TCP send side after the last record.
    boost::system::error_code ec;
    s_.next_layer().shutdown(tcp::socket::shutdown_send, ec);
    co_return;
  }
  asio::awaitable<void> wait_readable() override {
    // Bytes OpenSSL already holds no longer make the socket readable, so waiting on it could stall
    // with data at hand.
    if (tls_input_waiting(s_.native_handle())) co_return;
    co_await s_.next_layer().async_wait(tcp::socket::wait_read, asio::use_awaitable);
  }
  std::size_t read_now(asio::mutable_buffer buf) override { return tls_read_now(s_.native_handle(), buf.data(), buf.size()); }
  void close() override {
    boost::system::error_code ec;
    s_.next_layer().close(ec);
  }
};

}  // namespace

asio::awaitable<std::unique_ptr<Stream>> make_tls_stream(Engine& engine, tcp::socket socket, const TlsSettings& tls,
                                                         const std::string& server_address) {
  auto s = std::make_unique<TlsStream>(std::move(socket), engine.tls());
  setup_tls_connection(s->raw().native_handle(), tls, server_address);
  asio::steady_timer timer(engine.io(), engine.handshake_limit());
  // as_tuple turns a failed handshake into a result. As an exception it would not end the race,
  // since || waits for one side to succeed, and the failure would surface only as a timeout.
  auto r = co_await (s->raw().async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::use_awaitable));
  if (r.index() == 1) throw std::runtime_error("TLS handshake timed out");
  auto [ec] = std::get<0>(r);
  if (ec) throw boost::system::system_error(ec, "TLS handshake");
  co_return s;
}

}  // namespace zarnik::engine
