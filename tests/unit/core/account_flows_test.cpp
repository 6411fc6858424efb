// The account page's flows end to end against the fake service: sign-in by code, account
// linking through the browser, manage subscription, sign-out; account.json checked after each.
#include "account_service.hpp"
#include "connection_journal.hpp"
#include "privileged_port.hpp"
#include "session_fixture.hpp"

#include "service/texts.hpp"
#include "localization/tr.hpp"
#include "features/account/account.hpp"
#include "features/browser/browser.hpp"
#include "core/lifecycle.hpp"
#include "features/session/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace zarnik {
namespace {

using test::Reply;
using test::SessionFixture;
namespace json = boost::json;

const char* kToken = "S0123456789abcdefghijklmnopqrstu";

Secrets installation_without_subscription() {
  Secrets s;
  s.session = kToken;
  s.installation_secret = "inst-secret";
  s.hwid = "hwid-0123456789";
  return s;
}

std::string profiles_body() {
  return R"([{"remarks":"🇩🇪 Berlin","outbounds":[{"protocol":"vless","settings":{"address":"de.example.net"}}]},
             {"remarks":"Auto","outbounds":[{"protocol":"vless","settings":{"address":"auto.example.net"}}]}])";
}

// A service on 127.0.0.N:443 (so its subscription link passes the link check), the sign-in side
// of the fake service on it, and the window's closures recorded.
class AccountFlow : public ::testing::Test {
 protected:
  void start(int octet, Secrets secrets = installation_without_subscription()) {
    address_ = fmt::format("127.0.0.{}", octet);
    if (!test::can_bind_443(address_)) GTEST_SKIP() << "port 443 needs privileges";
    ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", address_.c_str(), 1);
    ::setenv("ZARNIK_API_BASE", ("https://" + address_).c_str(), 1);
    ::setenv("ZARNIK_WEB_BASE", ("https://" + address_).c_str(), 1);
    f_ = std::make_unique<SessionFixture>(std::move(secrets), 443, address_);
    accounts_ = std::make_unique<test::AccountService>(service(), link());
    service().set("GET", "/sub/demo-subscription-0001", Reply::json(200, profiles_body()));
    WindowActions& hooks = f_->state->wiring.window;
    hooks.close_code_entry = [this] { ++closed_; };
    hooks.clear_code_if_unchanged = [this](std::string code) {
      std::lock_guard lk(m_);
      cleared_.push_back(std::move(code));
    };
  }
  void TearDown() override {
    accounts_.reset();
    f_.reset();
    ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
    ::unsetenv("ZARNIK_API_BASE");
    ::unsetenv("ZARNIK_WEB_BASE");
  }
  std::string link() const { return "https://" + address_ + "/sub/demo-subscription-0001"; }
  test::FakeService& service() { return f_->service; }
  StateHandle& state() { return f_->state; }
  // No request pending and no account task running.
  bool settled() {
    {
      auto s = state()->lock();
      if (s->request_pending) return false;
    }
    return f_->idle();
  }
  void wait_settled(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    ASSERT_TRUE(test::wait_until([this] { return settled(); }, limit));
  }
  StatusNotice notice() { return state()->lock()->notice; }
  // The previous account's support conversation, as the chat left it.
  void hold_support_conversation() {
    SupportHistory h;
    h.status = "open";
    h.ticketId = 7;
    h.messages.push_back(SupportMessage{});
    state()->lock()->support.history = std::make_shared<const SupportHistory>(std::move(h));
  }
  bool support_conversation_held() { return state()->lock()->support.history != nullptr; }
  std::vector<std::string> cleared() {
    std::lock_guard lk(m_);
    return cleared_;
  }
  std::size_t count(const std::string& path) { return service().requests_to(path).size(); }

  std::string address_;
  std::unique_ptr<SessionFixture> f_;
  std::unique_ptr<test::AccountService> accounts_;
  std::atomic<int> closed_{0};
  std::mutex m_;
  std::vector<std::string> cleared_;
};

void expect_signed_in_account(const json::value& stored, const std::string& link) {
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.at("session"), json::value(kToken));
  EXPECT_EQ(stored.at("account_cache").at("email"), json::value("demo@example.com"));
  EXPECT_EQ(stored.at("account_cache").at("website_linked"), json::value(true));
  EXPECT_EQ(stored.at("subscription"), json::value(link));
  EXPECT_EQ(stored.at("profile_cache").at("profiles").as_array().size(), 2u);
}

