#pragma once
// IPv4/IPv6 packet views for the TUN stack: parse the transport header, rewrite addresses and
// ports with incremental checksum updates, and build UDP packets.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/net_addr.hpp"

#include <endian.h>

namespace zarnik::engine {

inline constexpr std::uint8_t kProtoTcp = 6;
inline constexpr std::uint8_t kProtoUdp = 17;
inline constexpr std::uint8_t kProtoFragment = 44;  // the IPv6 Fragment header

struct PacketInfo {
  Address src, dst;
  std::uint16_t src_port = 0, dst_port = 0;
  std::uint8_t protocol = 0;
  std::size_t l4_offset = 0;       // start of the TCP/UDP header
  std::size_t payload_offset = 0;  // start of the payload
  std::uint8_t tcp_flags = 0;
};

inline constexpr std::uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpAck = 0x10;

// TCP or UDP packets only; fragments, extension headers other than none, and bad lengths give nothing.
std::optional<PacketInfo> parse_packet(std::span<const std::uint8_t> pkt);

// Rewrites source and destination of a parsed TCP/UDP packet in place, fixing the checksums.
void rewrite_packet(std::span<std::uint8_t> pkt, const PacketInfo& info, const Address& src, std::uint16_t src_port,
                    const Address& dst, std::uint16_t dst_port);

// Writes the full TCP/UDP checksum of a parsed packet, whatever its checksum field held before
// (a TUN device with checksum offload hands over only the pseudo-header's partial sum).
void set_l4_checksum(std::span<std::uint8_t> pkt, const PacketInfo& info);

// The engine's TUN device leads every packet with a virtio-net header: whether the packet is a
// segmentation-offload segment, and whether its TCP/UDP checksum is still to be finished.
struct VnetHeader {
  std::uint8_t flags = 0;     // kVnetNeedsCsum
  std::uint8_t gso_type = 0;  // kVnetGso*
  std::uint16_t hdr_len = 0, gso_size = 0, csum_start = 0, csum_offset = 0;  // little-endian on the wire
};
static_assert(sizeof(VnetHeader) == 10);
inline constexpr std::uint8_t kVnetNeedsCsum = 1;
inline constexpr std::uint8_t kVnetGsoNone = 0, kVnetGsoTcp4 = 1, kVnetGsoUdp = 3, kVnetGsoTcp6 = 4,
                              kVnetGsoUdpL4 = 5, kVnetGsoEcn = 0x80;

// Rewrites source and destination like rewrite_packet, for the device to finish the TCP/UDP
// checksum: the field gets only the pseudo-header's sum and `hdr` asks the device for the rest.
// Whatever the field held before does not matter, so a packet read with a partial checksum
// costs no pass over its payload.
void rewrite_offloaded(std::span<std::uint8_t> pkt, const PacketInfo& info, const Address& src, std::uint16_t src_port,
                       const Address& dst, std::uint16_t dst_port, VnetHeader& hdr);

// The IPv4 or IPv6 and UDP headers of a datagram of `payload_size` bytes, the checksum left to the
// device as above; `out` has room for 48 bytes. Returns the headers' size.
std::size_t build_udp_headers_offloaded(std::uint8_t* out, const Address& src, std::uint16_t src_port,
                                        const Address& dst, std::uint16_t dst_port, std::size_t payload_size,
                                        VnetHeader& hdr);

// Hands `take` the UDP payloads of a packet from the device (parsed by parse_packet): its one
// datagram, or for a UDP offload segment one per gso_size bytes of the IP payload, the last one
// shorter. Kept here, outside the TUN stack, so that a fuzz target can drive it.
template <class Take>
void for_each_udp_datagram(const VnetHeader& hdr, std::span<const std::uint8_t> pkt, const PacketInfo& info,
                           Take&& take) {
  std::size_t total = info.src.v6 ? 40u + (pkt[4] << 8 | pkt[5]) : static_cast<std::size_t>(pkt[2] << 8 | pkt[3]);
  auto payload = pkt.subspan(info.payload_offset, total - info.payload_offset);
  std::size_t seg = hdr.gso_type == kVnetGsoUdpL4 ? le16toh(hdr.gso_size) : 0;
  if (seg == 0) {
    std::size_t ulen = static_cast<std::size_t>(pkt[info.l4_offset + 4] << 8 | pkt[info.l4_offset + 5]);
    take(payload.first(std::min(payload.size(), ulen - 8)));
    return;
  }
  for (std::size_t at = 0; at < payload.size(); at += seg) take(payload.subspan(at, std::min(seg, payload.size() - at)));
}

// What the device does with a packet marked kVnetNeedsCsum: sums from csum_start to the end and
// stores the result at csum_start + csum_offset (false when those lie outside the packet).
bool finish_offloaded_checksum(std::span<std::uint8_t> pkt, const VnetHeader& hdr);

// A whole IP+UDP packet carrying `payload`.
std::vector<std::uint8_t> build_udp_packet(const Address& src, std::uint16_t src_port, const Address& dst,
                                           std::uint16_t dst_port, std::span<const std::uint8_t> payload);

// A datagram too large for a link of `mtu` bytes, as the fragments a host's stack sends: IPv4
// ones without DF, or IPv6 ones with a Fragment header, identified by `id` (IPv4 keeps its low
// 16 bits). Each fragment but the last carries a multiple of 8 bytes; the first holds the UDP
// header, whose checksum covers the whole datagram. Empty when IP cannot carry the datagram.
std::vector<std::vector<std::uint8_t>> build_udp_fragments(const Address& src, std::uint16_t src_port,
                                                           const Address& dst, std::uint16_t dst_port,
                                                           std::span<const std::uint8_t> payload, std::size_t mtu,
                                                           std::uint32_t id);

// The Internet checksum of a whole buffer (for tests and packet building).
std::uint16_t internet_checksum(std::span<const std::uint8_t> data);

}  // namespace zarnik::engine

namespace zarnik::engine {

// Puts UDP fragments back together, IPv4 ones and IPv6 ones with a Fragment header right after
// the fixed header (applications' large datagrams get fragmented by the kernel on the way into the
// TUN device). Bounded in entries and time.
class FragmentReassembler {
 public:
  // nullopt until the datagram is complete; then the whole packet, no longer a fragment.
  std::optional<std::vector<std::uint8_t>> add(std::span<const std::uint8_t> pkt,
                                               std::chrono::steady_clock::time_point now);
  static bool is_fragment(std::span<const std::uint8_t> pkt);

 private:
  struct Pending {
    std::vector<std::uint8_t> header;                 // the first fragment's IP header, as the whole packet's
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> pieces;  // offset, bytes
    std::size_t total = 0;                            // payload length once the last piece is seen
    std::chrono::steady_clock::time_point since;
  };
  // Version, then source, destination and identification (and the protocol, for IPv4).
  std::map<std::array<std::uint8_t, 37>, Pending> pending_;
};

}  // namespace zarnik::engine
