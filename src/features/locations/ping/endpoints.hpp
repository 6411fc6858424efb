#pragma once
// The server endpoints of a profile that a latency probe connects to: the servers of the
// profile's preferred VLESS outbounds, read from its proxy-engine configuration.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::ping {

struct PingEndpoint {
  std::string address;  // host name or IP literal, 1 to 253 bytes
  std::uint16_t port = 0;
  friend auto operator<=>(const PingEndpoint&, const PingEndpoint&) = default;
};

// Ordered by address bytes, then port, without duplicates; empty for anything unusable.
std::vector<PingEndpoint> ping_endpoints(std::string_view config);

// Dotted-quad IPv4 (four decimal parts 0..255, no leading zeros), as its four bytes.
bool parse_ipv4_literal(std::string_view text, unsigned char out[4]);

}  // namespace zarnik::ping