TEST_F(AccountFlow, CodeSignInBringsTheAccountAndKeepsItOverARestart) {
  start(71);
  if (!f_) return;
  // The installation has an account without a subscription first.
  start_account_refresh(state(), RefreshMode::Quiet);
  wait_settled();
  ASSERT_TRUE(state()->lock()->account);
  EXPECT_FALSE(state()->lock()->account->website_linked);
  EXPECT_TRUE(f_->stored().at("subscription").is_null());

  accounts_->add_code("123456", {});
  hold_support_conversation();
  testing::JournalWatch journal;
  account::on_sign_in_code_entered(state(), "123456");
  {
    auto s = state()->lock();
    EXPECT_TRUE(s->request_pending);
    EXPECT_EQ(s->request_kind, RequestKind::SignInCode);
  }
  account::on_sign_in_code_entered(state(), "123456");  // a second submit while checking starts nothing
  const bool arrived = test::wait_until([&] {
    auto s = state()->lock();
    return s->profiles && s->profiles->size() == 2 && !s->request_pending;
  });
  if (!arrived) {
    auto s = state()->lock();
    for (const auto& r : service().requests()) std::cerr << r.method << " " << r.path << "\n";
    std::cerr << "notice=" << s->notice.text << " status=" << s->load_error_text << " sub=" << s->subscription.value_or("-") << "\n";
    for (const auto& l : journal.lines()) std::cerr << l << "\n";
  }
  ASSERT_TRUE(arrived);
  wait_settled();
  EXPECT_EQ(count("/api/mobile/app-login/code/redeem"), 1u);
  EXPECT_EQ(service().requests_to("/api/mobile/app-login/code/redeem").at(0).body, R"({"code":"123456"})");
  EXPECT_EQ(closed_.load(), 1);
  {
    auto s = state()->lock();
    EXPECT_EQ(s->notice.text, tr("bot_login_success"));
    EXPECT_EQ(s->notice.kind, NoticeKind::Success);
    EXPECT_FALSE(s->request_pending);
    EXPECT_TRUE(s->account->website_linked);
    EXPECT_EQ(s->subscription, link());
  }
  EXPECT_FALSE(support_conversation_held());
  expect_signed_in_account(f_->stored(), link());
  for (const auto& line : journal.lines()) EXPECT_EQ(line.find("123456"), std::string::npos) << line;

  // A restarted client reads account.json and is still signed in.
  auto loaded = load_secrets(f_->dir.path());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded.value());
  auto again = make_shared_state(initial_state(Settings{}, *loaded.value()),
                                 std::make_shared<SecretsStore>(f_->dir.path(), *loaded.value(), Settings{}));
  again->executor = state()->executor;
  again->api = state()->api;
  {
    auto s = again->lock();
    EXPECT_EQ(s->session, kToken);
    ASSERT_TRUE(s->account);
    EXPECT_TRUE(s->account->website_linked);
  }
  start_first_service_request(again);
  ASSERT_TRUE(test::wait_until([&] {
    auto s = again->lock();
    return !s->account_request_running && s->profiles && s->profiles->size() == 2;
  }));
  EXPECT_EQ(count("/api/mobile/installation"), 0u);
  EXPECT_TRUE(again->lock()->account->website_linked);
}

struct CodeCase {
  const char* name;
  std::optional<Reply> reply;  // none: the scripted service's own answer
  const char* key;
  NoticeKind kind;
  bool entry_cleared;
};

