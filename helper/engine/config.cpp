/*
 * Parses the engine's JSON configuration into a Config and refuses many options it does not
 * support. parse_config decodes the text, hands the sections to their own parsers and then checks
 * that the tags named by rules and balancers exist, which needs the complete lists and so comes
 * last. The parsers look members up with find and the typed getters, list the keys they accept
 * through only_keys, and report a problem with refuse, which throws; parse_config turns that into
 * an Error. The where argument carries the JSON path for the messages.
 */
#include "engine/config.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>

#include "engine/config_read.hpp"
#include "engine/hysteria/parse.hpp"

namespace zarnik::engine {
namespace json = boost::json;

namespace {

using namespace config_read;

// Reads an integer given as a number or as decimal text, so 8080 and "8080" are equal. A missing
// key returns def without the range check, which lets a caller pass a default outside lo..hi to
// detect absence, as parse_vless does with 0 for a port in 1..65535. A value that is present must
// lie within lo..hi, both ends included.
std::int64_t get_int(const json::object& o, std::string_view key, std::string_view where, std::int64_t def,
                     std::int64_t lo, std::int64_t hi) {
  auto v = find(o, key);
  if (!v) return def;
  std::int64_t n = 0;
  // Boost.JSON's parser stores an integer as uint64 only when it does not fit int64, so the uint64
  // branch compares before it casts: the cast would turn such a value negative.
  if (v->is_int64())
    n = v->get_int64();
  else if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(hi))
    n = static_cast<std::int64_t>(v->get_uint64());
  else if (v->is_string()) {
    auto s = v->get_string();
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Both tests are needed: from_chars stops without an error at the first character that is no
    // digit, so "42x" parses as 42 and only the end pointer shows the leftover. "1.5" is refused
    // the same way.
    if (ec != std::errc{} || p != s.data() + s.size()) refuse(fmt::format("{}.{} must be a number", where, key));
  } else
    refuse(fmt::format("{}.{} must be a number", where, key));
  if (n < lo || n > hi) refuse(fmt::format("{}.{} is out of range", where, key));
  return n;
}

// A missing key and an empty list both give an empty vector, so callers cannot tell them apart.
// With allow_single a bare text counts as a list of one; without it only a list is accepted.
std::vector<std::string> get_strings(const json::object& o, std::string_view key, std::string_view where,
                                     bool allow_single = false) {
  std::vector<std::string> out;
  auto v = find(o, key);
  if (!v) return out;
  if (allow_single && v->is_string()) {
    out.emplace_back(v->get_string());
    return out;
  }
  if (!v->is_array()) refuse(fmt::format("{}.{} must be a list", where, key));
  for (const auto& e : v->get_array()) {
    if (!e.is_string()) refuse(fmt::format("{}.{} must hold texts", where, key));
    out.emplace_back(e.get_string());
  }
  return out;
}

// The whole text must be decimal digits: "443" passes, while "", "-1" and "80a" are refused.
// Parsing into a wider type than the result lets 65536 be seen and refused instead of wrapping to
// 0. Zero itself passes.
std::uint16_t parse_port_number(std::string_view s, std::string_view where) {
  unsigned n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc{} || p != s.data() + s.size() || n > 65535)
    refuse(fmt::format("{}: bad port \"{}\"", where, s));
  return static_cast<std::uint16_t>(n);
}

// "53", "1000-2000", "80,443", or a number.
std::vector<std::pair<std::uint16_t, std::uint16_t>> parse_ports(const json::value& v, std::string_view where) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
  if (v.is_int64() || v.is_uint64()) {
    // An unsigned value beyond the int64 range turns negative in this cast and is then refused by
    // the n < 0 test.
    auto n = v.is_int64() ? v.get_int64() : static_cast<std::int64_t>(v.get_uint64());
    if (n < 0 || n > 65535) refuse(fmt::format("{}: bad port", where));
    out.emplace_back(static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(n));
    return out;
  }
  if (!v.is_string()) refuse(fmt::format("{}: port must be a text or a number", where));
  std::string_view s = v.get_string();
  while (!s.empty()) {
    auto comma = s.find(',');
    auto part = s.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // For "80, 1000-2000" the first part has no dash and becomes the range 80 to 80; the second
    // loses its space, has its dash at 4 and gives 1000 and 2000. Spaces go only from the ends of
    // a part, so "1000 - 2000" is refused.
    auto dash = part.find('-');
    auto lo = parse_port_number(part.substr(0, dash), where);
    auto hi = dash == std::string_view::npos ? lo : parse_port_number(part.substr(dash + 1), where);
    if (hi < lo) refuse(fmt::format("{}: bad port range", where));
    out.emplace_back(lo, hi);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // Only an empty text gets here with nothing stored: the first pass of the loop either stores a
  // range or refuses.
  if (out.empty()) refuse(fmt::format("{}: empty port", where));
  return out;
}

// Maps a text option to its value; anything else is refused.
template <class E>
E choose(const std::string& text, std::initializer_list<std::pair<std::string_view, E>> options,
         const std::string& what) {
  // Names are compared exactly, including case. No return follows the loop because refuse throws.
  for (const auto& [name, value] : options)
    if (text == name) return value;
  refuse(what);
}

// Compiled here so that a pattern the matcher refuses ends the load, not a flow.
void check_pattern(std::string_view pattern, Pattern::Case c, std::string_view where) {
  // Only the success of the compilation matters here; the compiled pattern is dropped and the
  // entry stays text in the configuration.
  auto p = Pattern::compile(pattern, c);
  if (auto* e = std::get_if<Error>(&p)) refuse(fmt::format("{}: {}", where, e->message));
}

