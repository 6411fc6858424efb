#pragma once
// The TLS side of a Hysteria 2 connection: the trusted roots, shared by the connections of one
// outbound, and the GnuTLS client session that ngtcp2 drives for one QUIC connection.
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <memory>
#include <string>
#include <vector>

namespace zarnik::engine::hysteria {

struct Credentials {
  gnutls_certificate_credentials_t cred = nullptr;
  Credentials() = default;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  ~Credentials();
};

// The system roots, or the bundle named by SSL_CERT_FILE as OpenSSL reads it for the other outbounds.
std::shared_ptr<Credentials> load_credentials();

class TlsSession {
 public:
  TlsSession() = default;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  ~TlsSession();

  // TLS 1.3 with the QUIC ciphers, the ALPN list required, the server's chain checked against
  // `cred` and `name` (DNS name or IP literal; a DNS name also goes out as SNI). `ref` leads
  // ngtcp2's crypto layer from the session to its connection. Throws when a step fails.
  void setup(const Credentials& cred, ngtcp2_crypto_conn_ref* ref, const std::vector<std::string>& alpn,
             std::string name);

  gnutls_session_t native() const { return tls_; }
  const std::string& name() const { return name_; }
  // Non-zero when the server's certificate was refused.
  unsigned verify_status() const { return tls_ ? gnutls_session_get_verify_cert_status(tls_) : 0; }

 private:
  gnutls_session_t tls_ = nullptr;
  std::string name_;
};

}  // namespace zarnik::engine::hysteria
