/*
 * Checks how a subscription answer becomes a list of profiles, from the text patterns behind a
 * name, country and flags up to a whole download. The parsing tests build small JSON texts, often
 * with vless(), and compare the list that parsed() returns, while the link and device checks call
 * the service functions directly. The download tests use a fake service held by the fixture. Three
 * tests set and unset ZARNIK_SUBSCRIPTION_HOSTS, which belongs to the whole process, so they must
 * not run at the same time in one process.
 */
#include "api_fixture.hpp"
#include "privileged_port.hpp"

#include "service/profiles.hpp"
#include "service/remarks.hpp"
#include "service/texts.hpp"
#include "service/utf8.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zarnik {
namespace {

namespace json = boost::json;
using test::Reply;

// The remarks go through the JSON serializer, so quotes and control characters are escaped. The
// address is pasted in as it is and must not need escaping. The doubled braces are how fmt writes
// a single one.
std::string vless(std::string_view remarks, std::string_view address = "de1.example.net") {
  return fmt::format(R"({{"remarks":{},"outbounds":[{{"protocol":"vless","settings":{{"vnext":[{{"address":"{}","port":443}}]}}}}]}})",
                     json::serialize(json::value(remarks)), address);
}

// An error becomes an empty list, which lets the tests compare sizes alone. Tests that care which
// error came back call parse_profiles themselves.
std::vector<Profile> parsed(const std::string& text) {
  auto r = api::parse_profiles(json::parse(text));
  if (!r) return {};
  return r.value();
}

TEST(ApiProfiles, NamesCountriesAndFlags) {
  struct Case {
    std::string remarks;
    std::string name, country;
    bool automatic, lte;
  };
  // A leading flag leaves the name and becomes the country: the indicators for D and E give "de".
  // The LTE mark wins over the flag, so the Finnish flag with "LTE" gives "ru". "Voltec" contains
  // the letters "lte" inside a word and must not count. "Germany auto" is not automatic because
  // the word does not come first, and the lightning sign, unlike a flag, stays in the name.
  const std::vector<Case> cases = {
      {"\U0001F1E9\U0001F1EA Frankfurt", "Frankfurt", "de", false, false},
      {"Frankfurt", "Frankfurt", "", false, false},
      {"\U0001F1EB\U0001F1EE LTE Helsinki", "LTE Helsinki", "ru", false, true},
      {"Voltec", "Voltec", "", false, false},
      {"\u26A1 \u0410\u0432\u0442\u043E", "\u26A1 \u0410\u0432\u0442\u043E", "", true, false},
      {"  Auto-select", "Auto-select", "", true, false},
      {"Germany auto", "Germany auto", "", false, false},
      {"\U0001F1F3\U0001F1F1  Amsterdam  ", "Amsterdam", "nl", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remarks);
    auto list = parsed("[" + vless(c.remarks) + "]");
    // Stops the case here when the list is empty, since the checks below index its first element.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, c.name);
    EXPECT_EQ(list[0].country, c.country);
    EXPECT_EQ(list[0].automatic, c.automatic);
    EXPECT_EQ(list[0].lte, c.lte);
  }
}

TEST(ApiProfiles, WhichConfigurationsAreKept) {
  struct Case {
    const char* name;
    std::string element;
    bool kept;
  };
  // The version is pasted without quotes, so each case picks its JSON type: 2 is an integer, 2.0 a
  // double and "\"2\"" a string. Only the integer is accepted.
  auto hy = [](std::string_view version, std::string_view address = "hy.example.net") {
    return fmt::format(R"({{"remarks":"H","outbounds":[{{"protocol":"hysteria","settings":{{"version":{},"address":"{}"}}}}]}})",
                       version, address);
  };
  const std::vector<Case> cases = {
      {"vless vnext", vless("A"), true},
      {"vless direct address",
       R"({"remarks":"A","outbounds":[{"protocol":"vless","settings":{"address":"1.2.3.4"}}]})", true},
      {"ipv4 loopback", vless("A", "127.0.0.1"), false},
      {"other loopback", vless("A", "127.8.9.10"), false},
      {"unspecified", vless("A", "0.0.0.0"), false},
      {"ipv6 loopback in brackets", vless("A", "[::1]"), false},
      {"ipv6 unspecified", vless("A", "::"), false},
      {"localhost mixed case", vless("A", "LocalHost"), false},
      {"blank address", vless("A", "  "), false},
      {"name starting with loopback digits", vless("A", "127.0.0.1.example.net"), true},
      {"address with port", vless("A", "127.0.0.1:443"), true},
      {"hysteria 2", hy("2"), true},
      {"hysteria 2.0", hy("2.0"), false},
      {"hysteria \"2\"", hy("\"2\""), false},
      {"hysteria loopback", hy("2", "127.0.0.1"), false},
      {"upper-case protocol",
       R"({"remarks":"A","outbounds":[{"protocol":"VLESS","settings":{"address":"h.example"}}]})", false},
      {"settings not an object", R"({"remarks":"A","outbounds":[{"protocol":"vless","settings":[]}]})", false},
      {"second outbound usable",
       R"({"remarks":"A","outbounds":[{"protocol":"freedom"},{"protocol":"vless","settings":{"address":"h.example"}}]})",
       true},
      {"empty remarks", vless(""), false},
      {"no outbounds", R"({"remarks":"A","outbounds":[]})", false},
      {"not an object", R"("text")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each element stands alone in its array, so a refused one leaves no profiles at all. That is
    // an error from parse_profiles, which parsed() turns into size 0.
    EXPECT_EQ(parsed("[" + c.element + "]").size(), c.kept ? 1u : 0u);
  }
}

TEST(ApiProfiles, ConfigurationTextAndShapes) {
  // A single object is accepted in place of an array. Its stored text has the keys sorted at every
  // level, so "log" comes first and "protocol" goes before "settings", and 2.0 keeps its fraction
  // instead of turning into 2.
  auto one = parsed(R"({"remarks":"A","outbounds":[{"settings":{"address":"h.example"},"protocol":"vless"}],"log":{"b":1,"a":2.0}})");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].config,
            R"({"log":{"a":2.0,"b":1},"outbounds":[{"protocol":"vless","settings":{"address":"h.example"}}],"remarks":"A"})");
  // Valid JSON of the wrong shape gives the same error as a list whose entries were all refused.
  const std::vector<std::pair<const char*, std::string>> none = {
      {"empty list", "[]"},
      {"nothing usable", "[" + vless("A", "localhost") + "," + vless("B", "::1") + "]"},
      {"a bare string", R"("not a profile")"},
      {"a number", "42"},
      {"an object without remarks", R"({"outbounds":[]})"},
  };
  for (const auto& [name, text] : none) {
    SCOPED_TRACE(name);
    // Calls parse_profiles directly, because parsed() would hide the error that is compared below.
    auto r = api::parse_profiles(json::parse(text));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), api::plain_error("subscription_no_servers"));
  }
}

