/*
 * Turns the JSON of one outbound into HysteriaSettings and refuses options the client cannot
 * honour rather than passing over them. parse_outbound is the way in: it reads the server's
 * address and port, then hands one settings object through the TLS part, the hysteriaSettings
 * block and finalmask, whose quicParams come last. That order decides which value wins, since each
 * later block starts from what the earlier ones left. The code after a failed check relies on
 * refuse not returning.
 */
#include "engine/hysteria/parse.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <stdexcept>

#include "engine/config_read.hpp"
#include "engine/net_addr.hpp"

namespace zarnik::engine::hysteria {
namespace json = boost::json;

namespace {

using namespace config_read;

// A missing key returns def without the range check, so a caller can pass a default outside lo to
// hi and recognise it afterwards, as the port does with 0.
std::uint64_t get_uint(const json::object& o, std::string_view key, std::string_view where, std::uint64_t def,
                       std::uint64_t lo, std::uint64_t hi) {
  auto v = find(o, key);
  if (!v) return def;
  std::uint64_t n = 0;
  // Boost.JSON keeps a whole number as int64 when it fits and as uint64 only above that, so both
  // kinds are looked at. A double such as 5.0 is refused.
  if (v->is_int64() && v->get_int64() >= 0)
    n = static_cast<std::uint64_t>(v->get_int64());
  else if (v->is_uint64())
    n = v->get_uint64();
  else
    refuse(fmt::format("{}.{} must be a whole number", where, key));
  if (n < lo || n > hi) refuse(fmt::format("{}.{} is out of range", where, key));
  return n;
}

// The version must be the integer 2 (2.0 or "2" are not the same thing to the profile rules).
void check_version(const json::object& o, std::string_view where, bool required) {
  auto v = find(o, "version");
  if (!v) {
    // The outbound's settings must name the version; hysteriaSettings may leave it out, but one
    // given there is still checked.
    if (required) refuse(fmt::format("{}: version 2 is required", where));
    return;
  }
  if (!((v->is_int64() && v->get_int64() == 2) || (v->is_uint64() && v->get_uint64() == 2)))
    refuse(fmt::format("{}: only version 2 is supported", where));
}

// A missing value means 0, while one that is present but negative, fractional or malformed is
// refused. Numbers pass through their text form so that they meet the same lower limit as strings:
// 1000000 is read like "1000000", in bits per second.
std::uint64_t bandwidth(const json::value* v, std::string_view where) {
  if (!v) return 0;
  std::optional<std::uint64_t> r;
  if (v->is_int64() && v->get_int64() >= 0)
    r = parse_bandwidth(std::to_string(v->get_int64()));
  else if (v->is_uint64())
    r = parse_bandwidth(std::to_string(v->get_uint64()));
  else if (v->is_string())
    r = parse_bandwidth(v->get_string());
  if (!r) refuse(fmt::format("{}: bad bandwidth", where));
  return *r;
}

void parse_tls(const json::object& st, HysteriaSettings& h, const std::string& where) {
  auto sec = get_string(st, "security", where);
  // QUIC always runs TLS 1.3; "none" would ask for a connection without it, which cannot be.
  if (!sec.empty() && sec != "tls") refuse(fmt::format("{}: security \"{}\" is not supported", where, sec));
  auto t = find(st, "tlsSettings");
  if (!t) return;
  const auto& to = as_object(*t, where + ".tlsSettings");
  only_keys(to, where + ".tlsSettings",
            {"serverName", "alpn", "allowInsecure", "fingerprint", "enableSessionResumption", "minVersion",
             "maxVersion", "show", "disableSystemRoot"});
  h.server_name = get_string(to, "serverName", where);
  if (find(to, "alpn")) {
    const auto* a = find(to, "alpn");
    if (!a->is_array() || a->get_array().empty()) refuse(where + ": alpn must be a non-empty list");
    // A given list replaces the defaults as a whole instead of adding to them.
    h.alpn.clear();
    for (const auto& e : a->get_array()) {
      // TLS stores the length of a protocol name in one byte, hence 255.
      if (!e.is_string() || e.get_string().empty() || e.get_string().size() > 255) refuse(where + ": bad ALPN entry");
      h.alpn.emplace_back(e.get_string());
    }
  }
  if (get_bool(to, "allowInsecure", where)) refuse(where + ": certificate checks cannot be turned off");
  if (get_bool(to, "disableSystemRoot", where)) refuse(where + ": the system roots cannot be turned off");
  if (!get_string(to, "fingerprint", where).empty()) refuse(where + ": TLS fingerprint imitation is not supported");
  // A minimum of 1.2 still lets 1.3 be negotiated, so it passes; a maximum of 1.2 would rule 1.3
  // out and is refused.
  for (auto key : {"minVersion", "maxVersion"}) {
    auto ver = get_string(to, key, where);
    if (!ver.empty() && ver != "1.3" && !(ver == "1.2" && std::string_view(key) == "minVersion"))
      refuse(where + ": QUIC needs TLS 1.3");
  }
  // The results of these two reads are dropped: the keys are accepted but change nothing in the
  // settings.
  get_bool(to, "enableSessionResumption", where);
  get_bool(to, "show", where);
}

// Each default passed below is the value held so far, so a key left out here keeps what
// hysteriaSettings set.
void parse_quic_params(const json::object& q, HysteriaSettings& h, const std::string& where) {
  only_keys(q, where,
            {"congestion", "debug", "brutalUp", "brutalDown", "initStreamReceiveWindow", "maxStreamReceiveWindow",
             "initConnectionReceiveWindow", "maxConnectionReceiveWindow", "maxIdleTimeout", "keepAlivePeriod",
             "disablePathMTUDiscovery", "maxIncomingStreams", "udpHop"});
  if (find(q, "udpHop")) refuse(where + ": port hopping is not supported");
  auto cc = get_string(q, "congestion", where);
  if (!cc.empty() && cc != "bbr" && cc != "brutal" && cc != "force-brutal" && cc != "reno" && cc != "cubic")
    refuse(where + ": unknown congestion control");
  // Only these two names change the setting; the other accepted ones leave h.congestion as it was.
  if (cc == "reno") h.congestion = HysteriaSettings::Congestion::reno;
  if (cc == "cubic") h.congestion = HysteriaSettings::Congestion::cubic;
  get_bool(q, "debug", where);
  get_bool(q, "disablePathMTUDiscovery", where);
  get_uint(q, "maxIncomingStreams", where, 0, 0, 1u << 20);
  // The key is looked up first because bandwidth() returns 0 for a missing value, which would wipe
  // out a rate already read from "up" or "down".
  if (auto v = find(q, "brutalUp")) h.up_bps = bandwidth(v, where + ".brutalUp");
  if (auto v = find(q, "brutalDown")) h.down_bps = bandwidth(v, where + ".brutalDown");
  h.stream_window = get_uint(q, "initStreamReceiveWindow", where, h.stream_window, 16384, 1ull << 30);
  h.max_stream_window = get_uint(q, "maxStreamReceiveWindow", where, h.max_stream_window, 16384, 1ull << 30);
  h.conn_window = get_uint(q, "initConnectionReceiveWindow", where, h.conn_window, 16384, 1ull << 31);
  h.max_conn_window = get_uint(q, "maxConnectionReceiveWindow", where, h.max_conn_window, 16384, 1ull << 31);
  h.max_idle_timeout = static_cast<std::uint32_t>(get_uint(q, "maxIdleTimeout", where, h.max_idle_timeout, 4, 120));
  h.keep_alive = static_cast<std::uint32_t>(get_uint(q, "keepAlivePeriod", where, h.keep_alive, 0, 60));
}

void parse_finalmask(const json::object& fm, HysteriaSettings& h, const std::string& where) {
  only_keys(fm, where, {"tcp", "udp", "quicParams"});
  if (auto t = find(fm, "tcp")) {
    // An empty list asks for no mask and is accepted.
    if (!t->is_array() || !t->get_array().empty()) refuse(where + ": TCP masks do not apply to QUIC");
  }
  if (auto u = find(fm, "udp")) {
    if (!u->is_array()) refuse(where + ".udp must be a list");
    for (const auto& m : u->get_array()) {
      const auto& mo = as_object(m, where + ".udp[]");
      only_keys(mo, where + ".udp[]", {"type", "settings"});
      auto type = get_string(mo, "type", where);
      if (type != "salamander") refuse(fmt::format("{}: UDP mask \"{}\" is not supported", where, type));
      // The settings hold one password, so a second entry would silently replace the first.
      if (h.salamander) refuse(where + ": salamander is named twice");
      static const json::object empty;
      // Missing settings are read as an empty object and so end at the password check below.
      const auto& so = find(mo, "settings") ? as_object(*find(mo, "settings"), where + ".settings") : empty;
      only_keys(so, where + ".settings", {"password"});
      auto pw = get_string(so, "password", where);
      if (pw.empty()) refuse(where + ": salamander needs a password");
      h.salamander = pw;
    }
  }
  if (auto q = find(fm, "quicParams")) parse_quic_params(as_object(*q, where + ".quicParams"), h, where + ".quicParams");
}

}  // namespace

// Splits the text into leading digits and a unit. "20 MB" gives 20 and, without spaces and in
// lower case, "mb", so the result is 20000000. Fractions fail: "1.5g" leaves ".5g" as the unit,
// which matches no entry.
std::optional<std::uint64_t> parse_bandwidth(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Fails when there is no leading digit, a minus sign included, or when the number does not fit
  // 64 bits.
  if (ec != std::errc{} || p == s.data()) return std::nullopt;
  std::string unit(p, s.data() + s.size());
  unit.erase(std::remove(unit.begin(), unit.end(), ' '), unit.end());
  std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
  // A flat table: the inner lists of a nested initializer list would not outlive the loop's start.
  struct Unit {
    std::string_view name;
    std::uint64_t mul;
  };
  // The factors are decimal and count bits: "mb" means the same as "mbps", not megabytes.
  static constexpr Unit kUnits[] = {
      {"", 1},          {"b", 1},          {"bps", 1},          {"k", 1000},          {"kb", 1000},
      {"kbps", 1000},   {"m", 1000000},    {"mb", 1000000},     {"mbps", 1000000},    {"g", 1000000000},
      {"gb", 1000000000}, {"gbps", 1000000000}, {"t", 1000000000000}, {"tb", 1000000000000},
      {"tbps", 1000000000000}};
  std::uint64_t mul = 0;
  for (const Unit& u : kUnits)
    if (unit == u.name) mul = u.mul;
  // A factor still 0 marks an unknown unit, and testing it first also keeps the division valid.
  // Dividing finds an overflow before it happens: with "t", 18446744 is the largest number that
  // passes.
  if (mul == 0 || n > UINT64_MAX / mul) return std::nullopt;
  n *= mul;
  // "64k" is 64000 and is refused, "66k" passes, and a plain 0 passes as no rate given.
  if (n != 0 && n < 65535) return std::nullopt;
  return n;
}

HysteriaSettings parse_outbound(const json::object& o, const std::string& where) {
  HysteriaSettings h;
  static const json::object empty;
  // Without "settings" the empty object is used, and the version check then refuses the outbound.
  const auto& s = find(o, "settings") ? as_object(*find(o, "settings"), where + ".settings") : empty;
  std::string sw = where + ".settings";
  only_keys(s, sw, {"version", "address", "port", "level", "email"});
  check_version(s, sw, true);
  h.address = get_string(s, "address", sw);
  // Takes the brackets off an IPv6 address, so "[::1]" becomes "::1".
  while (!h.address.empty() && h.address.front() == '[' && h.address.back() == ']')
    h.address = h.address.substr(1, h.address.size() - 2);
  if (h.address.empty() || h.address.size() > 253) refuse(sw + ": bad server address");
  // The colon is let in for IPv6 addresses; a zone suffix with "%" is refused.
  for (char c : h.address)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_'))
      refuse(sw + ": bad server address");
  h.port = static_cast<std::uint16_t>(get_uint(s, "port", sw, 0, 1, 65535));
  // Only a missing port gets here as 0; a written 0 already failed the range check.
  if (h.port == 0) refuse(sw + ": server port missing");

  std::string tw = where + ".streamSettings";
  const auto& st = find(o, "streamSettings") ? as_object(*find(o, "streamSettings"), tw) : empty;
  only_keys(st, tw, {"network", "security", "tlsSettings", "hysteriaSettings", "finalmask", "sockopt"});
  auto net = get_string(st, "network", tw);
  // A missing network name is taken to mean hysteria.
  if (!net.empty() && net != "hysteria") refuse(fmt::format("{}: transport \"{}\" cannot carry hysteria", tw, net));
  // An empty sockopt object sets nothing, so it is let through.
  if (auto sv = find(st, "sockopt"))
    if (!as_object(*sv, tw + ".sockopt").empty()) refuse(tw + ": socket options are not supported");
  parse_tls(st, h, tw);
  if (auto hv = find(st, "hysteriaSettings")) {
    std::string hw = tw + ".hysteriaSettings";
    const auto& ho = as_object(*hv, hw);
    only_keys(ho, hw,
              {"version", "auth", "up", "down", "udpIdleTimeout", "udphop", "initStreamReceiveWindow",
               "maxStreamReceiveWindow", "initConnectionReceiveWindow", "maxConnectionReceiveWindow",
               "maxIdleTimeout", "keepAlivePeriod", "disablePathMTUDiscovery", "masquerade"});
    check_version(ho, hw, false);
    if (find(ho, "udphop")) refuse(hw + ": port hopping is not supported");
    h.auth = get_string(ho, "auth", hw);
    h.up_bps = bandwidth(find(ho, "up"), hw + ".up");
    h.down_bps = bandwidth(find(ho, "down"), hw + ".down");
    h.udp_idle_timeout = static_cast<std::uint32_t>(get_uint(ho, "udpIdleTimeout", hw, 60, 1, 3600));
    h.stream_window = get_uint(ho, "initStreamReceiveWindow", hw, h.stream_window, 16384, 1ull << 30);
    h.max_stream_window = get_uint(ho, "maxStreamReceiveWindow", hw, h.max_stream_window, 16384, 1ull << 30);
    h.conn_window = get_uint(ho, "initConnectionReceiveWindow", hw, h.conn_window, 16384, 1ull << 31);
    h.max_conn_window = get_uint(ho, "maxConnectionReceiveWindow", hw, h.max_conn_window, 16384, 1ull << 31);
    h.max_idle_timeout = static_cast<std::uint32_t>(get_uint(ho, "maxIdleTimeout", hw, 30, 4, 120));
    h.keep_alive = static_cast<std::uint32_t>(get_uint(ho, "keepAlivePeriod", hw, 0, 0, 60));
    // 0 is kept because the connection then uses its own interval of 10 seconds; 1 is refused,
    // which leaves 2 to 60.
    if (h.keep_alive != 0 && h.keep_alive < 2) refuse(hw + ": keepAlivePeriod is out of range");
    get_bool(ho, "disablePathMTUDiscovery", hw);
    if (auto m = find(ho, "masquerade")) as_object(*m, hw + ".masquerade");  // a server's option
  }
  // Read after hysteriaSettings so that quicParams overrides it.
  if (auto fm = find(st, "finalmask")) parse_finalmask(as_object(*fm, tw + ".finalmask"), h, tw + ".finalmask");
  // Done last, since either block may have changed either value. A maximum below the initial
  // window is raised, not refused: 65536 initial with a maximum of 32768 ends as 65536 for both.
  if (h.max_stream_window < h.stream_window) h.max_stream_window = h.stream_window;
  if (h.max_conn_window < h.conn_window) h.max_conn_window = h.conn_window;
  return h;
}

}  // namespace zarnik::engine::hysteria
