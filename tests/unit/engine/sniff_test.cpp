#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "engine/dns_message.hpp"
#include "engine/quic_initial.hpp"
#include "engine/sniff.hpp"

namespace zarnik::engine {
namespace {

// A real ClientHello from OpenSSL, with the given SNI.
std::vector<std::uint8_t> client_hello(const char* sni) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, rbio, wbio);
  if (sni) SSL_set_tlsext_host_name(ssl, sni);
  SSL_connect(ssl);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(BIO_ctrl_pending(wbio)));
  BIO_read(wbio, out.data(), static_cast<int>(out.size()));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return out;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SniffTest, TlsServerName) {
  auto hello = client_hello("Video.Example.COM");
  auto r = sniff_tls(hello);
  EXPECT_EQ(r.status, SniffStatus::found);
  EXPECT_EQ(r.domain, "video.example.com");
  EXPECT_EQ(r.protocol, "tls");
  EXPECT_EQ(sniff_tls(std::span(hello).first(hello.size() / 2)).status, SniffStatus::need_more);
  EXPECT_EQ(sniff_tls(client_hello(nullptr)).status, SniffStatus::no);
  EXPECT_EQ(sniff_tls(bytes("GET / HTTP/1.1\r\n")).status, SniffStatus::no);
}

TEST(SniffTest, HttpHost) {
  struct {
    std::string req;
    SniffStatus status;
    std::string domain;
  } cases[] = {
      {"GET /x HTTP/1.1\r\nUser-Agent: a\r\nHost: Example.org:8080\r\n\r\n", SniffStatus::found, "example.org"},
      {"POST / HTTP/1.1\r\nhost:  api.test \r\n\r\n", SniffStatus::found, "api.test"},
      {"GET / HTTP/1.1\r\nHost: [2001:db8::1]:80\r\n\r\n", SniffStatus::no, ""},
      {"GET / HTTP/1.1\r\nAccept: */*\r\n", SniffStatus::need_more, ""},
      {"GE", SniffStatus::need_more, ""},
      {"\x16\x03\x01", SniffStatus::no, ""},
      {"GET / HTTP/1.1\r\nHost: bad host\r\n\r\n", SniffStatus::no, ""},
  };
  for (const auto& c : cases) {
    auto r = sniff_http(bytes(c.req));
    EXPECT_EQ(r.status, c.status) << c.req;
    EXPECT_EQ(r.domain, c.domain) << c.req;
  }
}

TEST(SniffTest, BitTorrent) {
  std::string hello = std::string("\x13") + "BitTorrent protocol" + std::string(8, '\0') + "01234567890123456789";
  EXPECT_EQ(sniff_bittorrent(bytes(hello)).status, SniffStatus::found);
  EXPECT_EQ(sniff_bittorrent(bytes(hello)).protocol, "bittorrent");
  EXPECT_EQ(sniff_bittorrent(bytes(hello.substr(0, 7))).status, SniffStatus::need_more);
  EXPECT_EQ(sniff_bittorrent(bytes("GET / HTTP/1.1\r\n")).status, SniffStatus::no);
  EXPECT_EQ(sniff_bittorrent_dht(bytes("d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:y1:qe")).status,
            SniffStatus::found);
  EXPECT_EQ(sniff_bittorrent_dht(bytes("d4:spam4:eggse")).status, SniffStatus::no);
}

TEST(DnsMessageTest, QueryReplyRoundTrip) {
  auto q = build_query(0x1234, "Example.COM", kTypeA);
  auto parsed = parse_question(q);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, 0x1234);
  EXPECT_EQ(parsed->name, "example.com");
  EXPECT_EQ(parsed->type, kTypeA);
  std::vector<Address> addrs{*Address::parse("192.0.2.7"), *Address::parse("2001:db8::7")};
  auto reply = build_reply(q, *parsed, addrs);
  auto a = parse_answer(reply, 0x1234);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->addresses.size(), 1u);  // only the asked type
  EXPECT_EQ(a->addresses[0].to_string(), "192.0.2.7");
  EXPECT_EQ(a->ttl, 60u);
  EXPECT_FALSE(parse_answer(reply, 0x1235));
  EXPECT_FALSE(parse_question(reply));  // a response is not a query
  auto fail = build_reply(q, *parsed, {}, 2);
  EXPECT_EQ(parse_answer(fail, 0x1234)->rcode, 2);
  auto truncated = q;
  truncated.resize(15);
  EXPECT_FALSE(parse_question(truncated));
}

}  // namespace
}  // namespace zarnik::engine

namespace zarnik::engine {
namespace {

std::string hex(const std::vector<std::uint8_t>& v) {
  std::string s;
  char b[3];
  for (auto x : v) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

TEST(SniffTest, QuicInitialKeysMatchThePublishedVector) {
  std::vector<std::uint8_t> dcid{0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
  auto k = client_initial_keys(dcid);
  EXPECT_EQ(hex(k.key), "1f369613dd76d5467730efcbe3b1a22d");
  EXPECT_EQ(hex(k.iv), "fa044b2f42a3fd3b46fb255c");
  EXPECT_EQ(hex(k.hp), "9f50449e04a0e810283a1e9933adedd2");
}

TEST(SniffTest, QuicInitialServerName) {
  auto record = client_hello("quic.example.net");
  std::vector<std::uint8_t> handshake(record.begin() + 5, record.end());  // without the TLS record header
  std::vector<std::uint8_t> dcid{0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
  auto packet = seal_client_initial(dcid, 2, handshake);
  EXPECT_EQ(packet.size(), 1200u);
  auto r = sniff_quic(packet);
  EXPECT_EQ(r.status, SniffStatus::found);
  EXPECT_EQ(r.domain, "quic.example.net");
  EXPECT_EQ(r.protocol, "quic");
  auto damaged = packet;
  damaged[600] ^= 1;  // fails authentication
  EXPECT_EQ(sniff_quic(damaged).status, SniffStatus::no);
  auto cut = handshake;
  cut.resize(cut.size() / 2);  // ClientHello continues elsewhere
  EXPECT_EQ(sniff_quic(seal_client_initial(dcid, 0, cut)).status, SniffStatus::no);
  std::vector<std::uint8_t> dns(1200, 0);
  EXPECT_EQ(sniff_quic(dns).status, SniffStatus::no);
}

}  // namespace
}  // namespace zarnik::engine
