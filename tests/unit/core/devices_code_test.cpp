#include "session_fixture.hpp"

#include "core_fixture.hpp"
#include "localization/tr.hpp"
#include "core/core_handlers.hpp"
#include "features/devices/device_code.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zarnik {
namespace {

using test::Reply;
namespace json = boost::json;

const char* kPath = "/api/mobile/app-login/device-code";

const char* kLinkHost = "sub.example.net";
const char* kLink = "https://sub.example.net/sub/abcdefgh";

Account active() {
  Account a;
  a.status = "active";
  a.subscription_url = kLink;
  return a;
}

class DeviceCode : public ::testing::Test {
 protected:
  DeviceCode() {
    set_current_language("en");
    auto s = f_.state->lock();
    s->account = active();
  }
  bool settled() {
    return test::wait_until([this] { return !f_.state->lock()->device_code.requesting; });
  }
  DeviceCodeState code() { return f_.state->lock()->device_code; }
  test::ScopedEnv hosts_{"ZARNIK_SUBSCRIPTION_HOSTS", kLinkHost};
  test::SessionFixture f_{test::signed_in_secrets()};
};

// An active subscription is the status "active" with a link that passes the link check; the
// expiry date is the service's to judge.
TEST_F(DeviceCode, AnActiveSubscriptionNeedsACheckedLinkAndNoDate) {
  f_.service.set("POST", kPath, Reply::json(200, R"({"code":"444444","expires_in":600})"));
  struct Case {
    const char* name;
    std::function<void(Account&)> change;
    bool requested;
  };
  const std::vector<Case> cases = {
      {"active with a checked link", [](Account&) {}, true},
      {"an expiry date that has passed", [](Account& a) { a.expires_at = "2020-01-01T00:00:00Z"; }, true},
      {"an expiry that is not a date", [](Account& a) { a.expires_at = "soon"; }, true},
      {"no link", [](Account& a) { a.subscription_url.reset(); }, false},
      {"a link of another host", [](Account& a) { a.subscription_url = "https://other.example.net/sub/abcdefgh"; }, false},
      {"a link in the clear", [](Account& a) { a.subscription_url = "http://sub.example.net/sub/abcdefgh"; }, false},
      {"status in capitals", [](Account& a) { a.status = "Active"; }, false},
      {"status none with a link", [](Account& a) { a.status = "none"; }, false},
  };
  Instant now = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = f_.service.requests_to(kPath).size();
    {
      auto s = f_.state->lock();
      s->account = active();
      c.change(*s->account);
      s->notice = {};
      s->device_code = {};
    }
    now += std::chrono::seconds(1);  // past the 750 ms spacing
    devices::on_generate_device_code(f_.state, true, now);
    ASSERT_TRUE(settled());
    EXPECT_EQ(f_.service.requests_to(kPath).size(), before + (c.requested ? 1 : 0));
    const auto dc = code();
    EXPECT_EQ(dc.code != nullptr, c.requested);
    auto s = f_.state->lock();
    EXPECT_EQ(s->notice.text, c.requested ? std::string() : tr("device_code_subscription_required"));
  }
}

