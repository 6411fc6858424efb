/*
 * Parses, rewrites, builds, fragments and reassembles raw IPv4 and IPv6 packets carrying TCP or
 * UDP. parse_packet checks the lengths and yields the PacketInfo whose offsets the rewriting
 * functions then use without checking again. Checksums come in two forms that must not be mixed:
 * sum_words, fold and adjust work on big-endian values stored with wr16, while sum_native and
 * fold_native work in memory order and are stored with memcpy. The offloaded variants leave only a
 * pseudo-header sum in the packet, to be completed by the device or by finish_offloaded_checksum.
 * Reassembly alone keeps state between calls.
 */
#include "engine/packet.hpp"

#include <algorithm>
#include <cstring>

#include <endian.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zarnik::engine {
namespace {

// Reads byte by byte, so it works at odd addresses and on a host of either byte order.
std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void wr16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// An odd last byte counts as the high half of a word padded with zero. Starting from 0, the
// accumulator has room for 65537 words of 0xFFFF, more than an IP packet can hold, so it does not
// wrap.
std::uint32_t sum_words(const std::uint8_t* p, std::size_t n, std::uint32_t acc) {
  for (std::size_t i = 0; i + 1 < n; i += 2) acc += rd16(p + i);
  if (n & 1) acc += static_cast<std::uint32_t>(p[n - 1]) << 8;
  return acc;
}

// Adding the carry back can produce another one, hence the loop: 0x1FFFF becomes 0x10000 and then
// 1.
std::uint16_t fold(std::uint32_t acc) {
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  return static_cast<std::uint16_t>(acc);
}

// RFC 1624: HC' = ~(~HC + ~m + m'), over the changed bytes.
void adjust(std::uint8_t* check, const std::uint8_t* old_bytes, const std::uint8_t* new_bytes, std::size_t n) {
  // The old bytes must still be at hand, so callers adjust before they overwrite the packet.
  // Raising a word from 1 to 2 under a checksum of 0x1234 gives 0xEDCB + 0xFFFE + 2 = 0x1EDCB,
  // folded to 0xEDCC, so the new checksum is 0x1233. The length must be even and the bytes aligned
  // with the 16-bit words of the sum.
  std::uint32_t acc = static_cast<std::uint16_t>(~rd16(check));
  for (std::size_t i = 0; i < n; i += 2) {
    acc += static_cast<std::uint16_t>(~rd16(old_bytes + i));
    acc += rd16(new_bytes + i);
  }
  wr16(check, static_cast<std::uint16_t>(~fold(acc)));
}

// Ones' complement sum of `n` bytes in native 16-bit lanes, eight bytes at a time; the folded
// result is in memory order, so it is stored with memcpy (byte order does not matter to the sum).
std::uint64_t sum_native(const std::uint8_t* p, std::size_t n, std::uint64_t acc) {
  // Two independent 64-bit sums, each with a count of its overflows. A lost carry is worth 2^64,
  // which is 1 in ones' complement arithmetic, so the counts are simply added at the end.
  std::uint64_t a = acc, b = 0, ca = 0, cb = 0;
  auto add16 = [&](const std::uint8_t* q) {
    std::uint64_t w0, w1;
    std::memcpy(&w0, q, 8);
    std::memcpy(&w1, q + 8, 8);
    a += w0;
    // An unsigned sum smaller than what was just added has wrapped.
    ca += a < w0;
    b += w1;
    cb += b < w1;
  };
  for (; n >= 16; p += 16, n -= 16) add16(p);
  if (n) {
    // Zero padding leaves the sum unchanged and gives an odd last byte its zero partner, without
    // reading past the end of the data.
    std::uint8_t tail[16] = {};
    std::memcpy(tail, p, n);
    add16(tail);
  }
  a += b;
  ca += a < b;
  std::uint64_t c = ca + cb;
  a += c;
  // Adding the carries can wrap once more, and that carry comes back in as well.
  a += a < c;
  return a;
}

#if defined(__x86_64__)
// The same sum with AVX2, for the 64 KiB segments of checksum offload: 32-bit words widened into
// 64-bit lanes, so no carry is lost on the way.
__attribute__((target("avx2"))) std::uint64_t sum_native_avx2(const std::uint8_t* p, std::size_t n, std::uint64_t acc) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i s0 = zero, s1 = zero;
  std::size_t blocks = n / 64;
  for (std::size_t i = 0; i < blocks; ++i, p += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // Interleaving with zero widens each 32-bit word to 64 bits. The words end up in a different
    // order across the lanes, which a sum does not notice.
    s0 = _mm256_add_epi64(s0, _mm256_unpacklo_epi32(a, zero));
    s1 = _mm256_add_epi64(s1, _mm256_unpackhi_epi32(a, zero));
    s0 = _mm256_add_epi64(s0, _mm256_unpacklo_epi32(b, zero));
    s1 = _mm256_add_epi64(s1, _mm256_unpackhi_epi32(b, zero));
  }
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(s0, s1));
  // Each lane stays far below 2^64 for any length an IP packet can have.
  std::uint64_t v = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  acc += v;
  acc += acc < v;
  // Whole 64-byte blocks were consumed, so the remainder starts on an even offset and its bytes
  // pair up as they would in one pass.
  return sum_native(p, n % 64, acc);
}

