#pragma once
// Typed records of a loaded configuration. Everything here is something the engine can run; the
// loader refuses the rest.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine.hpp"
#include "engine/hysteria/settings.hpp"
#include "engine/net_addr.hpp"
#include "engine/routing_pattern.hpp"

namespace zarnik::engine {

struct TlsSettings {
  std::string server_name;  // empty: the server address when it is a name
  std::vector<std::string> alpn;
};

struct WsSettings {
  std::string path = "/";
  std::string host;  // empty: the server address
  std::vector<std::pair<std::string, std::string>> headers;
};

struct StreamSettings {
  enum class Network { tcp, ws } network = Network::tcp;
  std::optional<TlsSettings> tls;  // absent: no security layer
  WsSettings ws;
};

struct VlessSettings {
  std::string address;  // IP literal or host name
  std::uint16_t port = 0;
  std::array<std::uint8_t, 16> id{};
};

struct FreedomSettings {
  enum class Strategy { as_is, use_ip, use_ipv4, use_ipv6 } strategy = Strategy::as_is;
  std::string redirect_host;  // empty: keep the destination
  std::uint16_t redirect_port = 0;
};

struct BlackholeSettings {
  bool http_response = false;
};

struct LoopbackSettings {
  std::string inbound_tag;
};

struct DnsOutboundSettings {};

struct OutboundConfig {
  std::string tag;
  std::variant<VlessSettings, FreedomSettings, BlackholeSettings, LoopbackSettings, DnsOutboundSettings,
               HysteriaSettings>
      settings;
  StreamSettings stream;
};

struct TunInboundConfig {
  std::string tag;
  int mtu = 1420;
  std::vector<Prefix> gateways;
  bool sniff = false;
  bool sniff_http = false, sniff_tls = false, sniff_quic = false;
  bool route_only = false;  // sniffed names only ever choose the route
  std::vector<std::string> sniff_excluded;  // domains never taken from sniffing
};

// One routing condition list; every non-empty list must match.
struct RuleConfig {
  std::vector<std::string> domains;     // raw entries: "domain:", "full:", "regexp:", "keyword:", "geosite:", plain
  std::vector<std::string> ips;         // CIDR, IP or "geoip:"
  std::vector<std::string> source_ips;  // same forms
  std::vector<std::pair<std::uint16_t, std::uint16_t>> ports, source_ports;
  bool tcp = true, udp = true;          // network
  bool network_set = false;
  std::vector<std::string> inbound_tags;
  std::vector<std::string> protocols;   // "http", "tls", "quic", "bittorrent"
  std::string outbound_tag, balancer_tag;
};

struct BalancerConfig {
  std::string tag;
  std::vector<std::string> selector;  // outbound tag prefixes
  std::string fallback_tag;
  enum class Strategy { random, round_robin, least_ping, least_load } strategy = Strategy::random;
  // leastLoad's settings
  std::size_t expected = 1;                  // how many of the best to choose among
  std::chrono::milliseconds max_rtt{0};      // 0: no limit
  double tolerance = 0;                      // largest share of failed probes; 0: no limit
  std::vector<std::chrono::milliseconds> baselines;  // deviation steps, smallest first
  struct Cost {
    bool regexp = false;
    std::string match;
    std::optional<Pattern> pattern;  // `match` compiled, when regexp
    double value = 1;
  };
  std::vector<Cost> costs;  // weights by outbound tag
};

// "observatory" (probe each outbound in turn) and "burstObservatory" (a few samples per interval).
struct ObservatoryConfig {
  bool burst = false;
  std::vector<std::string> selector;  // outbound tag prefixes
  std::string url;                    // the probe's http:// or https:// address
  std::chrono::milliseconds interval{60000};
  bool concurrent = false;            // observatory: probe all at once, then pause
  std::string connectivity;           // burst: the local network's check address (empty: none)
  std::size_t sampling = 10;          // burst: results kept per outbound
  std::chrono::milliseconds timeout{5000};
  std::string method = "HEAD";
};

struct DnsServerConfig {
  enum class Kind { udp, doh, doh_local, stub } kind = Kind::udp;
  std::string host;  // IP literal for udp; host of the URL for DoH
  std::uint16_t port = 53;
  std::string path;  // DoH path
  std::vector<std::string> domains;
  bool skip_fallback = false;  // only for names its domains match
  std::vector<std::string> expect_ips;  // answers outside these are passed over
};

struct DnsConfig {
  std::vector<DnsServerConfig> servers;
  std::vector<std::pair<std::string, std::vector<Address>>> hosts;  // domain rule, addresses
  enum class Strategy { use_ip, use_ipv4, use_ipv6 } strategy = Strategy::use_ip;
  std::string tag;  // inbound tag of the DNS module's own queries
  bool disable_fallback = false;  // a name some server's domains match asks only those servers
  bool disable_cache = false;
};

struct Config {
  std::vector<TunInboundConfig> inbounds;
  std::vector<OutboundConfig> outbounds;
  std::vector<RuleConfig> rules;
  std::vector<BalancerConfig> balancers;
  std::vector<ObservatoryConfig> observatories;
  DnsConfig dns;
  std::chrono::seconds handshake{4};
  std::chrono::seconds conn_idle{300};
  // Once one direction of a flow has ended, the other may go on only while it is never idle this
  // long: the server's end leaves the application's direction uplink_only, the application's end
  // leaves the server's direction downlink_only.
  std::chrono::seconds uplink_only{2};
  std::chrono::seconds downlink_only{5};
};

// Parses and checks; does not read geo files (the router does that when it is built).
std::variant<std::shared_ptr<const Config>, Error> parse_config(std::string_view json);

// A strict UUID in its 36-character form.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);

}  // namespace zarnik::engine