TEST_F(DeviceCode, IssuedCodeCountsDownAndExpires) {
  f_.service.set("POST", kPath, Reply::json(200, R"({"code":"012345","expires_in":600,"other":1})"));
  const Instant t0 = Clock::now();
  devices::on_generate_device_code(f_.state, true, t0);
  EXPECT_TRUE(code().requesting);
  ASSERT_TRUE(settled());
  const auto dc = code();
  ASSERT_TRUE(dc.code);
  EXPECT_EQ(*dc.code, "012345");
  ASSERT_TRUE(dc.deadline);
  const auto req = f_.service.requests_to(kPath).at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, "{}");
  EXPECT_EQ(req.header("Authorization"), "Bearer S0123456789abcdefghijklmnopqrstu");
  // The countdown with a test clock: rounded up to whole seconds; passed when now >= deadline.
  const Instant deadline = *dc.deadline;
  struct Step {
    std::chrono::milliseconds before;
    const char* text;
    bool code_left;
  };
  const std::vector<Step> steps = {
      {std::chrono::milliseconds(600'000), "Expires in 10:00", true},
      {std::chrono::milliseconds(598'100), "Expires in 9:59", true},
      {std::chrono::milliseconds(7'000), "Expires in 0:07", true},
      {std::chrono::milliseconds(1), "Expires in 0:01", true},
      {std::chrono::milliseconds(0), "This code has expired. Generate a new one.", false},
  };
  for (const auto& st : steps) {
    auto s = f_.state->lock();
    const DeviceCodeTexts texts = tick_device_code(*s, deadline - st.before);
    EXPECT_EQ(texts.expiry_text, st.text) << st.before.count();
    EXPECT_EQ(!texts.code.empty(), st.code_left) << st.before.count();
  }
  EXPECT_TRUE(code().expired);
}

TEST_F(DeviceCode, BadAnswersAndRefusals) {
  struct Case {
    const char* name;
    Reply reply;
    const char* notice;
    NoticeKind kind;
  };
  const std::vector<Case> cases = {
      {"not six digits", Reply::json(200, R"({"code":"01234a","expires_in":600})"), "device_code_issue_failed", NoticeKind::Error},
      {"five digits", Reply::json(200, R"({"code":"12345","expires_in":600})"), "device_code_issue_failed", NoticeKind::Error},
      {"a number", Reply::json(200, R"({"code":123456,"expires_in":600})"), "device_code_issue_failed", NoticeKind::Error},
      {"no deadline", Reply::json(200, R"({"code":"123456"})"), "device_code_issue_failed", NoticeKind::Error},
      {"a past deadline", Reply::json(200, R"({"code":"123456","expires_in":0})"), "device_code_issue_failed", NoticeKind::Error},
      {"too long", Reply::json(200, R"({"code":"123456","expires_in":601})"), "device_code_issue_failed", NoticeKind::Error},
      {"a fraction", Reply::json(200, R"({"code":"123456","expires_in":60.0})"), "device_code_issue_failed", NoticeKind::Error},
      {"a string", Reply::json(200, R"({"code":"123456","expires_in":"600"})"), "device_code_issue_failed", NoticeKind::Error},
      {"an array", Reply::json(200, R"([])"), "device_code_issue_failed", NoticeKind::Error},
      {"rate limited", Reply::json(429, R"({"error":"app_login_subscription_required"})"), "device_code_rate_limited", NoticeKind::Attention},
      {"subscription required", Reply::json(403, R"({"error":"app_login_subscription_required"})"),
       "device_code_subscription_required", NoticeKind::Error},
      {"the code in capitals", Reply::json(403, R"({"error":"APP_LOGIN_SUBSCRIPTION_REQUIRED"})"),
       "device_code_issue_failed", NoticeKind::Error},
  };
  Instant now = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f_.service.set("POST", kPath, c.reply);
    {
      auto s = f_.state->lock();
      s->notice = {};
    }
    now += std::chrono::seconds(1);  // past the 750 ms spacing
    devices::on_generate_device_code(f_.state, true, now);
    ASSERT_TRUE(settled());
    const auto dc = code();
    EXPECT_FALSE(dc.code);  // nothing stored
    EXPECT_FALSE(dc.deadline);
    auto s = f_.state->lock();
    EXPECT_EQ(s->notice.text, tr(c.notice));
    EXPECT_EQ(s->notice.kind, c.kind);
  }
}

TEST_F(DeviceCode, TheGate) {
  Reply slow = Reply::json(200, R"({"code":"111111","expires_in":600})");
  slow.delay = std::chrono::milliseconds(300);
  f_.service.set("POST", kPath, slow);
  const Instant t0 = Clock::now();
  // only while the panel is open
  devices::on_generate_device_code(f_.state, false, t0);
  EXPECT_FALSE(code().requesting);
  devices::on_generate_device_code(f_.state, true, t0);
  const auto first = code().request_counter;
  devices::on_generate_device_code(f_.state, true, t0 + std::chrono::milliseconds(10));  // one runs
  EXPECT_EQ(code().request_counter, first);
  ASSERT_TRUE(settled());
  devices::on_generate_device_code(f_.state, true, t0 + std::chrono::milliseconds(500));  // within 750 ms
  EXPECT_EQ(code().request_counter, first);
  EXPECT_EQ(f_.service.requests_to(kPath).size(), 1u);
  // a new request clears the held code at once
  ASSERT_TRUE(code().code);
  devices::on_generate_device_code(f_.state, true, t0 + std::chrono::milliseconds(800));
  EXPECT_FALSE(code().code);
  EXPECT_TRUE(code().requesting);
  ASSERT_TRUE(settled());
  // without an active subscription: the notice and nothing else
  {
    auto s = f_.state->lock();
    s->account->status = "expired";
  }
  devices::on_generate_device_code(f_.state, true, t0 + std::chrono::seconds(5));
  EXPECT_FALSE(code().requesting);
  EXPECT_EQ(f_.state->lock()->notice.text, tr("device_code_subscription_required"));
  EXPECT_EQ(f_.state->lock()->notice.kind, NoticeKind::Attention);
}

TEST_F(DeviceCode, LateAnswersOfASupersededRequestAreDropped) {
  for (const bool success : {true, false}) {
    SCOPED_TRACE(success ? "late success" : "late failure");
    Reply slow = success ? Reply::json(200, R"({"code":"222222","expires_in":600})") : Reply::json(500, "{}");
    slow.delay = std::chrono::milliseconds(300);
    f_.service.set("POST", kPath, slow);
    {
      auto s = f_.state->lock();
      s->notice = {};
      s->device_code.last_request.reset();
    }
    devices::on_generate_device_code(f_.state, true, Clock::now());
    ASSERT_TRUE(code().requesting);
    // The panel closes while the request is out.
    devices::on_pending_request_cancelled(f_.state);
    EXPECT_FALSE(code().requesting);
    ASSERT_TRUE(test::wait_until(
        [&] { return f_.service.requests_to(kPath).size() == (success ? 1u : 2u); }));
    // The late answer has been sent, taken and dropped.
    ASSERT_TRUE(test::wait_until([&] { return f_.service.answers_to(kPath) == (success ? 1u : 2u); }));
    ASSERT_TRUE(f_.runtime.settle());
    const auto dc = code();
    EXPECT_FALSE(dc.code);
    EXPECT_FALSE(dc.requesting);
    EXPECT_TRUE(f_.state->lock()->notice.text.empty());
  }
}

TEST_F(DeviceCode, AValidCodeAfterTheSubscriptionEndedIsThrownAway) {
  Reply slow = Reply::json(200, R"({"code":"333333","expires_in":600})");
  slow.delay = std::chrono::milliseconds(200);
  f_.service.set("POST", kPath, slow);
  devices::on_generate_device_code(f_.state, true, Clock::now());
  const auto request = code().request_counter;
  {
    auto s = f_.state->lock();
    s->account->status = "expired";
  }
  ASSERT_TRUE(settled());
  EXPECT_FALSE(code().code);
  EXPECT_EQ(code().request_counter, request + 1);
  EXPECT_TRUE(f_.state->lock()->notice.text.empty());
}

TEST(DeviceCodeAnswer, Rules) {
  struct Case {
    const char* body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"code":"000000","expires_in":1})", true},  {R"({"code":"999999","expires_in":600})", true},
      {R"({"code":"123456","expires_in":-5})", false}, {R"({"code":"123456","expires_in":6e2})", false},
      {R"({"code":"0123456","expires_in":60})", false}, {R"({})", false},
      {R"({"code":"１２３４５６","expires_in":60})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(devices::read_issued_code(json::parse(c.body)).has_value(), c.ok) << c.body;
}

}  // namespace
}  // namespace zarnik