// Accepts a plain name or one with a known prefix. The head runs up to and including the first
// colon, so "full:a.b" has the head "full:", and later colons, as in a regular expression, do not
// matter. A name with any other head, such as "a:b", is refused.
void check_domain_entry(const std::string& d, std::string_view where) {
  static constexpr std::string_view prefixes[] = {"domain:", "full:", "regexp:", "keyword:", "geosite:"};
  auto colon = d.find(':');
  if (colon != std::string::npos) {
    auto head = std::string_view(d).substr(0, colon + 1);
    if (std::find(std::begin(prefixes), std::end(prefixes), head) == std::end(prefixes))
      refuse(fmt::format("{}: unsupported domain form \"{}\"", where, d));
  }
  // Without a colon, npos + 1 wraps to 0, so the size test then matches only an empty text. With
  // one, it catches a prefix that has nothing after it: for "full:" the size 5 equals 4 + 1.
  if (d.empty() || d.size() == colon + 1) refuse(fmt::format("{}: empty domain", where));
  if (d.rfind("regexp:", 0) == 0) check_pattern(std::string_view(d).substr(7), Pattern::Case::ignored, where);
}

void check_ip_entry(const std::string& ip, std::string_view where) {
  if (ip.rfind("geoip:", 0) == 0) {
    // 6 is the length of "geoip:", so this refuses a missing list name and a negated one such as
    // "geoip:!x". Whether the named list exists is not checked here.
    if (ip.size() == 6 || ip[6] == '!') refuse(fmt::format("{}: unsupported ip form \"{}\"", where, ip));
    return;
  }
  if (!Prefix::parse(ip)) refuse(fmt::format("{}: bad ip \"{}\"", where, ip));
}

// Builds the transport of a vless outbound; a null v gives the defaults of StreamSettings.
// Transport and security are chosen separately, so TLS can be combined with tcp or ws. wsSettings
// is read and checked even when the network is tcp.
StreamSettings parse_stream(const json::value* v, const std::string& where) {
  StreamSettings s;
  if (!v) return s;
  const auto& o = as_object(*v, where);
  only_keys(o, where,
            {"network", "security", "tlsSettings", "tcpSettings", "rawSettings", "wsSettings", "sockopt"});
  auto net = get_string(o, "network", where, "tcp");
  if (net == "tcp" || net == "raw")
    s.network = StreamSettings::Network::tcp;
  else if (net == "ws" || net == "websocket")
    s.network = StreamSettings::Network::ws;
  else
    refuse(fmt::format("{}: transport \"{}\" is not supported", where, net));
  // Both names of the TCP options are held to the same rules, and nothing from them is stored:
  // they may only state what is the case anyway, such as a header of type "none".
  for (auto key : {"tcpSettings", "rawSettings"}) {
    if (auto t = find(o, key)) {
      const auto& to = as_object(*t, where + "." + key);
      only_keys(to, where, {"header", "acceptProxyProtocol"});
      if (get_bool(to, "acceptProxyProtocol", where)) refuse(where + ": proxy protocol is not supported");
      if (auto h = find(to, "header")) {
        const auto& ho = as_object(*h, where + ".header");
        only_keys(ho, where + ".header", {"type"});
        if (get_string(ho, "type", where, "none") != "none") refuse(where + ": header obfuscation is not supported");
      }
    }
  }
  if (auto sv = find(o, "sockopt")) {
    // An empty object is accepted, since it asks for nothing.
    if (!as_object(*sv, where + ".sockopt").empty()) refuse(where + ": socket options are not supported");
  }
  auto sec = get_string(o, "security", where, "none");
  if (sec == "tls") {
    TlsSettings tls;
    if (auto t = find(o, "tlsSettings")) {
      const auto& to = as_object(*t, where + ".tlsSettings");
      only_keys(to, where + ".tlsSettings",
                {"serverName", "alpn", "allowInsecure", "fingerprint", "enableSessionResumption", "minVersion",
                 "maxVersion", "show", "disableSystemRoot"});
      tls.server_name = get_string(to, "serverName", where);
      tls.alpn = get_strings(to, "alpn", where);
      // TLS sends each ALPN name behind a one-byte length, hence the limits of 1 and 255 bytes.
      for (const auto& a : tls.alpn)
        if (a.empty() || a.size() > 255) refuse(where + ": bad ALPN entry");
      // This option and the next may be present as long as they are false, so a profile that
      // spells them out still loads.
      if (get_bool(to, "allowInsecure", where)) refuse(where + ": certificate checks cannot be turned off");
      if (get_bool(to, "disableSystemRoot", where)) refuse(where + ": the system roots cannot be turned off");
      if (!get_string(to, "fingerprint", where).empty())
        refuse(where + ": TLS fingerprint imitation is not supported");
      for (auto key : {"minVersion", "maxVersion"}) {
        auto ver = get_string(to, key, where);
        if (!ver.empty() && ver != "1.2" && ver != "1.3") refuse(where + ": unsupported TLS version");
      }
      // The results of this call and the next are dropped: neither option changes the settings.
      get_bool(to, "enableSessionResumption", where);
      get_bool(to, "show", where);
    }
    // Set for security "tls" even when tlsSettings is missing; the server name and the ALPN list
    // then keep their initial values.
    s.tls = std::move(tls);
  } else if (sec != "none" && !sec.empty()) {
    refuse(fmt::format("{}: security \"{}\" is not supported", where, sec));
  } else if (find(o, "tlsSettings")) {
    // TLS options without TLS would mean the profile expects protection it does not get.
    refuse(where + ": tlsSettings without security \"tls\"");
  }
  if (auto w = find(o, "wsSettings")) {
    const auto& wo = as_object(*w, where + ".wsSettings");
    only_keys(wo, where + ".wsSettings", {"path", "headers", "host", "maxEarlyData", "earlyDataHeaderName"});
    s.ws.path = get_string(wo, "path", where, "/");
    if (s.ws.path.empty() || s.ws.path.front() != '/') refuse(where + ": WebSocket path must start with /");
    // With the range 0..0, get_int itself refuses a maxEarlyData other than 0. A path can ask for
    // early data too, through its ed parameter, so it is searched as well.
    if (s.ws.path.find("?ed=") != std::string::npos || get_int(wo, "maxEarlyData", where, 0, 0, 0) != 0 ||
        !get_string(wo, "earlyDataHeaderName", where).empty())
      refuse(where + ": WebSocket early data is not supported");
    s.ws.host = get_string(wo, "host", where);
    if (auto h = find(wo, "headers")) {
      for (const auto& kv : as_object(*h, where + ".headers")) {
        if (!kv.value().is_string()) refuse(where + ": header values must be texts");
        std::string name(kv.key());
        std::string value(kv.value().get_string());
        // A line break or NUL in a name or value could end the header early and put extra lines
        // into the HTTP upgrade request. Joining the two texts lets one loop check both.
        for (char c : name + value)
          if (c == '\r' || c == '\n' || c == '\0') refuse(where + ": bad header");
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The Host header goes to its own field. It is read after the host option and so replaces
        // it, whatever the case of its name: "HOST" is folded to "host" for this test. Other
        // headers keep their spelling and order.
        if (lower == "host")
          s.ws.host = value;
        else
          s.ws.headers.emplace_back(name, value);
      }
    }
  }
  return s;
}