TEST_F(AccountFlow, CodeFailuresShowOneNoticeAndLeaveTheFileAlone) {
  start(72);
  if (!f_) return;
  Reply truncated = Reply::json(200, R"({"ok":true,"outcome":"signed_in"})");
  truncated.cut_after = 5;
  Reply slow_down = Reply::json(502, R"({"error":"SLOW_down"})");
  const std::vector<CodeCase> cases = {
      {"unknown code", std::nullopt, "sign_in_code_expired", NoticeKind::Error, true},
      {"410 wins over its code", Reply::json(410, R"({"error":"slow_down"})"), "sign_in_code_expired", NoticeKind::Error, true},
      {"rate limited", Reply::json(429, "{}"), "bot_login_rate_limited", NoticeKind::Attention, false},
      {"code lower-cased", slow_down, "bot_login_rate_limited", NoticeKind::Error, false},
      {"not JSON", Reply::json(200, "<html>"), "bot_login_retry", NoticeKind::Error, false},
      {"truncated", truncated, "bot_login_retry", NoticeKind::Error, false},
      {"ok missing", Reply::json(200, R"({"outcome":"signed_in"})"), "sign_in_code_retry", NoticeKind::Error, false},
      {"ok as a number", Reply::json(200, R"({"ok":1})"), "sign_in_code_retry", NoticeKind::Error, false},
      {"outcome in capitals", Reply::json(200, R"({"ok":true,"outcome":"SIGNED_IN"})"), "sign_in_code_retry", NoticeKind::Error,
       false},
      {"teapot", Reply::json(418, "{}"), "bot_login_retry", NoticeKind::Error, false},
      {"401", Reply::json(401, "{}"), "bot_login_sign_in_required", NoticeKind::Error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(m_);
      cleared_.clear();
    }
    if (c.reply) service().push("POST", "/api/mobile/app-login/code/redeem", *c.reply);
    account::on_sign_in_code_entered(state(), "654321");
    wait_settled();
    const auto n = notice();
    // A truncated or non-JSON body is a malformed answer, whichever way the transport saw it.
    if (std::string(c.name) == "truncated" || std::string(c.name) == "not JSON") {
      EXPECT_TRUE(n.text == tr("bot_login_retry") || n.text == tr("bot_login_network_unavailable") ||
                  n.text == tr("sign_in_code_retry"))
          << n.text;
    } else {
      EXPECT_EQ(n.text, tr(c.key));
      EXPECT_EQ(n.kind, c.kind);
    }
    EXPECT_EQ(cleared().size(), c.entry_cleared ? 1u : 0u);
    EXPECT_EQ(closed_.load(), 0);
    EXPECT_EQ(f_->stored(), json::value(nullptr));
    auto s = state()->lock();
    EXPECT_EQ(s->session, kToken);
    EXPECT_FALSE(s->request_pending);
  }
}

TEST_F(AccountFlow, AlreadySignedInClosesTheEntryAndKeepsTheFile) {
  start(84);
  if (!f_) return;
  service().push("POST", "/api/mobile/app-login/code/redeem",
                 Reply::json(200, R"({"ok":true,"outcome":"already_signed_in"})"));
  account::on_sign_in_code_entered(state(), "123456");
  wait_settled();
  EXPECT_EQ(closed_.load(), 1);
  EXPECT_EQ(notice().text, tr("bot_login_already_signed_in"));
  EXPECT_EQ(notice().kind, NoticeKind::Plain);
  EXPECT_EQ(count("/api/mobile/account"), 0u);  // nothing changed, so nothing is refreshed
  EXPECT_EQ(f_->stored(), json::value(nullptr));
  EXPECT_FALSE(state()->lock()->request_pending);
}

TEST_F(AccountFlow, OnlySixAsciiDigitsAreSent) {
  start(73);
  if (!f_) return;
  for (const char* code : {"１２３４５６", "١٢٣٤٥٦", "12345", "1234567", "12345a", "12 345", "", "123456\n"}) {
    SCOPED_TRACE(code);
    {
      auto s = state()->lock();
      s->notice = {};
    }
    account::on_sign_in_code_entered(state(), code);
    auto s = state()->lock();
    EXPECT_FALSE(s->request_pending);
    EXPECT_EQ(s->notice.text, tr("sign_in_code_invalid"));
    EXPECT_EQ(s->notice.kind, NoticeKind::Error);
  }
  EXPECT_EQ(count("/api/mobile/app-login/code/redeem"), 0u);
}

TEST_F(AccountFlow, ALateAnswerOfACancelledCheckIsDropped) {
  start(74);
  if (!f_) return;
  accounts_->add_code("123456", {});
  accounts_->set_delay(std::chrono::milliseconds(800));
  account::on_sign_in_code_entered(state(), "123456");
  ASSERT_TRUE(test::wait_until([&] { return count("/api/mobile/app-login/code/redeem") == 1; }));
  account::on_pending_request_cancelled(state());
  {
    auto s = state()->lock();
    EXPECT_FALSE(s->request_pending);
  }
  // The late answer has been sent, taken and dropped.
  ASSERT_TRUE(test::wait_until([&] { return service().answers_to("/api/mobile/app-login/code/redeem") == 1; }));
  ASSERT_TRUE(f_->runtime.settle());
  wait_settled();
  EXPECT_EQ(closed_.load(), 0);
  EXPECT_TRUE(notice().text.empty());
  EXPECT_EQ(f_->stored(), json::value(nullptr));
  EXPECT_FALSE(state()->lock()->account);
}

