#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/config.hpp"
#include "engine/hysteria/parse.hpp"
#include "engine/hysteria/wire.hpp"

namespace zarnik::engine::hysteria {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string hex(std::span<const std::uint8_t> b) {
  std::string out;
  for (auto c : b) out += fmt::format("{:02x}", c);
  return out;
}

TEST(HysteriaWire, VarintsRoundTripAtEveryWidth) {
  for (std::uint64_t v : {0ull, 63ull, 64ull, 16383ull, 16384ull, 1073741823ull, 1073741824ull, (1ull << 62) - 1}) {
    std::vector<std::uint8_t> b;
    put_varint(b, v);
    std::size_t pos = 0;
    EXPECT_EQ(get_varint(b, pos), v);
    EXPECT_EQ(pos, b.size());
    // Every shorter prefix is incomplete, never a different value.
    for (std::size_t cut = 0; cut < b.size(); ++cut) {
      std::size_t p = 0;
      EXPECT_FALSE(get_varint(std::span(b).first(cut), p)) << v << " cut at " << cut;
    }
  }
  std::vector<std::uint8_t> req;
  put_varint(req, kTcpRequestId);
  EXPECT_EQ(hex(req), "4401");
}

TEST(HysteriaWire, TcpRequestLayout) {
  auto r = tcp_request("example.com:443", 5);
  ASSERT_EQ(r.size(), 2u + 1 + 15 + 1 + 5);
  EXPECT_EQ(r[0], 0x44);
  EXPECT_EQ(r[1], 0x01);
  EXPECT_EQ(r[2], 15);
  EXPECT_EQ(std::string(r.begin() + 3, r.begin() + 18), "example.com:443");
  EXPECT_EQ(r[18], 5);
  EXPECT_EQ(address_text("::1", 53), "[::1]:53");
  EXPECT_EQ(address_text("10.0.0.1", 80), "10.0.0.1:80");
}

TEST(HysteriaWire, TcpAnswers) {
  // status 0, message "ok", padding 3, then payload
  std::vector<std::uint8_t> good{0x00, 0x02, 'o', 'k', 0x03, 9, 9, 9, 'P'};
  auto a = parse_tcp_answer(good);
  EXPECT_EQ(a.state, TcpAnswer::State::ok);
  EXPECT_EQ(a.consumed, 8u);
  EXPECT_EQ(a.message, "ok");
  for (std::size_t cut = 0; cut < 8; ++cut)
    EXPECT_EQ(parse_tcp_answer(std::span(good).first(cut)).state, TcpAnswer::State::need_more) << cut;

  std::vector<std::uint8_t> refused{0x01, 0x04, 'n', 'o', 'p', 'e', 0x00};
  a = parse_tcp_answer(refused);
  EXPECT_EQ(a.state, TcpAnswer::State::refused);
  EXPECT_EQ(a.message, "nope");

  struct Case {
    const char* what;
    std::vector<std::uint8_t> in;
  };
  std::vector<Case> bad{
      {"unknown status", {0x07, 0x00, 0x00}},
      {"oversized message", {0x00, 0x48, 0x01}},  // 2049
      {"oversized padding", {0x00, 0x00, 0x80, 0x01, 0x00, 0x00}},
      {"huge varint", {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : bad) EXPECT_EQ(parse_tcp_answer(c.in).state, TcpAnswer::State::malformed) << c.what;
}

TEST(HysteriaWire, UdpMessagesAndTheirFaults) {
  auto payload = bytes("hello");
  UdpMessage m{0x01020304, 7, 0, 1, "1.2.3.4:53", payload};
  auto enc = encode_udp(m);
  EXPECT_EQ(hex(std::span(enc).first(9)), "01020304000700010a");
  std::string why;
  auto back = parse_udp(enc, why);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->session, 0x01020304u);
  EXPECT_EQ(back->address, "1.2.3.4:53");
  EXPECT_EQ(std::string(back->payload.begin(), back->payload.end()), "hello");

  struct Case {
    const char* what;
    std::vector<std::uint8_t> in;
  };
  std::vector<Case> bad{
      {"truncated", {1, 2, 3, 4, 0, 0}},
      {"fragment count 0", {0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"fragment id beyond count", {0, 0, 0, 1, 0, 0, 2, 2, 0}},
      {"address longer than the datagram", {0, 0, 0, 1, 0, 0, 0, 1, 10, 'a'}},
      {"address length cut inside its varint", {0, 0, 0, 1, 0, 0, 0, 1, 0x40}},
  };
  for (const auto& c : bad) EXPECT_FALSE(parse_udp(c.in, why)) << c.what;
}

TEST(HysteriaWire, FragmentsReassembleInAnyOrder) {
  std::vector<std::uint8_t> big(5000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  auto frags = fragment_udp(9, 42, "10.0.0.1:5353", big, 1200);
  ASSERT_EQ(frags.size(), 5u);
  for (const auto& f : frags) EXPECT_LE(f.size(), 1200u);
  std::reverse(frags.begin(), frags.end());
  Defragmenter d;
  std::vector<std::uint8_t> out;
  std::string why;
  for (std::size_t i = 0; i < frags.size(); ++i) {
    auto m = parse_udp(frags[i], why);
    ASSERT_TRUE(m);
    auto r = d.add(*m, out, why);
    EXPECT_EQ(r, i + 1 == frags.size() ? Defragmenter::Result::complete : Defragmenter::Result::incomplete);
  }
  EXPECT_EQ(out, big);
  // One fragment is its own packet, untouched.
  auto one = fragment_udp(9, 43, "a:1", std::span(big).first(10), 1200);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(fragment_udp(9, 1, "a:1", std::vector<std::uint8_t>(400 * 1000), 1200).empty());
}

TEST(HysteriaWire, DefragmenterRefusesContradictions) {
  std::vector<std::uint8_t> big(3000, 1);
  auto frags = fragment_udp(1, 5, "a:1", big, 1200);
  ASSERT_EQ(frags.size(), 3u);
  std::string why;
  std::vector<std::uint8_t> out;
  {
    Defragmenter d;
    ASSERT_EQ(d.add(*parse_udp(frags[0], why), out, why), Defragmenter::Result::incomplete);
    EXPECT_EQ(d.add(*parse_udp(frags[0], why), out, why), Defragmenter::Result::bad);
    EXPECT_EQ(why, "duplicate fragment");
  }
  {
    Defragmenter d;
    ASSERT_EQ(d.add(*parse_udp(frags[0], why), out, why), Defragmenter::Result::incomplete);
    auto m = *parse_udp(frags[1], why);
    m.frag_count = 4;
    EXPECT_EQ(d.add(m, out, why), Defragmenter::Result::bad);
  }
  {
    // A newer packet replaces the one in progress; the old one never completes.
    Defragmenter d;
    auto newer = fragment_udp(1, 6, "a:1", std::vector<std::uint8_t>(2000, 2), 1200);
    ASSERT_EQ(d.add(*parse_udp(frags[0], why), out, why), Defragmenter::Result::incomplete);
    ASSERT_EQ(d.add(*parse_udp(newer[0], why), out, why), Defragmenter::Result::incomplete);
    EXPECT_EQ(d.add(*parse_udp(frags[1], why), out, why), Defragmenter::Result::incomplete);
    ASSERT_EQ(d.add(*parse_udp(newer[1], why), out, why), Defragmenter::Result::incomplete);
  }
  {
    // 255 fragments of ~1 KB add up to more than any UDP payload.
    Defragmenter d;
    std::vector<std::uint8_t> part(1000);
    Defragmenter::Result r = Defragmenter::Result::incomplete;
    for (int i = 0; i < 70 && r == Defragmenter::Result::incomplete; ++i) {
      UdpMessage m{1, 9, static_cast<std::uint8_t>(i), 200, "a:1", part};
      r = d.add(m, out, why);
    }
    EXPECT_EQ(r, Defragmenter::Result::bad);
  }
}

TEST(HysteriaWire, Blake2bAndSalamander) {
  EXPECT_EQ(hex(blake2b_256(bytes("abc"))), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  EXPECT_EQ(hex(blake2b_256({})), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  EXPECT_EQ(hex(blake2b_256(std::vector<std::uint8_t>(128, 'y'))),
            "344a3b5dec41f412c454eb8e0a96c5ff9d31c94fed2bd73d4eea9bc92524993d");
  EXPECT_EQ(hex(blake2b_256(std::vector<std::uint8_t>(300, 'x'))),
            "5aa7fbbf37986bb2a5d547c0d3c4d4326a24d786e7d57bf93fc784176e38b33d");

  Salamander s("secret");
  auto pkt = bytes("a QUIC packet of some length, longer than one key of 32 bytes");
  std::vector<std::uint8_t> wire(pkt.size() + Salamander::kSaltSize);
  s.obfuscate(pkt, wire.data());
  EXPECT_FALSE(std::search(wire.begin(), wire.end(), pkt.begin(), pkt.begin() + 8) != wire.end());
  // The key is BLAKE2b-256 of password and salt.
  std::vector<std::uint8_t> seed = bytes("secret");
  seed.insert(seed.end(), wire.begin(), wire.begin() + 8);
  auto key = blake2b_256(seed);
  EXPECT_EQ(wire[8], pkt[0] ^ key[0]);
  EXPECT_EQ(wire[8 + 33], pkt[33] ^ key[1]);
  auto plain = s.deobfuscate(wire);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::equal(plain->begin(), plain->end(), pkt.begin(), pkt.end()));
  std::vector<std::uint8_t> tiny(8);
  EXPECT_FALSE(s.deobfuscate(tiny));
}

TEST(HysteriaConfig, Bandwidths) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bps;
  };
  for (const auto& c : std::vector<Case>{{"0", 0},
                                         {"1000000", 1000000},
                                         {"100kb", 100000},
                                         {"20 mb", 20000000},
                                         {"100 Mbps", 100000000},
                                         {"1g", 1000000000},
                                         {"1 tbps", 1000000000000},
                                         {"65534", std::nullopt},
                                         {"fast", std::nullopt},
                                         {"10 furlongs", std::nullopt},
                                         {"-5 mbps", std::nullopt}})
    EXPECT_EQ(parse_bandwidth(c.text), c.bps) << c.text;
}

std::string outbound(const std::string& settings, const std::string& stream) {
  return R"({"outbounds":[{"tag":"PROXY","protocol":"hysteria","settings":)" + settings +
         (stream.empty() ? "" : R"(,"streamSettings":)" + stream) + "}]}";
}

const std::string kServer = R"({"version":2,"address":"hy.example.com","port":443})";

TEST(HysteriaConfig, ReadsTheDocumentedKeys) {
  auto r = parse_config(outbound(kServer, R"({"network":"hysteria","security":"tls",
      "tlsSettings":{"serverName":"sni.example.com","alpn":["h3"]},
      "hysteriaSettings":{"version":2,"auth":"pw","up":"50 mbps","down":"100 mbps","udpIdleTimeout":30},
      "finalmask":{"udp":[{"type":"salamander","settings":{"password":"obfs-pw"}}],"quicParams":{"congestion":"cubic"}}})"));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Config>>(r)) << std::get<Error>(r).message;
  const auto& h = std::get<HysteriaSettings>(std::get<std::shared_ptr<const Config>>(r)->outbounds[0].settings);
  EXPECT_EQ(h.address, "hy.example.com");
  EXPECT_EQ(h.port, 443);
  EXPECT_EQ(h.auth, "pw");
  EXPECT_EQ(h.server_name, "sni.example.com");
  EXPECT_EQ(h.up_bps, 50000000u);
  EXPECT_EQ(h.down_bps, 100000000u);
  EXPECT_EQ(h.salamander, "obfs-pw");
  EXPECT_EQ(h.udp_idle_timeout, 30u);
  EXPECT_EQ(h.congestion, HysteriaSettings::Congestion::cubic);

  // Without stream settings: TLS to the address itself, ALPN h3, no obfuscation.
  r = parse_config(outbound(R"({"version":2,"address":"[2001:db8::1]","port":8443})", ""));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Config>>(r)) << std::get<Error>(r).message;
  const auto& d = std::get<HysteriaSettings>(std::get<std::shared_ptr<const Config>>(r)->outbounds[0].settings);
  EXPECT_EQ(d.address, "2001:db8::1");
  EXPECT_EQ(d.alpn, std::vector<std::string>{"h3"});
  EXPECT_FALSE(d.salamander);
  EXPECT_EQ(d.congestion, HysteriaSettings::Congestion::bbr);
}

TEST(HysteriaConfig, RefusesWhatItCannotHonour) {
  struct Case {
    const char* what;
    std::string json;
  };
  std::vector<Case> cases{
      {"version 2.0", outbound(R"({"version":2.0,"address":"a","port":1})", "")},
      {"version as text", outbound(R"({"version":"2","address":"a","port":1})", "")},
      {"version 1", outbound(R"({"version":1,"address":"a","port":1})", "")},
      {"no version", outbound(R"({"address":"a","port":1})", "")},
      {"no address", outbound(R"({"version":2,"port":1})", "")},
      {"no port", outbound(R"({"version":2,"address":"a"})", "")},
      {"unknown settings key", outbound(R"({"version":2,"address":"a","port":1,"obfs":"x"})", "")},
      {"WebSocket transport", outbound(kServer, R"({"network":"ws"})")},
      {"REALITY", outbound(kServer, R"({"security":"reality"})")},
      {"no certificate checks", outbound(kServer, R"({"tlsSettings":{"allowInsecure":true}})")},
      {"TLS 1.2 only", outbound(kServer, R"({"tlsSettings":{"maxVersion":"1.2"}})")},
      {"port hopping", outbound(kServer, R"({"hysteriaSettings":{"udphop":{"port":"1000-2000"}}})")},
      {"bad bandwidth", outbound(kServer, R"({"hysteriaSettings":{"up":"lots"}})")},
      {"hysteria version 3", outbound(kServer, R"({"hysteriaSettings":{"version":3}})")},
      {"other UDP mask", outbound(kServer, R"({"finalmask":{"udp":[{"type":"noise"}]}})")},
      {"salamander without password", outbound(kServer, R"({"finalmask":{"udp":[{"type":"salamander"}]}})")},
      {"TCP mask", outbound(kServer, R"({"finalmask":{"tcp":[{"type":"fragment"}]}})")},
      {"unknown hysteria key", outbound(kServer, R"({"hysteriaSettings":{"obfs":"x"}})")},
  };
  for (const auto& c : cases) EXPECT_TRUE(std::holds_alternative<Error>(parse_config(c.json))) << c.what;
}

}  // namespace
}  // namespace zarnik::engine::hysteria
