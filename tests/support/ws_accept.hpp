// The Sec-WebSocket-Accept value a server answers a key with (RFC 6455, 4.2.2), for the tests
// and fuzz targets that play the server side of an upgrade.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <string_view>

inline std::string websocket_accept_of(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}