// Reads one server and one user from either of two layouts: nested under vnext, or flat with the
// fields directly in settings. Both pointers start at settings and move inward when vnext is
// present, so the code after that is the same for both layouts. They point into the JSON tree and
// own nothing. When vnext is present, flat fields beside it are not read.
VlessSettings parse_vless(const json::object& settings, const std::string& where) {
  only_keys(settings, where, {"vnext", "address", "port", "id", "encryption", "flow", "level", "email"});
  const json::object* server = &settings;
  const json::object* user = &settings;
  if (auto vn = find(settings, "vnext")) {
    if (!vn->is_array() || vn->get_array().size() != 1) refuse(where + ": vnext must hold exactly one server");
    server = &as_object(vn->get_array()[0], where + ".vnext[0]");
    only_keys(*server, where + ".vnext[0]", {"address", "port", "users"});
    auto users = find(*server, "users");
    if (!users || !users->is_array() || users->get_array().size() != 1)
      refuse(where + ": a server must hold exactly one user");
    user = &as_object(users->get_array()[0], where + ".users[0]");
    only_keys(*user, where + ".users[0]", {"id", "encryption", "flow", "level", "email"});
  }
  VlessSettings v;
  v.address = get_string(*server, "address", where);
  // 253 characters is the longest a DNS name can be in text form.
  if (v.address.empty() || v.address.size() > 253) refuse(where + ": bad server address");
  // A filter on characters, not a parse: it lets host names and IPv4 or IPv6 literals through,
  // with or without brackets. The cast is needed because isalnum is undefined for negative char
  // values.
  for (char c : v.address)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_' ||
          c == '[' || c == ']'))
      refuse(where + ": bad server address");
  v.port = static_cast<std::uint16_t>(get_int(*server, "port", where, 0, 1, 65535));
  // Only a missing port arrives here as 0, because get_int has already refused a written 0 as out
  // of range.
  if (v.port == 0) refuse(where + ": server port missing");
  auto id = parse_uuid(get_string(*user, "id", where));
  if (!id) refuse(where + ": user id must be a UUID");
  v.id = *id;
  if (get_string(*user, "encryption", where, "none") != "none") refuse(where + ": VLESS encryption must be none");
  if (!get_string(*user, "flow", where).empty()) refuse(where + ": VLESS flows are not supported");
  return v;
}

// Reads the common members, then fills settings with the type that belongs to the protocol. index
// serves only the messages, as in "outbounds[2]". hysteria leaves early because its parser takes
// the whole outbound object rather than settings alone, and so the rule that ties streamSettings
// to vless does not apply to it.
OutboundConfig parse_outbound(const json::value& v, std::size_t index) {
  std::string where = fmt::format("outbounds[{}]", index);
  const auto& o = as_object(v, where);
  only_keys(o, where, {"tag", "protocol", "settings", "streamSettings", "mux"});
  OutboundConfig out;
  out.tag = get_string(o, "tag", where);
  auto protocol = get_string(o, "protocol", where);
  if (auto m = find(o, "mux")) {
    const auto& mo = as_object(*m, where + ".mux");
    only_keys(mo, where + ".mux", {"enabled", "concurrency", "xudpConcurrency", "xudpProxyUDP443"});
    // A mux object may stay in the profile while it is disabled; its other members are accepted by
    // name but not read.
    if (get_bool(mo, "enabled", where)) refuse(where + ": multiplexing is not supported");
  }
  static const json::object empty;
  // A missing settings member reads as an empty object, so the branches below need no null checks
  // and report missing values in their own words.
  const json::object& settings = find(o, "settings") ? as_object(*find(o, "settings"), where + ".settings") : empty;
  if (protocol == "hysteria") {
    try {
      out.settings = hysteria::parse_outbound(o, where);
    } catch (const std::runtime_error& e) {
      // Passing the text on through refuse keeps it unchanged; parse_config would put
      // "configuration: " in front of an exception that is not a Refusal.
      refuse(e.what());
    }
    return out;
  }
  if (protocol != "vless" && find(o, "streamSettings")) {
    // A transport on a local outbound would be silently unused.
    refuse(where + ": streamSettings only apply to vless");
  }
  if (protocol == "vless") {
    out.settings = parse_vless(settings, where + ".settings");
    out.stream = parse_stream(find(o, "streamSettings"), where + ".streamSettings");
  } else if (protocol == "freedom") {
    only_keys(settings, where, {"domainStrategy", "redirect", "userLevel"});
    FreedomSettings f;
    using S = FreedomSettings::Strategy;
    f.strategy = choose<S>(get_string(settings, "domainStrategy", where, "AsIs"),
                           {{"AsIs", S::as_is}, {"UseIP", S::use_ip}, {"UseIPv4", S::use_ipv4}, {"UseIPv6", S::use_ipv6}},
                           where + ": unsupported domainStrategy");
    auto redirect = get_string(settings, "redirect", where);
    if (!redirect.empty()) {
      // Splits at the last colon, so colons inside an IPv6 host stay with the host. "host:5353"
      // gives "host" and 5353.
      auto colon = redirect.rfind(':');
      if (colon == std::string::npos) refuse(where + ": redirect must be host:port");
      f.redirect_host = redirect.substr(0, colon);
      f.redirect_port = parse_port_number(std::string_view(redirect).substr(colon + 1), where);
    }
    out.settings = f;
  } else if (protocol == "blackhole") {
    only_keys(settings, where, {"response"});
    BlackholeSettings b;
    if (auto r = find(settings, "response")) {
      const auto& ro = as_object(*r, where + ".response");
      only_keys(ro, where, {"type"});
      auto type = get_string(ro, "type", where, "none");
      if (type == "http")
        b.http_response = true;
      else if (type != "none")
        refuse(where + ": unsupported blackhole response");
    }
    out.settings = b;
  } else if (protocol == "loopback") {
    only_keys(settings, where, {"inboundTag"});
    LoopbackSettings l{get_string(settings, "inboundTag", where)};
    if (l.inbound_tag.empty()) refuse(where + ": loopback needs an inboundTag");
    out.settings = l;
  } else if (protocol == "dns") {
    // The key list is empty, so any member inside settings is refused.
    only_keys(settings, where, {});
    out.settings = DnsOutboundSettings{};
  } else {
    refuse(fmt::format("{}: protocol \"{}\" is not supported", where, protocol));
  }
  return out;
}

