#pragma once
// QUIC version 1 Initial packets: keys from the destination connection id, header protection
// and AEAD, enough to read (and, for tests, write) the client's first flight.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarnik::engine {

struct QuicKeys {
  std::vector<std::uint8_t> key, iv, hp;
};
// The client's Initial keys for a destination connection id.
QuicKeys client_initial_keys(std::span<const std::uint8_t> dcid);

// The CRYPTO stream bytes from offset 0 carried by one client Initial packet, or nothing.
std::optional<std::vector<std::uint8_t>> open_client_initial(std::span<const std::uint8_t> datagram);

// Builds a protected client Initial packet with one CRYPTO frame, padded to 1200 bytes.
std::vector<std::uint8_t> seal_client_initial(std::span<const std::uint8_t> dcid, std::uint32_t packet_number,
                                              std::span<const std::uint8_t> crypto);

}  // namespace zarnik::engine