std::uint64_t sum_segment(const std::uint8_t* p, std::size_t n, std::uint64_t acc) {
  // The processor is asked once, at the first call. Segments under 256 bytes take the scalar path
  // even where AVX2 exists.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && n >= 256 ? sum_native_avx2(p, n, acc) : sum_native(p, n, acc);
}
#else
std::uint64_t sum_segment(const std::uint8_t* p, std::size_t n, std::uint64_t acc) { return sum_native(p, n, acc); }
#endif

// A fixed number of steps is enough for any input: all 64 bits set gives 0x1FFFFFFFE, 0xFFFFFFFF,
// 0x1FFFE and then 0xFFFF, which the last step leaves alone.
std::uint16_t fold_native(std::uint64_t a) {
  a = (a & 0xFFFFFFFFu) + (a >> 32);
  a = (a & 0xFFFFFFFFu) + (a >> 32);
  a = (a & 0xFFFFu) + (a >> 16);
  a = (a & 0xFFFFu) + (a >> 16);
  a = (a & 0xFFFFu) + (a >> 16);
  return static_cast<std::uint16_t>(a);
}

// An IPv4 header (with its checksum) or an IPv6 header for a UDP packet of `total` bytes, over
// zeroed bytes.
void write_ip_header(std::uint8_t* p, const Address& src, const Address& dst, std::size_t total) {
  // The source alone decides the family, so the destination must be of the same one.
  if (!src.v6) {
    p[0] = 0x45;
    wr16(p + 2, static_cast<std::uint16_t>(total));
    p[6] = 0x40;  // don't fragment
    p[8] = 64;
    p[9] = kProtoUdp;
    std::memcpy(p + 12, src.bytes.data(), 4);
    std::memcpy(p + 16, dst.bytes.data(), 4);
    // This comes last because the sum covers the fields above, and its own field must still be
    // zero.
    wr16(p + 10, static_cast<std::uint16_t>(~fold(sum_words(p, 20, 0))));
  } else {
    p[0] = 0x60;
    // IPv6 leaves its 40-byte header out of the length: a UDP payload of 100 bytes makes a total
    // of 148 and a field of 108.
    wr16(p + 4, static_cast<std::uint16_t>(total - 40));
    p[6] = kProtoUdp;
    p[7] = 64;
    std::memcpy(p + 8, src.bytes.data(), 16);
    std::memcpy(p + 24, dst.bytes.data(), 16);
  }
}

// The pseudo-header's sum (not complemented) for a TCP/UDP header at `l4len` bytes from its end.
std::uint16_t pseudo_header_sum(const std::uint8_t* src, const std::uint8_t* dst, bool v6, std::uint8_t protocol,
                                std::size_t l4len) {
  // IPv4 uses 12 bytes of this: both addresses, a zero, the protocol and a 16-bit length. IPv6
  // uses all 40, with a 32-bit length and three zero bytes before the protocol.
  std::uint8_t pseudo[40] = {};
  std::size_t alen = v6 ? 16 : 4;
  std::memcpy(pseudo, src, alen);
  std::memcpy(pseudo + alen, dst, alen);
  std::uint8_t* tail = pseudo + 2 * alen;
  if (v6) {
    tail[0] = static_cast<std::uint8_t>(l4len >> 24);
    tail[1] = static_cast<std::uint8_t>(l4len >> 16);
    tail[2] = static_cast<std::uint8_t>(l4len >> 8);
    tail[3] = static_cast<std::uint8_t>(l4len);
    tail[7] = protocol;
  } else {
    tail[1] = protocol;
    tail[2] = static_cast<std::uint8_t>(l4len >> 8);
    tail[3] = static_cast<std::uint8_t>(l4len);
  }
  return fold_native(sum_native(pseudo, v6 ? 40 : 12, 0));
}

