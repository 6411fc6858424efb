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
  std::string protocol;  // "tls", "http", "quic", "bittorrent"
};

SniffResult sniff_tls(std::span<const std::uint8_t> data);
SniffResult sniff_http(std::span<const std::uint8_t> data);
SniffResult sniff_quic(std::span<const std::uint8_t> datagram);
// BitTorrent peer handshakes (TCP) and DHT messages (UDP): protocol "bittorrent", no domain.
SniffResult sniff_bittorrent(std::span<const std::uint8_t> data);
SniffResult sniff_bittorrent_dht(std::span<const std::uint8_t> datagram);

// The SNI of a ClientHello handshake message body (after the 4-byte handshake header).
SniffResult client_hello_sni(std::span<const std::uint8_t> hello);

}  // namespace zarnik::engine
