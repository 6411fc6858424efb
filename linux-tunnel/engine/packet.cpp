#include "engine/packet.hpp"

#include <cstring>

namespace zarnik::engine {
namespace {

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void wr16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

std::uint32_t sum_words(const std::uint8_t* p, std::size_t n, std::uint32_t acc) {
  for (std::size_t i = 0; i + 1 < n; i += 2) acc += rd16(p + i);
  if (n & 1) acc += static_cast<std::uint32_t>(p[n - 1]) << 8;
  return acc;
}

std::uint16_t fold(std::uint32_t acc) {
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  return static_cast<std::uint16_t>(acc);
}

// RFC 1624: HC' = ~(~HC + ~m + m'), over the changed bytes.
void adjust(std::uint8_t* check, const std::uint8_t* old_bytes, const std::uint8_t* new_bytes, std::size_t n) {
  std::uint32_t acc = static_cast<std::uint16_t>(~rd16(check));
  for (std::size_t i = 0; i < n; i += 2) {
    acc += static_cast<std::uint16_t>(~rd16(old_bytes + i));
    acc += rd16(new_bytes + i);
  }
  wr16(check, static_cast<std::uint16_t>(~fold(acc)));
}

}  // namespace

std::uint16_t internet_checksum(std::span<const std::uint8_t> data, std::uint32_t initial) {
  return static_cast<std::uint16_t>(~fold(sum_words(data.data(), data.size(), initial)));
}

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
    if (ihl < 20 || total < ihl || total > pkt.size()) return std::nullopt;
    std::uint16_t frag = rd16(p + 6);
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
    std::size_t doff = static_cast<std::size_t>(l4[12] >> 4) * 4;
    if (doff < 20 || doff > l4len) return std::nullopt;
    info.tcp_flags = l4[13];
    info.payload_offset = info.l4_offset + doff;
  } else if (info.protocol == kProtoUdp) {
    if (l4len < 8) return std::nullopt;
    std::size_t ulen = rd16(l4 + 4);
    if (ulen < 8 || ulen > l4len) return std::nullopt;
    info.payload_offset = info.l4_offset + 8;
  } else {
    return std::nullopt;
  }
  info.src_port = rd16(l4);
  info.dst_port = rd16(l4 + 2);
  return info;
}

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
    adjust(check, src_field, src.bytes.data(), alen);
    adjust(check, dst_field, dst.bytes.data(), alen);
    adjust(check, ports_old, ports_new, 4);
    if (info.protocol == kProtoUdp && rd16(check) == 0) wr16(check, 0xFFFF);
  }
  if (!info.src.v6) {
    adjust(p + 10, src_field, src.bytes.data(), 4);
    adjust(p + 10, dst_field, dst.bytes.data(), 4);
  }
  std::memcpy(src_field, src.bytes.data(), alen);
  std::memcpy(dst_field, dst.bytes.data(), alen);
  std::memcpy(l4, ports_new, 4);
}

std::vector<std::uint8_t> build_udp_packet(const Address& src, std::uint16_t src_port, const Address& dst,
                                           std::uint16_t dst_port, std::span<const std::uint8_t> payload) {
  std::size_t ip_len = src.v6 ? 40 : 20;
  std::size_t udp_len = 8 + payload.size();
  std::vector<std::uint8_t> out(ip_len + udp_len);
  std::uint8_t* p = out.data();
  std::uint32_t pseudo = 0;
  if (!src.v6) {
    p[0] = 0x45;
    wr16(p + 2, static_cast<std::uint16_t>(out.size()));
    p[6] = 0x40;  // don't fragment
    p[8] = 64;
    p[9] = kProtoUdp;
    std::memcpy(p + 12, src.bytes.data(), 4);
    std::memcpy(p + 16, dst.bytes.data(), 4);
    wr16(p + 10, internet_checksum({p, 20}));
    pseudo = sum_words(p + 12, 8, 0);
  } else {
    p[0] = 0x60;
    wr16(p + 4, static_cast<std::uint16_t>(udp_len));
    p[6] = kProtoUdp;
    p[7] = 64;
    std::memcpy(p + 8, src.bytes.data(), 16);
    std::memcpy(p + 24, dst.bytes.data(), 16);
    pseudo = sum_words(p + 8, 32, 0);
  }
  pseudo += kProtoUdp + static_cast<std::uint32_t>(udp_len);
  std::uint8_t* u = p + ip_len;
  wr16(u, src_port);
  wr16(u + 2, dst_port);
  wr16(u + 4, static_cast<std::uint16_t>(udp_len));
  if (!payload.empty()) std::memcpy(u + 8, payload.data(), payload.size());
  std::uint16_t c = internet_checksum({u, udp_len}, pseudo);
  wr16(u + 6, c == 0 ? 0xFFFF : c);
  return out;
}

}  // namespace zarnik::engine