TEST_F(AccountFlow, LinkConfirmedAfterPollsSignsIn) {
  start(75);
  if (!f_) return;
  test::AccountService::LinkPlan plan;
  plan.confirm_after_polls = 2;
  plan.interval = 1;
  accounts_->plan_link(plan);
  hold_support_conversation();
  testing::JournalWatch journal;
  account::on_link_account_clicked(state(), "website");
  std::string address;
  ASSERT_TRUE(test::wait_until([&] {
    auto s = state()->lock();
    if (!s->browser_handoff) return false;
    address = std::get<BrowserHandoff::Link>(s->browser_handoff->value).address;
    return true;
  }));
  {
    auto s = state()->lock();
    EXPECT_TRUE(s->request_pending);
    EXPECT_EQ(s->request_label, tr("account_link_website"));
    EXPECT_TRUE(s->link_device_code && !s->link_device_code->empty());
  }
  EXPECT_EQ(address, "https://" + address_ + "/account/mobile?provider=website#" + accounts_->last_user_code());
  // The 100 ms tick opens it through the one opener; the first wait is cut short.
  open_browser_handoff(state(), "/bin/true");
  EXPECT_EQ(state()->lock()->browser_request_text, tr("browser_sign_in_confirm"));
  ASSERT_TRUE(test::wait_until([&] { return state()->lock()->subscription == link(); }));
  wait_settled();
  EXPECT_EQ(count("/api/mobile/link/poll"), 3u);
  EXPECT_EQ(service().requests_to("/api/mobile/link/start").at(0).body, R"({"provider":"website"})");
  EXPECT_EQ(notice().text, tr("bot_login_success"));
  EXPECT_FALSE(support_conversation_held());
  expect_signed_in_account(f_->stored(), link());
  const std::string user_code = accounts_->last_user_code();
  bool provider_logged = false;
  for (const auto& line : journal.lines()) {
    EXPECT_EQ(line.find(user_code), std::string::npos) << line;
    EXPECT_EQ(line.find("device-"), std::string::npos) << line;
    EXPECT_EQ(line.find("account/mobile"), std::string::npos) << line;
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    if (line.find("provider=website outcome=confirmed") != std::string::npos) provider_logged = true;
  }
  EXPECT_TRUE(provider_logged);
}

TEST_F(AccountFlow, LinkConfirmedInTheBrowserPage) {
  start(76);
  if (!f_) return;
  test::AccountService::LinkPlan plan;
  plan.confirm_after_polls = -1;
  plan.interval = 1;
  accounts_->plan_link(plan);
  {
    auto s = state()->lock();
    s->account = Account{};
    s->account->website_linked = true;  // linking a second way: the success text says so
  }
  account::on_link_account_clicked(state(), "telegram");
  ASSERT_TRUE(test::wait_until([&] { return count("/api/mobile/link/poll") >= 2; }));
  EXPECT_TRUE(state()->lock()->request_pending);
  // The page posts the code from the address's fragment.
  ASSERT_TRUE(accounts_->confirm(accounts_->last_user_code()));
  ASSERT_TRUE(test::wait_until([&] { return state()->lock()->subscription == link(); }));
  wait_settled();
  EXPECT_EQ(notice().text, tr("account_link_success"));
  expect_signed_in_account(f_->stored(), link());
}

struct LinkCase {
  const char* name;
  std::function<void(test::AccountService&, test::FakeService&, const std::string& base)> script;
  const char* key;
};

