/*
 * Pins down which headers a request carries and how their values are made. Some tests send a
 * request through the fixture's client and inspect what the service recorded; the others call the
 * pure helpers for text cleaning, version checking, clock samples and date parsing directly. The
 * two halves meet in the profile download, whose identity headers show the cleaning rules at work,
 * and in the clock sample, which depends on a readable date.
 */
#include "api_fixture.hpp"

#include "service/api_client.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zarnik {
namespace {

using api::Method;
using test::Reply;

// Keeps the order and any repeats, so a comparison with the result also catches a header sent
// twice. The lambda takes unsigned char because tolower is undefined for negative char values.
std::vector<std::string> names_of(const test::RecordedRequest& r) {
  std::vector<std::string> out;
  for (const auto& [n, v] : r.headers) {
    std::string lower = n;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    out.push_back(lower);
  }
  return out;
}

TEST(ApiHeaders, ServiceRequestsCarryOnlyTokenAndDeviceId) {
  test::ApiFixture f;
  f.service.set("POST", "/api/mobile/sign-out", Reply::json(200, "{}"));
  // The body's keys are deliberately out of order at both levels; the text sent must have them
  // sorted, nested object included, and without spaces.
  auto r = f.run(api::api_request(*f.client, f.url("/api/mobile/sign-out"), Method::post,
                                  {.body = boost::json::parse(R"({"z":1,"a":{"y":2,"b":3}})"),
                                   .session_token = "tok123",
                                   .hardware_id = "hwid-0123456789"}));
  ASSERT_TRUE(r.ok());
  const auto reqs = f.service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The full list is compared, so an extra header or a changed order fails here.
  EXPECT_EQ(names_of(reqs[0]), (std::vector<std::string>{"host", "accept", "authorization", "content-type",
                                                         "x-hwid", "content-length"}));
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok123");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("X-Hwid"), "hwid-0123456789");
  EXPECT_EQ(reqs[0].body, R"({"a":{"b":3,"y":2},"z":1})");
}

// One device description and the headers expected from it. Headers that are not listed in expected
// are not checked.
struct IdentityCase {
  const char* name;
  std::optional<std::string> os_version, os_name, host_name;
  std::optional<std::string> hwid;
  std::vector<std::pair<std::string, std::optional<std::string>>> expected;  // none: not sent
};

TEST(ApiHeaders, ProfileDownloadIdentifiesTheDevice) {
  // A blank or absent host name falls back to the system name. The dash in the third case is
  // U+2014, above U+00FF, so the whole version is dropped: its own header disappears and the
  // User-Agent closes after "Linux". In the fourth case é enters as two UTF-8 bytes and leaves as
  // the single byte E9. Its literal is split because "b" would otherwise be read as another hex
  // digit of the escape.
  const std::vector<IdentityCase> cases = {
      {"full",
       "24.04",
       "Ubuntu",
       "desk",
       "hwid-0123456789",
       {{"X-Client", "ZarnikVPN"},
        {"X-Device-OS", "Linux"},
        {"User-Agent", "ZarnikVPN/0.1.7 (Linux 24.04)"},
        {"X-App-Version", "0.1.7"},
        {"X-OS-Version", "24.04"},
        {"X-Device-Model", "Ubuntu"},
        {"X-Device-Name", "desk"},
        {"Authorization", std::nullopt}}},
      {"blank host name",
       "12",
       "Debian GNU/Linux",
       "   ",
       "hwid-0123456789",
       {{"X-Device-Name", "Debian GNU/Linux"}, {"X-Device-Model", "Debian GNU/Linux"}}},
      {"version above latin-1",
       "24.04\xe2\x80\x94lts",
       "Ubuntu",
       "desk",
       "hwid-0123456789",
       {{"User-Agent", "ZarnikVPN/0.1.7 (Linux)"}, {"X-OS-Version", std::nullopt}}},
      {"latin-1 bytes on the wire",
       std::nullopt,
       "D\xc3\xa9" "bian",
       std::nullopt,
       "hwid-0123456789",
       {{"X-Device-Model", "D\xe9" "bian"}, {"X-Device-Name", "D\xe9" "bian"}, {"X-OS-Version", std::nullopt}}},
      {"no hardware id, no identity",
       "24.04",
       "Ubuntu",
       "desk",
       std::nullopt,
       {{"X-Client", std::nullopt}, {"User-Agent", std::nullopt}, {"X-Hwid", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device details go in through the constructor, so each case needs its own fixture; this
    // also keeps the request count at one.
    test::ApiFixture f(c.os_version, c.os_name, c.host_name);
    f.service.set("GET", "/sub/abcdefgh", Reply::json(200, "[]"));
    // Identity headers need both subscription_mode and a hardware id; the last case leaves out the
    // id and expects none of them.
    auto r = f.run(api::api_request(*f.client, f.url("/sub/abcdefgh"), Method::get,
                                    {.hardware_id = c.hwid, .subscription_mode = true}));
    ASSERT_TRUE(r.ok());
    const auto reqs = f.service.requests();
    ASSERT_EQ(reqs.size(), 1u);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(reqs[0].header(name), value) << name;
  }
}

TEST(ApiHeaders, OrdinaryRequestsSendNoIdentity) {
  test::ApiFixture f;
  f.service.set("GET", "/api/mobile/account", Reply::json(200, "{}"));
  // A hardware id alone does not bring in the identity headers. With no body there is also no
  // Content-Type or Content-Length.
  ASSERT_TRUE(f.run(api::api_request(*f.client, f.url("/api/mobile/account"), Method::get,
                                     {.session_token = "t", .hardware_id = "hwid-0123456789"}))
                  .ok());
  const auto r = f.service.requests().at(0);
  for (const char* name : {"User-Agent", "X-Client", "X-Device-OS", "X-App-Version", "X-OS-Version",
                           "X-Device-Model", "X-Device-Name", "Content-Type", "Content-Length"})
    EXPECT_EQ(r.header(name), std::nullopt) << name;
}

TEST(ApiHeaders, HeaderTextCleaning) {
  // Runs of spaces and control characters shrink to one space, the ends are trimmed, and an empty
  // result becomes no value. One character above U+00FF discards the whole text. In the last case
  // 119 letters, one space and "zzz" are cut to 120, which leaves a space at the end; the expected
  // 119 shows that trimming also follows the cut.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"a\t\t b", "a b"},
      {"  x  ", "x"},
      {"", std::nullopt},
      {" \x7f ", std::nullopt},
      {"a\xc2\x85" "b", "a b"},               // U+0085 is a control character
      {"caf\xc3\xa9", "caf\xc3\xa9"},          // U+00E9 stays
      {"\xd0\x9c\xd0\xb8\xd1\x80", std::nullopt},  // Cyrillic is above U+00FF
      {std::string(130, 'v'), std::string(120, 'v')},
      {std::string(119, 'v') + "  zzz", std::string(119, 'v')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(api::sanitize_header_text(in), out) << in.value_or("<none>");
}

TEST(ApiHeaders, ClientVersionRule) {
  for (const char* ok : {"0.1.7", "1", "2.0.0-beta+5_x"}) EXPECT_TRUE(api::valid_client_version(ok)) << ok;
  // These are std::string and not literals so that the 65-character text, which is too long, can
  // be built by count.
  for (std::string bad : {std::string(""), std::string("v1"), std::string("1 2"), std::string(65, '1'),
                          std::string("1/2")})
    EXPECT_FALSE(api::valid_client_version(bad)) << bad;
}

TEST(ApiHeaders, ClockSample) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // The header has whole seconds only, which is why the uncertainties below start at 1000 ms.
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";  // 784111777000 ms
  struct Case {
    std::int64_t sent_ns;
    nanoseconds rtt;
    std::optional<std::string> date;
    std::optional<std::string> expected;
  };
  // The client time is the send time plus half the round trip, rounded down to a millisecond. In
  // the first case that is 784111776000 + 200, the offset is server minus client, 800, and the
  // uncertainty is 1000 + 200. Half of 3 ns is rounded up to a full millisecond, giving 1001, and
  // a negative round trip counts as zero. Rounding down also holds before 1970: -1.5 ms becomes
  // -2. A missing or unreadable date gives no sample.
  const std::vector<Case> cases = {
      {784111776000'000000, milliseconds(400), date,
       "clock_sample server_utc_ms=784111777000 client_utc_ms=784111776200 offset_ms=800 uncertainty_ms=1200"},
      {784111777000'000000, nanoseconds(3), date,
       "clock_sample server_utc_ms=784111777000 client_utc_ms=784111777000 offset_ms=0 uncertainty_ms=1001"},
      {784111777000'000000, nanoseconds(-5), date,
       "clock_sample server_utc_ms=784111777000 client_utc_ms=784111777000 offset_ms=0 uncertainty_ms=1000"},
      {-1'500000, nanoseconds(0), std::string("Thu, 01 Jan 1970 00:00:00 GMT"),
       "clock_sample server_utc_ms=0 client_utc_ms=-2 offset_ms=2 uncertainty_ms=1000"},
      {0, nanoseconds(0), std::nullopt, std::nullopt},
      {0, nanoseconds(0), std::string("yesterday"), std::nullopt},
      {784111777000'000000, nanoseconds(0), std::string("01 Jan 999999999 00:00 GMT"), std::nullopt},
      {0, nanoseconds(0), std::string("Sun, 06 Nov 1994 08:49:37 GMT\x01"), std::nullopt},
  };
  for (const auto& c : cases) {
    // A null pointer stands for a reply without a date.
    const std::string* d = c.date ? &*c.date : nullptr;
    EXPECT_EQ(api::clock_sample_event(c.sent_ns, c.rtt, d), c.expected) << c.date.value_or("<none>");
  }
}

TEST(ApiHeaders, DateParsing) {
  // The weekday and the seconds may be left out, but a weekday that is given must match, and a
  // zone is required. The year range applies to the year as written: 23:59:60 on 31 Dec 9999 at
  // -2359 lands 86340000 ms past the end of 9999 and still passes. Two-digit years up to 49 mean
  // 20xx and from 50 on 19xx; three digits are added to 1900, so 999 is 2899. Zone hours stop at
  // 23 and zone minutes at 59.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777000},
      {"06 Nov 1994 08:49:37 +0000", 784111777000},
      {"Sun, 06 Nov 1994 09:49:37 +0100", 784111777000},
      {"Mon, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // wrong weekday
      {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
      {"Wed, 31 Dec 1969 23:59:59 +0000", -1000},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"31 Feb 2020 00:00:00 GMT", std::nullopt},
      // Years 1900 to 9999 only, whatever the zone; no overflow on the way.
      {"01 Jan 999999999 00:00 GMT", std::nullopt},
      {"01 Jan 000002000 00:00 GMT", 946684800000},
      {"01 Jan 10000 00:00 GMT", std::nullopt},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799000},
      {"31 Dec 9999 23:59:60 -2359", 253402300800000 + 86340000},
      {"Mon, 01 Jan 1900 00:00:00 GMT", -2208988800000},
      {"01 Jan 1900 00:00:00 +2359", -2208988800000 - 86340000},
      {"31 Dec 1899 23:59:59 GMT", std::nullopt},
      {"01 Jan 0000 00:00 GMT", std::nullopt},
      {"01 Jan 49 00:00 GMT", 2493072000000},
      {"01 Jan 50 00:00 GMT", -631152000000},
      {"01 Jan 999 00:00 GMT", 29316470400000},
      {"29 Feb 2000 00:00 GMT", 951782400000},
      {"29 Feb 1900 00:00 GMT", std::nullopt},
      {"29 Feb 2100 00:00 GMT", std::nullopt},
      {"01 Jan 2024 24:00 GMT", std::nullopt},
      {"01 Jan 2024 00:00 +0060", std::nullopt},
      {"Fri, 31 Dec 9999 23:59:60 -4718", std::nullopt},
      {"01 Jan 2024 00:00 +2400", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(api::parse_rfc2822_ms(in), out) << in;
}

}  // namespace
}  // namespace zarnik