// The length comes from the IP header and not from the buffer, so bytes after the packet's end
// stay out of the checksum.
std::size_t l4_length(const std::uint8_t* p, const PacketInfo& info) {
  std::size_t total = info.src.v6 ? 40u + rd16(p + 4) : rd16(p + 2);
  return total - info.l4_offset;
}

std::uint16_t to_le16(std::size_t v) { return htole16(static_cast<std::uint16_t>(v)); }

// The field takes the pseudo-header sum; the header asks the device to add the segment to it.
void offload_checksum(std::uint8_t* p, const PacketInfo& info, VnetHeader& hdr) {
  bool v6 = info.src.v6;
  std::size_t field = info.protocol == kProtoTcp ? 16 : 6;
  // The addresses are read from the packet, so they must be final before this call. The sum is
  // stored without complementing it, because the device adds it in with the segment and
  // complements the result.
  std::uint16_t sum = pseudo_header_sum(v6 ? p + 8 : p + 12, v6 ? p + 24 : p + 16, v6, info.protocol,
                                        l4_length(p, info));
  std::memcpy(p + info.l4_offset + field, &sum, 2);  // sum_native works in memory order
  // The flags are overwritten as a whole, while header fields other than the three set here keep
  // the caller's values.
  hdr.flags = kVnetNeedsCsum;
  hdr.csum_start = to_le16(info.l4_offset);
  hdr.csum_offset = to_le16(field);
}

}  // namespace

void set_l4_checksum(std::span<std::uint8_t> pkt, const PacketInfo& info) {
  std::uint8_t* p = pkt.data();
  bool v6 = info.src.v6;
  std::size_t l4len = l4_length(p, info);
  std::uint8_t* l4 = p + info.l4_offset;
  std::uint8_t* check = info.protocol == kProtoTcp ? l4 + 16 : l4 + 6;
  // The field lies inside the summed segment, so an old value would be counted in.
  check[0] = check[1] = 0;
  std::uint16_t pseudo = pseudo_header_sum(v6 ? p + 8 : p + 12, v6 ? p + 24 : p + 16, v6, info.protocol, l4len);
  std::uint16_t c = static_cast<std::uint16_t>(~fold_native(sum_segment(l4, l4len, pseudo)));
  // In UDP a stored zero means that no checksum was computed. 0xFFFF is the same value in ones'
  // complement and reads alike in both byte orders.
  if (c == 0 && info.protocol == kProtoUdp) c = 0xFFFF;
  std::memcpy(check, &c, 2);
}

void rewrite_offloaded(std::span<std::uint8_t> pkt, const PacketInfo& info, const Address& src, std::uint16_t src_port,
                       const Address& dst, std::uint16_t dst_port, VnetHeader& hdr) {
  std::uint8_t* p = pkt.data();
  std::uint8_t* l4 = p + info.l4_offset;
  std::size_t alen = info.src.size();
  std::uint8_t* src_field = info.src.v6 ? p + 8 : p + 12;
  std::uint8_t* dst_field = info.src.v6 ? p + 24 : p + 16;
  // The IPv4 header checksum is not offloaded, so it is adjusted here, while the old addresses are
  // still in the packet. IPv6 has no such field.
  if (!info.src.v6) {
    adjust(p + 10, src_field, src.bytes.data(), 4);
    adjust(p + 10, dst_field, dst.bytes.data(), 4);
  }
  std::memcpy(src_field, src.bytes.data(), alen);
  std::memcpy(dst_field, dst.bytes.data(), alen);
  wr16(l4, src_port);
  wr16(l4 + 2, dst_port);
  // The old TCP or UDP checksum needs no adjusting, as this replaces it with a fresh pseudo-header
  // sum over the new addresses.
  offload_checksum(p, info, hdr);
}

