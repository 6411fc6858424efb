// Every area's stored form: read and written back byte for byte, and the enumerations' words.
#include <gtest/gtest.h>

#include "core/account_records.hpp"
#include "core/json_text.hpp"
#include "core/settings_records.hpp"

#include <vector>

namespace zarnik {
namespace {

// Each text is in its written form: compact, keys in the record's order.
template <class Read>
void expect_round_trips(const std::vector<const char*>& texts, Read read) {
  for (const char* text : texts) {
    // The asserts below return from this helper, not from the calling test, so a text that fails
    // to parse or read ends the loop and later texts go unchecked. The trace names the text at
    // fault.
    SCOPED_TRACE(text);
    const auto value = parse_json_text(text);
    ASSERT_TRUE(value);
    const auto record = read(*value);
    ASSERT_TRUE(record);
    // Compared as text, so key order, spacing and number format count, not just equal values.
    EXPECT_EQ(json_text(to_json(*record)), text);
  }
}

TEST(RecordsRoundTrip, Routing) {
  // The last text has a mode word outside the known ones; it must be written back unchanged
  // instead of becoming system.
  expect_round_trips({R"({"mode":"system","excluded":[],"included":[]})",
                      R"({"mode":"exclude","excluded":[{"name":"A","path":"C:\\a.exe"}],"included":[]})",
                      R"({"mode":"include","excluded":[],"included":[{"name":"","path":"/usr/bin/b"}]})",
                      R"({"mode":"split","excluded":[],"included":[]})"},
                     routing_lists_from_json);
  expect_round_trips({R"({"name":"Firefox","path":"/usr/bin/firefox"})"}, routed_application_from_json);
}

TEST(RecordsRoundTrip, Settings) {
  // The first text has a null profile, the second a name with a flag emoji, which must come back
  // as plain UTF-8 and not as escapes.
  expect_round_trips(
      {R"({"theme":0,"language":"system","orbit_enabled":true,"lte":false,"selected_profile":null,)"
       R"("app_routing":{"mode":"system","excluded":[],"included":[]}})",
       R"({"theme":2,"language":"ru","orbit_enabled":false,"lte":true,"selected_profile":"🇩🇪 Germany",)"
       R"("app_routing":{"mode":"include","excluded":[],"included":[{"name":"a","path":"/a"}]}})"},
      settings_from_json);
}

TEST(RecordsRoundTrip, Profiles) {
  expect_round_trips({R"({"name":"Auto","country":"","config":"{}","automatic":true,"lte":true})"},
                     profile_from_json);
  // config is JSON kept as a string, so its inner quotes must be escaped again on writing. The
  // time 1700000000123 does not fit in 32 bits, so a narrower field would change it.
  expect_round_trips({R"({"uri":"https://sub.example/sub/abcdefgh","fetched_at_ms":1700000000123,"profiles":[]})",
                      R"({"uri":"","fetched_at_ms":0,"profiles":[{"name":"de","country":"de",)"
                      R"("config":"{\"outbounds\":[]}","automatic":false,"lte":false}]})"},
                     profile_cache_from_json);
}

TEST(RecordsRoundTrip, Devices) {
  // States without data are bare strings, while the registered one is an object whose single key
  // carries the id.
  expect_round_trips({R"("Unknown")", R"("Unregistered")", R"({"Registered":"01234567-89ab-cdef-0123-456789abcdef"})"},
                     device_registration_from_json);
  // An absent limit stays null; it is neither dropped nor turned into 0.
  expect_round_trips({R"({"used":0,"limit":null,"items":[],"current":"Unknown"})",
                      R"({"used":2,"limit":5,"items":[{"id":"d1","name":"Laptop","platform":"linux","bound":true}],)"
                      R"("current":"Unregistered"})"},
                     devices_from_json);
}

TEST(RecordsRoundTrip, Account) {
  // null and false must stay apart for is_trial. In the second text used is 1 beside an empty
  // items list: the stored count is kept as it is and not derived from the list.
  expect_round_trips(
      {R"({"email":"","website_linked":false,"telegram_linked":false,"telegram_username":null,"status":"none",)"
       R"("is_trial":null,"expires_at":null,"subscription_url":null,"whitelist_used":0,"whitelist_limit":0,)"
       R"("devices":{"used":0,"limit":null,"items":[],"current":"Unknown"}})",
       R"({"email":"u@example.com","website_linked":true,"telegram_linked":true,"telegram_username":"u",)"
       R"("status":"active","is_trial":false,"expires_at":"2030-01-01T00:00:00Z",)"
       R"("subscription_url":"https://sub.example/sub/abcdefgh","whitelist_used":3,"whitelist_limit":10,)"
       R"("devices":{"used":1,"limit":3,"items":[],"current":"Unregistered"}})"},
      account_from_json);
  // With nothing stored the keys are still written, with null for each but hwid, which is an empty
  // string.
  expect_round_trips(
      {R"({"session":null,"installation_secret":null,"subscription":null,"imported_subscription":null,"hwid":"",)"
       R"("profile_cache":null,"account_cache":null,"pending_billing":null,"pending_whitelist_reset":null})"},
      [](const boost::json::value& v) { return secrets_from_json(v); });
}

TEST(RecordsRoundTrip, Billing) {
  // balance_minor is left out when it has no value, unlike checkout_id in the next group, which is
  // written as null. Writing a null here would change the stored text.
  expect_round_trips({R"({"section":"renew","option_id":"m1","method":"balance",)"
                      R"("purchase_flow_id":"0123456789abcdef0123456789abcdef","amount_minor":29900})",
                      R"({"section":"traffic","option_id":"reset_credit","method":"heleket",)"
                      R"("purchase_flow_id":"","amount_minor":14950,"balance_minor":100})"},
                     intent_from_json);
  expect_round_trips({R"({"intent":{"section":"renew","option_id":"","method":"freekassa_card","purchase_flow_id":"",)"
                      R"("amount_minor":0},"checkout_id":"01234567-89ab-cdef-0123-456789abcdef"})",
                      R"({"intent":{"section":"renew","option_id":"","method":"freekassa_sbp","purchase_flow_id":"",)"
                      R"("amount_minor":0},"checkout_id":null})"},
                     pending_from_json);
}

TEST(RecordsRoundTrip, EnumerationWords) {
  // These lists are kept by hand, so a new enumerator goes untested until it is added here.
  for (auto mode : {RoutingMode::System, RoutingMode::Exclude, RoutingMode::Include})
    EXPECT_EQ(parse_routing_mode(routing_mode_word(mode)), mode);
  for (auto method : {PaymentMethod::Balance, PaymentMethod::FreekassaSbp, PaymentMethod::FreekassaCard,
                      PaymentMethod::Heleket})
    EXPECT_EQ(parse_payment_method(payment_method_word(method)), method);
  for (auto section : {BillingSection::Renew, BillingSection::Traffic})
    EXPECT_EQ(parse_billing_section(billing_section_word(section)), section);
  // "none" is written for the closed dialog but never read back into a purchase
  EXPECT_EQ(billing_section_word(BillingSection::None), "none");
  EXPECT_FALSE(parse_billing_section("none"));
  // Words are matched exactly, and the stored form is system in lower case. The parser gives an
  // empty result for an unknown word; reading it as mode system is left to the routing record.
  EXPECT_FALSE(parse_routing_mode("System"));
  EXPECT_FALSE(parse_payment_method(""));
}

}  // namespace
}  // namespace zarnik