// Reads a tun inbound, the one kind supported. Without a settings or sniffing member, the matching
// fields of TunInboundConfig keep their initial values.
TunInboundConfig parse_inbound(const json::value& v, std::size_t index) {
  std::string where = fmt::format("inbounds[{}]", index);
  const auto& o = as_object(v, where);
  only_keys(o, where, {"tag", "protocol", "port", "settings", "sniffing", "listen"});
  if (get_string(o, "protocol", where) != "tun") refuse(where + ": only the tun inbound is supported");
  TunInboundConfig t;
  t.tag = get_string(o, "tag", where);
  // Called only for its check: the range 0..0 lets a written 0 pass and refuses any other port.
  get_int(o, "port", where, 0, 0, 0);
  if (!get_string(o, "listen", where).empty()) refuse(where + ": listen is not used by tun");
  if (auto s = find(o, "settings")) {
    const auto& so = as_object(*s, where + ".settings");
    only_keys(so, where + ".settings", {"name", "mtu", "gateway", "userLevel"});
    // 1280 is the smallest MTU that IPv6 allows. The default of 1420 applies when settings is
    // present without an mtu.
    t.mtu = static_cast<int>(get_int(so, "mtu", where, 1420, 1280, 65535));
    for (const auto& g : get_strings(so, "gateway", where)) {
      // A /30 leaves 2 host bits and so four addresses, as does a /126 in IPv6; a longer prefix
      // such as /31 is refused.
      auto p = Prefix::parse(g);
      // The listener sits on the gateway address and the rewritten peer on the next one.
      if (!p || p->length > (p->addr.v6 ? 126 : 30)) refuse(where + ": bad gateway \"" + g + "\"");
      t.gateways.push_back(*p);
    }
  }
  if (auto s = find(o, "sniffing")) {
    const auto& so = as_object(*s, where + ".sniffing");
    only_keys(so, where + ".sniffing", {"enabled", "destOverride", "routeOnly", "metadataOnly", "domainsExcluded"});
    t.sniff = get_bool(so, "enabled", where);
    for (const auto& d : get_strings(so, "destOverride", where)) {
      if (d == "http")
        t.sniff_http = true;
      else if (d == "tls")
        t.sniff_tls = true;
      else if (d == "quic")
        t.sniff_quic = true;
      else
        refuse(where + ": cannot sniff \"" + d + "\"");
    }
    t.route_only = get_bool(so, "routeOnly", where);
    // Has to follow the destOverride loop, whose choices it clears. The sniff flag itself stays as
    // "enabled" set it.
    if (get_bool(so, "metadataOnly", where)) t.sniff_http = t.sniff_tls = t.sniff_quic = false;
    t.sniff_excluded = get_strings(so, "domainsExcluded", where);
    for (const auto& d : t.sniff_excluded)
      if (d.rfind("regexp:", 0) == 0) check_pattern(std::string_view(d).substr(7), Pattern::Case::ignored, where);
  }
  return t;
}