// Writes the headers alone and returns their size, 28 bytes for IPv4 or 48 for IPv6. The caller
// must provide that much room at out and have exactly payload_size bytes follow it, since the
// lengths already count them.
std::size_t build_udp_headers_offloaded(std::uint8_t* out, const Address& src, std::uint16_t src_port,
                                        const Address& dst, std::uint16_t dst_port, std::size_t payload_size,
                                        VnetHeader& hdr) {
  std::size_t ip_len = src.v6 ? 40 : 20;
  std::size_t udp_len = 8 + payload_size;
  // The header writer expects zeroed bytes, and out may hold an earlier packet.
  std::memset(out, 0, ip_len + 8);
  write_ip_header(out, src, dst, ip_len + udp_len);
  wr16(out + ip_len, src_port);
  wr16(out + ip_len + 2, dst_port);
  wr16(out + ip_len + 4, static_cast<std::uint16_t>(udp_len));
  PacketInfo info;
  info.src.v6 = src.v6;
  info.protocol = kProtoUdp;
  info.l4_offset = ip_len;
  // Starting from a blank header keeps values of an earlier packet from going out with this one.
  hdr = VnetHeader{};
  offload_checksum(out, info, hdr);
  return ip_len + 8;
}

// Does in software what the device would have done. The field already holds the pseudo-header sum,
// so summing from csum_start to the end takes it in. The span must therefore end where the segment
// ends.
bool finish_offloaded_checksum(std::span<std::uint8_t> pkt, const VnetHeader& hdr) {
  std::size_t start = le16toh(hdr.csum_start), field = start + le16toh(hdr.csum_offset);
  // Offsets that point outside the packet return false before a byte is changed.
  if (start >= pkt.size() || field + 2 > pkt.size()) return false;
  std::uint16_t c = static_cast<std::uint16_t>(~fold_native(sum_segment(pkt.data() + start, pkt.size() - start, 0)));
  std::memcpy(pkt.data() + field, &c, 2);
  return true;
}

// The result is a big-endian value to be stored with wr16. To create a checksum, its field must be
// zero first; over data with a valid one the result is 0.
std::uint16_t internet_checksum(std::span<const std::uint8_t> data) {
  return static_cast<std::uint16_t>(~fold(sum_words(data.data(), data.size(), 0)));
}

// Returns nullopt for fragments, for truncated packets and for protocols other than TCP and UDP.
// An IPv6 extension header counts as another protocol, since only the first next-header byte is
// read.
std::optional<PacketInfo> parse_packet(std::span<const std::uint8_t> pkt) {
  PacketInfo info;
  if (pkt.empty()) return std::nullopt;
  const std::uint8_t* p = pkt.data();
  std::size_t total;
  int version = p[0] >> 4;
  if (version == 4) {
    if (pkt.size() < 20) return std::nullopt;
    std::size_t ihl = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    total = rd16(p + 2);
    // A buffer longer than the packet is accepted, a shorter one is not.
    if (ihl < 20 || total < ihl || total > pkt.size()) return std::nullopt;
    std::uint16_t frag = rd16(p + 6);
    // The mask leaves out the don't-fragment bit, so 0x4000 passes, while 0x2000 (more fragments)
    // or a nonzero offset is refused.
    if ((frag & 0x3FFF) != 0) return std::nullopt;  // fragment (MF set or offset)
    info.protocol = p[9];
    info.src.v6 = info.dst.v6 = false;
    std::memcpy(info.src.bytes.data(), p + 12, 4);
    std::memcpy(info.dst.bytes.data(), p + 16, 4);
    info.l4_offset = ihl;
  } else if (version == 6) {
    if (pkt.size() < 40) return std::nullopt;
    total = 40u + rd16(p + 4);
    if (total > pkt.size()) return std::nullopt;
    info.protocol = p[6];
    info.src.v6 = info.dst.v6 = true;
    std::memcpy(info.src.bytes.data(), p + 8, 16);
    std::memcpy(info.dst.bytes.data(), p + 24, 16);
    info.l4_offset = 40;
  } else {
    return std::nullopt;
  }
  const std::uint8_t* l4 = p + info.l4_offset;
  std::size_t l4len = total - info.l4_offset;
  if (info.protocol == kProtoTcp) {
    if (l4len < 20) return std::nullopt;
    // The header length is counted in 32-bit words: 5 means 20 bytes, the least allowed.
    std::size_t doff = static_cast<std::size_t>(l4[12] >> 4) * 4;
    if (doff < 20 || doff > l4len) return std::nullopt;
    info.tcp_flags = l4[13];
    info.payload_offset = info.l4_offset + doff;
  } else if (info.protocol == kProtoUdp) {
    if (l4len < 8) return std::nullopt;
    std::size_t ulen = rd16(l4 + 4);
    // UDP carries its own length, which may be less than the IP payload but not reach beyond it.
    if (ulen < 8 || ulen > l4len) return std::nullopt;
    info.payload_offset = info.l4_offset + 8;
  } else {
    return std::nullopt;
  }
  info.src_port = rd16(l4);
  info.dst_port = rd16(l4 + 2);
  return info;
}

