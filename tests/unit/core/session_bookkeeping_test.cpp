#include "session_fixture.hpp"

#include "localization/tr.hpp"
#include "features/session/session.hpp"

#include <gtest/gtest.h>

namespace zarnik {
namespace {

using api::ApiError;

Profile profile(std::string name, bool lte = false) {
  Profile p;
  p.name = std::move(name);
  p.config = "{}";
  p.lte = lte;
  return p;
}

// Puts the state into a running refresh of `mode`, as its starter would.
void running(AppState& s, RefreshMode mode) {
  s.account_request_running = true;
  s.account_busy = true;
  s.account_refresh_running = true;
  s.refresh_mode = mode;
  s.refresh_generation = 7;
  s.session_generation = 3;
}

struct FailCase {
  const char* name;
  RefreshMode mode;
  ApiError error;
  bool account_updated;
  bool cached_profile;
  bool subscription;
  std::string notice;  // empty: none
  std::string status_text;
  std::uint32_t loads;
};

TEST(SessionBookkeeping, FailedRefresh) {
  const ApiError unavailable{"down", std::nullopt, std::nullopt, 503};
  const ApiError bad_request{"bad", "invalid_request", std::nullopt, 400};
  const ApiError offline{"offline", "transport_network", std::nullopt, std::nullopt};
  const std::vector<FailCase> cases = {
      {"503 with usable cache, mode 0", RefreshMode::Quiet, unavailable, false, true, true, "", "", 0},
      {"503 without cache, mode 0", RefreshMode::Quiet, unavailable, false, false, true, "", "down", 0},
      {"400 service code, mode 1", RefreshMode::Retry, bad_request, false, true, true, tr("subscription_refresh_failed"), "bad", 0},
      {"offline with only an LTE profile", RefreshMode::Retry, offline, false, false, true, tr("subscription_refresh_failed"), "offline", 0},
      {"devices failed after the account", RefreshMode::Retry, unavailable, true, false, true,
       tr("subscription_refreshed_devices_failed"), "down", 0},
      {"mode 2 after the account", RefreshMode::Load, unavailable, true, false, true, "", "", 1},
      {"mode 2 after the account, no subscription", RefreshMode::Load, unavailable, true, false, false,
       tr("subscription_refresh_missing"), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SessionFixture f;
    {
      auto s = f.state->lock();
      running(*s, c.mode);
      s->connection.kind = conn::Queued{};
      if (c.subscription) s->subscription = "https://sub.example.net/sub/abcdefgh";
      s->profiles = make_profile_list({c.cached_profile ? profile("Berlin") : profile("LTE", true)});
    }
    fail_account_refresh(f.state, 3, 7, c.error, c.account_updated);
    auto s = f.state->lock();
    EXPECT_FALSE(s->account_request_running);
    EXPECT_FALSE(s->account_busy);
    EXPECT_EQ(s->refresh_mode, RefreshMode::Quiet);
    EXPECT_FALSE(s->connection.queued());
    EXPECT_FALSE(s->connection.connecting());
    EXPECT_EQ(s->notice.text, c.notice);
    EXPECT_EQ(s->load_error_text, c.status_text);
    EXPECT_EQ(s->completed_load_refreshes, c.loads);
  }
}

TEST(SessionBookkeeping, StaleResultsChangeNothing) {
  test::SessionFixture f;
  const ApiError e{"down", std::nullopt, std::nullopt, 503};
  for (auto [sg, rg] : {std::pair<std::uint64_t, std::uint64_t>{2, 7}, {3, 6}}) {
    {
      auto s = f.state->lock();
      running(*s, RefreshMode::Retry);
    }
    fail_account_refresh(f.state, sg, rg, e, false);
    finish_account_refresh(f.state, sg, rg, true, true);
    finish_import_request(f.state, sg, rg, std::string("text"));
    auto s = f.state->lock();
    EXPECT_TRUE(s->account_request_running);
    EXPECT_EQ(s->refresh_mode, RefreshMode::Retry);
    EXPECT_TRUE(s->notice.text.empty());
    EXPECT_TRUE(s->load_error_text.empty());
  }
  {
    auto s = f.state->lock();
    running(*s, RefreshMode::Retry);
    s->closing = true;
  }
  finish_account_refresh(f.state, 3, 7, true, true);
  EXPECT_TRUE(f.state->lock()->account_request_running);
  f.state->lock()->account_request_running = false;
}

TEST(SessionBookkeeping, FinishedRefreshNotices) {
  struct Case {
    RefreshMode mode;
    bool subscription, updated, devices;
    std::string notice;
    std::uint32_t loads;
  };
  const std::vector<Case> cases = {
      {RefreshMode::Quiet, true, true, true, "", 0},
      {RefreshMode::Retry, true, true, true, tr("subscription_refreshed"), 0},
      {RefreshMode::Retry, true, true, false, tr("subscription_refreshed_devices_failed"), 0},
      {RefreshMode::Retry, true, false, false, tr("subscription_refresh_failed"), 0},
      {RefreshMode::Retry, false, true, true, tr("subscription_refresh_missing"), 0},
      {RefreshMode::Load, true, true, false, "", 1},
      {RefreshMode::Load, false, true, true, tr("subscription_refresh_missing"), 0},
  };
  for (const auto& c : cases) {
    test::SessionFixture f;
    {
      auto s = f.state->lock();
      running(*s, c.mode);
      s->session = "S0123456789abcdefghijklmnopqrstu";
      if (c.subscription) s->subscription = "https://sub.example.net/sub/abcdefgh";
    }
    finish_account_refresh(f.state, 3, 7, c.updated, c.devices);
    auto s = f.state->lock();
    EXPECT_EQ(s->notice.text, c.notice) << static_cast<int>(c.mode) << c.subscription << c.updated << c.devices;
    EXPECT_FALSE(s->account_request_running);
    // The page's done look: only a retry that brought the account with a subscription.
    EXPECT_EQ(s->completed_retry_refreshes, c.mode == RefreshMode::Retry && c.subscription && c.updated ? 1u : 0u);
    EXPECT_EQ(s->completed_load_refreshes, c.loads);
  }
}

TEST(SessionBookkeeping, RetryCounterCountsOnlyCompletedRetries) {
  const ApiError down{"down", std::nullopt, std::nullopt, 503};
  struct Case {
    const char* name;
    bool session;
    bool fail;
    bool account_updated;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"finished", true, false, true, 1},
      {"failed before the account", true, true, false, 0},
      {"failed after the account", true, true, true, 1},
      {"finished without a session", false, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SessionFixture f;
    {
      auto s = f.state->lock();
      running(*s, RefreshMode::Retry);
      if (c.session) s->session = "S0123456789abcdefghijklmnopqrstu";
      s->subscription = "https://sub.example.net/sub/abcdefgh";
    }
    if (c.fail) fail_account_refresh(f.state, 3, 7, down, c.account_updated);
    else finish_account_refresh(f.state, 3, 7, c.account_updated, true);
    auto s = f.state->lock();
    EXPECT_EQ(s->completed_retry_refreshes, c.expected);
    EXPECT_EQ(s->completed_load_refreshes, 0u);  // the load button's counter is another one
  }
  // An import ends the same way but is no retry.
  test::SessionFixture f;
  {
    auto s = f.state->lock();
    running(*s, RefreshMode::Quiet);
    s->session = "S0123456789abcdefghijklmnopqrstu";
  }
  finish_import_request(f.state, 3, 7, std::nullopt);
  EXPECT_EQ(f.state->lock()->completed_retry_refreshes, 0u);
}

TEST(SessionBookkeeping, ErrorPredicates) {
  struct Case {
    std::optional<std::uint16_t> status;
    std::optional<std::string> cls;
    bool transient, rejection;
  };
  const std::vector<Case> cases = {
      {503, std::nullopt, true, false},         {429, "rate_limited", true, false},
      {408, std::nullopt, true, false},         {404, std::nullopt, false, true},
      {401, "unauthorized", false, true},       {403, std::nullopt, false, true},
      {302, "transport_network", false, false}, {402, std::nullopt, false, false},
      {400, "invalid_response", true, false},   {std::nullopt, "transport_timeout", true, false},
      {std::nullopt, std::nullopt, false, false}, {200, "subscription_device_rejected", false, true},
  };
  for (const auto& c : cases) {
    const ApiError e{"m", c.cls, std::nullopt, c.status};
    EXPECT_EQ(is_transient_api_error(e), c.transient) << c.status.value_or(0) << c.cls.value_or("-");
    EXPECT_EQ(is_account_rejection(e), c.rejection) << c.status.value_or(0) << c.cls.value_or("-");
  }
}

TEST(SessionBookkeeping, PhaseFailureEvents) {
  struct Case {
    ApiError error;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"m", "transport_network", std::nullopt, std::nullopt},
       "phase=account_fetch outcome=error http_status=none error_class=transport_network elapsed_ms=12"},
      {{"m", std::nullopt, std::nullopt, 500},
       "phase=account_fetch outcome=error http_status=500 error_class=http elapsed_ms=12"},
      {{"m", std::nullopt, std::nullopt, std::nullopt},
       "phase=account_fetch outcome=error http_status=none error_class=client elapsed_ms=12"},
      {{"m", "config_not_found", std::nullopt, 404},
       "phase=account_fetch outcome=error http_status=404 error_class=config_not_found elapsed_ms=12"},
      // A service code that is not a plain lower-case word is not copied into the journal.
      {{"m", "Invalid_Request", std::nullopt, 400},
       "phase=account_fetch outcome=error http_status=400 error_class=service_code elapsed_ms=12"},
      {{"m", "", std::nullopt, 400},
       "phase=account_fetch outcome=error http_status=400 error_class=service_code elapsed_ms=12"},
  };
  for (const auto& c : cases) EXPECT_EQ(phase_failure_event("account_fetch", c.error, 12), c.expected);
}

TEST(SessionBookkeeping, StoringFetchedProfiles) {
  Secrets secrets;
  secrets.imported_subscription = "https://sub.example.net/sub/imported1";
  ProfileCache cache;
  cache.uri = "https://sub.example.net/sub/abcdefgh";
  cache.profiles = make_profile_list({profile("A")});
  store_fetched_profiles(secrets, cache, std::nullopt);
  EXPECT_EQ(secrets.subscription, cache.uri);
  EXPECT_EQ(secrets.profile_cache->profiles, cache.profiles);
  EXPECT_TRUE(secrets.imported_subscription);
  Account account;
  store_fetched_profiles(secrets, cache, account);
  EXPECT_TRUE(secrets.imported_subscription);
  account.subscription_url = cache.uri;
  store_fetched_profiles(secrets, cache, account);
  EXPECT_FALSE(secrets.imported_subscription);
  EXPECT_EQ(secrets.account_cache, account);
}

}  // namespace
}  // namespace zarnik