TEST(ApiProfiles, RemarksPatterns) {
  // The "lte" mark must stand as a word of its own: "(lte)" matches, "volte" does not.
  // "whitelists" matches with its extra letter, but a hyphen inside the word breaks the match.
  // Both matchers are given text that is already lower-cased, with a function that also handles
  // Cyrillic.
  const std::vector<std::pair<std::string, bool>> whitelist = {
      {"LTE Moscow", true}, {"Москва (lte)", true}, {"Белые списки", true}, {"WhiteList", true},
      {"whitelists", true}, {"Voltec", false},     {"white-list", false},  {"", false}, {"volte", false},
  };
  for (const auto& [name, expected] : whitelist)
    EXPECT_EQ(api::matches_whitelist(api::unicode_lower(name)), expected) << name;
  // Blanks, emoji and brackets may stand before the word, but a letter, digit or underscore may
  // not, so "1 auto" and "_auto" fail. Letters may follow it, as in the longer Russian word.
  const std::vector<std::pair<std::string, bool>> automatic = {
      {"Auto", true},          {"  auto", true},     {"🇩🇪 Auto", true},
      {"⚡ Авто выбор", true}, {"[auto] Fast", true}, {"Автоматический", true},
      {"Germany auto", false}, {"1 auto", false},    {"_auto", false}, {"", false},
  };
  for (const auto& [name, expected] : automatic)
    EXPECT_EQ(api::matches_automatic(api::unicode_lower(name)), expected) << name;
}

TEST(ApiProfiles, CountryNames) {
  // Blanks around the name and its case do not matter. The lookup takes names and not codes, so
  // "de" gives an empty string, just like an unknown country.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Germany", "de"}, {"  GERMANY ", "de"}, {"de", ""},          {"Англия", "gb-eng"},
      {"Türkiye", "tr"}, {"czech republic", "cz"}, {"Япония", "jp"}, {"Atlantis", ""},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(api::country_code_for_name(name), code) << name;
}

