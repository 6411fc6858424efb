/*
 * Checks the JSON form of the settings and secrets records, the readers that turn JSON back into
 * them, the accepted spellings of a UUID and the nesting limit of the JSON parser. The round trip
 * goes from record to JSON value to text, then through the parser and the reader and back to text,
 * so a lost field or a moved key shows up as a difference in text. Tables of raw JSON say row by
 * row whether a reader yields a record. No test leaves state behind for another.
 */
#include <gtest/gtest.h>

#include "core/account_records.hpp"
#include "core/json_text.hpp"
#include "core/settings_records.hpp"

#include <boost/json.hpp>

namespace zarnik {
namespace {

// The whole text is compared, so adding, renaming or reordering a settings key fails here. An
// unset profile choice is written as null and is not left out.
TEST(CoreRecords, DefaultSettingsHaveTheirStoredForm) {
  EXPECT_EQ(json_text(to_json(Settings{})),
            R"({"theme":0,"language":"system","orbit_enabled":true,"lte":false,"selected_profile":null,)"
            R"("app_routing":{"mode":"system","excluded":[],"included":[]}})");
}

TEST(CoreRecords, SecretsKeepKeyOrderAndRoundTrip) {
  Secrets s;
  s.session = "tok";
  s.installation_secret = "inst";
  s.hwid = "hw";
  s.imported_subscription = "https://sub.example/sub/abcdefgh";
  ProfileCache cache;
  cache.uri = "https://sub.example/sub/abcdefgh";
  cache.fetched_at_ms = 1700000000123;
  cache.profiles = make_profile_list({{"🇩🇪 Germany", "de", R"({"outbounds":[]})", false, false},
                                      {"Auto", "", "{}", true, true}});
  s.profile_cache = cache;
  Account a;
  a.email = "u@example.com";
  a.status = "active";
  a.is_trial = false;
  a.devices.used = 2;
  a.devices.limit = 5;
  a.devices.items = {{"d1", "Laptop", "linux", true}};
  a.devices.current.kind = DeviceRegistration::Kind::Registered;
  a.devices.current.device_id = *Uuid::parse_any("0123456789abcdef0123456789ABCDEF");
  s.account_cache = a;
  Pending p;
  p.intent = {BillingSection::Traffic, "reset_credit", PaymentMethod::FreekassaSbp, std::string(32, 'a'), 14950, 100};
  p.checkout_id = Uuid::random_v4();
  s.pending_billing = p;
  s.pending_whitelist_reset = Uuid::random_v4();

  // No subscription is set above, yet its key is looked for below: an empty field still gets its
  // key in the text.
  std::string text = json_text(to_json(s));
  const char* keys[] = {"\"session\"", "\"installation_secret\"", "\"subscription\"", "\"imported_subscription\"",
                        "\"hwid\"", "\"profile_cache\"", "\"account_cache\"", "\"pending_billing\"",
                        "\"pending_whitelist_reset\""};
  // Each key must first appear no earlier than the one before it. The quotes belong to the search
  // text, so "subscription" cannot match the tail of "imported_subscription".
  std::size_t last = 0;
  for (const char* k : keys) {
    std::size_t at = text.find(k);
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GE(at, last) << k;
    last = at;
  }
  auto back = secrets_from_json(*parse_json_text(text));
  ASSERT_TRUE(back);
  // Comparing the rewritten text catches every written field that the reader drops or changes.
  EXPECT_EQ(json_text(to_json(*back)), text);
  // Both sides are dereferenced, so the lists are compared by content and not by identity.
  EXPECT_EQ(*back->profile_cache->profiles, *cache.profiles);
  EXPECT_EQ(back->account_cache, a);
  EXPECT_EQ(back->pending_billing, p);
  // The id was given as 32 digits in mixed case without hyphens; it must be stored in lower case
  // with hyphens.
  EXPECT_NE(text.find(R"("current":{"Registered":"01234567-89ab-cdef-0123-456789abcdef"})"), std::string::npos);
}

TEST(CoreRecords, ReadersTakeDefaultsForMissingKeysAndRefuseWrongTypes) {
  struct Case {
    const char* json;
    bool ok;
  };
  // The line runs between type and value. The integer 3 is outside the known themes but has the
  // right type, so it is accepted, while 1.5 and "1" are refused. Unknown keys pass, and a root
  // that is not an object is refused.
  const Case cases[] = {
      {"{}", true},
      {R"({"theme":2,"language":"ru"})", true},
      {R"({"theme":3})", true},
      {R"({"theme":1.5})", false},
      {R"({"theme":"1"})", false},
      {R"({"lte":1})", false},
      {R"({"selected_profile":null})", true},
      {R"({"selected_profile":5})", false},
      // an unknown routing mode reads as "system" and is kept for the next save
      {R"({"app_routing":{"mode":"bogus"}})", true},
      {R"({"app_routing":{"mode":2}})", false},
      {R"({"app_routing":{"mode":"exclude","excluded":[{"name":"a","path":"/a"}]}})", true},
      {R"({"app_routing":{"excluded":[1]}})", false},
      {"[]", false},
      {R"({"unknown_key":[1,2,3]})", true},
  };
  for (const auto& c : cases) {
    auto v = parse_json_text(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(settings_from_json(*v).has_value(), c.ok) << c.json;
  }
  // The accepted but unknown theme 3 must come back as the default 0, not as 3.
  EXPECT_EQ(settings_from_json(*parse_json_text(R"({"theme":3})"))->theme, 0);
  auto excl = settings_from_json(*parse_json_text(
      R"({"app_routing":{"mode":"exclude","excluded":[{"name":"a","path":"/a"}]}})"));
  // The mode decides which list counts: "exclude" selects the excluded list, which has one entry
  // here.
  EXPECT_EQ(excl->app_routing.list_in_force().size(), 1u);
}

// Damage in what the service gives again (the two caches) leaves that cache out and names it;
// damage anywhere else refuses the record.
TEST(CoreRecords, SecretsReaderDropsDamagedCachesAndRefusesOtherDamage) {
  struct Case {
    const char* json;
    std::vector<std::string> dropped;  // empty: refused
  };
  // In the fifth row both the session and a cache are damaged, and the refusal wins. In the last
  // row the input has account_cache first, but the expected names start with profile_cache: they
  // follow the reader's order, not the input's.
  const Case cases[] = {
      {R"({"session":1})", {}},
      {R"({"pending_billing":{"intent":{"section":"none","method":"balance"}}})", {}},
      {R"({"pending_billing":{"intent":{"section":"renew","method":"cash"}}})", {}},
      {R"({"pending_whitelist_reset":"not-a-uuid"})", {}},
      {R"({"session":1,"profile_cache":5})", {}},
      {R"({"profile_cache":{"profiles":[{"name":5}]}})", {"profile_cache"}},
      {R"({"account_cache":{"devices":{"items":[{"id":""}]}}})", {"account_cache"}},
      {R"({"account_cache":{"devices":{"current":"Maybe"}}})", {"account_cache"}},
      {R"({"account_cache":{"whitelist_used":-1},"profile_cache":[]})", {"profile_cache", "account_cache"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> dropped;
    const auto got = secrets_from_json(*parse_json_text(c.json), &dropped);
    // An empty list stands for refusal, so this table cannot express a record accepted with
    // nothing dropped; the check after the loop covers that.
    EXPECT_EQ(got.has_value(), !c.dropped.empty()) << c.json;
    if (!got) continue;
    EXPECT_EQ(dropped, c.dropped) << c.json;
    EXPECT_FALSE(got->profile_cache) << c.json;
    EXPECT_FALSE(got->account_cache) << c.json;
  }
  // An unregistered device is a plain string, whereas a registered one is an object holding its
  // id. The missing status must read as "none".
  auto ok = secrets_from_json(*parse_json_text(R"({"account_cache":{"devices":{"current":"Unregistered"}}})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->account_cache->devices.current.kind, DeviceRegistration::Kind::Unregistered);
  EXPECT_EQ(ok->account_cache->status, "none");
}

TEST(CoreRecords, UuidForms) {
  const std::string canon = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  struct Case {
    std::string text;
    bool any;
    bool hyphenated;
  };
  // Two of the refused rows have the full 36 characters, so length alone cannot decide: one ends
  // in "g", the other has a digit where the last hyphen belongs. The strict parser takes upper
  // case but neither braces nor the urn prefix.
  const Case cases[] = {
      {canon, true, true},
      {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", true, true},
      {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", true, false},
      {"{" + canon + "}", true, false},
      {"urn:uuid:" + canon, true, false},
      {"URN:UUID:" + canon, true, false},
      {canon.substr(1), false, false},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", false, false},
      {"0f1e2d3c-4b5a-6978-87964a5b4c3d2e1f0", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    auto any = Uuid::parse_any(c.text);
    EXPECT_EQ(any.has_value(), c.any) << c.text;
    if (any) {
      // Whatever spelling was read, the printed form is the same lower-case one.
      EXPECT_EQ(any->to_string(), canon);
    }
    EXPECT_EQ(Uuid::parse_hyphenated(c.text).has_value(), c.hyphenated) << c.text;
  }
  std::string fresh = new_uuid_text();
  ASSERT_EQ(fresh.size(), 36u);
  // Index 14 is the first digit of the third group (8+1+4+1) and holds the version. Index 19
  // starts the fourth group, where the variant bits allow only 8, 9, a or b.
  EXPECT_EQ(fresh[14], '4');
  EXPECT_NE(std::string("89ab").find(fresh[19]), std::string::npos);
  EXPECT_NE(new_uuid_text(), fresh);
}

TEST(CoreRecords, JsonDepthLimitIs128) {
  // Builds depth opening brackets and as many closing ones, so nested(2) is "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_text(nested(128)));
  EXPECT_FALSE(parse_json_text(nested(129)));
  // Text after a complete value is refused, and so is a value that is cut short.
  EXPECT_FALSE(parse_json_text("{\"a\":1} x"));
  EXPECT_FALSE(parse_json_text("{\"a\":1"));
}

}  // namespace
}  // namespace zarnik
