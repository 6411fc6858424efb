#include <gtest/gtest.h>

#include <cstring>

#include "engine/packet.hpp"

namespace zarnik::engine {
namespace {

Address A(const char* s) { return *Address::parse(s); }

// Sum over pseudo-header and segment: 0 when the checksum is right.
std::uint16_t verify_l4(const std::vector<std::uint8_t>& p, bool v6, std::uint8_t proto) {
  std::size_t ip = v6 ? 40 : 20;
  std::vector<std::uint8_t> pseudo;
  if (v6) {
    pseudo.assign(p.begin() + 8, p.begin() + 40);
  } else {
    pseudo.assign(p.begin() + 12, p.begin() + 20);
  }
  std::size_t len = p.size() - ip;
  pseudo.push_back(0);
  pseudo.push_back(proto);
  pseudo.push_back(static_cast<std::uint8_t>(len >> 8));
  pseudo.push_back(static_cast<std::uint8_t>(len));
  pseudo.insert(pseudo.end(), p.begin() + static_cast<long>(ip), p.end());
  return internet_checksum(pseudo);
}

// A TCP segment with correct checksums, built the long way.
std::vector<std::uint8_t> tcp_packet(const Address& src, std::uint16_t sp, const Address& dst, std::uint16_t dp,
                                     std::uint8_t flags, const std::string& payload) {
  auto udp = build_udp_packet(src, sp, dst, dp, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  // Turn the UDP packet into TCP: same addressing, a 20-byte TCP header.
  std::size_t ip = src.v6 ? 40 : 20;
  std::vector<std::uint8_t> p(udp.begin(), udp.begin() + static_cast<long>(ip));
  std::size_t l4 = 20 + payload.size();
  if (src.v6) {
    p[6] = kProtoTcp;
    p[4] = static_cast<std::uint8_t>(l4 >> 8);
    p[5] = static_cast<std::uint8_t>(l4);
  } else {
    p[9] = kProtoTcp;
    std::size_t total = ip + l4;
    p[2] = static_cast<std::uint8_t>(total >> 8);
    p[3] = static_cast<std::uint8_t>(total);
    p[10] = p[11] = 0;
    auto c = internet_checksum({p.data(), 20});
    p[10] = static_cast<std::uint8_t>(c >> 8);
    p[11] = static_cast<std::uint8_t>(c);
  }
  std::vector<std::uint8_t> t(20, 0);
  t[0] = static_cast<std::uint8_t>(sp >> 8);
  t[1] = static_cast<std::uint8_t>(sp);
  t[2] = static_cast<std::uint8_t>(dp >> 8);
  t[3] = static_cast<std::uint8_t>(dp);
  t[4] = 0x12;
  t[12] = 0x50;
  t[13] = flags;
  t[14] = 0xFF;
  t.insert(t.end(), payload.begin(), payload.end());
  p.insert(p.end(), t.begin(), t.end());
  auto c = verify_l4(p, src.v6, kProtoTcp);
  p[ip + 16] = static_cast<std::uint8_t>(c >> 8);
  p[ip + 17] = static_cast<std::uint8_t>(c);
  return p;
}

std::uint16_t tcp_check_from_scratch(std::vector<std::uint8_t> p, bool v6) {
  std::size_t ip = v6 ? 40 : 20;
  p[ip + 16] = p[ip + 17] = 0;
  return verify_l4(p, v6, kProtoTcp);
}

TEST(PacketTest, UdpPacketsCarryValidChecksums) {
  for (auto [src, dst] : {std::pair{"198.18.0.2", "198.18.0.1"}, std::pair{"fdfe:dcba:9876::2", "fdfe:dcba:9876::1"}}) {
    std::string payload = "odd-length payload!";
    auto p = build_udp_packet(A(src), 53, A(dst), 40000,
                              {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    bool v6 = A(src).v6;
    EXPECT_EQ(verify_l4(p, v6, kProtoUdp), 0) << src;
    if (!v6) {
      EXPECT_EQ(internet_checksum({p.data(), 20}), 0);
    }
    auto info = parse_packet(p);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->protocol, kProtoUdp);
    EXPECT_EQ(info->src, A(src));
    EXPECT_EQ(info->dst_port, 40000);
    EXPECT_EQ(p.size() - info->payload_offset, payload.size());
  }
}

TEST(PacketTest, RewriteKeepsChecksumsRight) {
  struct Case {
    const char *src, *dst, *nsrc, *ndst;
  } cases[] = {{"198.18.0.1", "93.184.216.34", "198.18.0.2", "198.18.0.1"},
               {"198.18.0.1", "10.255.255.255", "198.18.0.2", "198.18.0.1"},
               {"fdfe:dcba:9876::1", "2001:db8::1234", "fdfe:dcba:9876::2", "fdfe:dcba:9876::1"}};
  for (const auto& c : cases) {
    auto p = tcp_packet(A(c.src), 51000, A(c.dst), 443, kTcpSyn, "hello world");
    bool v6 = A(c.src).v6;
    ASSERT_EQ(verify_l4(p, v6, kProtoTcp), 0);
    auto info = parse_packet(p);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tcp_flags, kTcpSyn);
    rewrite_packet(p, *info, A(c.nsrc), 1024, A(c.ndst), 33333);
    EXPECT_EQ(verify_l4(p, v6, kProtoTcp), 0) << c.dst;
    EXPECT_EQ(tcp_check_from_scratch(p, v6), static_cast<std::uint16_t>(p[(v6 ? 40 : 20) + 16] << 8 | p[(v6 ? 40 : 20) + 17]));
    if (!v6) {
      EXPECT_EQ(internet_checksum({p.data(), 20}), 0);
    }
    auto after = parse_packet(p);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->src, A(c.nsrc));
    EXPECT_EQ(after->dst, A(c.ndst));
    EXPECT_EQ(after->src_port, 1024);
    EXPECT_EQ(after->dst_port, 33333);
  }
}

// Splits an IPv4 packet into fragments of at most `chunk` payload bytes (a multiple of 8).
std::vector<std::vector<std::uint8_t>> fragment(const std::vector<std::uint8_t>& p, std::size_t chunk) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t off = 0; off < p.size() - 20; off += chunk) {
    std::size_t n = std::min(chunk, p.size() - 20 - off);
    std::vector<std::uint8_t> f(p.begin(), p.begin() + 20);
    f.insert(f.end(), p.begin() + 20 + static_cast<long>(off), p.begin() + 20 + static_cast<long>(off + n));
    std::uint16_t frag = static_cast<std::uint16_t>(off / 8 | (off + n < p.size() - 20 ? 0x2000 : 0));
    f[2] = static_cast<std::uint8_t>(f.size() >> 8);
    f[3] = static_cast<std::uint8_t>(f.size());
    f[4] = 0x12;
    f[5] = 0x34;
    f[6] = static_cast<std::uint8_t>(frag >> 8);
    f[7] = static_cast<std::uint8_t>(frag);
    out.push_back(f);
  }
  return out;
}