// Collects the conditions and the target of one rule. domain and domains are two spellings of one
// list, as are source and sourceIP; a rule may use both, and the entries are merged before they
// are checked. Whether the target tag exists is settled later in parse_config, once all outbounds
// and balancers are known.
RuleConfig parse_rule(const json::value& v, std::size_t index) {
  std::string where = fmt::format("routing.rules[{}]", index);
  const auto& o = as_object(v, where);
  only_keys(o, where,
            {"type", "domain", "domains", "ip", "port", "sourcePort", "source", "sourceIP", "network", "inboundTag",
             "protocol", "outboundTag", "balancerTag", "ruleTag", "domainMatcher"});
  auto type = get_string(o, "type", where, "field");
  if (type != "field") refuse(where + ": only field rules are supported");
  RuleConfig r;
  r.domains = get_strings(o, "domain", where);
  for (auto& d : get_strings(o, "domains", where)) r.domains.push_back(std::move(d));
  for (const auto& d : r.domains) check_domain_entry(d, where);
  r.ips = get_strings(o, "ip", where);
  for (const auto& ip : r.ips) check_ip_entry(ip, where);
  r.source_ips = get_strings(o, "source", where);
  for (auto& s : get_strings(o, "sourceIP", where)) r.source_ips.push_back(std::move(s));
  for (const auto& ip : r.source_ips) check_ip_entry(ip, where);
  if (auto p = find(o, "port")) r.ports = parse_ports(*p, where);
  if (auto p = find(o, "sourcePort")) r.source_ports = parse_ports(*p, where);
  if (auto n = find(o, "network")) {
    std::vector<std::string> parts;
    if (n->is_string()) {
      std::string_view s = n->get_string();
      // Splits "tcp, udp" into two trimmed names. The loop ends only after a part without a comma,
      // so an empty part is kept: "" and "tcp," both yield one, and the name check below refuses
      // it.
      while (true) {
        auto comma = s.find(',');
        auto part = s.substr(0, comma);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        parts.emplace_back(part);
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
      }
    } else {
      parts = get_strings(o, "network", where);
    }
    r.network_set = true;
    // Both flags are cleared first so that only the networks named here end up set. network_set
    // tells such a rule from one that did not mention the network at all. Naming a network twice
    // changes nothing.
    r.tcp = r.udp = false;
    for (const auto& p : parts) {
      if (p == "tcp")
        r.tcp = true;
      else if (p == "udp")
        r.udp = true;
      else
        refuse(where + ": bad network \"" + p + "\"");
    }
  }
  // A bare text is allowed in place of a list here and for protocol, unlike for domain or ip.
  r.inbound_tags = get_strings(o, "inboundTag", where, true);
  r.protocols = get_strings(o, "protocol", where, true);
  for (const auto& p : r.protocols)
    if (p != "http" && p != "tls" && p != "quic" && p != "bittorrent")
      refuse(where + ": cannot match protocol \"" + p + "\"");
  r.outbound_tag = get_string(o, "outboundTag", where);
  r.balancer_tag = get_string(o, "balancerTag", where);
  // Equal emptiness means that both tags were given or neither was, and both cases are refused.
  if (r.outbound_tag.empty() == r.balancer_tag.empty())
    refuse(where + ": a rule needs exactly one of outboundTag and balancerTag");
  auto matcher = get_string(o, "domainMatcher", where);
  if (!matcher.empty() && matcher != "hybrid" && matcher != "linear") refuse(where + ": bad domainMatcher");
  return r;
}

// A duration in the "1h2m3.5s" form (units ns, us, ms, s, m, h).
std::chrono::milliseconds parse_duration(const std::string& text, std::string_view where) {
  // Each pass of the loop takes a number and then its unit, and adds the product: "1h2m3.5s" gives
  // 3600000 + 120000 + 3500 = 3723500 ms. A bare "5" has an empty unit, which gets the scale -1
  // and is refused; a sign is refused because no digit starts the number. Units may come in any
  // order and may repeat.
  if (text.empty()) refuse(std::string(where) + ": empty duration");
  double total_ms = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    if (start == i) refuse(std::string(where) + ": bad duration \"" + text + "\"");
    double v = std::strtod(text.substr(start, i - start).c_str(), nullptr);
    std::size_t ustart = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    auto unit = text.substr(ustart, i - ustart);
    double scale = unit == "ns" ? 1e-6 : unit == "us" ? 1e-3 : unit == "ms" ? 1 : unit == "s" ? 1e3
                 : unit == "m" ? 6e4 : unit == "h" ? 3.6e6 : -1;
    if (scale < 0) refuse(std::string(where) + ": bad duration \"" + text + "\"");
    total_ms += v * scale;
  }
  // 1e11 ms is a little over three years. The cap also keeps the sum within int64 for the cast
  // below.
  if (total_ms > 1e11) refuse(std::string(where) + ": duration too long");
  // The cast drops fractions of a millisecond, so "500us" becomes 0. parse_observatory therefore
  // tests the interval and the timeout after this conversion.
  return std::chrono::milliseconds(static_cast<std::int64_t>(total_ms));
}

void check_probe_url(const std::string& url, std::string_view where) {
  // Only the scheme is tested, and only in lower case; the rest of the URL is not parsed here.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
    refuse(std::string(where) + ": the probe address must be an http:// or https:// URL");
}

// Two layouts share one result type. The plain form has its keys at the top level, and its method
// and sampling are fixed at GET and 1; it has no timeout key, so that field keeps its initial
// value. The burst form takes these from pingConfig. The checks at the end hold for both.
ObservatoryConfig parse_observatory(const json::value& v, bool burst) {
  std::string where = burst ? "burstObservatory" : "observatory";
  const auto& o = as_object(v, where);
  ObservatoryConfig c;
  c.burst = burst;
  if (!burst) {
    only_keys(o, where, {"subjectSelector", "probeUrl", "probeURL", "probeInterval", "enableConcurrency"});
    c.selector = get_strings(o, "subjectSelector", where);
    // probeUrl wins when both spellings are present; probeURL only supplies its default, and the
    // fixed address comes last.
    c.url = get_string(o, "probeUrl", where, get_string(o, "probeURL", where, "https://www.google.com/generate_204"));
    c.interval = parse_duration(get_string(o, "probeInterval", where, "1m"), where + ".probeInterval");
    c.concurrent = get_bool(o, "enableConcurrency", where);
    c.method = "GET";
    c.sampling = 1;
  } else {
    only_keys(o, where, {"subjectSelector", "pingConfig"});
    c.selector = get_strings(o, "subjectSelector", where);
    static const json::object none;
    const auto* pv = find(o, "pingConfig");
    // An absent pingConfig reads as an empty object, so the defaults below apply one by one.
    const auto& p = pv ? as_object(*pv, where + ".pingConfig") : none;
    std::string pw = where + ".pingConfig";
    only_keys(p, pw, {"destination", "connectivity", "interval", "sampling", "timeout", "httpMethod"});
    c.url = get_string(p, "destination", pw, "https://connectivitycheck.gstatic.com/generate_204");
    c.connectivity = get_string(p, "connectivity", pw);
    // This second address is optional, so it is checked only when given, while c.url is checked
    // for both layouts below.
    if (!c.connectivity.empty()) check_probe_url(c.connectivity, pw);
    c.interval = parse_duration(get_string(p, "interval", pw, "1m"), pw + ".interval");
    c.sampling = static_cast<std::size_t>(get_int(p, "sampling", pw, 10, 1, 1000));
    c.timeout = parse_duration(get_string(p, "timeout", pw, "5s"), pw + ".timeout");
    c.method = get_string(p, "httpMethod", pw, "HEAD");
    if (c.method != "HEAD" && c.method != "GET") refuse(pw + ": httpMethod must be HEAD or GET");
  }
  check_probe_url(c.url, where);
  // A probe every few milliseconds would be a flood of its own.
  if (c.interval < std::chrono::milliseconds(100)) refuse(where + ": the interval is too short");
  if (c.timeout <= std::chrono::milliseconds(0)) refuse(where + ": bad timeout");
  return c;
}

