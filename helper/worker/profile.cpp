#include "worker/profile.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <boost/json.hpp>
#include <memory>
#include <mutex>

#include "base/reply_line.hpp"

namespace zarnik::helper {
namespace json = boost::json;

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool unsafe_key(std::string_view key) {
  std::string k = lower_ascii(key);
  for (const char* part : {"file", "script", "lua"})
    if (k.find(part) != std::string::npos) return true;
  for (const char* exact : {"masterkeylog", "env", "include", "includes", "interface", "customsockopt"})
    if (k == exact) return true;
  return false;
}

const icu::RegexPattern* remarks_pattern() {
  static std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    auto text = icu::UnicodeString::fromUTF8("белые списки|white ?list|\\blte\\b");
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(text, UREGEX_CASE_INSENSITIVE, pe, status));
    if (U_FAILURE(status)) p.reset();
    return p;
  }();
  return pattern.get();
}

}  // namespace

bool remarks_match(std::string_view remarks) {
  const icu::RegexPattern* p = remarks_pattern();
  if (!p) return false;
  UErrorCode status = U_ZERO_ERROR;
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(remarks.data(), static_cast<int32_t>(remarks.size())));
  std::unique_ptr<icu::RegexMatcher> m(p->matcher(text, status));
  if (U_FAILURE(status)) return false;
  m->setTimeLimit(50, status);  // outside text: bounded work
  bool found = m->find(0, status);
  return U_SUCCESS(status) && found;
}

bool safe_profile_value(const json::value& v) {
  switch (v.kind()) {
    case json::kind::object:
      for (const auto& kv : v.get_object()) {
        if (unsafe_key(kv.key()) || !safe_profile_value(kv.value())) return false;
      }
      return true;
    case json::kind::array:
      for (const auto& e : v.get_array())
        if (!safe_profile_value(e)) return false;
      return true;
    case json::kind::string:
      return lower_ascii(std::string_view(v.get_string()).substr(0, 4)) != "ext:";
    default:
      return true;
  }
}

std::optional<std::string> normalize_profile(std::string_view profile) {
  json::parse_options opt;
  opt.max_depth = kJsonMaxDepth;
  json::error_code ec;
  json::value root = json::parse(profile, ec, {}, opt);
  if (ec || !root.is_object()) return std::nullopt;
  json::object& in = root.get_object();

  auto* outbounds = in.if_contains("outbounds");
  if (!outbounds || !outbounds->is_array()) return std::nullopt;
  json::array& obs = outbounds->get_array();
  if (obs.empty() || obs.size() > 256) return std::nullopt;
  bool proxy_tagged = false;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    auto* ob = obs[i].if_object();
    if (!ob) return std::nullopt;
    auto* tag = ob->if_contains("tag");
    if (tag && tag->is_string() && tag->get_string() == kDnsOutboundTag) return std::nullopt;
    auto* proto = ob->if_contains("protocol");
    if (!proto || !proto->is_string()) return std::nullopt;
    std::string_view p = proto->get_string();
    bool proxy = p == "vless" || p == "hysteria";
    bool helper = p == "freedom" || p == "blackhole" || p == "dns" || p == "loopback";
    if (!proxy && !(helper && i > 0)) return std::nullopt;
    if (proxy && tag && tag->is_string() && tag->get_string() == "PROXY") proxy_tagged = true;
  }

  std::vector<std::string> inbound_tags;
  if (auto* ibs = in.if_contains("inbounds"); ibs && ibs->is_array())
    for (const auto& ib : ibs->get_array())
      if (auto* o = ib.if_object())
        if (auto* t = o->if_contains("tag"); t && t->is_string()) inbound_tags.emplace_back(t->get_string());

  auto* routing_v = in.if_contains("routing");
  if (!routing_v || routing_v->is_null()) {
    in["routing"] = json::object();
    routing_v = in.if_contains("routing");
  }
  if (!routing_v->is_object()) return std::nullopt;
  json::object& routing = routing_v->get_object();

  json::array rules;
  if (auto* r = routing.if_contains("rules"); r && !r->is_null()) {
    if (!r->is_array()) return std::nullopt;
    rules = r->get_array();
  }
  for (auto& rule_v : rules) {
    auto* rule = rule_v.if_object();
    if (!rule) return std::nullopt;
    if (auto* t = rule->if_contains("type"); t && !t->is_null())
      if (!t->is_string() || t->get_string() != "field") return std::nullopt;
    if (auto* tags = rule->if_contains("inboundTag"); tags && !tags->is_null()) {
      if (!tags->is_array()) return std::nullopt;
      json::array rewritten;
      for (const auto& t : tags->get_array()) {
        if (!t.is_string()) return std::nullopt;
        std::string name(t.get_string());
        if (std::find(inbound_tags.begin(), inbound_tags.end(), name) != inbound_tags.end()) name = kTunInboundTag;
        if (std::find(rewritten.begin(), rewritten.end(), json::value(name)) == rewritten.end())
          rewritten.emplace_back(name);
      }
      *tags = std::move(rewritten);
    }
  }

  if (proxy_tagged)
    if (auto* remarks = in.if_contains("remarks"); remarks && remarks->is_string() &&
                                                   remarks_match(std::string_view(remarks->get_string())))
      if (auto* balancers = routing.if_contains("balancers"); balancers && balancers->is_array())
        for (auto& b : balancers->get_array())
          if (auto* bo = b.if_object()) {
            auto* tag = bo->if_contains("tag");
            auto* fb = bo->if_contains("fallbackTag");
            if (tag && tag->is_string() && tag->get_string() == "BACKUP-BALANCER" && fb && fb->is_string() &&
                fb->get_string() == "DIRECT")
              *fb = "PROXY";
          }

  json::object out;
  for (const char* key : {"dns", "routing", "outbounds", "policy", "stats", "observatory", "burstObservatory"})
    if (auto* v = in.if_contains(key)) out[key] = *v;
  if (!safe_profile_value(out)) return std::nullopt;

  if (auto* dns = out.if_contains("dns"); !dns || dns->is_null())
    out["dns"] = json::object{{"servers", json::array{kDefaultDohServer}}};

  json::array& final_outbounds = out["outbounds"].get_array();
  final_outbounds.push_back(json::object{{"tag", kDnsOutboundTag}, {"protocol", "dns"}, {"settings", json::object()}});

  json::array final_rules;
  final_rules.push_back(json::object{{"inboundTag", json::array{kTunInboundTag}},
                                     {"network", "tcp,udp"},
                                     {"ip", json::array{"198.18.0.2/32"}},
                                     {"port", "53"},
                                     {"outboundTag", kDnsOutboundTag}});
  for (auto& r : rules) final_rules.push_back(std::move(r));
  out["routing"].get_object()["rules"] = std::move(final_rules);

  out["log"] = json::object{{"loglevel", "none"}, {"access", "none"}, {"error", "none"}};
  out["inbounds"] = json::array{json::object{
      {"port", 0},
      {"protocol", "tun"},
      {"tag", kTunInboundTag},
      {"settings", json::object{{"name", "zarnik-vpn"},
                                {"mtu", 1420},
                                {"gateway", json::array{"198.18.0.1/30", "fdfe:dcba:9876::1/126"}}}},
      {"sniffing", json::object{{"enabled", true}, {"destOverride", json::array{"http", "tls", "quic"}}}}}};
  return json::serialize(out);
}

}  // namespace zarnik::helper