// With checksum offload the device leaves only the pseudo-header's sum in the field; a rewritten
// segment of any length (up to a 64 KiB offload segment) must leave with the full checksum.
TEST(PacketTest, FullChecksumReplacesAPartialOne) {
  for (const char* src : {"198.18.0.1", "fdfe:dcba:9876::1"}) {
    const char* dst = Address::parse(src)->v6 ? "2001:db8::7" : "10.99.0.1";
    for (std::size_t len : {0u, 1u, 7u, 15u, 16u, 17u, 1001u, 1380u, 65000u}) {
      std::string payload(len, '\0');
      for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(i * 131 + 7);
      auto tcp = tcp_packet(A(src), 40000, A(dst), 443, kTcpAck, payload);
      auto udp = build_udp_packet(A(src), 40000, A(dst), 443,
                                  {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
      for (auto* p : {&tcp, &udp}) {
        auto info = parse_packet(*p);
        ASSERT_TRUE(info) << src << " " << len;
        std::size_t field = info->l4_offset + (info->protocol == kProtoTcp ? 16 : 6);
        auto expected = std::pair{(*p)[field], (*p)[field + 1]};
        (*p)[field] = 0x12;  // whatever the device left there
        (*p)[field + 1] = 0x34;
        set_l4_checksum(*p, *info);
        EXPECT_EQ(std::pair((*p)[field], (*p)[field + 1]), expected) << src << " " << len;
        EXPECT_EQ(verify_l4(*p, info->src.v6, info->protocol), 0) << src << " " << len;
      }
    }
  }
}

// A packet rewritten for the device and then finished the way the device finishes it carries the
// right checksums, whatever its checksum field held before: a full sum, or only the pseudo-header's
// (as the device hands over TCP and UDP with checksum offload), for a plain packet or a 64 KiB
// offload segment. The device's header keeps its segmentation fields.
TEST(PacketTest, OffloadedRewriteLeavesTheDeviceAChecksumItCanFinish) {
  for (const char* src : {"198.18.0.1", "fdfe:dcba:9876::1"}) {
    bool v6 = A(src).v6;
    const char* nsrc = v6 ? "fdfe:dcba:9876::2" : "198.18.0.2";
    const char* ndst = v6 ? "fdfe:dcba:9876::1" : "198.18.0.1";
    const char* dst = v6 ? "2001:db8::7" : "10.99.0.1";
    for (std::size_t len : {0u, 1u, 17u, 1380u, 65000u}) {
      std::string payload(len, '\0');
      for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(i * 131 + 7);
      for (bool partial : {false, true}) {
        auto tcp = tcp_packet(A(src), 40000, A(dst), 443, kTcpAck, payload);
        auto udp = build_udp_packet(A(src), 40000, A(dst), 443,
                                    {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
        for (auto* p : {&tcp, &udp}) {
          auto info = parse_packet(*p);
          ASSERT_TRUE(info);
          std::size_t field = info->l4_offset + (info->protocol == kProtoTcp ? 16 : 6);
          if (partial) (*p)[field] ^= 0x5A;  // no longer the full sum
          VnetHeader hdr;
          hdr.gso_type = len > 1380 ? kVnetGsoTcp4 : kVnetGsoNone;
          hdr.gso_size = len > 1380 ? 1380 : 0;
          rewrite_offloaded(*p, *info, A(nsrc), 1024, A(ndst), 33333, hdr);
          EXPECT_EQ(hdr.flags, kVnetNeedsCsum);
          EXPECT_EQ(hdr.csum_start, info->l4_offset);
          EXPECT_EQ(hdr.gso_size, len > 1380 ? 1380 : 0);
          ASSERT_TRUE(finish_offloaded_checksum(*p, hdr));
          EXPECT_EQ(verify_l4(*p, v6, info->protocol), 0) << src << " " << len << " " << partial;
          if (!v6) EXPECT_EQ(internet_checksum({p->data(), 20}), 0);
          auto after = parse_packet(*p);
          ASSERT_TRUE(after);
          EXPECT_EQ(after->src, A(nsrc));
          EXPECT_EQ(after->dst, A(ndst));
          EXPECT_EQ(after->src_port, 1024);
          EXPECT_EQ(after->dst_port, 33333);
        }
      }
    }
  }
}

// Datagrams the engine writes into the device: its headers, then the payload as it is; finished by
// the device, the same bytes as the packet built whole.
TEST(PacketTest, OffloadedUdpHeadersMatchTheWholePacket) {
  for (auto [src, dst] : {std::pair{"10.99.0.1", "198.18.0.1"}, std::pair{"fd99::1", "fdfe:dcba:9876::1"}}) {
    for (std::size_t len : {0u, 5u, 1200u}) {
      std::vector<std::uint8_t> payload(len);
      for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
      std::uint8_t head[48];
      VnetHeader hdr;
      std::size_t n = build_udp_headers_offloaded(head, A(src), 5353, A(dst), 40000, len, hdr);
      std::vector<std::uint8_t> p(head, head + n);
      p.insert(p.end(), payload.begin(), payload.end());
      ASSERT_TRUE(finish_offloaded_checksum(p, hdr));
      EXPECT_EQ(p, build_udp_packet(A(src), 5353, A(dst), 40000, payload)) << src << " " << len;
    }
  }
}

TEST(PacketTest, SplitsAUdpOffloadSegmentIntoItsDatagrams) {
  struct Case {
    std::uint8_t gso_type;
    std::uint16_t gso_size;
    std::size_t payload;
    std::vector<std::size_t> datagrams;
  };
  const Case cases[] = {
      {kVnetGsoNone, 0, 250, {250}},
      {kVnetGsoUdpL4, 100, 250, {100, 100, 50}},
      {kVnetGsoUdpL4, 125, 250, {125, 125}},
      {kVnetGsoUdpL4, 1, 3, {1, 1, 1}},
      {kVnetGsoUdpL4, 0, 250, {250}},   // no size: one datagram
      {kVnetGsoUdpL4, 1400, 0, {}},     // an empty segment carries nothing
      {kVnetGsoTcp4, 100, 250, {250}},  // other offload types: one datagram
  };
  for (const auto& c : cases) {
    for (const char* src : {"10.0.0.2", "fd00::2"}) {
      std::vector<std::uint8_t> payload(c.payload);
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
      auto p = build_udp_packet(A(src), 5353, A(src[0] == 'f' ? "fd00::1" : "10.0.0.1"), 53, payload);
      auto info = parse_packet(p);
      ASSERT_TRUE(info);
      VnetHeader hdr;
      hdr.gso_type = c.gso_type;
      hdr.gso_size = htole16(c.gso_size);
      std::vector<std::size_t> sizes;
      std::vector<std::uint8_t> joined;
      for_each_udp_datagram(hdr, p, *info, [&](std::span<const std::uint8_t> d) {
        sizes.push_back(d.size());
        joined.insert(joined.end(), d.begin(), d.end());
      });
      EXPECT_EQ(sizes, c.datagrams) << src << " " << c.gso_size << " " << c.payload;
      if (c.payload > 0) EXPECT_EQ(joined, payload) << src << " " << c.gso_size;
    }
  }
}

TEST(PacketTest, ReassemblesUdpFragmentsInAnyOrder) {
  std::vector<std::uint8_t> payload(3000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  auto whole = build_udp_packet(A("198.18.0.1"), 5000, A("10.0.0.9"), 5201, payload);
  auto parts = fragment(whole, 1400);
  ASSERT_EQ(parts.size(), 3u);
  for (const auto& order : {std::vector<int>{0, 1, 2}, std::vector<int>{2, 0, 1}}) {
    FragmentReassembler r;
    std::optional<std::vector<std::uint8_t>> got;
    auto now = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < order.size(); ++k) {
      EXPECT_TRUE(FragmentReassembler::is_fragment(parts[static_cast<std::size_t>(order[k])]));
      got = r.add(parts[static_cast<std::size_t>(order[k])], now);
      if (k + 1 < order.size()) {
        EXPECT_FALSE(got);
      }
    }
    ASSERT_TRUE(got);
    auto info = parse_packet(*got);
    ASSERT_TRUE(info);
    EXPECT_EQ(internet_checksum({got->data(), 20}), 0);
    EXPECT_EQ(verify_l4(*got, false, kProtoUdp), 0);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got->begin() + static_cast<long>(info->payload_offset)));
  }
  FragmentReassembler late;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(late.add(parts[0], t0));
  EXPECT_FALSE(late.add(parts[1], t0));
  EXPECT_FALSE(late.add(parts[2], t0 + std::chrono::seconds(10)));  // the first two expired
}

// A reply too large for the device goes out in fragments a host's stack would accept: each fits
// the MTU, carries a multiple of 8 bytes but the last, continues where the one before ended, and
// together they hold the datagram, its UDP checksum over all of it. Sizes around the boundaries:
// exactly the MTU, one byte more, fragment shares a multiple of 8 or one off, the largest datagram.
TEST(PacketTest, FragmentsADatagramLargerThanTheMtu) {
  struct Case {
    const char *src, *dst;
    std::size_t mtu, payload, fragments;
  } cases[] = {
      {"198.18.0.2", "198.18.0.1", 1420, 1392, 1},      // exactly the MTU
      {"198.18.0.2", "198.18.0.1", 1420, 1393, 2},      // one byte more
      {"198.18.0.2", "198.18.0.1", 1420, 2792, 2},      // two full shares of 1400
      {"198.18.0.2", "198.18.0.1", 1420, 2793, 3},
      {"198.18.0.2", "198.18.0.1", 1421, 1401, 2},      // an MTU whose share is not a multiple of 8
      {"198.18.0.2", "198.18.0.1", 1280, 8000, 7},
      {"198.18.0.2", "198.18.0.1", 1420, 65507, 47},    // the largest IPv4 datagram
      {"fdfe:dcba:9876::2", "fdfe:dcba:9876::1", 1420, 1360, 1},   // one full share of 1368
      {"fdfe:dcba:9876::2", "fdfe:dcba:9876::1", 1420, 1361, 2},
      {"fdfe:dcba:9876::2", "fdfe:dcba:9876::1", 1420, 1372, 2},   // exactly the MTU unfragmented
      {"fdfe:dcba:9876::2", "fdfe:dcba:9876::1", 1420, 1373, 2},
      {"fdfe:dcba:9876::2", "fdfe:dcba:9876::1", 1420, 2728, 2},   // two full shares
      {"fdfe:dcba:9876::2", "fdfe:dcba:9876::1", 1420, 2729, 3},
      {"fdfe:dcba:9876::2", "fdfe:dcba:9876::1", 1280, 1800, 2},   // the IPv6 minimum MTU
      {"fdfe:dcba:9876::2", "fdfe:dcba:9876::1", 1420, 65527, 48},  // the largest IPv6 datagram
  };
  for (const auto& c : cases) {
    bool v6 = A(c.src).v6;
    std::size_t ip = v6 ? 40 : 20, head = v6 ? 48 : 20;
    std::vector<std::uint8_t> payload(c.payload);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 5);
    auto parts = build_udp_fragments(A(c.src), 5353, A(c.dst), 40000, payload, c.mtu, 0x12345678);
    std::string what = std::string(c.src) + " mtu " + std::to_string(c.mtu) + " payload " + std::to_string(c.payload);
    ASSERT_EQ(parts.size(), c.fragments) << what;
    // The datagram put back together by offset, then checked as one packet.
    std::vector<std::uint8_t> whole(parts[0].begin(), parts[0].begin() + static_cast<long>(ip));
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const auto& f = parts[k];
      bool last = k + 1 == parts.size();
      ASSERT_LE(f.size(), c.mtu) << what;
      std::size_t share = f.size() - head;
      if (!last) EXPECT_EQ(share % 8, 0u) << what << " fragment " << k;
      std::size_t offset;
      bool more;
      if (!v6) {
        EXPECT_EQ(static_cast<std::size_t>(f[2] << 8 | f[3]), f.size());
        EXPECT_EQ(f[4] << 8 | f[5], 0x5678) << what;
        EXPECT_EQ(f[6] & 0x40, 0) << "DF set on a fragment: " << what;
        more = f[6] & 0x20;
        offset = static_cast<std::size_t>((f[6] & 0x1F) << 8 | f[7]) * 8;
        EXPECT_EQ(internet_checksum({f.data(), 20}), 0) << what << " fragment " << k;
      } else {
        EXPECT_EQ(static_cast<std::size_t>(f[4] << 8 | f[5]), f.size() - 40);
        EXPECT_EQ(f[6], 44) << what;
        EXPECT_EQ(f[40], kProtoUdp) << what;
        EXPECT_EQ(f[41], 0);
        EXPECT_EQ((f[44] << 24 | f[45] << 16 | f[46] << 8 | f[47]), 0x12345678) << what;
        more = f[43] & 1;
        offset = static_cast<std::size_t>(f[42] << 8 | (f[43] & 0xF8));
      }
      EXPECT_EQ(more, !last) << what << " fragment " << k;
      EXPECT_EQ(offset, whole.size() - ip) << what << " fragment " << k;
      whole.insert(whole.end(), f.begin() + static_cast<long>(head), f.end());
    }
    ASSERT_EQ(whole.size(), ip + 8 + c.payload) << what;
    if (v6) {
      whole[4] = static_cast<std::uint8_t>((whole.size() - 40) >> 8);
      whole[5] = static_cast<std::uint8_t>(whole.size() - 40);
      whole[6] = kProtoUdp;
    }
    EXPECT_EQ(verify_l4(whole, v6, kProtoUdp), 0) << what;
    EXPECT_EQ(static_cast<std::size_t>(whole[ip + 4] << 8 | whole[ip + 5]), 8 + c.payload) << what;
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), whole.begin() + static_cast<long>(ip + 8))) << what;
  }
  // Past what the IP length fields hold, nothing is built.
  std::vector<std::uint8_t> too_big(65508);
  EXPECT_TRUE(build_udp_fragments(A("198.18.0.2"), 53, A("198.18.0.1"), 40000, too_big, 1420, 1).empty());
  too_big.resize(65528);
  EXPECT_TRUE(build_udp_fragments(A("fdfe:dcba:9876::2"), 53, A("fdfe:dcba:9876::1"), 40000, too_big, 1420, 1).empty());
}

