/*
 * Table-driven checks of the text exchanged with the helper, without starting any process.
 * compact_profile turns a profile into one compact JSON text or a message key, parse_reply turns a
 * reply line into a Reply or nothing, and failure_text picks what to show for a failed Reply. Two
 * small adapters flatten the variant results into prefixed strings, so the tables can hold plain
 * text for both outcomes.
 */
#include "platform/helper_client/helper_reply.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarnik::helper_client {
namespace {

// Turns a refusal into "key:" plus its name. No JSON text begins with the letter k, so a refusal
// cannot be mistaken for a compact profile.
std::string compact_or_key(std::string_view config) {
  auto r = compact_profile(config);
  if (auto* key = std::get_if<MessageKey>(&r)) return std::string("key:") + std::string(key->key);
  return std::get<std::string>(r);
}

TEST(TunnelClientProfileLine, CompactsAndSortsKeysOrRefuses) {
  struct Case {
    std::string config;
    std::string expected;
  };
  const Case cases[] = {
      {R"({ "outbounds": [ {"tag":"p", "protocol":"vless"} ],
            "b": {"z": 1, "a": [true, null, -2, 1.5]}, "A": "x" })",
       R"({"A":"x","b":{"a":[true,null,-2,1.5E0],"z":1},"outbounds":[{"protocol":"vless","tag":"p"}]})"},
      // Byte order, not locale order: upper case before lower case, shorter prefix first.
      {R"({"ab":1,"a":2,"B":3,"\u00e9":4})", R"({"B":3,"a":2,"ab":1,"é":4})"},
      // Any JSON value is sent; the helper decides.
      {"[1, 2]", "[1,2]"},
      {"  \"text\"  \n", "\"text\""},
      {"42", "42"},
      // Escapes survive the round trip.
      {R"({"s":"a\"b\\c\n\u0001"})", R"({"s":"a\"b\\c\n\u0001"})"},
      {"", "key:vpn_profile_not_supported"},
      {"{", "key:vpn_profile_not_supported"},
      {"{} x", "key:vpn_profile_not_supported"},
      {"{}{}", "key:vpn_profile_not_supported"},
      {"nope", "key:vpn_profile_not_supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_or_key(c.config), c.expected) << c.config;
}

TEST(TunnelClientProfileLine, NestingLimitIs128) {
  // Builds that many opening brackets and as many closing ones, so nested(2) is [[]]. It is
  // already compact and must come back unchanged at the limit.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(compact_or_key(nested(128)), nested(128));
  EXPECT_EQ(compact_or_key(nested(129)), "key:vpn_profile_not_supported");
}

TEST(TunnelClientProfileLine, SizeLimitCountsCompactBytes) {
  // {"k":"xxx..."} is 8 bytes plus the filler.
  auto of_size = [](std::size_t total) {
    // The opening {"k":" takes 6 bytes and the closing "} takes 2, hence total - 8. A total below
    // 8 would wrap around, as the type is unsigned.
    return std::string("{\"k\":\"") + std::string(total - 8, 'x') + "\"}";
  };
  auto exact = compact_profile(of_size(kMaxProfileBytes));
  // Stops the test on a refusal, because std::get on the wrong alternative would throw.
  ASSERT_TRUE(std::holds_alternative<std::string>(exact));
  EXPECT_EQ(std::get<std::string>(exact).size(), kMaxProfileBytes);
  // One byte over the limit gives its own key, different from the one for malformed or too deeply
  // nested text.
  EXPECT_EQ(compact_or_key(of_size(kMaxProfileBytes + 1)), "key:vpn_profile_too_large");
  // White space does not count: a padded text whose compact form fits is sent.
  std::string padded = "{\"k\" :  \"" + std::string(kMaxProfileBytes - 8, 'x') + "\"}" +
                       std::string(100, ' ');
  // The input is 103 bytes over the limit: 3 spaces around the colon and 100 at the end. Its
  // compact form is exactly kMaxProfileBytes long, so the limit must be applied after compacting.
  EXPECT_TRUE(std::holds_alternative<std::string>(compact_profile(padded)));
}

