// The sniffers that read names from a flow's first bytes: TLS, HTTP, QUIC, BitTorrent.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/sniff.hpp"

using namespace zarnik::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  for (auto r : {sniff_tls(bytes), sniff_http(bytes), sniff_quic(bytes), sniff_bittorrent(bytes),
                 sniff_bittorrent_dht(bytes), client_hello_sni(bytes)}) {
    if (r.status != SniffStatus::found && !r.domain.empty()) __builtin_trap();
    for (char c : r.domain)
      if (c >= 'A' && c <= 'Z') __builtin_trap();
  }
  return 0;
}
