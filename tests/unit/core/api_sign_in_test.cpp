// The readers and rules of the sign-in code, the account link and the web billing code.
#include "service/account_link.hpp"
#include "service/sign_in_code.hpp"
#include "service/texts.hpp"
#include "service/web_billing.hpp"

#include <boost/json.hpp>
#include <boost/url.hpp>
#include <gtest/gtest.h>

namespace zarnik::api {
namespace {

namespace json = boost::json;
using std::chrono::seconds;

TEST(SignInCode, SixAsciiDigitsByteByByte) {
  EXPECT_TRUE(is_six_ascii_digits("012345"));
  // The digits from other scripts look like six characters but take more bytes, 18 for the
  // full-width ones. "+12345" and "12 456" are exactly six bytes long, so they fail on content and
  // not on length.
  for (const char* bad : {"", "12345", "1234567", "12345a", "１２３４５６", "١٢٣٤٥٦", "۱۲۳۴۵۶", "12 456", "+12345", "१२३४५६"})
    EXPECT_FALSE(is_six_ascii_digits(bad)) << bad;
}

TEST(SignInCode, Answers) {
  struct Case {
    const char* body;
    RedeemOutcome::Kind kind;
  };
  using K = RedeemOutcome::Kind;
  // Success needs "ok" to be the JSON value true; the number 1 is not enough. A missing "outcome"
  // then means signed in, but one that is present must be a known string in lower case. Anything
  // else counts as failed, including an outcome without "ok" and an array.
  for (const auto& c : std::vector<Case>{{R"({"ok":true})", K::signed_in},
                                         {R"({"ok":true,"outcome":"signed_in"})", K::signed_in},
                                         {R"({"ok":true,"outcome":"already_signed_in"})", K::already_signed_in},
                                         {R"({"ok":true,"outcome":"SIGNED_IN"})", K::failed},
                                         {R"({"ok":true,"outcome":7})", K::failed},
                                         {R"({"outcome":"signed_in"})", K::failed},
                                         {R"({"ok":1})", K::failed},
                                         {R"({})", K::failed},
                                         {R"([true])", K::failed}}) {
    SCOPED_TRACE(c.body);
    const auto out = read_redeem_answer(json::parse(c.body));
    EXPECT_EQ(out.kind, c.kind);
    // The text is compared for failures only, where the reader has to supply one itself.
    if (c.kind == K::failed) EXPECT_EQ(out.message, text("sign_in_code_retry"));
  }
}

TEST(SignInCode, ErrorTable) {
  struct Case {
    std::optional<std::string> code;
    std::optional<std::uint16_t> status;
    const char* key;
    NoticeKind kind;
    bool clear;
  };
  // Status 410 outweighs the code, so "slow_down" with 410 reads as expired. Otherwise a known
  // code goes before the status and its case is ignored: "Slow_Down" with 502 gives the rate limit
  // text. The notice kind does not follow the text, as that row is an Error while a bare 429 is an
  // Attention. The entry is cleared for 410 and for a bare 400, but not for "code_used", although
  // that text also speaks of expiry.
  for (const auto& c : std::vector<Case>{
           {"slow_down", 410, "sign_in_code_expired", NoticeKind::Error, true},
           {std::nullopt, 400, "sign_in_code_expired", NoticeKind::Error, true},
           {std::nullopt, 429, "bot_login_rate_limited", NoticeKind::Attention, false},
           {"Slow_Down", 502, "bot_login_rate_limited", NoticeKind::Error, false},
           {"code_used", 409, "bot_login_expired", NoticeKind::Error, false},
           {"telegram_account_already_linked", 409, "bot_login_telegram_conflict", NoticeKind::Error, false},
           {std::nullopt, 418, "bot_login_retry", NoticeKind::Error, false},
           {"transport_timeout", std::nullopt, "bot_login_network_unavailable", NoticeKind::Error, false},
           {std::nullopt, 404, "bot_login_update_required", NoticeKind::Error, false},
           {std::nullopt, 599, "bot_login_service_unavailable", NoticeKind::Error, false},
       }) {
    SCOPED_TRACE(c.key);
    // The message "x" is a filler that must not survive: the text shown comes from the code and
    // the status.
    const auto out = map_redeem_error(ApiError{"x", c.code, std::nullopt, c.status});
    EXPECT_EQ(out.message, text(c.key));
    EXPECT_EQ(out.notice_kind, c.kind);
    EXPECT_EQ(out.clear_entry, c.clear);
  }
}

TEST(AccountLink, VerificationAddress) {
  const auto base = boost::urls::parse_uri("https://api.example.com").value();
  struct Case {
    const char* address;
    const char* expected;  // the address to open, or the error key
  };
  // A missing provider or code is added to the address, while a complete address is returned
  // letter for letter, even with its capitals and ":443". Scheme, host, port and path must match
  // the service, and a user name or a trailing slash is enough to fail. A wrong place gives
  // invalid_login_code_response; a right place with a different provider, an extra parameter or
  // another code gives invalid_api_response.
  for (const auto& c : std::vector<Case>{
           {"https://api.example.com/account/mobile", "https://api.example.com/account/mobile?provider=telegram#ABCD1234"},
           {"https://API.example.com:443/account/mobile?provider=telegram#ABCD1234",
            "https://API.example.com:443/account/mobile?provider=telegram#ABCD1234"},
           {"https://api.example.com/account/mobile?provider=website", "invalid_api_response"},
           {"https://api.example.com/account/mobile?provider=telegram&x=1", "invalid_api_response"},
           {"https://api.example.com/account/mobile#WRONG", "invalid_api_response"},
           {"https://other.example.com/account/mobile", "invalid_login_code_response"},
           {"https://api.example.com:8443/account/mobile", "invalid_login_code_response"},
           {"https://api.example.com/account/mobile/", "invalid_login_code_response"},
           {"https://user@api.example.com/account/mobile", "invalid_login_code_response"},
           {"http://api.example.com/account/mobile", "invalid_login_code_response"},
           {"javascript:alert(1)", "invalid_login_code_response"},
           {"/account/mobile", "invalid_login_code_response"},
       }) {
    SCOPED_TRACE(c.address);
    json::value v(c.address);
    // The value is passed by pointer, so a field that is absent from the answer can be handed over
    // as null, as the last check does.
    auto out = check_verification_address(&v, "telegram", "ABCD1234", base);
    // rfind with position 0 tests only the start of the text. No error key begins with "https", so
    // this tells the two meanings of the expected column apart.
    if (std::string(c.expected).rfind("https", 0) == 0) {
      ASSERT_TRUE(out);
      EXPECT_EQ(out.value(), c.expected);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message, text(c.expected));
    }
  }
  json::value number(5);
  EXPECT_FALSE(check_verification_address(&number, "telegram", "ABCD1234", base));
  EXPECT_FALSE(check_verification_address(nullptr, "telegram", "ABCD1234", base));
}

TEST(AccountLink, StartAnswerFields) {
  const auto base = boost::urls::parse_uri("https://api.example.com").value();
  // The two times are JSON values and not integers, so a case can also pass a string or a double.
  // The address carries neither provider nor code and is accepted for any of them.
  auto answer = [](const char* user_code, json::value expires, json::value interval) {
    return json::object{{"device_code", "dev"},
                        {"user_code", user_code},
                        {"verification_uri_complete", "https://api.example.com/account/mobile"},
                        {"expires_in", expires},
                        {"interval", interval}};
  };
  // The highest accepted values are 86400 seconds for expiry and 3600 for the interval; one more
  // of either is refused. An expiry of 0 fails too, and so do 60.0 and "60", because the field
  // must be an integer. The user code fails in lower case and with nine characters.
  EXPECT_TRUE(read_link_start(answer("ABCD1234", 86400, 3600), "website", base));
  EXPECT_FALSE(read_link_start(answer("abcd1234", 60, 5), "website", base));
  EXPECT_FALSE(read_link_start(answer("ABCD12345", 60, 5), "website", base));
  EXPECT_FALSE(read_link_start(answer("ABCD1234", 86401, 5), "website", base));
  EXPECT_FALSE(read_link_start(answer("ABCD1234", 60, 3601), "website", base));
  EXPECT_FALSE(read_link_start(answer("ABCD1234", 0, 5), "website", base));
  EXPECT_FALSE(read_link_start(answer("ABCD1234", 60.0, 5), "website", base));
  EXPECT_FALSE(read_link_start(answer("ABCD1234", "60", 5), "website", base));
  EXPECT_FALSE(read_link_start(json::array{}, "website", base));
}

TEST(AccountLink, PollBackOff) {
  PollTimers t{seconds(5), seconds(0), seconds(5)};
  const ApiError slow{"x", "slow_down", std::nullopt, 400};
  // Five answers take the interval from 5 to 30 seconds, which is 5 plus five steps of 5.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(next_poll_step(slow, t), PollStep::again);
  EXPECT_EQ(t.interval, seconds(30));
  // A pending answer leaves the raised interval alone and waits exactly that long. Falling back to
  // the first interval would bring on "slow_down" again.
  EXPECT_EQ(next_poll_step(ApiError{"x", "authorization_pending", std::nullopt, 400}, t), PollStep::again);
  EXPECT_EQ(t.interval, seconds(30));
  EXPECT_EQ(t.wait, seconds(30));

  // Network failures have a back-off of their own: the wait starts at 5 seconds, doubles to 10 and
  // 20, and then stays at 30, where doubling would give 40.
  PollTimers u{seconds(1), seconds(0), seconds(1)};
  const ApiError net{"x", "transport_network", std::nullopt, std::nullopt};
  std::vector<long> waits;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(next_poll_step(net, u), PollStep::again);
    waits.push_back(u.wait.count());
  }
  EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 30, 30}));
  // A retry time sent by the server is followed even above those 30 seconds.
  PollTimers r{seconds(1), seconds(0), seconds(1)};
  EXPECT_EQ(next_poll_step(ApiError{"x", std::nullopt, 40, 429}, r), PollStep::again);
  EXPECT_EQ(r.wait, seconds(40));

  struct Case {
    std::optional<std::string> code;
    std::optional<std::uint16_t> status;
    PollStep step;
  };
  // The codes are compared with their case here, so "Authorization_Pending" is an error and not a
  // reason to go on. Without a code, 408 and 503 are worth another try, while 302, 403 and 418 end
  // the polling.
  for (const auto& c : std::vector<Case>{{"expired_token", 400, PollStep::expired},
                                         {"invalid_grant", 400, PollStep::expired},
                                         {"access_denied", 400, PollStep::rejected},
                                         {"invalid_client", 400, PollStep::error},
                                         {std::nullopt, 403, PollStep::error},
                                         {std::nullopt, 302, PollStep::error},
                                         {std::nullopt, 503, PollStep::again},
                                         {std::nullopt, 408, PollStep::again},
                                         {"Authorization_Pending", 400, PollStep::error},
                                         {std::nullopt, 418, PollStep::error}}) {
    // Fresh timers for each row keep the back-off of one case out of the next.
    PollTimers p{seconds(1), seconds(0), seconds(1)};
    EXPECT_EQ(next_poll_step(ApiError{"x", c.code, std::nullopt, c.status}, p), c.step);
  }
}

TEST(WebBilling, Code) {
  // A valid code has 43 characters, here 41 letters and the two signs of the URL-safe Base64
  // alphabet. The bad codes of 42 and 44 letters fail on length. Those ending in "+", "/" or "="
  // have the right length and fail on that last character.
  const std::string ok = std::string(41, 'a') + "-_";
  EXPECT_EQ(read_web_billing_code(json::object{{"code", ok}}).value(), ok);
  for (const std::string& bad : {std::string(42, 'a'), std::string(44, 'a'), std::string(42, 'a') + "+",
                                 std::string(42, 'a') + "/", std::string(42, 'a') + "="})
    EXPECT_FALSE(read_web_billing_code(json::object{{"code", bad}})) << bad;
  EXPECT_FALSE(read_web_billing_code(json::object{{"code", 5}}));
}

}  // namespace
}  // namespace zarnik::api
