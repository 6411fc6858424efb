#include "privileged_port.hpp"
#include "session_fixture.hpp"

#include "service/texts.hpp"
#include "localization/tr.hpp"
#include "features/session/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zarnik {
namespace {

using test::Reply;
namespace json = boost::json;

std::string account_body(const std::optional<std::string>& link, int devices = 1) {
  json::object sub{{"status", "active"}};
  if (link) sub["subscription_url"] = *link;
  json::array items;
  for (int i = 0; i < devices; ++i) items.push_back(json::object{{"id", fmt::format("d{}", i)}, {"platform", "linux"}});
  return json::serialize(json::object{{"email", "a@b.c"}, {"subscription", sub},
                                      {"devices", json::object{{"used_count", devices}, {"devices", items}}}});
}

std::string profiles_body() {
  return R"([{"remarks":"🇩🇪 Berlin","outbounds":[{"protocol":"vless","settings":{"address":"de.example.net"}}]},
             {"remarks":"Auto","outbounds":[{"protocol":"vless","settings":{"address":"auto.example.net"}}]}])";
}

Secrets signed_in(std::optional<std::string> link = std::nullopt) {
  Secrets s;
  s.session = "S0123456789abcdefghijklmnopqrstu";
  s.installation_secret = "inst-secret";
  s.hwid = "hwid-0123456789";
  s.subscription = link;
  return s;
}

// A refresh against a service on 127.0.0.N:443, named as a subscription host.
class RefreshTest : public ::testing::Test {
 protected:
  // Each test takes loopback addresses of its own, so tests may run side by side.
  void start(Secrets secrets, int octet) {
    address_ = fmt::format("127.0.0.{}", octet);
    if (!test::can_bind_443(address_)) GTEST_SKIP() << "port 443 needs privileges";
    ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", address_.c_str(), 1);
    if (secrets.subscription == std::string("LINK")) secrets.subscription = link();
    f_ = std::make_unique<test::SessionFixture>(std::move(secrets), 443, address_);
  }
  void TearDown() override {
    f_.reset();
    ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
  }
  std::string link() const { return "https://" + address_ + "/sub/abcdefgh"; }
  void refresh(RefreshMode mode) {
    start_account_refresh(f_->state, mode);
    ASSERT_TRUE(test::wait_until([this] { return f_->idle(); }));
  }
  test::FakeService& service() { return f_->service; }

  std::string address_;
  std::unique_ptr<test::SessionFixture> f_;
};

TEST_F(RefreshTest, AccountThenProfilesThenDevices) {
  start(signed_in(), 41);
  if (!f_) return;
  service().push("GET", "/api/mobile/account", Reply::json(200, account_body(link(), 1)));
  service().push("GET", "/api/mobile/account", Reply::json(200, account_body(link(), 2)));
  service().set("GET", "/sub/abcdefgh", Reply::json(200, profiles_body()));
  refresh(RefreshMode::Retry);
  {
    auto s = f_->state->lock();
    EXPECT_EQ(s->notice.text, tr("subscription_refreshed"));
    EXPECT_EQ(s->subscription, link());
    ASSERT_EQ(s->profiles->size(), 2u);
    EXPECT_EQ(s->profiles->at(0).country, "de");
    EXPECT_TRUE(s->profiles->at(1).automatic);
    ASSERT_TRUE(s->account);
    EXPECT_EQ(s->account->devices.items.size(), 2u);
    EXPECT_TRUE(s->profile_cache_time_ms);
    EXPECT_TRUE(s->load_error_text.empty());
  }
  const auto stored = f_->stored();
  EXPECT_EQ(stored.at("subscription"), json::value(link()));
  EXPECT_EQ(stored.at("profile_cache").at("profiles").as_array().size(), 2u);
  EXPECT_EQ(stored.at("account_cache").at("devices").at("items").as_array().size(), 2u);
  const auto accounts = service().requests_to("/api/mobile/account");
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].header("Authorization"), "Bearer S0123456789abcdefghijklmnopqrstu");
  EXPECT_EQ(service().requests_to("/sub/abcdefgh").at(0).header("X-Hwid"), "hwid-0123456789");
}

struct RowCase {
  const char* name;
  Reply account;
  Reply profiles;
  bool known_link;
  bool profiles_requested;
  bool session_kept;
  bool cache_kept;
  std::string status_text_key;  // empty: none
  bool stored_unchanged;
};

