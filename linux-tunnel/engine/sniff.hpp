#pragma once
// Domain names from the first bytes of a flow: TLS ClientHello SNI, HTTP Host, QUIC Initial SNI.
#include <cstdint>
#include <span>
#include <string>

namespace zarnik::engine {

enum class SniffStatus { found, need_more, no };

struct SniffResult {
  SniffStatus status = SniffStatus::no;
  std::string domain;    // lower case, without port
  std::string protocol;  // "tls", "http", "quic"
};

SniffResult sniff_tls(std::span<const std::uint8_t> data);
SniffResult sniff_http(std::span<const std::uint8_t> data);
SniffResult sniff_quic(std::span<const std::uint8_t> datagram);

// The SNI of a ClientHello handshake message body (after the 4-byte handshake header).
SniffResult client_hello_sni(std::span<const std::uint8_t> hello);

}  // namespace zarnik::engine
