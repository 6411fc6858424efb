#pragma once
// SNI, host-name check and ALPN on one OpenSSL connection.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>
#include <type_traits>

#include "engine/config.hpp"

namespace zarnik::engine {

// The name that SNI and the certificate check use.
std::string tls_peer_name(const TlsSettings& tls, const std::string& server_address);
// Whether a read can go on without the carrier: plaintext or whole records already taken in, or
// bytes of further records waiting in the connection's input BIO (one read from the network may
// bring several records, and a read hands out only one of them).
inline bool tls_input_waiting(SSL* ssl) { return SSL_has_pending(ssl) || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0; }
// At the end of the TCP stream under `s`: whether TLS holds part of a record, so that the stream
// was cut rather than ended (a plain socket holds none).
template <class S>
bool ended_inside_record(S& s) {
  if constexpr (std::is_same_v<S, boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>)
    return tls_input_waiting(s.native_handle());
  else
    return false;
}
// Decrypts what the connection took in already, never reading the network: 0 when that is not a
// whole record (the next asynchronous read then waits for the rest) or on any failure (which
// that read reports).
inline std::size_t tls_read_now(SSL* ssl, void* out, std::size_t size) {
  if (size == 0 || !tls_input_waiting(ssl)) return 0;
  ERR_clear_error();
  std::size_t n = 0;
  return SSL_read_ex(ssl, out, size, &n) == 1 ? n : 0;
}
// Throws when OpenSSL refuses a setting.
void setup_tls_connection(SSL* ssl, const TlsSettings& tls, const std::string& server_address,
                          const std::vector<std::string>& default_alpn = {});

}  // namespace zarnik::engine
