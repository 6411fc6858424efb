// A frame from the TUN device as the TUN stack takes it: the virtio-net header (offload fields
// set by the device) before the packet. The UDP datagrams are split out as the stack splits
// them, and the packet is rewritten for the device to finish its checksum, as the stack sends a
// TCP segment back. The device's part is then done here, and the result must be a packet with
// the new addresses and ports, sound checksums and the offload fields it came with.
// The input's first byte picks the header's size (10 bytes, or 12 with mergeable buffers).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <endian.h>

#include "engine/packet.hpp"

using namespace zarnik::engine;

namespace {

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The full TCP/UDP sum over the pseudo-header and the segment, checksum field included:
// 0 when the checksum is right.
std::uint16_t l4_sum(std::span<const std::uint8_t> pkt, const PacketInfo& info) {
  const bool v6 = info.src.v6;
  const std::size_t total = v6 ? 40u + rd16(pkt.data() + 4) : rd16(pkt.data() + 2);
  const std::size_t l4len = total - info.l4_offset;
  const std::uint8_t hi = static_cast<std::uint8_t>(l4len >> 8), lo = static_cast<std::uint8_t>(l4len);
  const std::uint8_t* addrs = pkt.data() + (v6 ? 8 : 12);
  std::vector<std::uint8_t> all(addrs, addrs + (v6 ? 32 : 8));
  if (v6)
    all.insert(all.end(), {0, 0, hi, lo, 0, 0, 0, info.protocol});
  else
    all.insert(all.end(), {0, info.protocol, hi, lo});
  all.insert(all.end(), pkt.begin() + static_cast<long>(info.l4_offset), pkt.begin() + static_cast<long>(total));
  return internet_checksum(all);
}

bool ipv4_header_sound(std::span<const std::uint8_t> pkt) {
  return internet_checksum(pkt.first(static_cast<std::size_t>(pkt[0] & 0x0F) * 4)) == 0;
}

void datagrams(const VnetHeader& hdr, std::span<const std::uint8_t> pkt, const PacketInfo& info) {
  const std::size_t total = info.src.v6 ? 40u + rd16(pkt.data() + 4) : rd16(pkt.data() + 2);
  const std::uint8_t* begin = pkt.data() + info.payload_offset;
  const std::uint8_t* end = pkt.data() + total;
  const std::uint8_t* next = begin;
  const bool segmented = hdr.gso_type == kVnetGsoUdpL4 && hdr.gso_size != 0;
  std::size_t count = 0;
  for_each_udp_datagram(hdr, pkt, info, [&](std::span<const std::uint8_t> d) {
    // In order, without gaps or overlap, inside the IP payload; at most gso_size each.
    if (d.data() != next || d.data() + d.size() > end) __builtin_trap();
    if (segmented && (d.empty() || d.size() > le16toh(hdr.gso_size))) __builtin_trap();
    next = d.data() + d.size();
    ++count;
  });
  if (segmented) {
    if (next != end) __builtin_trap();  // every byte of the segment is delivered
  } else {
    const std::size_t ulen = rd16(pkt.data() + info.l4_offset + 4);
    if (count != 1 || static_cast<std::size_t>(next - begin) != ulen - 8) __builtin_trap();
  }
}

void rewrite(VnetHeader hdr, std::vector<std::uint8_t> pkt, const PacketInfo& info) {
  const VnetHeader from_device = hdr;
  const bool v4_sound = !info.src.v6 && ipv4_header_sound(pkt);
  // As the stack's NAT does: new addresses of the same family and new ports.
  Address src = info.dst, dst = info.src;
  src.bytes[0] ^= 0x5a;
  dst.bytes[src.size() - 1] ^= 0xa5;
  const std::uint16_t src_port = static_cast<std::uint16_t>(info.dst_port + 1);
  const std::uint16_t dst_port = static_cast<std::uint16_t>(info.src_port ^ 0x1234);
  rewrite_offloaded(pkt, info, src, src_port, dst, dst_port, hdr);

  // The offload fields travel back as they came; only the checksum request is new.
  if (hdr.gso_type != from_device.gso_type || hdr.gso_size != from_device.gso_size ||
      hdr.hdr_len != from_device.hdr_len || !(hdr.flags & kVnetNeedsCsum))
    __builtin_trap();
  if (le16toh(hdr.csum_start) != info.l4_offset ||
      le16toh(hdr.csum_offset) != (info.protocol == kProtoTcp ? 16u : 6u))
    __builtin_trap();

  // The device sums the IP packet (a longer read's trailing bytes are not part of it).
  const std::size_t total = info.src.v6 ? 40u + rd16(pkt.data() + 4) : rd16(pkt.data() + 2);
  std::span<std::uint8_t> ip(pkt.data(), total);
  if (!finish_offloaded_checksum(ip, hdr)) __builtin_trap();
  auto again = parse_packet(pkt);
  if (!again || again->src != src || again->dst != dst || again->src_port != src_port ||
      again->dst_port != dst_port || again->protocol != info.protocol || again->l4_offset != info.l4_offset ||
      again->payload_offset != info.payload_offset)
    __builtin_trap();
  const std::uint16_t sum = l4_sum(pkt, *again);
  if (sum != 0) __builtin_trap();
  if (v4_sound && !ipv4_header_sound(pkt)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t hdr_size = (data[0] & 1) ? 12 : sizeof(VnetHeader);
  std::span<const std::uint8_t> frame(data + 1, size - 1);
  if (frame.size() <= hdr_size) return 0;
  VnetHeader hdr;
  std::memcpy(&hdr, frame.data(), sizeof hdr);
  std::vector<std::uint8_t> pkt(frame.begin() + static_cast<long>(hdr_size), frame.end());
  auto info = parse_packet(pkt);
  if (!info) return 0;
  if (info->protocol == kProtoUdp) datagrams(hdr, pkt, *info);
  rewrite(hdr, std::move(pkt), *info);
  return 0;
}
