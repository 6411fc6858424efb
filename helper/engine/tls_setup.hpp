#pragma once
// SNI, host-name check and ALPN on one OpenSSL connection.
#include <openssl/ssl.h>

#include <string>

#include "engine/config.hpp"

namespace zarnik::engine {

// The name that SNI and the certificate check use.
std::string tls_peer_name(const TlsSettings& tls, const std::string& server_address);
// Throws when OpenSSL refuses a setting.
void setup_tls_connection(SSL* ssl, const TlsSettings& tls, const std::string& server_address,
                          const std::vector<std::string>& default_alpn = {});

}  // namespace zarnik::engine
