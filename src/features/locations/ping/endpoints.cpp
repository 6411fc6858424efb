/*
 * Extracts the addresses to probe from a proxy configuration in JSON. ping_endpoints collects the
 * VLESS outbounds, ranks them by tag, keeps those of the best rank present and passes their server
 * entries through endpoint_of, which rejects addresses and ports that cannot be used. Malformed
 * input gives an empty list or a skipped entry instead of an error, so a caller cannot tell a
 * broken configuration from one without servers.
 */
#include "features/locations/ping/endpoints.hpp"

#include "features/locations/ping/json_number.hpp"
#include "core/ascii_text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <optional>
#include <set>

namespace zarnik::ping {
namespace json = boost::json;
namespace {



// Unicode white space anywhere (invalid UTF-8 counts as unusable too).
bool has_space_or_bad_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and sets c negative when the bytes are ill-formed.
    U8_NEXT(p, i, n, c);
    if (c < 0 || u_isUWhiteSpace(c)) return true;
  }
  return false;
}

// -1 when dropped; else 0 (PROXY), 1 (WS), 2 (anything else).
int tag_priority(const json::object& outbound) {
  std::string tag;
  if (auto it = outbound.find("tag"); it != outbound.end() && it->value().is_string())
    tag = ascii_upper(std::string_view(it->value().get_string()));
  if (tag.find("YOUTUBE") != std::string::npos) return -1;
  std::string_view rest = tag;
  std::string_view first;
  bool first_set = false;
  while (true) {
    auto dash = rest.find('-');
    std::string_view part = rest.substr(0, dash);
    if (!first_set) first = part, first_set = true;
    if (part == "RELAY" || part == "BACKUP") return -1;
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  if (first == "PROXY") return 0;
  if (first == "WS") return 1;
  return 2;
}

// Serves both the settings object itself and a vnext entry, since each carries address and port
// side by side.
std::optional<PingEndpoint> endpoint_of(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto& o = entry.get_object();
  auto a = o.find("address");
  auto p = o.find("port");
  if (a == o.end() || p == o.end() || !a->value().is_string()) return std::nullopt;
  auto port = json_unsigned(p->value());
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  std::string_view addr = a->value().get_string();
  if (addr.empty() || addr.size() > 253) return std::nullopt;
  if (addr.find('/') != std::string_view::npos || addr.find('\\') != std::string_view::npos) return std::nullopt;
  if (has_space_or_bad_utf8(addr)) return std::nullopt;
  if (ascii_iequals(addr, "localhost")) return std::nullopt;
  if (addr.size() >= 6 && addr.substr(addr.size() - 6) == ".local") return std::nullopt;
  unsigned char v4[4];
  if (parse_ipv4_literal(addr, v4)) {
    if ((v4[0] | v4[1] | v4[2] | v4[3]) == 0 || v4[0] == 127) return std::nullopt;
  } else {
    std::string z(addr);
    unsigned char v6[16];
    // Text that is no IPv6 literal passes as a host name. Comparing the parsed bytes catches every
    // spelling of a literal, so "0:0:0:0:0:0:0:1" is dropped like "::1".
    if (::inet_pton(AF_INET6, z.c_str(), v6) == 1) {
      static const unsigned char any[16] = {};
      unsigned char loop[16] = {};
      loop[15] = 1;
      if (std::memcmp(v6, any, 16) == 0 || std::memcmp(v6, loop, 16) == 0) return std::nullopt;
    }
  }
  return PingEndpoint{std::string(addr), static_cast<std::uint16_t>(*port)};
}

}  // namespace

bool parse_ipv4_literal(std::string_view t, unsigned char out[4]) {
  int part = 0;
  std::size_t i = 0;
  while (part < 4) {
    std::size_t start = i;
    unsigned v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 4) v = v * 10 + static_cast<unsigned>(t[i++] - '0');
    std::size_t len = i - start;
    // The digit loop stops after four digits, so v stays at 9999 or less and cannot overflow, and
    // a fourth digit fails the length test. "0" passes, "01" and "256" do not. On failure, out may
    // already hold the earlier parts.
    if (len == 0 || len > 3 || v > 255 || (len > 1 && t[start] == '0')) return false;
    out[part++] = static_cast<unsigned char>(v);
    if (part < 4) {
      if (i >= t.size() || t[i] != '.') return false;
      ++i;
    }
  }
  return i == t.size();
}

std::vector<PingEndpoint> ping_endpoints(std::string_view config) {
  boost::system::error_code ec;
  json::parse_options opt;
  opt.max_depth = 128;
  json::value root = json::parse(config, ec, {}, opt);
  if (ec || !root.is_object()) return {};
  auto ob = root.get_object().find("outbounds");
  if (ob == root.get_object().end() || !ob->value().is_array()) return {};

  // The pointers lead into root, which must stay alive and unchanged until the endpoints are read.
  std::vector<std::pair<int, const json::object*>> candidates;
  for (const auto& o : ob->value().get_array()) {
    if (!o.is_object()) continue;
    const auto& obj = o.get_object();
    auto proto = obj.find("protocol");
    if (proto == obj.end() || !proto->value().is_string() || proto->value().get_string() != "vless") continue;
    int prio = tag_priority(obj);
    if (prio >= 0) candidates.emplace_back(prio, &obj);
  }
  if (candidates.empty()) return {};
  // Starts above the highest priority, 2. With priorities 2, 0 and 0, only the two outbounds at 0
  // are read.
  int lowest = 3;
  for (const auto& c : candidates) lowest = std::min(lowest, c.first);

  std::set<PingEndpoint> found;
  for (const auto& [prio, obj] : candidates) {
    // There is no fallback: if the outbounds of the best priority yield no usable endpoint, the
    // others are not tried and the result is empty.
    if (prio != lowest) continue;
    auto st = obj->find("settings");
    if (st == obj->end() || !st->value().is_object()) continue;
    const auto& settings = st->value().get_object();
    // A non-empty address directly in the settings takes precedence; vnext is then not read, even
    // when endpoint_of rejects that address.
    if (auto a = settings.find("address");
        a != settings.end() && a->value().is_string() && !a->value().get_string().empty()) {
      if (auto e = endpoint_of(st->value())) found.insert(std::move(*e));
      continue;
    }
    auto vnext = settings.find("vnext");
    if (vnext == settings.end() || !vnext->value().is_array()) continue;
    for (const auto& entry : vnext->value().get_array())
      if (auto e = endpoint_of(entry)) found.insert(std::move(*e));
  }
  return {found.begin(), found.end()};
}

}  // namespace zarnik::ping