// Updates the checksums from the changed bytes alone, so the cost does not depend on the payload.
// Both new addresses must be of the packet's family, because their length is taken from info.
void rewrite_packet(std::span<std::uint8_t> pkt, const PacketInfo& info, const Address& src, std::uint16_t src_port,
                    const Address& dst, std::uint16_t dst_port) {
  std::uint8_t* p = pkt.data();
  std::uint8_t* l4 = p + info.l4_offset;
  std::uint8_t* check = info.protocol == kProtoTcp ? l4 + 16 : l4 + 6;
  // A zero UDP checksum over IPv4 means none was computed; leave it so.
  bool has_l4_check = !(info.protocol == kProtoUdp && !info.src.v6 && rd16(check) == 0);
  std::size_t alen = info.src.size();
  std::uint8_t* src_field = info.src.v6 ? p + 8 : p + 12;
  std::uint8_t* dst_field = info.src.v6 ? p + 24 : p + 16;
  std::uint8_t ports_old[4], ports_new[4];
  std::memcpy(ports_old, l4, 4);
  wr16(ports_new, src_port);
  wr16(ports_new + 2, dst_port);
  if (has_l4_check) {
    // The TCP or UDP checksum covers the addresses through the pseudo-header, so they count here
    // along with the ports.
    adjust(check, src_field, src.bytes.data(), alen);
    adjust(check, dst_field, dst.bytes.data(), alen);
    adjust(check, ports_old, ports_new, 4);
    if (info.protocol == kProtoUdp && rd16(check) == 0) wr16(check, 0xFFFF);
  }
  if (!info.src.v6) {
    // The IPv4 header checksum covers the addresses but not the ports.
    adjust(p + 10, src_field, src.bytes.data(), 4);
    adjust(p + 10, dst_field, dst.bytes.data(), 4);
  }
  // The new values go in only now, because the adjustments above read the old addresses from the
  // packet.
  std::memcpy(src_field, src.bytes.data(), alen);
  std::memcpy(dst_field, dst.bytes.data(), alen);
  std::memcpy(l4, ports_new, 4);
}

std::vector<std::uint8_t> build_udp_packet(const Address& src, std::uint16_t src_port, const Address& dst,
                                           std::uint16_t dst_port, std::span<const std::uint8_t> payload) {
  std::size_t ip_len = src.v6 ? 40 : 20;
  std::size_t udp_len = 8 + payload.size();
  // The vector starts out zeroed, as the header writer needs.
  std::vector<std::uint8_t> out(ip_len + udp_len);
  std::uint8_t* p = out.data();
  write_ip_header(p, src, dst, out.size());
  std::uint8_t* u = p + ip_len;
  wr16(u, src_port);
  wr16(u + 2, dst_port);
  wr16(u + 4, static_cast<std::uint16_t>(udp_len));
  if (!payload.empty()) std::memcpy(u + 8, payload.data(), payload.size());
  PacketInfo info;
  info.src.v6 = src.v6;
  info.protocol = kProtoUdp;
  info.l4_offset = ip_len;
  // The checksum covers the payload and reads its length from the IP header, so both must be in
  // place.
  set_l4_checksum(out, info);
  return out;
}