TEST_F(AccountFlow, LinkFailuresEndWithOneNoticeAndAnUnchangedFile) {
  start(77);
  if (!f_) return;
  using Plan = test::AccountService::LinkPlan;
  const std::vector<LinkCase> cases = {
      {"expired", [](auto& a, auto&, auto&) { Plan p; p.expire = true; a.plan_link(p); }, "login_code_expired"},
      {"declined", [](auto& a, auto&, auto&) { Plan p; p.deny = true; a.plan_link(p); }, "account_link_rejected"},
      {"another session", [](auto& a, auto&, auto&) { Plan p; p.wrong_token = true; a.plan_link(p); },
       "account_link_wrong_session"},
      {"never confirmed", [](auto& a, auto&, auto&) { Plan p; p.confirm_after_polls = -1; p.expires_in = 2; a.plan_link(p); },
       "login_code_expired"},
      {"address on another origin",
       [](auto& a, auto&, auto&) { Plan p; p.verification_address = "https://evil.example/account/mobile"; a.plan_link(p); },
       "invalid_login_code_response"},
      {"address over http",
       [](auto& a, auto&, const std::string& base) {
         Plan p;
         p.verification_address = "http" + base.substr(5) + "/account/mobile";
         a.plan_link(p);
       },
       "invalid_login_code_response"},
      {"start not JSON", [](auto&, auto& s, auto&) { s.push("POST", "/api/mobile/link/start", Reply::json(200, "nope")); },
       "invalid_api_response"},
      {"start missing a field",
       [](auto&, auto& s, auto&) {
         s.push("POST", "/api/mobile/link/start",
                Reply::json(200, R"({"device_code":"d","user_code":"ABCD1234","expires_in":60,"interval":1})"));
       },
       "invalid_login_code_response"},
      {"interval mistyped",
       [](auto&, auto& s, const std::string& base) {
         s.push("POST", "/api/mobile/link/start",
                Reply::json(200, R"({"device_code":"d","user_code":"ABCD1234","verification_uri_complete":")" + base +
                                     R"(/account/mobile","expires_in":60,"interval":"1"})"));
       },
       "invalid_api_response"},
      {"poll without a token", [](auto&, auto& s, auto&) { s.push("POST", "/api/mobile/link/poll", Reply::json(200, "{}")); },
       "invalid_api_response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto s = state()->lock();
      s->notice = {};
    }
    accounts_->plan_link({});
    c.script(*accounts_, service(), service().base_url());
    account::on_link_account_clicked(state(), "website");
    wait_settled(std::chrono::seconds(20));
    EXPECT_EQ(notice().text, tr(c.key));
    EXPECT_EQ(notice().kind, NoticeKind::Error);
    EXPECT_EQ(f_->stored(), json::value(nullptr));
    auto s = state()->lock();
    EXPECT_EQ(s->session, kToken);
    EXPECT_FALSE(s->browser_handoff);
    EXPECT_FALSE(s->link_device_code);
  }
}

TEST_F(AccountFlow, ExpiryMidPollEndsTheSessionOnce) {
  start(78);
  if (!f_) return;
  test::AccountService::LinkPlan plan;
  plan.confirm_after_polls = -1;
  accounts_->plan_link(plan);
  service().push("POST", "/api/mobile/link/poll", Reply::json(400, R"({"error":"authorization_pending"})"));
  service().push("POST", "/api/mobile/link/poll", Reply::json(401, R"({"error":"unauthorized"})"));
  service().set("POST", "/api/mobile/installation", Reply::json(503, "{}"));
  account::on_link_account_clicked(state(), "telegram");
  ASSERT_TRUE(test::wait_until([&] { return !state()->lock()->session; }, std::chrono::seconds(15)));
  wait_settled();
  const auto stored = f_->stored();
  ASSERT_TRUE(stored.is_object());  // written whole, without the session
  EXPECT_TRUE(stored.at("session").is_null());
  EXPECT_TRUE(stored.at("account_cache").is_null());
  EXPECT_EQ(notice().text, tr("session_expired"));
  EXPECT_EQ(notice().kind, NoticeKind::Error);
  EXPECT_FALSE(state()->lock()->request_pending);
}

TEST_F(AccountFlow, CancellingALinkSendsTheCancelAndStopsPolling) {
  start(79);
  if (!f_) return;
  test::AccountService::LinkPlan plan;
  plan.confirm_after_polls = -1;
  accounts_->plan_link(plan);
  testing::JournalWatch journal;
  account::on_link_account_clicked(state(), "website");
  ASSERT_TRUE(test::wait_until([&] { return count("/api/mobile/link/poll") >= 1; }));
  std::string device_code = *state()->lock()->link_device_code;
  account::on_browser_sign_in_clicked(state());
  EXPECT_FALSE(state()->lock()->request_pending);
  ASSERT_TRUE(test::wait_until([&] { return count("/api/mobile/link/cancel") == 1; }));
  EXPECT_EQ(service().requests_to("/api/mobile/link/cancel").at(0).body,
            R"({"device_code":")" + device_code + "\"}");
  const auto polls = count("/api/mobile/link/poll");
  ASSERT_TRUE(f_->runtime.settle());  // a poll loop still running would never let it settle
  EXPECT_EQ(count("/api/mobile/link/poll"), polls);
  EXPECT_TRUE(notice().text.empty());
  EXPECT_EQ(f_->stored(), json::value(nullptr));
  bool cancelled = false;
  for (const auto& line : journal.lines())
    if (line == "app info login_cancelled") cancelled = true;
  EXPECT_TRUE(cancelled);
}