TEST(ApiProfiles, SubscriptionLinkCheck) {
  ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", "sub.example.net, Sub2.Example.net", 1);
  // Eight characters that cover both letter cases, a digit, a hyphen and an underscore.
  const std::string id = "AbC-d_12";
  // Blanks around the link are dropped, and the host is compared without regard to case, also
  // against the mixed-case entry in the list. Port 443 may be written out, but no other port
  // passes. An identifier of 200 characters is accepted and one of 201 refused. "abc.defgh" is
  // nine characters long, so it is the dot that rules it out.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://sub.example.net/sub/" + id, true},
      {"  https://sub2.example.net/sub/" + id + "\n", true},
      {"https://sub.example.net:443/sub/" + id, true},
      {"https://sub.example.net:8443/sub/" + id, false},
      {"http://sub.example.net/sub/" + id, false},
      {"https://other.example.net/sub/" + id, false},
      {"https://sub.example.net/sub/abc", false},
      {"https://sub.example.net/sub/" + std::string(201, 'a'), false},
      {"https://sub.example.net/sub/" + std::string(200, 'a'), true},
      {"https://sub.example.net/sub/abc.defgh", false},
      {"https://sub.example.net/subs/" + id, false},
      {"sub.example.net/sub/" + id, false},
  };
  for (const auto& [link, ok] : cases) {
    auto r = api::validate_subscription_link(link);
    EXPECT_EQ(r.ok(), ok) << link;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), api::plain_error("invalid_subscription_link"));
    }
  }
  ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
}

TEST(ApiProfiles, DownloadRefusedBeforeAnyRequest) {
  test::ApiFixture f;
  ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", "127.0.0.1", 1);
  const std::string link = "https://127.0.0.1/sub/abcdefgh";
  struct Case {
    std::string link, hwid;
    api::ApiError expected;
  };
  // The first two identifiers fail on length, at 9 and 65 characters. The third has an acceptable
  // length of 20 and fails on its underscores. The last case has a good identifier, so its error
  // can only come from the port in the link.
  const std::vector<Case> cases = {
      {link, "123456789", api::plain_error("device_identification_failed")},
      {link, std::string(65, 'a'), api::plain_error("device_identification_failed")},
      {link, "hwid_with_underscore", api::plain_error("device_identification_failed")},
      {"https://127.0.0.1:8443/sub/abcdefgh", "hwid-0123456789", api::plain_error("invalid_subscription_link")},
  };
  for (const auto& c : cases) {
    auto r = f.run(api::fetch_profiles(*f.client, c.link, c.hwid));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected) << c.hwid;
  }
  EXPECT_TRUE(f.service.requests().empty());
  ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
}

TEST(ApiProfiles, DownloadFromTheLink) {
  // The link check allows port 443 only, so the fake service has to listen there, which usually
  // needs privileges. Without them the test is skipped, not failed.
  const std::string address = "127.0.0.21";
  if (!test::can_bind_443(address)) GTEST_SKIP() << "port 443 needs privileges";
  test::ApiFixture f(443, address);
  ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", address.c_str(), 1);
  const std::string link = "https://" + address + "/sub/abcdefgh";
  // The second profile points at ::1 and is dropped, which is why two entries give a list of one.
  f.service.set("GET", "/sub/abcdefgh", Reply::json(200, "[" + vless("\U0001F1E9\U0001F1EA Berlin") + "," + vless("X", "::1") + "]"));
  auto ok = f.run(api::fetch_profiles(*f.client, link, "hwid-0123456789"));
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  ASSERT_EQ(ok.value()->size(), 1u);
  EXPECT_EQ(ok.value()->at(0).name, "Berlin");
  const auto req = f.service.requests().at(0);
  EXPECT_EQ(req.header("X-Hwid"), "hwid-0123456789");
  // The link belongs to a subscription host, so the session token must not travel with the
  // request.
  EXPECT_EQ(req.header("Authorization"), std::nullopt);
  EXPECT_EQ(req.header("X-Client"), "ZarnikVPN");

  struct Case {
    const char* name;
    Reply reply;
    api::ApiError expected;
  };
  // The header x-hwid-limit outweighs a 200 with a usable profile, and the error still carries
  // status 200. Valid JSON without profiles and a body that is not JSON give different errors. For
  // the 404 the code from the body is kept beside the text chosen for links.
  const std::vector<Case> failures = {
      {"not profiles", Reply::json(200, R"({"hello":"world"})"), api::plain_error("subscription_no_servers")},
      {"html", Reply::json(200, "<html></html>"), api::invalid_api_response_error()},
      {"link unknown", Reply::json(404, R"({"error":"config_not_found"})"),
       api::ApiError{api::text("subscription_link_not_found"), "config_not_found", std::nullopt, 404}},
      {"device refused", Reply::json(200, "[" + vless("A") + "]", {{"x-hwid-limit", "true"}}),
       api::ApiError{api::text("device_not_allowed"), "subscription_device_rejected", std::nullopt, 200}},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    f.service.set("GET", "/sub/abcdefgh", c.reply);
    auto r = f.run(api::fetch_profiles(*f.client, link, "hwid-0123456789"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
  ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
}

}  // namespace
}  // namespace zarnik