// Reads one balancer. The strategy settings are checked in the same way whichever strategy is
// named, and without a strategy member those fields keep their initial values. The selector
// entries are stored as they are; only the fallback tag is compared with the outbounds, in
// parse_config.
BalancerConfig parse_balancer(const json::value& v, std::size_t index) {
  std::string where = fmt::format("routing.balancers[{}]", index);
  const auto& o = as_object(v, where);
  only_keys(o, where, {"tag", "selector", "fallbackTag", "strategy"});
  BalancerConfig b;
  b.tag = get_string(o, "tag", where);
  if (b.tag.empty()) refuse(where + ": a balancer needs a tag");
  b.selector = get_strings(o, "selector", where);
  b.fallback_tag = get_string(o, "fallbackTag", where);
  if (auto s = find(o, "strategy")) {
    const auto& so = as_object(*s, where + ".strategy");
    only_keys(so, where + ".strategy", {"type", "settings"});
    auto type = get_string(so, "type", where, "random");
    using S = BalancerConfig::Strategy;
    b.strategy = choose<S>(type,
                           {{"random", S::random}, {"roundRobin", S::round_robin}, {"leastPing", S::least_ping},
                            {"leastLoad", S::least_load}},
                           where + ": unsupported strategy \"" + type + "\"");
    if (auto st = find(so, "settings")) {
      std::string sw = where + ".strategy.settings";
      const auto& set = as_object(*st, sw);
      only_keys(set, sw, {"expected", "maxRTT", "tolerance", "baselines", "costs"});
      b.expected = static_cast<std::size_t>(get_int(set, "expected", sw, 1, 1, 1000));
      auto rtt = get_string(set, "maxRTT", sw);
      // An absent or empty maxRTT leaves max_rtt at its initial value, since parse_duration would
      // refuse an empty text.
      if (!rtt.empty()) b.max_rtt = parse_duration(rtt, sw + ".maxRTT");
      if (auto t = find(set, "tolerance")) {
        if (!t->is_number()) refuse(sw + ".tolerance must be a number");
        b.tolerance = t->to_number<double>();
        if (b.tolerance < 0 || b.tolerance > 1) refuse(sw + ".tolerance must lie between 0 and 1");
      }
      for (const auto& bl : get_strings(set, "baselines", sw)) b.baselines.push_back(parse_duration(bl, sw + ".baselines"));
      // The stored order is ascending whatever the order in the profile; equal entries are kept.
      std::sort(b.baselines.begin(), b.baselines.end());
      if (auto cs = find(set, "costs")) {
        if (!cs->is_array()) refuse(sw + ".costs must be a list");
        for (const auto& e : cs->get_array()) {
          const auto& co = as_object(e, sw + ".costs");
          only_keys(co, sw + ".costs", {"regexp", "match", "value"});
          BalancerConfig::Cost cost;
          cost.regexp = get_bool(co, "regexp", sw + ".costs");
          cost.match = get_string(co, "match", sw + ".costs");
          if (auto val = find(co, "value")) {
            if (!val->is_number()) refuse(sw + ".costs: value must be a number");
            cost.value = val->to_number<double>();
          }
          if (cost.value < 0) refuse(sw + ".costs: value must not be negative");
          // A plain match keeps only its text. A regular expression is compiled with case
          // respected, and the compiled form is kept beside the text, whereas check_pattern drops
          // it.
          if (cost.regexp) {
            auto p = Pattern::compile(cost.match, Pattern::Case::sensitive);
            if (auto* e = std::get_if<Error>(&p)) refuse(sw + ".costs: " + e->message);
            cost.pattern = std::move(std::get<Pattern>(p));
          }
          b.costs.push_back(std::move(cost));
        }
      }
    }
  }
  return b;
}

// Splits one server text into kind, host, port and path. Three URL schemes go through take_url,
// "localhost" selects the stub kind, and any other text is taken as the bare address of a UDP
// server. parse_dns uses this for text entries and for the address member of object entries.
DnsServerConfig parse_dns_address(std::string address, std::string_view where) {
  DnsServerConfig s;
  auto take_url = [&](std::string_view scheme, DnsServerConfig::Kind kind) {
    auto rest = std::string_view(address).substr(scheme.size());
    auto slash = rest.find('/');
    std::string_view hostport = rest.substr(0, slash);
    s.path = slash == std::string_view::npos ? "/dns-query" : std::string(rest.substr(slash));
    s.kind = kind;
    s.port = kind == DnsServerConfig::Kind::udp ? 53 : 443;
    std::string_view host = hostport;
    if (!hostport.empty() && hostport.front() == '[') {
      auto close = hostport.find(']');
      if (close == std::string_view::npos) refuse(std::string(where) + ": bad DNS server address");
      // The brackets stay part of the host. After the closing one there may be nothing, which
      // keeps the default port, or a colon and a port.
      host = hostport.substr(0, close + 1);
      if (close + 1 < hostport.size()) {
        if (hostport[close + 1] != ':') refuse(std::string(where) + ": bad DNS server address");
        s.port = parse_port_number(hostport.substr(close + 2), where);
      }
    } else if (auto colon = hostport.find(':'); colon != std::string_view::npos) {
      // The first colon ends the host here, so an IPv6 literal in a URL has to be bracketed.
      host = hostport.substr(0, colon);
      s.port = parse_port_number(hostport.substr(colon + 1), where);
    }
    s.host = std::string(host);
    if (s.host.empty()) refuse(std::string(where) + ": bad DNS server address");
  };
  if (address.rfind("https://", 0) == 0)
    take_url("https://", DnsServerConfig::Kind::doh);
  else if (address.rfind("https+local://", 0) == 0)
    take_url("https+local://", DnsServerConfig::Kind::doh_local);
  else if (address.rfind("udp://", 0) == 0)
    take_url("udp://", DnsServerConfig::Kind::udp);
  else if (address == "localhost")
    s.kind = DnsServerConfig::Kind::stub;
  else {
    s.kind = DnsServerConfig::Kind::udp;
    // This form has no syntax for a port: the whole text is the host, and port keeps its initial
    // value unless parse_dns sets it from the object.
    s.host = address;
  }
  // A UDP server must be given as a literal address, with or without the scheme. The host of an
  // https server may be a name.
  if (s.kind == DnsServerConfig::Kind::udp && !Address::parse(s.host))
    refuse(fmt::format("{}: DNS server \"{}\" is not supported", where, address));
  return s;
}