TEST(TunnelClientReply, ParsesRepliesAndRefusesMalformedOnes) {
  struct Case {
    std::string line;
    bool ok;
    std::string status;
    std::optional<std::string> message, code;
    std::optional<std::int64_t> ping;
  };
  // Only status is required. Unknown keys, any key order, a null message and trailing white space
  // are accepted, but one field of a wrong type refuses the whole line. The ping must be a whole
  // number that fits in 64 signed bits; 9223372036854775808 is one more than the largest.
  const Case cases[] = {
      {"{\"status\":\"connected\",\"pingMs\":42}\n", true, "connected", {}, {}, 42},
      {"{\"status\":\"connected\"}\n", true, "connected", {}, {}, {}},
      {"{\"status\":\"connected\",\"pingMs\":-5}\n", true, "connected", {}, {}, -5},
      {"{\"status\":\"error\",\"message\":\"m\",\"code\":\"disconnected\"}\n", true, "error", "m",
       "disconnected", {}},
      {"{\"pingMs\":1,\"extra\":{\"x\":[1]},\"status\":\"error\"}  \r\n", true, "error", {}, {}, 1},
      {"{\"status\":\"error\",\"message\":null}\n", true, "error", {}, {}, {}},
      {"{\"status\":\"connected\"} x\n", false, "", {}, {}, {}},
      {"{\"status\":\"connected\"}{}\n", false, "", {}, {}, {}},
      {"{\"message\":\"no status\"}\n", false, "", {}, {}, {}},
      {"{\"status\":1}\n", false, "", {}, {}, {}},
      {"{\"status\":\"connected\",\"pingMs\":1.5}\n", false, "", {}, {}, {}},
      {"{\"status\":\"connected\",\"pingMs\":\"7\"}\n", false, "", {}, {}, {}},
      {"{\"status\":\"connected\",\"pingMs\":9223372036854775808}\n", false, "", {}, {}, {}},
      {"{\"status\":\"error\",\"code\":5}\n", false, "", {}, {}, {}},
      {"[\"status\",\"connected\"]\n", false, "", {}, {}, {}},
      {"connected\n", false, "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_reply(c.line);
    // Ends the test on a mismatch, so the fields below are read only from a reply that exists.
    ASSERT_EQ(r.has_value(), c.ok) << c.line;
    if (!r) continue;
    EXPECT_EQ(r->status, c.status) << c.line;
    EXPECT_EQ(r->message, c.message) << c.line;
    EXPECT_EQ(r->code, c.code) << c.line;
    EXPECT_EQ(r->ping_ms, c.ping) << c.line;
  }
}

// Prefixes the result with "key:" or "text:", so a test also sees whether a translated key or the
// helper's own words were chosen.
std::string shown(const Reply& r, std::string_view lang) {
  auto t = failure_text(r, lang);
  if (auto* key = std::get_if<MessageKey>(&t)) return std::string("key:") + std::string(key->key);
  return "text:" + std::get<std::string>(t);
}

TEST(TunnelClientReply, MapsEveryHelperCodeWhateverTheLanguage) {
  // Several codes may share a key: the last three have no text of their own and give the general
  // vpn_connect_failed.
  const std::pair<const char*, const char*> table[] = {
      {"admin_required", "vpn_linux_admin_required"},
      {"regular_session", "vpn_linux_regular_session"},
      {"user_missing", "vpn_linux_user_missing"},
      {"regular_user", "vpn_linux_regular_user"},
      {"profile_missing", "vpn_linux_profile_missing"},
      {"interface_failed", "vpn_linux_interface_failed"},
      {"core_prepare_failed", "vpn_linux_core_prepare_failed"},
      {"core_start_failed", "vpn_linux_core_failed"},
      {"core_start_timeout", "vpn_linux_core_timeout"},
      {"profile_unsupported", "vpn_profile_not_supported"},
      {"core_tunnel_failed", "vpn_linux_core_tunnel_failed"},
      {"network_config_failed", "vpn_linux_network_config_failed"},
      {"server_unreachable", "vpn_server_unreachable"},
      {"disconnected", "vpn_linux_disconnected"},
      {"install_unsafe", "vpn_connect_failed"},
      {"descriptor_limit", "vpn_connect_failed"},
      {"resource_limit", "vpn_connect_failed"},
  };
  for (const auto& [code, key] : table) {
    // The reply also carries a message that would be shown in Russian if the code were unknown, so
    // a match proves that a known code comes before the message.
    Reply r{"error", "Сообщение помощника", code, {}};
    EXPECT_EQ(shown(r, "ru"), std::string("key:") + key) << code;
    EXPECT_EQ(shown(r, "en"), std::string("key:") + key) << code;
  }
}

TEST(TunnelClientReply, UnknownCodeFallsBackByLanguage) {
  struct Case {
    std::optional<std::string> message, code;
    const char* lang;
    std::string expected;
  };
  // Only "ru" shows the helper's message, and with its outer spaces kept. A message of blanks
  // counts as none. The language alone decides: with "en" even an English message gives way to the
  // general key.
  const Case cases[] = {
      {"  Сервер занят ", {}, "ru", "text:  Сервер занят "},
      {"Сервер занят", "something_new", "ru", "text:Сервер занят"},
      {" \t ", {}, "ru", "key:vpn_connect_failed"},
      {{}, {}, "ru", "key:vpn_connect_failed"},
      {"Сервер занят", {}, "en", "key:vpn_connect_failed"},
      {"Server busy", "something_new", "en", "key:vpn_connect_failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(Reply{"error", c.message, c.code, {}}, c.lang), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace zarnik::helper_client
