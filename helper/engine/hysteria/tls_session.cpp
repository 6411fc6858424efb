/*
 * Loads the certificate authorities to trust, then builds a GnuTLS client session for QUIC that
 * checks the server against them. The session keeps pointers to the credentials and to `ref`
 * without owning them, so the caller keeps both alive until the TlsSession is gone. setup is meant
 * for one call per object, because gnutls_init overwrites tls_.
 */
#include "engine/hysteria/tls_session.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdlib>
#include <stdexcept>

#include "engine/net_addr.hpp"

namespace zarnik::engine::hysteria {

Credentials::~Credentials() {
  if (cred) gnutls_certificate_free_credentials(cred);
}

std::shared_ptr<Credentials> load_credentials() {
  auto c = std::make_shared<Credentials>();
  if (gnutls_certificate_allocate_credentials(&c->cred) != 0) throw std::runtime_error("TLS credentials");
  int n;
  // An empty variable counts as unset. A named bundle replaces the system roots, it does not add
  // to them.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    n = gnutls_certificate_set_x509_trust_file(c->cred, file, GNUTLS_X509_FMT_PEM);
  else
    n = gnutls_certificate_set_x509_system_trust(c->cred);
  // Both loaders return the number of certificates or a negative error, so an empty store fails
  // here too.
  if (n <= 0) throw std::runtime_error("no trusted certificate authorities");
  return c;
}

TlsSession::~TlsSession() {
  if (tls_) gnutls_deinit(tls_);
}

void TlsSession::setup(const Credentials& cred, ngtcp2_crypto_conn_ref* ref, const std::vector<std::string>& alpn,
                       std::string name) {
  if (gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA) != 0) throw std::runtime_error("TLS setup");
  if (gnutls_priority_set_direct(tls_,
                                 "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
                                 "+CHACHA20-POLY1305:+AES-128-CCM",
                                 nullptr) != 0)
    throw std::runtime_error("TLS priorities");
  if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) throw std::runtime_error("QUIC TLS setup");
  gnutls_session_set_ptr(tls_, ref);
  gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, cred.cred);
  std::vector<gnutls_datum_t> protocols;
  for (const auto& a : alpn)
    protocols.push_back(
        {reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())), static_cast<unsigned>(a.size())});
  gnutls_alpn_set_protocols(tls_, protocols.data(), static_cast<unsigned>(protocols.size()), GNUTLS_ALPN_MANDATORY);
  // GnuTLS keeps the host name pointer it gets for verification and does not copy the text, so the
  // name has to sit in the member before that call.
  name_ = std::move(name);
  // SNI has no form for IP literals.
  if (!Address::parse(name_)) gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, name_.data(), name_.size());
  // Chain against the roots and the name (DNS or IP) checked inside the handshake.
  gnutls_session_set_verify_cert(tls_, name_.c_str(), 0);
}

}  // namespace zarnik::engine::hysteria