// A null v gives the defaults of DnsConfig. Servers keep their order from the profile, and each is
// either a text or an object that adds domains, expected addresses and flags to the parsed
// address.
DnsConfig parse_dns(const json::value* v) {
  DnsConfig d;
  if (!v) return d;
  const auto& o = as_object(*v, "dns");
  only_keys(o, "dns",
            {"servers", "hosts", "queryStrategy", "tag", "disableCache", "disableFallback",
             "disableFallbackIfMatch"});
  if (auto s = find(o, "servers")) {
    if (!s->is_array()) refuse("dns.servers must be a list");
    std::size_t i = 0;
    for (const auto& e : s->get_array()) {
      std::string where = fmt::format("dns.servers[{}]", i++);
      if (e.is_string()) {
        d.servers.push_back(parse_dns_address(std::string(e.get_string()), where));
        continue;
      }
      const auto& so = as_object(e, where);
      only_keys(so, where, {"address", "port", "domains", "skipFallback", "tag", "expectIPs"});
      auto server = parse_dns_address(get_string(so, "address", where), where);
      // Testing for the key first lets a port written in the address survive when the object names
      // none; the default of 53 passed here is never returned.
      if (find(so, "port")) server.port = static_cast<std::uint16_t>(get_int(so, "port", where, 53, 1, 65535));
      server.domains = get_strings(so, "domains", where);
      for (const auto& dom : server.domains) check_domain_entry(dom, where);
      server.skip_fallback = get_bool(so, "skipFallback", where);
      server.expect_ips = get_strings(so, "expectIPs", where);
      for (const auto& ip : server.expect_ips) check_ip_entry(ip, where);
      d.servers.push_back(std::move(server));
    }
  }
  if (auto h = find(o, "hosts")) {
    for (const auto& kv : as_object(*h, "dns.hosts")) {
      std::string name(kv.key());
      check_domain_entry(name, "dns.hosts");
      std::vector<Address> addrs;
      // Serves both shapes of a value, a single address or a list. A host name as a value does not
      // parse as an address and is refused, so an entry cannot be an alias for another name.
      auto add = [&](const json::value& e) {
        if (!e.is_string()) refuse("dns.hosts values must be texts");
        auto a = Address::parse(e.get_string());
        if (!a) refuse("dns.hosts: only addresses are supported as values");
        addrs.push_back(*a);
      };
      if (kv.value().is_array())
        for (const auto& e : kv.value().get_array()) add(e);
      else
        add(kv.value());
      d.hosts.emplace_back(name, std::move(addrs));
    }
  }
  using S = DnsConfig::Strategy;
  d.strategy = choose<S>(get_string(o, "queryStrategy", "dns", "UseIP"),
                         {{"UseIP", S::use_ip}, {"UseIPv4", S::use_ipv4}, {"UseIPv6", S::use_ipv6}},
                         "dns: bad queryStrategy");
  d.tag = get_string(o, "tag", "dns");
  d.disable_cache = get_bool(o, "disableCache", "dns");
  // Either option sets the one flag.
  d.disable_fallback = get_bool(o, "disableFallback", "dns") || get_bool(o, "disableFallbackIfMatch", "dns");
  return d;
}

// Writes the four timeouts, given in seconds, straight into c. Without a level "0", c keeps its
// initial values; with one, each key it leaves out takes the default here: 4, 300, 2 or 5 seconds.
void parse_policy(const json::value* v, Config& c) {
  if (!v) return;
  const auto& o = as_object(*v, "policy");
  only_keys(o, "policy", {"levels", "system"});
  if (auto levels = find(o, "levels")) {
    for (const auto& kv : as_object(*levels, "policy.levels")) {
      const auto& lo = as_object(kv.value(), "policy.levels entry");
      // Runs before the level is looked at, so an unknown key is refused in the skipped levels
      // too.
      only_keys(lo, "policy.levels",
                {"handshake", "connIdle", "uplinkOnly", "downlinkOnly", "statsUserUplink", "statsUserDownlink",
                 "statsUserOnline", "bufferSize"});
      if (kv.key() != "0") continue;  // only level 0 is used by these outbounds
      c.handshake = std::chrono::seconds(get_int(lo, "handshake", "policy", 4, 1, 3600));
      c.conn_idle = std::chrono::seconds(get_int(lo, "connIdle", "policy", 300, 1, 86400));
      c.uplink_only = std::chrono::seconds(get_int(lo, "uplinkOnly", "policy", 2, 0, 86400));
      c.downlink_only = std::chrono::seconds(get_int(lo, "downlinkOnly", "policy", 5, 0, 86400));
    }
  }
  // Nothing inside system is read; it only has to be an object.
  if (auto sys = find(o, "system")) as_object(*sys, "policy.system");
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  // Only the 36-character form with four dashes is accepted, with hex digits in either case. This
  // test also keeps text[i] below within bounds.
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < 36; ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return std::nullopt;
    // n counts hex digits: an even one fills the high half of byte n / 2, an odd one the low half.
    // "a7" stores 10 << 4 = 160 and then 160 | 7 = 167. The 36 characters less 4 dashes give 32
    // digits, which fill the 16 bytes exactly.
    out[n / 2] = static_cast<std::uint8_t>(out[n / 2] | (n % 2 ? v : v << 4));
    ++n;
  }
  return out;
}

