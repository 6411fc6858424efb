// The TUN stack's packet path: parsing, rewriting with checksum updates, and IPv4 reassembly.
// The input is a run of packets, each led by a two-byte length.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/packet.hpp"

using namespace zarnik::engine;

namespace {
void one_packet(std::vector<std::uint8_t> pkt) {
  auto info = parse_packet(pkt);
  if (!info) return;
  if (info->payload_offset > pkt.size() || info->l4_offset > info->payload_offset) __builtin_trap();
  set_l4_checksum(pkt, *info);
  rewrite_packet(pkt, *info, info->dst, info->dst_port, info->src, info->src_port);
  if (!parse_packet(pkt)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FragmentReassembler reassembler;
  auto now = std::chrono::steady_clock::time_point{};
  std::size_t at = 0;
  while (at + 2 <= size) {
    std::size_t len = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (len > size - at) len = size - at;
    std::vector<std::uint8_t> pkt(data + at, data + at + len);
    at += len;
    now += std::chrono::milliseconds(10);
    if (FragmentReassembler::is_fragment(pkt)) {
      if (auto whole = reassembler.add(pkt, now)) {
        if (FragmentReassembler::is_fragment(*whole)) __builtin_trap();
        one_packet(std::move(*whole));
      }
    } else {
      one_packet(std::move(pkt));
    }
  }
  return 0;
}