TEST_F(AccountFlow, ManageSubscriptionOpensTheBillingPage) {
  start(80);
  if (!f_) return;
  const std::string code(43, 'a');
  service().set("POST", "/api/mobile/billing", Reply::json(200, R"({"code":")" + code + "-_\"}"));
  service().push("POST", "/api/mobile/billing", Reply::json(200, R"({"code":")" + code + "\"}"));
  account::on_manage_subscription_clicked(state(), false);
  ASSERT_TRUE(test::wait_until([&] { return state()->lock()->browser_handoff.has_value(); }));
  EXPECT_EQ(state()->lock()->request_label, tr("subscription_manage"));
  EXPECT_EQ(service().requests_to("/api/mobile/billing").at(0).body, R"({"section":"renew"})");
  open_browser_handoff(state(), "/bin/true");
  EXPECT_FALSE(state()->lock()->request_pending);
  // A code of 45 characters is refused.
  account::on_manage_subscription_clicked(state(), false);
  wait_settled();
  EXPECT_EQ(notice().text, tr("invalid_api_response"));
  EXPECT_EQ(f_->stored(), json::value(nullptr));
}

// A failed request for the billing page leaves its outcome in the journal, as the other
// requests do, without the code or the service's address; a code that arrives leaves no failure.
TEST(ManageSubscriptionJournal, AFailedRequestLeavesItsOutcome) {
  const std::string code(43, 'b');
  const std::string short_code(42, 'c');
  Reply dropped;
  dropped.hang_up = true;
  const std::string failed = "app warn phase=web_billing outcome=error ";
  struct Case {
    const char* name;
    Reply reply;
    std::string journal;  // empty: no line of the request
  };
  const std::vector<Case> cases = {
      {"a code", Reply::json(200, R"({"code":")" + code + "\"}"), ""},
      {"a code one short", Reply::json(200, R"({"code":")" + short_code + "\"}"),
       failed + "http_status=none error_class=invalid_response elapsed_ms=N"},
      {"refused", Reply::json(403, R"({"error":"subscription_required"})"),
       failed + "http_status=403 error_class=subscription_required elapsed_ms=N"},
      {"unavailable", Reply::json(503, "{}"), failed + "http_status=503 error_class=http elapsed_ms=N"},
      {"connection dropped", dropped, failed + "http_status=none error_class=transport_network elapsed_ms=N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::JournalWatch journal;
    SessionFixture f(installation_without_subscription());
    f.service.set("POST", "/api/mobile/billing", c.reply);
    account::on_manage_subscription_clicked(f.state, false);
    ASSERT_TRUE(f.wait_state([](const AppState& s) { return !s.request_pending || s.browser_handoff.has_value(); }));
    std::vector<std::string> lines;
    for (const auto& line : journal.lines())
      if (line.find("web_billing") != std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines, c.journal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.journal});
    for (const auto& line : journal.lines()) {
      EXPECT_EQ(line.find(code), std::string::npos) << line;
      EXPECT_EQ(line.find(short_code), std::string::npos) << line;
      EXPECT_EQ(line.find(f.service.base_url()), std::string::npos) << line;
    }
  }
}