// Returns either a finished configuration or an Error with a message; refusals and standard
// exceptions from the section parsers end here, so a partly filled Config is never handed out.
std::variant<std::shared_ptr<const Config>, Error> parse_config(std::string_view text) {
  try {
    json::parse_options opts;
    // Boost.JSON stops at a nesting depth of 32 unless told otherwise.
    opts.max_depth = 128;
    boost::system::error_code ec;
    json::value root = json::parse(text, ec, {}, opts);
    if (ec) return Error{"configuration is not JSON: " + ec.message()};
    // This reference and the pointers found through it lead into root, which therefore has to live
    // until the last section is parsed. The parsers copy the texts they keep.
    const auto& o = as_object(root, "configuration");
    only_keys(o, "configuration",
              {"log", "dns", "routing", "inbounds", "outbounds", "policy", "stats", "observatory",
               "burstObservatory"});
    auto c = std::make_shared<Config>();
    if (auto ib = find(o, "inbounds")) {
      if (!ib->is_array()) refuse("inbounds must be a list");
      for (std::size_t i = 0; i < ib->get_array().size(); ++i) c->inbounds.push_back(parse_inbound(ib->get_array()[i], i));
      if (c->inbounds.size() > 1) refuse("only one tun inbound can use the TUN descriptor");
    }
    auto ob = find(o, "outbounds");
    // Outbounds are required, whereas inbounds and the other sections may be missing.
    if (!ob || !ob->is_array() || ob->get_array().empty()) refuse("outbounds must be a non-empty list");
    for (std::size_t i = 0; i < ob->get_array().size(); ++i) c->outbounds.push_back(parse_outbound(ob->get_array()[i], i));
    if (auto r = find(o, "routing")) {
      const auto& ro = as_object(*r, "routing");
      only_keys(ro, "routing", {"domainStrategy", "domainMatcher", "rules", "balancers"});
      auto ds = get_string(ro, "domainStrategy", "routing", "AsIs");
      // The TUN inbound always knows the destination IP, so IP rules match without resolving.
      if (ds != "AsIs" && ds != "IPIfNonMatch" && ds != "IPOnDemand") refuse("routing: bad domainStrategy");
      if (auto rules = find(ro, "rules")) {
        if (!rules->is_array()) refuse("routing.rules must be a list");
        for (std::size_t i = 0; i < rules->get_array().size(); ++i)
          c->rules.push_back(parse_rule(rules->get_array()[i], i));
      }
      if (auto bs = find(ro, "balancers")) {
        if (!bs->is_array()) refuse("routing.balancers must be a list");
        for (std::size_t i = 0; i < bs->get_array().size(); ++i)
          c->balancers.push_back(parse_balancer(bs->get_array()[i], i));
      }
    }
    // dns and policy are passed on even when absent; both parsers take a null pointer and leave
    // the defaults in place.
    c->dns = parse_dns(find(o, "dns"));
    parse_policy(find(o, "policy"), *c);
    if (auto l = find(o, "log")) as_object(*l, "log");
    if (auto s = find(o, "stats")) as_object(*s, "stats");
    if (auto s = find(o, "observatory")) c->observatories.push_back(parse_observatory(*s, false));
    if (auto s = find(o, "burstObservatory")) c->observatories.push_back(parse_observatory(*s, true));

    // Cross references: every tag a rule or balancer names must exist.
    auto has_outbound = [&](const std::string& tag) {
      return std::any_of(c->outbounds.begin(), c->outbounds.end(), [&](const auto& x) { return x.tag == tag; });
    };
    // Compares each pair once. Empty tags may repeat, because a rule cannot name one.
    for (std::size_t i = 0; i < c->outbounds.size(); ++i)
      for (std::size_t j = i + 1; j < c->outbounds.size(); ++j)
        if (!c->outbounds[i].tag.empty() && c->outbounds[i].tag == c->outbounds[j].tag)
          refuse("outbound tag \"" + c->outbounds[i].tag + "\" is used twice");
    for (const auto& b : c->balancers) {
      // An empty fallbackTag means that none was given. One that is set must name an outbound, not
      // another balancer.
      if (!b.fallback_tag.empty() && !has_outbound(b.fallback_tag))
        refuse("balancer \"" + b.tag + "\": unknown fallbackTag");
    }
    // parse_rule has made sure that exactly one of the two tags is set, so one of these lookups
    // applies to each rule.
    for (const auto& r : c->rules) {
      if (!r.outbound_tag.empty() && !has_outbound(r.outbound_tag))
        refuse("rule names unknown outbound \"" + r.outbound_tag + "\"");
      if (!r.balancer_tag.empty() &&
          std::none_of(c->balancers.begin(), c->balancers.end(), [&](const auto& b) { return b.tag == r.balancer_tag; }))
        refuse("rule names unknown balancer \"" + r.balancer_tag + "\"");
    }
    // From here on the configuration is shared through a pointer to const, so its holders can read
    // it but not change it.
    return std::shared_ptr<const Config>(std::move(c));
  } catch (const Refusal& r) {
    // A refusal already says where the problem is, so its text is used alone; other exceptions get
    // a prefix below.
    return Error{r.what()};
  } catch (const std::exception& e) {
    return Error{std::string("configuration: ") + e.what()};
  }
}

}  // namespace zarnik::engine