std::vector<std::vector<std::uint8_t>> build_udp_fragments(const Address& src, std::uint16_t src_port,
                                                           const Address& dst, std::uint16_t dst_port,
                                                           std::span<const std::uint8_t> payload, std::size_t mtu,
                                                           std::uint32_t id) {
  bool v6 = src.v6;
  std::size_t ip_len = v6 ? 40 : 20;
  std::size_t head = v6 ? 48 : 20;  // in front of each fragment's share
  // IPv4 counts its header in the 16-bit total; IPv6's payload length counts only what follows.
  if (8 + payload.size() > 65535 - (v6 ? 0 : ip_len) || mtu < head + 8) return {};
  // The UDP checksum is computed once, over the whole datagram, before it is split. The check
  // above keeps the 16-bit lengths written here from being cut off.
  auto whole = build_udp_packet(src, src_port, dst, dst_port, payload);
  std::span<const std::uint8_t> rest(whole.data() + ip_len, whole.size() - ip_len);
  // Offsets are counted in units of 8 bytes, so each share but the last must be a multiple of 8.
  // With an MTU of 1500 that is 1480 bytes for IPv4 and 1448 for IPv6. The MTU check above ensures
  // at least 8, without which the loop would not advance.
  std::size_t step = (mtu - head) / 8 * 8;
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve((rest.size() + step - 1) / step);
  for (std::size_t off = 0; off < rest.size(); off += step) {
    std::size_t n = std::min(step, rest.size() - off);
    bool more = off + n < rest.size();
    std::vector<std::uint8_t> f(head + n);
    std::uint8_t* p = f.data();
    std::memcpy(p, whole.data(), ip_len);
    if (!v6) {
      wr16(p + 2, static_cast<std::uint16_t>(head + n));
      wr16(p + 4, static_cast<std::uint16_t>(id));
      // A payload of 3000 bytes over IPv4 makes 3008 with the UDP header, split into 1480, 1480
      // and 48 bytes with offset fields 0, 185 and 370. The first two also carry 0x2000.
      wr16(p + 6, static_cast<std::uint16_t>(off / 8 | (more ? 0x2000 : 0)));  // DF clear
      // The copied checksum belongs to the whole packet and must be cleared before the new sum.
      p[10] = p[11] = 0;
      wr16(p + 10, static_cast<std::uint16_t>(~fold(sum_words(p, 20, 0))));
    } else {
      wr16(p + 4, static_cast<std::uint16_t>(8 + n));
      p[6] = kProtoFragment;
      p[40] = kProtoUdp;
      // The offset is a multiple of 8, so its low three bits are free and bit 0 can carry the
      // more-fragments flag: 1448 with more to come is written as 1449.
      wr16(p + 42, static_cast<std::uint16_t>(off | (more ? 1 : 0)));  // offset in 8-byte units, above 3 bits
      wr16(p + 44, static_cast<std::uint16_t>(id >> 16));
      wr16(p + 46, static_cast<std::uint16_t>(id));
    }
    std::memcpy(p + head, rest.data() + off, n);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace zarnik::engine

namespace zarnik::engine {

// For IPv6 the Fragment header must come directly after the fixed header. Packets too short to
// hold the fields read here count as no fragment.
bool FragmentReassembler::is_fragment(std::span<const std::uint8_t> p) {
  if (p.size() >= 20 && (p[0] >> 4) == 4) return (((p[6] << 8) | p[7]) & 0x3FFF) != 0;
  return p.size() >= 48 && (p[0] >> 4) == 6 && p[6] == kProtoFragment;
}

// Returns the whole packet on the call that closes the last gap, and nullopt on the others.
// Fragments may come in any order, overlap or repeat. Datagrams older than the limit, counted from
// their first fragment to arrive, are dropped at the start of each call, even one with an ordinary
// packet.
std::optional<std::vector<std::uint8_t>> FragmentReassembler::add(std::span<const std::uint8_t> p,
                                                                   std::chrono::steady_clock::time_point now) {
  constexpr std::size_t kMaxPending = 64;
  constexpr auto kLimit = std::chrono::seconds(5);
  for (auto it = pending_.begin(); it != pending_.end();)
    it = now - it->second.since > kLimit ? pending_.erase(it) : std::next(it);
  if (!is_fragment(p)) return std::nullopt;
  bool v6 = (p[0] >> 4) == 6;
  // Version, both addresses and the identification tell datagrams apart. IPv6 fills all 1 + 32 + 4
  // bytes; IPv4 uses the first 12, and the rest must stay zero for its keys to match.
  std::array<std::uint8_t, 37> key{};
  key[0] = p[0] >> 4;
  std::size_t hlen, total, offset, limit;
  bool more;
  if (!v6) {
    hlen = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    total = rd16(p.data() + 2);
    if (hlen < 20 || total < hlen || total > p.size() || p[9] != kProtoUdp) return std::nullopt;
    std::uint16_t frag = rd16(p.data() + 6);
    more = frag & 0x2000;
    offset = static_cast<std::size_t>(frag & 0x1FFF) * 8;
    limit = 65535 - 20;
    std::copy(p.begin() + 12, p.begin() + 20, key.begin() + 1);
    key[9] = p[4];
    key[10] = p[5];
    key[11] = p[9];
  } else {
    hlen = 48;
    total = 40u + rd16(p.data() + 4);
    if (total < hlen || total > p.size() || p[40] != kProtoUdp) return std::nullopt;
    std::uint16_t frag = rd16(p.data() + 42);
    more = frag & 1;
    // Masking the low three bits leaves the offset in bytes already, whereas IPv4 has to multiply
    // by 8.
    offset = frag & 0xFFF8u;
    limit = 65535;
    std::copy(p.begin() + 8, p.begin() + 40, key.begin() + 1);
    std::copy(p.begin() + 44, p.begin() + 48, key.begin() + 33);
  }
  std::size_t len = total - hlen;
  // A fragment with more to come must end on an 8-byte boundary, or the next offset could not
  // continue from it.
  if (offset + len > limit || (more && len % 8 != 0)) return std::nullopt;
  auto it = pending_.find(key);
  if (it == pending_.end()) {
    // When the table is full a new datagram is refused, while those already begun can still be
    // completed.
    if (pending_.size() >= kMaxPending) return std::nullopt;
    it = pending_.emplace(key, Pending{}).first;
    it->second.since = now;
  }
  Pending& e = it->second;
  if (offset == 0) {
    // The whole packet's header: IPv6 loses the Fragment header, its next header taking its place.
    e.header.assign(p.begin(), p.begin() + static_cast<long>(v6 ? 40 : hlen));
    if (v6) e.header[6] = p[40];
  }
  // Only the last fragment tells the full length; until it arrives the total stays 0.
  if (!more) e.total = offset + len;
  e.pieces.emplace_back(offset, std::vector<std::uint8_t>(p.begin() + static_cast<long>(hlen), p.begin() + static_cast<long>(total)));
  if (e.pieces.size() > 64) {
    pending_.erase(it);
    return std::nullopt;
  }
  if (e.header.empty() || e.total == 0) return std::nullopt;
  // Complete when the pieces cover [0, total) without a gap.
  std::sort(e.pieces.begin(), e.pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t covered = 0;
  for (const auto& [off, bytes] : e.pieces) {
    // With the pieces sorted by offset, one that starts beyond the covered end leaves a gap.
    // Pieces at 0 and 2960, each 1480 long or less, stop here until the one at 1480 arrives.
    if (off > covered) return std::nullopt;
    covered = std::max(covered, off + bytes.size());
  }
  if (covered < e.total) return std::nullopt;
  std::vector<std::uint8_t> out = e.header;
  out.resize(e.header.size() + e.total);
  for (const auto& [off, bytes] : e.pieces) {
    std::size_t n = std::min(bytes.size(), e.total - std::min(e.total, off));
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(n), out.begin() + static_cast<long>(e.header.size() + off));
  }
  pending_.erase(it);
  if (v6) {
    wr16(out.data() + 4, static_cast<std::uint16_t>(out.size() - 40));
    return out;
  }
  wr16(out.data() + 2, static_cast<std::uint16_t>(out.size()));
  // Clearing the flags and the offset makes this an ordinary packet, which parse_packet accepts.
  // The length and the header checksum change with it, but the UDP checksum was made over the
  // whole datagram and stays as it is.
  out[6] = out[7] = 0;
  out[10] = out[11] = 0;
  wr16(out.data() + 10, internet_checksum({out.data(), static_cast<std::size_t>(out[0] & 0x0F) * 4}));
  return out;
}

}  // namespace zarnik::engine