TEST_F(AccountFlow, ManageSubscriptionChecksAStoredPurchaseAndGuardsTheReset) {
  start(85);
  if (!f_) return;
  // A purchase still open: the billing dialog opens on it and looks it up, no management page.
  {
    auto s = state()->lock();
    Pending p;
    p.intent.section = BillingSection::Renew;
    p.intent.option_id = "month-5";
    p.intent.purchase_flow_id = std::string(32, 'a');
    p.intent.amount_minor = 29900;
    s->billing.pending = p;
  }
  account::on_manage_subscription_clicked(state(), false);
  {
    auto s = state()->lock();
    EXPECT_EQ(s->billing.section, BillingSection::Renew);
    EXPECT_TRUE(s->billing.pending.has_value());
  }
  ASSERT_TRUE(test::wait_until([&] { return !service().requests_to("/api/mobile/billing/native").empty(); }));
  EXPECT_TRUE(service().requests_to("/api/mobile/billing").empty());
  // With the dialog open a second press does nothing.
  account::on_manage_subscription_clicked(state(), false);
  wait_settled();
  EXPECT_TRUE(service().requests_to("/api/mobile/billing").empty());
  // The reset of an inactive subscription says why instead of doing nothing.
  {
    auto s = state()->lock();
    s->billing = BillingState{};
    s->account.reset();
  }
  account::on_manage_subscription_clicked(state(), true);
  EXPECT_EQ(notice().text, tr("subscription_required"));
  EXPECT_EQ(state()->lock()->billing.section, BillingSection::None);
}

TEST_F(AccountFlow, SignOutEndsTheLocalSessionEvenWhenTheRevokeFails) {
  start(81);
  if (!f_) return;
  Reply hung = Reply::json(204, "");
  hung.delay = std::chrono::seconds(5);
  struct Case {
    const char* name;
    std::optional<Reply> reply;
    bool revoked;
  };
  const std::vector<Case> cases = {
      {"accepted", std::nullopt, true},
      {"refused", Reply::json(500, "{}"), false},
      {"hung past the request limit", hung, false},
  };
  std::const_pointer_cast<ApiClient>(state()->api)->request_limit = std::chrono::milliseconds(1500);
  service().set("POST", "/api/mobile/installation", Reply::json(503, "{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto s = state()->lock();
      s->session = kToken;
      s->notice = {};
      s->account = Account{};
      s->account->website_linked = true;
    }
    ASSERT_FALSE(update_stored_account(*state(), [](Secrets& copy) {
      copy.session = kToken;
      copy.account_cache = Account{};
    }));
    if (c.reply) service().push("POST", "/api/mobile/sign-out", *c.reply);
    const auto started = std::chrono::steady_clock::now();
    account::on_sign_out_confirmed(state());
    EXPECT_TRUE(state()->lock()->signing_out);
    ASSERT_TRUE(test::wait_until([&] { return !state()->lock()->signing_out; }, std::chrono::seconds(8)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    wait_settled();
    const auto stored = f_->stored();
    EXPECT_TRUE(stored.at("session").is_null());
    EXPECT_TRUE(stored.at("account_cache").is_null());
    auto s = state()->lock();
    EXPECT_FALSE(s->session);
    EXPECT_FALSE(s->account);
    if (c.revoked) {
      EXPECT_TRUE(s->notice.text.empty());
    } else {
      EXPECT_EQ(s->notice.text, tr("sign_out_revoke_failed"));
      EXPECT_EQ(s->notice.kind, NoticeKind::Error);
    }
  }
}

TEST_F(AccountFlow, AnUnreachableServiceLeavesTheButtonsUsable) {
  start(82);
  if (!f_) return;
  Reply gone;
  gone.hang_up = true;
  service().set("GET", "/api/mobile/account", gone);
  start_account_refresh(state(), RefreshMode::Load);
  wait_settled();
  {
    auto s = state()->lock();
    EXPECT_FALSE(s->account_request_running);
    EXPECT_FALSE(s->account_busy);
  }
  service().set("POST", "/api/mobile/link/start", gone);
  account::on_link_account_clicked(state(), "website");
  EXPECT_TRUE(state()->lock()->request_pending);  // accepted: nothing was left running
  wait_settled();
  EXPECT_FALSE(notice().text.empty());
  EXPECT_EQ(f_->stored(), json::value(nullptr));
}

TEST_F(AccountFlow, ASlowProfileDownloadDoesNotHoldTheSignInBack) {
  start(83);
  if (!f_) return;
  accounts_->sign_in_token(kToken);
  Reply slow = Reply::json(200, profiles_body());
  slow.delay = std::chrono::milliseconds(1500);
  service().set("GET", "/sub/demo-subscription-0001", slow);
  start_account_refresh(state(), RefreshMode::Quiet);
  ASSERT_TRUE(test::wait_until([&] { return state()->lock()->account_fetched; }));
  EXPECT_TRUE(state()->lock()->account_request_running);
  accounts_->add_code("123456", {});
  account::on_sign_in_code_entered(state(), "123456");
  EXPECT_TRUE(state()->lock()->request_pending);  // accepted while the profiles still download
  ASSERT_TRUE(test::wait_until([&] { return settled() && !notice().text.empty(); }, std::chrono::seconds(15)));
  wait_settled();
  EXPECT_EQ(notice().text, tr("bot_login_success"));
  expect_signed_in_account(f_->stored(), link());
}

TEST(AccountHandlers, DeletionRequestGoesIntoTheComposer) {
  const std::string r = "REQUEST";
  struct Case {
    const char* composer;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{{"", "REQUEST"},
                                         {" \n\t ", "REQUEST"},
                                         {"hello", "REQUEST\n\nhello"},
                                         {"hello REQUEST", "hello REQUEST"}}) {
    SCOPED_TRACE(c.composer);
    EXPECT_EQ(account::composer_with_request(c.composer, r), c.expected);
  }

  test::SessionFixture f(installation_without_subscription());
  std::string composer = "typed";
  std::vector<std::string> raised;
  WindowPort port;
  port.read_text = [&](std::string_view) { return composer; };
  port.write_text = [&](std::string_view name, const std::string& v) {
    EXPECT_EQ(name, "supportComposerText");
    composer = v;
  };
  port.raise = [&](std::string_view name) {
    raised.emplace_back(name);
    return true;
  };
  {
    auto s = f.state->lock();
    s->signing_out = true;
  }
  account::on_delete_account_requested(f.state, port);
  EXPECT_TRUE(raised.empty());
  {
    auto s = f.state->lock();
    s->signing_out = false;
  }
  account::on_delete_account_requested(f.state, port);
  EXPECT_EQ(composer, tr("account_deletion_request") + "\n\ntyped");
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], "openSupportRequested");
}

