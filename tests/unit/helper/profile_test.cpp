/*
 * Checks how normalize_profile accepts, refuses and rewrites a JSON profile, together with
 * safe_profile_value and remarks_match. One table covers the yes-or-no decision and looks just at
 * whether a result came back. The rewrite tests go through normalized(), which parses the returned
 * text again so that single members can be compared. Many of them compare serialized JSON, where
 * the order of the members counts as much as their values.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <ostream>
#include <string>

#include "worker/profile.hpp"

namespace json = boost::json;
using zarnik::helper::normalize_profile;
using zarnik::helper::remarks_match;
using zarnik::helper::safe_profile_value;

namespace {

// Builds a profile with n outbounds, a leading vless followed by n - 1 freedom entries:
// outbounds(256) holds one vless and 255 freedoms. An n below 1 still gives the one vless.
std::string outbounds(int n) {
  std::string s = R"({"outbounds":[{"protocol":"vless"})";
  for (int i = 1; i < n; ++i) s += R"(,{"protocol":"freedom"})";
  return s + "]}";
}

struct Case {
  const char* name;
  std::string profile;
  bool accepted;
};
// Failure messages name the case rather than dump its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProfileRules : public ::testing::TestWithParam<Case> {};

TEST_P(ProfileRules, AcceptsOrRefuses) {
  const Case& c = GetParam();
  EXPECT_EQ(normalize_profile(c.profile).has_value(), c.accepted) << c.profile;
}

// Several rows mark a boundary. 256 outbounds pass and 257 do not; a vless in second place does
// not make up for a freedom in first. Keys are matched without regard to case and partly by
// substring, as certFILE and onScript show, yet env is refused while environment passes. A
// forbidden key counts even with a null value (observatory), but not below log or inbounds, which
// the rewrite replaces anyway.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileRules,
    ::testing::Values(
        Case{"not_json", "vless://x", false}, Case{"array", "[]", false}, Case{"no_outbounds", "{}", false},
        Case{"outbounds_object", R"({"outbounds":{}})", false}, Case{"empty_outbounds", R"({"outbounds":[]})", false},
        Case{"one_outbound", outbounds(1), true}, Case{"256_outbounds", outbounds(256), true},
        Case{"257_outbounds", outbounds(257), false},
        Case{"first_freedom", R"({"outbounds":[{"protocol":"freedom"},{"protocol":"vless"}]})", false},
        Case{"hysteria_first", R"({"outbounds":[{"protocol":"hysteria"}]})", true},
        Case{"vless_freedom_blackhole",
             R"({"outbounds":[{"protocol":"vless"},{"protocol":"freedom"},{"protocol":"blackhole"},{"protocol":"dns"},{"protocol":"loopback"}]})",
             true},
        Case{"unknown_protocol", R"({"outbounds":[{"protocol":"vless"},{"protocol":"vmess"}]})", false},
        Case{"missing_protocol", R"({"outbounds":[{"protocol":"vless"},{"tag":"x"}]})", false},
        Case{"protocol_case", R"({"outbounds":[{"protocol":"VLESS"}]})", false},
        Case{"outbound_not_object", R"({"outbounds":[{"protocol":"vless"},"freedom"]})", false},
        Case{"reserved_tag", R"({"outbounds":[{"protocol":"vless"},{"protocol":"dns","tag":"ZARNIK-LINUX-DNS"}]})", false},
        Case{"routing_null", R"({"outbounds":[{"protocol":"vless"}],"routing":null})", true},
        Case{"routing_text", R"({"outbounds":[{"protocol":"vless"}],"routing":"x"})", false},
        Case{"rules_object", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":{}}})", false},
        Case{"rule_not_object", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[1]}})", false},
        Case{"rule_type_field", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[{"type":"field"}]}})", true},
        Case{"rule_type_null", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[{"type":null}]}})", true},
        Case{"rule_type_other", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[{"type":"chinaip"}]}})", false},
        Case{"inbound_tag_text", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[{"inboundTag":"socks"}]}})", false},
        Case{"inbound_tag_number", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[{"inboundTag":[1]}]}})", false},
        Case{"interface_key", R"({"outbounds":[{"protocol":"vless","streamSettings":{"sockopt":{"interface":"eth0"}}}]})", false},
        Case{"file_key_any_case", R"({"outbounds":[{"protocol":"vless","settings":{"certFILE":"x"}}]})", false},
        Case{"script_key", R"({"outbounds":[{"protocol":"vless"}],"policy":{"onScript":1}})", false},
        Case{"lua_key", R"({"outbounds":[{"protocol":"vless"}],"stats":{"Lua":1}})", false},
        Case{"master_key_log", R"({"outbounds":[{"protocol":"vless","tls":{"MasterKeyLog":"/tmp/k"}}]})", false},
        Case{"env_key", R"({"outbounds":[{"protocol":"vless","env":{}}]})", false},
        Case{"environment_key_allowed", R"({"outbounds":[{"protocol":"vless","environment":1}]})", true},
        Case{"include_key", R"({"outbounds":[{"protocol":"vless"}],"dns":{"includes":[]}})", false},
        Case{"custom_sockopt", R"({"outbounds":[{"protocol":"vless","customSockopt":[]}]})", false},
        Case{"ext_value_any_case", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[{"domain":["EXT:x.dat:y"]}]}})", false},
        Case{"other_prefix_allowed", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[{"domain":["geosite:ru","domain:x.ru"]}]}})", true},
        Case{"unsafe_in_dropped_key", R"({"outbounds":[{"protocol":"vless"}],"log":{"errorFile":"/etc/x"},"inbounds":[{"file":1}]})", true},
        Case{"unsafe_null_key_kept", R"({"outbounds":[{"protocol":"vless"}],"observatory":{"file":null}})", false}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Normalizes a profile that is expected to pass. A refusal is recorded as a failure and gives an
// empty object, because a function with a return value cannot use the ASSERT macros.
json::object normalized(const std::string& profile) {
  auto out = normalize_profile(profile);
  EXPECT_TRUE(out.has_value()) << profile;
  return out ? json::parse(*out).as_object() : json::object{};
}

TEST(ProfileRewrite, AddsFixedPartsAndDropsOtherKeys) {
  auto o = normalized(R"({"remarks":"x","log":{"loglevel":"debug"},"inbounds":[{"tag":"socks"}],"api":{},
    "outbounds":[{"protocol":"vless","tag":"PROXY"}],"policy":null})");
  EXPECT_FALSE(o.contains("remarks"));
  EXPECT_FALSE(o.contains("api"));
  // Presence has to be settled before the member is read: operator[] on a json::object inserts
  // null for a missing key, and the null check would then pass for a policy that was dropped.
  ASSERT_TRUE(o.contains("policy"));
  EXPECT_TRUE(o["policy"].is_null());
  EXPECT_EQ(json::serialize(o["log"]), R"({"loglevel":"none","access":"none","error":"none"})");
  EXPECT_EQ(json::serialize(o["inbounds"]),
            R"([{"port":0,"protocol":"tun","tag":"zarnik-linux-tun","settings":{"name":"zarnik-vpn","mtu":1420,)"
            R"("gateway":["198.18.0.1/30","fdfe:dcba:9876::1/126"]},"sniffing":{"enabled":true,)"
            R"("destOverride":["http","tls","quic"]}}])");
  // The DNS outbound is appended, so the profile's own entry stays at index 0 and the count goes
  // from 1 to 2.
  auto& obs = o["outbounds"].as_array();
  ASSERT_EQ(obs.size(), 2u);
  EXPECT_EQ(json::serialize(obs[1]), R"({"tag":"ZARNIK-LINUX-DNS","protocol":"dns","settings":{}})");
  // Without routing: the DNS rule alone.
  EXPECT_EQ(json::serialize(o["routing"]),
            R"({"rules":[{"inboundTag":["zarnik-linux-tun"],"network":"tcp,udp","ip":["198.18.0.2/32"],)"
            R"("port":"53","outboundTag":"ZARNIK-LINUX-DNS"}]})");
  // Without dns: the default DNS-over-HTTPS server.
  auto& servers = o["dns"].as_object()["servers"].as_array();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_NE(std::string(servers[0].as_string()).find("/dns-query"), std::string::npos);
}

TEST(ProfileRewrite, KeepsProfileDnsEvenWhenNull) {
  auto kept = normalized(R"({"outbounds":[{"protocol":"vless"}],"dns":{"servers":["8.8.8.8"]}})");
  EXPECT_EQ(json::serialize(kept["dns"]), R"({"servers":["8.8.8.8"]})");
  // An object takes the place of a null dns, unlike the null policy above, which is passed on as
  // it is.
  auto null_dns = normalized(R"({"outbounds":[{"protocol":"vless"}],"dns":null})");
  EXPECT_TRUE(null_dns["dns"].is_object());
}

TEST(ProfileRewrite, PointsProfileInboundsAtTheTunInbound) {
  // The usable inbound tags are socks and http; the string entry and the numeric tag must be
  // passed over without the profile being refused.
  auto o = normalized(R"({"inbounds":[{"tag":"socks"},{"tag":"http"},"junk",{"tag":5}],
    "outbounds":[{"protocol":"vless"}],
    "routing":{"domainStrategy":"AsIs","rules":[{"inboundTag":["socks","socks","other","http"],"outboundTag":"x"},
                                                {"ip":["1.1.1.1"]}]}})");
  auto& routing = o["routing"].as_object();
  EXPECT_EQ(routing["domainStrategy"], "AsIs");
  auto& rules = routing["rules"].as_array();
  // The DNS rule goes in front of the profile's two rules, which keep their order and move to 1
  // and 2.
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].as_object()["outboundTag"], "ZARNIK-LINUX-DNS");
  // Traced for socks, socks, other, http: the first socks becomes the tun tag, the second socks
  // and http would become the same tag and are left out as duplicates, and other, which is no
  // inbound of this profile, stays.
  EXPECT_EQ(json::serialize(rules[1].as_object()["inboundTag"]), R"(["zarnik-linux-tun","other"])");
  EXPECT_EQ(json::serialize(rules[2]), R"({"ip":["1.1.1.1"]})");
}

struct RemarksCase {
  const char* name;
  const char* remarks;
  // Chooses the tag of the vless outbound, PROXY or MAIN. A matching remark switches nothing
  // without a PROXY outbound, as the second row shows.
  bool proxy_tag;
  // Expected fallbackTag of BACKUP-BALANCER. It starts as DIRECT, so DIRECT here means that
  // nothing was switched.
  const char* fallback_after;
};
void PrintTo(const RemarksCase& c, std::ostream* os) { *os << c.name; }

class RemarksRule : public ::testing::TestWithParam<RemarksCase> {};

TEST_P(RemarksRule, SwitchesBackupFallback) {
  const auto& c = GetParam();
  json::object p = {
      {"remarks", c.remarks},
      {"outbounds", json::array{json::object{{"protocol", "vless"}, {"tag", c.proxy_tag ? "PROXY" : "MAIN"}},
                                json::object{{"protocol", "freedom"}, {"tag", "DIRECT"}}}},
      {"routing", json::object{{"balancers", json::array{json::object{{"tag", "BACKUP-BALANCER"}, {"fallbackTag", "DIRECT"}},
                                                          json::object{{"tag", "OTHER"}, {"fallbackTag", "DIRECT"}}}}}}};
  auto o = normalized(json::serialize(p));
  auto& b = o["routing"].as_object()["balancers"].as_array();
  EXPECT_EQ(b[0].as_object()["fallbackTag"], c.fallback_after) << c.remarks;
  EXPECT_EQ(b[1].as_object()["fallbackTag"], "DIRECT");
}

// The letters lte have to form a word of their own: Filter contains them and ltex runs on, so
// neither switches. white and list may be joined or have one space between them, but not two. The
// Russian phrase matches in upper case too, so the comparison has to fold Cyrillic letters as well
// as ASCII ones.
INSTANTIATE_TEST_SUITE_P(Table, RemarksRule,
                         ::testing::Values(RemarksCase{"flag_lte_moscow", "🇷🇺 LTE Москва", true, "PROXY"},
                                           RemarksCase{"flag_lte_moscow_no_proxy_tag", "🇷🇺 LTE Москва", false, "DIRECT"},
                                           RemarksCase{"lte", "lte", true, "PROXY"},
                                           RemarksCase{"filter", "Filter", true, "DIRECT"},
                                           RemarksCase{"ltex", "ltex", true, "DIRECT"},
                                           RemarksCase{"white_lists_ru", "Белые Списки", true, "PROXY"},
                                           RemarksCase{"white_lists_ru_upper_2", "БЕЛЫЕ СПИСКИ 2", true, "PROXY"},
                                           RemarksCase{"whitelist", "WhiteList", true, "PROXY"},
                                           RemarksCase{"white_list", "white list", true, "PROXY"},
                                           RemarksCase{"white_two_spaces_list", "white  list", true, "DIRECT"},
                                           RemarksCase{"germany", "Germany", true, "DIRECT"}),
                         [](const ::testing::TestParamInfo<RemarksCase>& i) { return std::string(i.param.name); });

TEST(ProfileSafety, WalksEveryLevel) {
  EXPECT_TRUE(safe_profile_value(json::parse(R"({"a":[1,true,null,"x:y",{"b":"c"}]})")));
  // A key is refused for its name, even with a harmless number as its value, here below three
  // arrays and with a capital letter.
  EXPECT_FALSE(safe_profile_value(json::parse(R"([[[{"Interface":1}]]])")));
  EXPECT_FALSE(safe_profile_value(json::parse(R"([[["Ext:geo.dat"]]])")));
  EXPECT_TRUE(safe_profile_value(json::parse(R"("ex:t")")));
}

TEST(ProfileRules, RefusesNestingBeyondTheLimit) {
  // The brackets balance, so the text is well-formed JSON and its depth is what sets it apart:
  // object, array and object around 200 arrays make 203 levels.
  std::string deep = R"({"outbounds":[{"protocol":"vless","settings":)";
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += "}]}";
  EXPECT_FALSE(normalize_profile(deep).has_value());
}

TEST(RemarksPattern, Matches) {
  EXPECT_TRUE(remarks_match("мои белые списки"));
  EXPECT_FALSE(remarks_match("белыесписки"));
  EXPECT_TRUE(remarks_match("x-LTE-y"));
}

}  // namespace