// Applications' large datagrams reach the engine fragmented by the kernel, over IPv6 as over
// IPv4; the reassembler hands over the whole packet whatever order the fragments came in, and
// keeps the datagrams of two identifications apart.
TEST(PacketTest, ReassemblesIpv6Fragments) {
  std::vector<std::uint8_t> payload(5000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13);
  Address src = A("fdfe:dcba:9876::1"), dst = A("fd99::1");
  auto want = build_udp_packet(src, 40000, dst, 5353, payload);
  auto parts = build_udp_fragments(src, 40000, dst, 5353, payload, 1420, 7);
  auto other = build_udp_fragments(src, 40000, dst, 5353, payload, 1420, 8);
  ASSERT_EQ(parts.size(), 4u);
  FragmentReassembler r;
  auto now = std::chrono::steady_clock::now();
  std::optional<std::vector<std::uint8_t>> got;
  for (int k : {3, 1, 0, 2}) {
    EXPECT_TRUE(FragmentReassembler::is_fragment(parts[static_cast<std::size_t>(k)]));
    EXPECT_FALSE(got);
    got = r.add(parts[static_cast<std::size_t>(k)], now);
    if (k != 2) EXPECT_FALSE(r.add(other[static_cast<std::size_t>(k)], now));
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, want);
  EXPECT_FALSE(FragmentReassembler::is_fragment(*got));
  EXPECT_TRUE(r.add(other[2], now));
  EXPECT_FALSE(FragmentReassembler::is_fragment(want));
}

TEST(PacketTest, DropsWhatItCannotHandle) {
  auto p = tcp_packet(A("10.0.0.1"), 1, A("10.0.0.2"), 2, kTcpAck, "x");
  auto frag = p;
  frag[6] = 0x20;  // more fragments
  EXPECT_FALSE(parse_packet(frag));
  auto shortened = p;
  shortened.resize(30);
  EXPECT_FALSE(parse_packet(shortened));
  auto icmp = p;
  icmp[9] = 1;
  EXPECT_FALSE(parse_packet(icmp));
  auto bad_offset = p;
  bad_offset[20 + 12] = 0xF0;  // TCP header longer than the packet
  EXPECT_FALSE(parse_packet(bad_offset));
  EXPECT_FALSE(parse_packet({}));
}

}  // namespace
}  // namespace zarnik::engine