// The installed handler on a bare state: refused signed out and while a VPN operation runs;
// otherwise the composer holds the request once and the chat opens.
TEST(AccountHandlers, DeletionRequestPrefillsTheComposerAndOpensTheChat) {
  auto state = make_shared_state(AppState{}, std::make_shared<SecretsStore>("/nonexistent", Secrets{}, Settings{}));
  std::string composer;
  int opened = 0;
  WindowPort port;
  port.read_text = [&](std::string_view name) {
    EXPECT_EQ(name, "supportComposerText");
    return composer;
  };
  port.write_text = [&](std::string_view name, const std::string& v) {
    EXPECT_EQ(name, "supportComposerText");
    composer = v;
  };
  port.raise = [&](std::string_view name) {
    if (name == "openSupportRequested") ++opened;
    return true;
  };
  const std::string request = tr("account_deletion_request");
  account::on_delete_account_requested(state, port);  // signed out: nothing
  EXPECT_EQ(composer, "");
  EXPECT_EQ(opened, 0);
  {
    auto s = state->lock();
    s->session = "tok";
    s->account = Account{};
  }
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {{" \n ", request}, {"draft", request + "\n\n" + "draft"}, {"x " + request, "x " + request}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    composer = c.before;
    account::on_delete_account_requested(state, port);
    EXPECT_EQ(composer, c.after);
  }
  EXPECT_EQ(opened, 3);
  {
    auto s = state->lock();
    s->connection.kind = conn::Disconnecting{};  // a VPN operation runs
  }
  composer = "";
  account::on_delete_account_requested(state, port);
  EXPECT_EQ(composer, "");
  EXPECT_EQ(opened, 3);
}

TEST(AccountHandlers, RefusalsChangeNothing) {
  test::SessionFixture f(installation_without_subscription());
  // Unknown providers, and a link while another request runs.
  account::on_link_account_clicked(f.state, "true");
  account::on_link_account_clicked(f.state, "Website");
  EXPECT_FALSE(f.state->lock()->request_pending);
  {
    auto s = f.state->lock();
    s->request_pending = true;
    s->request_kind = RequestKind::SignInCode;
  }
  const auto generation = f.state->lock()->request_generation;
  account::on_link_account_clicked(f.state, "website");
  account::on_browser_sign_in_clicked(f.state);  // not while a code is checked
  account::on_manage_subscription_clicked(f.state, false);
  account::on_sign_out_confirmed(f.state);
  auto s = f.state->lock();
  EXPECT_EQ(s->request_generation, generation);
  EXPECT_TRUE(s->request_pending);
  EXPECT_FALSE(s->signing_out);
  EXPECT_TRUE(f.service.requests().empty());
  s->request_pending = false;
}

}  // namespace
}  // namespace zarnik