TEST_F(RefreshTest, FailureRows) {
  const std::vector<RowCase> cases = {
      {"account 503 with a known link", Reply::json(503, "{}"), Reply::json(200, profiles_body()), true, true, true,
       true, "", false},
      {"account 403", Reply::json(403, "{}"), Reply::json(200, profiles_body()), true, false, true, true,
       "access_denied", true},
      {"account 401", Reply::json(401, R"({"error":"unauthorized"})"), Reply::json(200, profiles_body()), true, false,
       false, false, "session_expired", false},
      {"profiles 404", Reply::json(200, "LINKED"), Reply::json(404, "{}"), true, true, true, false,
       "subscription_link_not_found", false},
      {"device refused", Reply::json(200, "LINKED"), Reply::json(200, "[]", {{"x-hwid-limit", "true"}}), true, true,
       true, false, "device_not_allowed", false},
      {"profiles not usable", Reply::json(200, "LINKED"), Reply::json(200, R"({"x":1})"), true, true, true, true,
       "subscription_no_servers", true},
      {"profiles cut short", Reply::json(200, "LINKED"), [] {
         Reply r = Reply::json(200, profiles_body());
         r.cut_after = 10;
         return r;
       }(), true, true, true, true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Secrets secrets = signed_in(std::string("LINK"));
    ProfileCache cache;
    cache.uri = "LINK";
    Profile cached;
    cached.name = "Cached";
    cached.config = "{}";
    cache.profiles = make_profile_list({cached});
    secrets.profile_cache = cache;
    start(secrets, 60 + static_cast<int>(&c - cases.data()));
    if (!f_) return;
    {
      auto guard = f_->state->secrets().lock();
      (*guard)->secrets().profile_cache->uri = link();
      ASSERT_FALSE((*guard)->save_account());
    }
    Reply account = c.account;
    if (account.body == "LINKED") account.body = account_body(link());
    service().set("GET", "/api/mobile/account", account);
    service().set("GET", "/sub/abcdefgh", c.profiles);
    service().set("POST", "/api/mobile/installation", Reply::json(503, "{}"));
    const auto before = f_->stored();
    refresh(RefreshMode::Retry);
    test::wait_until([this] { return f_->idle(); });
    if (c.stored_unchanged) {
      EXPECT_EQ(f_->stored(), before);
    }
    EXPECT_EQ(service().requests_to("/sub/abcdefgh").empty(), !c.profiles_requested);
    const auto stored = f_->stored();
    EXPECT_EQ(stored.at("session").is_string(), c.session_kept);
    EXPECT_EQ(!stored.at("profile_cache").is_null(), c.cache_kept);
    auto s = f_->state->lock();
    EXPECT_EQ(s->session.has_value(), c.session_kept);
    if (!c.status_text_key.empty() && c.session_kept) {
      EXPECT_EQ(s->load_error_text, tr(c.status_text_key));
    }
    if (c.status_text_key.empty()) {
      EXPECT_EQ(s->load_error_text, "");
    }
    if (!c.cache_kept) {
      EXPECT_TRUE(s->profiles->empty());
    }
    s.unlock();
    TearDown();
  }
}

TEST_F(RefreshTest, LoadCountsOnlyWhenTheServersCame) {
  start(signed_in(), 43);
  if (!f_) return;
  service().set("GET", "/api/mobile/account", Reply::json(200, account_body(link())));
  service().set("GET", "/sub/abcdefgh", Reply::json(503, "{}"));
  refresh(RefreshMode::Load);
  {
    auto s = f_->state->lock();
    EXPECT_EQ(s->completed_load_refreshes, 0u);
    EXPECT_EQ(s->notice.text, tr("subscription_refresh_failed"));
  }
  service().set("GET", "/sub/abcdefgh", Reply::json(200, profiles_body()));
  refresh(RefreshMode::Load);
  auto s = f_->state->lock();
  EXPECT_EQ(s->completed_load_refreshes, 1u);
}

TEST_F(RefreshTest, StaleRefreshDropsItsResult) {
  start(signed_in(std::string("LINK")), 42);
  if (!f_) return;
  Reply slow = Reply::json(200, account_body(link()));
  slow.delay = std::chrono::milliseconds(3000);
  service().set("GET", "/api/mobile/account", slow);
  service().set("GET", "/sub/abcdefgh", Reply::json(200, profiles_body()));
  const auto before = f_->stored();
  start_account_refresh(f_->state, RefreshMode::Retry);
  ASSERT_TRUE(test::wait_until([this] { return service().requests_to("/api/mobile/account").size() == 1; }));
  {
    auto s = f_->state->lock();
    ++s->session_generation;  // the session ended meanwhile
    s->account_request_running = false;
  }
  // The request is dropped within a few watcher rounds, long before the answer.
  ASSERT_TRUE(test::wait_until([this] { return !f_->state->storage_lock.locked(); }));
  EXPECT_EQ(service().answers_to("/api/mobile/account"), 0u);  // not waited for
  ASSERT_TRUE(f_->runtime.settle());
  EXPECT_TRUE(service().requests_to("/sub/abcdefgh").empty());
  EXPECT_EQ(f_->stored(), before);
  auto s = f_->state->lock();
  EXPECT_TRUE(s->notice.text.empty());
  EXPECT_FALSE(s->account);
}

}  // namespace
}  // namespace zarnik
