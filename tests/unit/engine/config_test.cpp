/*
 * Checks parse_config, which turns a JSON text into a typed Config or an Error, and the UUID
 * parser. profile() builds one full configuration with three places to splice in changes. A first
 * test reads it field by field, and the refusal table then spoils it in one place per case or uses
 * a minimal config of its own. So the accepted text shows that a refusal comes from the changed
 * part.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/config.hpp"

namespace zarnik::engine {
namespace {

// The shape the worker hands over, with one proxy and the worker's own parts.
std::string profile(const std::string& stream, const std::string& extra_user = "", const std::string& tail = "") {
  // stream is a whole JSON value for streamSettings. extra_user lands inside the user object and
  // tail before the last closing brace, so both must begin with a comma when they are not empty.
  return R"({"log":{"loglevel":"none","access":"none","error":"none"},
    "dns":{"servers":["https://1.1.1.1/dns-query","8.8.8.8",{"address":"9.9.9.9","port":53,"domains":["domain:example.org"]}]},
    "inbounds":[{"port":0,"protocol":"tun","tag":"zarnik-linux-tun",
      "settings":{"name":"zarnik-vpn","mtu":1420,"gateway":["198.18.0.1/30","fdfe:dcba:9876::1/126"]},
      "sniffing":{"enabled":true,"destOverride":["http","tls","quic"]}}],
    "outbounds":[{"tag":"PROXY","protocol":"vless","settings":{"vnext":[{"address":"vpn.example.com","port":443,
      "users":[{"id":"6f1b3c2e-58a1-4d2c-9b7e-3f0a1c2d4e5f","encryption":"none")" +
         extra_user + R"(}]}]},"streamSettings":)" + stream + R"(},
      {"tag":"DIRECT","protocol":"freedom"},{"tag":"BLOCK","protocol":"blackhole","settings":{"response":{"type":"http"}}},
      {"tag":"ZARNIK-LINUX-DNS","protocol":"dns","settings":{}}],
    "routing":{"rules":[{"inboundTag":["zarnik-linux-tun"],"network":"tcp,udp","ip":["198.18.0.2/32"],"port":"53",
      "outboundTag":"ZARNIK-LINUX-DNS"},{"type":"field","domain":["geosite:private"],"outboundTag":"DIRECT"},
      {"type":"field","balancerTag":"BACKUP-BALANCER","port":"1000-2000,443"}],
     "balancers":[{"tag":"BACKUP-BALANCER","selector":["PROXY"],"fallbackTag":"DIRECT","strategy":{"type":"leastPing"}}]},
    "policy":{"levels":{"0":{"handshake":5,"connIdle":120,"uplinkOnly":0,"downlinkOnly":7}}},"stats":{},"observatory":{"subjectSelector":["PROXY"]})" +
         tail + "}";
}

// A stream that the parser accepts. Refusal cases that change the user or the top level reuse it,
// so the stream cannot be what gets them refused.
const std::string kTls = R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"sni.example.com","alpn":["h2","http/1.1"]}})";

TEST(ConfigTest, WorkerProfileBecomesTypedRecords) {
  auto r = parse_config(profile(kTls));
  // The streamed message is evaluated only when the assertion fails. The variant then holds the
  // Error, so std::get does not throw.
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Config>>(r)) << std::get<Error>(r).message;
  const Config& c = *std::get<std::shared_ptr<const Config>>(r);
  ASSERT_EQ(c.inbounds.size(), 1u);
  EXPECT_EQ(c.inbounds[0].tag, "zarnik-linux-tun");
  EXPECT_EQ(c.inbounds[0].mtu, 1420);
  ASSERT_EQ(c.inbounds[0].gateways.size(), 2u);
  EXPECT_TRUE(c.inbounds[0].gateways[1].addr.v6);
  EXPECT_TRUE(c.inbounds[0].sniff_quic);
  ASSERT_EQ(c.outbounds.size(), 4u);
  const auto& v = std::get<VlessSettings>(c.outbounds[0].settings);
  EXPECT_EQ(v.address, "vpn.example.com");
  EXPECT_EQ(v.port, 443);
  // The bytes follow the order of the text: the id begins with 6f and ends with 5f.
  EXPECT_EQ(v.id[0], 0x6f);
  EXPECT_EQ(v.id[15], 0x5f);
  ASSERT_TRUE(c.outbounds[0].stream.tls);
  EXPECT_EQ(c.outbounds[0].stream.tls->server_name, "sni.example.com");
  EXPECT_EQ(c.outbounds[0].stream.tls->alpn.size(), 2u);
  // Outbounds keep their order in the file, so index 2 is BLOCK, after PROXY and DIRECT.
  EXPECT_TRUE(std::get<BlackholeSettings>(c.outbounds[2].settings).http_response);
  ASSERT_EQ(c.rules.size(), 3u);
  EXPECT_TRUE(c.rules[0].tcp && c.rules[0].udp);
  ASSERT_EQ(c.rules[0].ports.size(), 1u);
  // A single port becomes a range too, and a list gives one range per item: "1000-2000,443" in the
  // third rule yields two, the first ending at 2000.
  EXPECT_EQ(c.rules[0].ports[0].first, 53);
  ASSERT_EQ(c.rules[2].ports.size(), 2u);
  EXPECT_EQ(c.rules[2].ports[0].second, 2000);
  EXPECT_EQ(c.balancers.at(0).fallback_tag, "DIRECT");
  ASSERT_EQ(c.dns.servers.size(), 3u);
  EXPECT_EQ(c.dns.servers[0].kind, DnsServerConfig::Kind::doh);
  EXPECT_EQ(c.dns.servers[0].host, "1.1.1.1");
  EXPECT_EQ(c.dns.servers[0].path, "/dns-query");
  EXPECT_EQ(c.dns.servers[0].port, 443);
  EXPECT_EQ(c.dns.servers[1].kind, DnsServerConfig::Kind::udp);
  EXPECT_EQ(c.dns.servers[2].domains.size(), 1u);
  EXPECT_EQ(c.handshake.count(), 5);
  EXPECT_EQ(c.conn_idle.count(), 120);
  // An explicit 0 must stay 0 and not be taken for a missing value that gets a default.
  EXPECT_EQ(c.uplink_only.count(), 0);
  EXPECT_EQ(c.downlink_only.count(), 7);
}

TEST(ConfigTest, FlatVlessFormAndWebSocket) {
  // Here address, port and id sit directly under settings, without vnext and users. The id in
  // upper case and the empty flow must both be accepted, and the WebSocket host comes from the
  // Host header.
  auto r = parse_config(R"({"outbounds":[{"protocol":"vless","settings":{"address":"10.0.0.1","port":8443,
      "id":"6F1B3C2E-58A1-4D2C-9B7E-3F0A1C2D4E5F","encryption":"none","flow":""},
      "streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/x","headers":{"Host":"cdn.example"}}}}]})");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Config>>(r)) << std::get<Error>(r).message;
  const auto& o = std::get<std::shared_ptr<const Config>>(r)->outbounds[0];
  EXPECT_EQ(o.stream.network, StreamSettings::Network::ws);
  EXPECT_EQ(o.stream.ws.host, "cdn.example");
  EXPECT_EQ(o.stream.ws.path, "/x");
  // With security "none" the TLS part stays empty, so its presence alone tells whether TLS is
  // used.
  EXPECT_FALSE(o.stream.tls);
}

// A setting the engine does not support has to fail the whole config; dropping it silently would
// run something other than what was asked for.
TEST(ConfigTest, RefusesWhatItCannotRun) {
  struct Case {
    const char* what;
    std::string json;
  };
  const Case cases[] = {
      {"certificate checks off", profile(R"({"security":"tls","tlsSettings":{"allowInsecure":true}})")},
      {"system roots off", profile(R"({"security":"tls","tlsSettings":{"disableSystemRoot":true}})")},
      {"pinned certificates", profile(R"({"security":"tls","tlsSettings":{"pinnedPeerCertificateChainSha256":["x"]}})")},
      {"REALITY", profile(R"({"security":"reality","realitySettings":{}})")},
      {"XTLS security", profile(R"({"security":"xtls"})")},
      {"TLS fingerprint", profile(R"({"security":"tls","tlsSettings":{"fingerprint":"chrome"}})")},
      {"tlsSettings without TLS", profile(R"({"security":"none","tlsSettings":{"serverName":"a"}})")},
      {"gRPC transport", profile(R"({"network":"grpc"})")},
      {"HTTP header obfuscation", profile(R"({"network":"tcp","tcpSettings":{"header":{"type":"http"}}})")},
      {"socket options", profile(R"({"sockopt":{"mark":255}})")},
      {"WebSocket early data", profile(R"({"network":"ws","wsSettings":{"path":"/ws?ed=2048"}})")},
      {"XTLS flow", profile(kTls, R"(,"flow":"xtls-rprx-vision")")},
      {"VLESS encryption", profile(kTls, R"(,"encryption":"aes")")},
      {"unknown key", profile(R"({"network":"tcp","quicSettings":{}})")},
      {"unknown top-level key", profile(kTls, "", R"(,"reverse":{})")},
      {"mux", R"({"outbounds":[{"protocol":"vless","mux":{"enabled":true},"settings":{"address":"a","port":1,"id":"6f1b3c2e-58a1-4d2c-9b7e-3f0a1c2d4e5f"}}]})"},
      {"hysteria", R"({"outbounds":[{"protocol":"hysteria","settings":{}}]})"},
      {"vmess", R"({"outbounds":[{"protocol":"vmess","settings":{}}]})"},
      {"bad uuid", R"({"outbounds":[{"protocol":"vless","settings":{"address":"a","port":1,"id":"not-a-uuid"}}]})"},
      {"no outbounds", R"({"outbounds":[]})"},
      {"rule to a missing outbound", R"({"outbounds":[{"protocol":"freedom","tag":"a"}],"routing":{"rules":[{"outboundTag":"b"}]}})"},
      {"rule type", R"({"outbounds":[{"protocol":"freedom","tag":"a"}],"routing":{"rules":[{"type":"chinaip","outboundTag":"a"}]}})"},
      {"rule key it cannot match", R"({"outbounds":[{"protocol":"freedom","tag":"a"}],"routing":{"rules":[{"user":["x"],"outboundTag":"a"}]}})"},
      {"domain form", R"({"outbounds":[{"protocol":"freedom","tag":"a"}],"routing":{"rules":[{"domain":["ext:x.dat:y"],"outboundTag":"a"}]}})"},
      {"bad CIDR", R"({"outbounds":[{"protocol":"freedom","tag":"a"}],"routing":{"rules":[{"ip":["10.0.0.0/33"],"outboundTag":"a"}]}})"},
      {"negated geoip", R"({"outbounds":[{"protocol":"freedom","tag":"a"}],"routing":{"rules":[{"ip":["geoip:!cn"],"outboundTag":"a"}]}})"},
      {"fake DNS", R"({"outbounds":[{"protocol":"freedom"}],"dns":{"servers":["fakedns"]}})"},
      {"DNS over QUIC", R"({"outbounds":[{"protocol":"freedom"}],"dns":{"servers":["quic+local://1.1.1.1"]}})"},
      {"two tun inbounds", R"({"outbounds":[{"protocol":"freedom"}],"inbounds":[{"protocol":"tun"},{"protocol":"tun"}]})"},
      {"socks inbound", R"({"outbounds":[{"protocol":"freedom"}],"inbounds":[{"protocol":"socks","port":1080}]})"},
      {"gateway without room", R"({"outbounds":[{"protocol":"freedom"}],"inbounds":[{"protocol":"tun","settings":{"gateway":["10.0.0.1/32"]}}]})"},
      {"not JSON", "{"},
      {"not an object", "[]"},
  };
  for (const auto& c : cases) {
    auto r = parse_config(c.json);
    // Only the kind of result is compared, so error messages can be reworded freely; c.what names
    // the case that was accepted by mistake.
    EXPECT_TRUE(std::holds_alternative<Error>(r)) << c.what;
  }
}

TEST(ConfigTest, UuidParserIsStrict) {
  // Only the form with hyphens in their fixed places and hex digits elsewhere passes. The refused
  // ones have no hyphens, a g as a digit, braces around the id, and an underscore in place of the
  // last hyphen.
  EXPECT_TRUE(parse_uuid("6f1b3c2e-58a1-4d2c-9b7e-3f0a1c2d4e5f"));
  EXPECT_FALSE(parse_uuid("6f1b3c2e58a14d2c9b7e3f0a1c2d4e5f"));
  EXPECT_FALSE(parse_uuid("6f1b3c2e-58a1-4d2c-9b7e-3f0a1c2d4e5g"));
  EXPECT_FALSE(parse_uuid("{6f1b3c2e-58a1-4d2c-9b7e-3f0a1c2d4e5}"));
  EXPECT_FALSE(parse_uuid("6f1b3c2e-58a1-4d2c-9b7e_3f0a1c2d4e5f"));
}

}  // namespace
}  // namespace zarnik::engine
