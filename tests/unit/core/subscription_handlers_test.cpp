/*
 * Checks the subscription page in two layers: pure functions that turn an AppState or Account into
 * texts, flags and device rows, and handlers that start background requests. The render tests
 * build a state by hand and compare the result, with the clock passed in as a number. The handler
 * tests run a SessionFixture against a fake service: they script replies, call the handler, look
 * at the state right after the call, wait for the fixture to become idle, then check the state,
 * the requests received and what was stored. Language, time zone and the allowed subscription
 * hosts are process-wide settings, so tests that depend on one set it first.
 */
#include "privileged_port.hpp"
#include "session_fixture.hpp"

#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "features/session/session.hpp"
#include "features/subscription/subscription.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace zarnik {
namespace {

using test::Reply;
namespace sub = subscription;

// Limits and usage are counted in units of 2^30 bytes, although the texts say GB. The 64-bit type
// matters: products such as kGiB * 1024 would overflow 32 bits.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Used both for the stored secret and for AppState::session, so a test can put back the session
// that its fixture started with.
const char* kToken = "S0123456789abcdefghijklmnopqrstu";

// Secrets of an installation that already holds a session, so handlers go straight to the account
// request and need no installation step first.
Secrets signed_in() {
  Secrets s;
  s.session = kToken;
  s.installation_secret = "inst-secret";
  s.hwid = "hwid-0123456789";
  return s;
}

// Local times in these tests are UTC.
class Utc : public ::testing::Environment {
 public:
  // localtime-style functions may keep the zone read earlier, so tzset follows setenv to make the
  // C library read TZ again.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};
// Registered during static initialisation, which is before the tests run; googletest takes
// ownership of the pointer, so it is not deleted here. The variable exists only to have the call
// made.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new Utc);

// The amount is divided by 2^30, rounded to two decimals and stripped of trailing zeros. kGiB * 5
// / 4 gives 1.25 and stays; 1.50 becomes 1.5. A non-zero amount under 0.01 must not read as 0,
// hence the "< 0.01" text.
TEST(SubscriptionTexts, Gigabytes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The last case is 2^64 - 1 bytes. Divided by 2^30 it is a hair under 2^34 and rounds to
  // 17179869184, so the conversion must not overflow on its way.
  const std::vector<Case> cases = {
      {0, "0"},
      {1, "< 0.01"},
      {kGiB / 100, "< 0.01"},          // 0.00999… is still below 0.01
      {kGiB / 100 + 1, "0.01"},
      {kGiB, "1"},
      {kGiB * 999 / 1000, "1"},        // 0.999 rounds to 1, point and zeros removed
      {kGiB * 3 / 2, "1.5"},
      {kGiB * 5 / 4, "1.25"},
      {kGiB * 101 / 10, "10.1"},
      {kGiB * 1024, "1024"},
      {UINT64_MAX, "17179869184"},
  };
  // The failure message carries the byte count, because two of the cases expect the same text "1"
  // and two the same "< 0.01".
  for (const auto& c : cases) EXPECT_EQ(sub::gigabytes_number(c.bytes), c.text) << c.bytes;
  // Only the unit is translated: ГБ against GB. The number has to come out the same in both
  // languages.
  set_current_language("ru");
  // The separator is "." whatever the language.
  EXPECT_EQ(sub::gigabytes_text(kGiB * 3 / 2), "1.5 ГБ");
  // The language outlives the test, so it is put back to English for the tests that run later.
  set_current_language("en");
  EXPECT_EQ(sub::gigabytes_text(kGiB * 3 / 2), "1.5 GB");
}

// The counters are unsigned, so a plain limit - used would wrap: 10 - 11 gives 2^64 - 1, a huge
// allowance in place of none. The pairs cover equal values, one over the limit and both extremes.
TEST(SubscriptionTexts, AllowanceNeverBelowZero) {
  Account a;
  for (auto [used, limit, left] : std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>{
           {0, 0, 0}, {5, 10, 5}, {10, 10, 0}, {11, 10, 0}, {UINT64_MAX, 1, 0}, {0, UINT64_MAX, UINT64_MAX}}) {
    a.whitelist_used = used;
    a.whitelist_limit = limit;
    EXPECT_EQ(sub::allowlist_left(a), left) << used << " " << limit;
  }
}

// The common account of these tests: active without an end date, 1.5 of 10 GB used, so 8.5 GB are
// left, and one of three devices taken. Tests change single fields of a copy.
Account active_account() {
  Account a;
  a.email = "user@example.com";
  a.status = "active";
  a.whitelist_used = kGiB * 3 / 2;
  a.whitelist_limit = kGiB * 10;
  a.devices.used = 1;
  a.devices.limit = 3;
  return a;
}

// Each case builds a fresh state and compares every text the page shows for it. Without an account
// the usage texts are empty and the limit does not count as reached; with an empty account, 0 of 0
// does count as reached. Neither the session nor the stored status decides alone: the dated cases
// set no session, and a passed or unreadable end date makes an "active" account inactive.
TEST(SubscriptionRender, PageStates) {
  set_current_language("en");
  // Milliseconds since the Unix epoch. It lies between the two end dates used below, March 2026
  // and March 2027, so one of them has passed and the other has not, whatever day the tests run.
  const std::uint64_t now = 1'800'000'000'000;  // 2027-01-15
  struct Case {
    const char* name;
    std::function<void(AppState&)> setup;
    std::string status;
    std::string usage;
    std::string remaining;
    bool reached;
    std::string title;
  };
  // In the used-up case 12 of 10 GB are spent: the usage text shows the true 12, while the
  // remainder stops at 0. With the e-mail cleared, the title falls back to the Telegram name.
  const std::vector<Case> cases = {
      {"signed out, nothing cached", [](AppState&) {}, "Subscription is inactive", "", "", false, "App account"},
      {"a session, no account yet", [](AppState& s) { s.session = kToken; }, "Subscription is inactive", "", "",
       false, "App account"},
      {"no subscription", [](AppState& s) {
         s.session = kToken;
         Account a;
         s.account = a;
       }, "Subscription is inactive", "WhiteList · 0 GB of 0 GB", "0 GB", true, "App account"},
      {"active without an end", [](AppState& s) {
         s.session = kToken;
         s.account = active_account();
       }, "Subscription is active", "WhiteList · 1.5 GB of 10 GB", "8.5 GB", false, "user@example.com"},
      {"active until a date", [](AppState& s) {
         s.account = active_account();
         s.account->expires_at = "2027-03-04T10:00:00Z";
       }, "Active until 04 Mar 2027", "WhiteList · 1.5 GB of 10 GB", "8.5 GB", false, "user@example.com"},
      {"expired", [](AppState& s) {
         s.account = active_account();
         s.account->expires_at = "2026-03-04T10:00:00Z";
       }, "Subscription is inactive", "WhiteList · 1.5 GB of 10 GB", "8.5 GB", false, "user@example.com"},
      {"expiry that is not a date", [](AppState& s) {
         s.account = active_account();
         s.account->expires_at = "soon";
       }, "Subscription is inactive", "WhiteList · 1.5 GB of 10 GB", "8.5 GB", false, "user@example.com"},
      {"allowlist used up", [](AppState& s) {
         s.account = active_account();
         s.account->whitelist_used = kGiB * 12;
         s.account->email.clear();
         s.account->telegram_linked = true;
       }, "Subscription is active", "WhiteList · 12 GB of 10 GB", "0 GB", true, "Telegram account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s;
    c.setup(s);
    // The time is an argument, so rendering needs no real clock and the end dates can be tested on
    // fixed days.
    const auto v = sub::subscription_render(s, now);
    EXPECT_EQ(v.status_text, c.status);
    EXPECT_EQ(v.allowlist_usage_text, c.usage);
    EXPECT_EQ(v.allowlist_remaining_text, c.remaining);
    EXPECT_EQ(v.allowlist_limit_reached, c.reached);
    EXPECT_EQ(v.account_title, c.title);
  }
}

// The account buttons carry the default account name in the current language while no account
// is known, as at a first start with no service reachable.
TEST(SubscriptionRender, AccountTitleWithoutAnAccount) {
  // The same state serves both languages: the title is looked up on each render and not kept from
  // the first one.
  AppState s;
  for (const auto& [language, title] : std::vector<std::pair<const char*, std::string>>{
           {"en", "App account"}, {"ru", "Аккаунт приложения"}}) {
    SCOPED_TRACE(language);
    set_current_language(language);
    EXPECT_EQ(sub::subscription_render(s, 0).account_title, title);
    // A load error has its own text and must not take the place of the account name.
    s.load_error_text = "offline";
    EXPECT_EQ(sub::subscription_render(s, 0).account_title, title);
    s.load_error_text.clear();
  }
  set_current_language("en");
}

// Covers the two lines that can drop out or shrink: the update time, empty without a cached
// profile list, and the device count, which loses its "of 3" part when the account has no limit.
TEST(SubscriptionRender, LastUpdatedAndDeviceCount) {
  set_current_language("en");
  AppState s;
  EXPECT_EQ(sub::subscription_render(s, 0).last_updated_text, "");
  // The expected 12:00 holds because the Utc environment fixes the zone; in another zone the hour,
  // and perhaps the day, would differ.
  s.profile_cache_time_ms = 1'767'268'800'000;  // 2026-01-01 12:00 UTC
  EXPECT_EQ(sub::subscription_render(s, 0).last_updated_text, "Updated 01 Jan 2026, 12:00");
  // 2^62 ms is about 146 million years. The conversion has to give up and leave the text empty
  // instead of showing a wrapped or broken date.
  s.profile_cache_time_ms = std::uint64_t{1} << 62;  // no date a calendar can show
  EXPECT_EQ(sub::subscription_render(s, 0).last_updated_text, "");
  set_current_language("ru");
  s.profile_cache_time_ms = 1'767'268'800'000;
  EXPECT_EQ(sub::subscription_render(s, 0).last_updated_text, "Обновлено 01.01.2026, 12:00");
  set_current_language("en");
  s.account = active_account();
  EXPECT_EQ(sub::subscription_render(s, 0).devices_count_text, "Devices · 1 of 3");
  // The limit is optional. Absent is not zero: the text must become "1" and not "1 of 0".
  s.account->devices.limit.reset();
  EXPECT_EQ(sub::subscription_render(s, 0).devices_count_text, "Devices · 1");
}

// The first case is the only one where a link is needed: signed in, idle, not connected and
// without a link or profiles. Each further case changes one of these conditions and must turn the
// flag off, so a condition dropped from the rule fails under its own name.
TEST(SubscriptionRender, LinkNeeded) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> change;
    bool needed;
  };
  const std::vector<Case> cases = {
      {"signed in and nothing to connect with", [](AppState&) {}, true},
      {"signed out", [](AppState& s) { s.session.reset(); }, false},
      {"an account request runs", [](AppState& s) { s.account_request_running = true; }, false},
      {"connected", [](AppState& s) { s.connection.kind = conn::Connected{}; }, false},
      {"an imported link", [](AppState& s) { s.imported_subscription = "https://h/sub/abcdefgh"; }, false},
      {"usable profiles", [](AppState& s) {
         Profile p;
         p.name = "Berlin";
         s.profiles = make_profile_list({p});
       }, false},
      {"the account has a link", [](AppState& s) {
         Account a;
         a.subscription_url = "https://h/sub/abcdefgh";
         s.account = a;
       }, false},
  };
  for (const auto& c : cases) {
    AppState s;
    s.session = kToken;
    // The change runs after the session is set, which lets the signed-out case take it away again.
    c.change(s);
    EXPECT_EQ(sub::subscription_render(s, 0).link_needed, c.needed) << c.name;
  }
}

// Either source is enough: a link, imported or in the account, or an account status that means a
// subscription exists. "expired" counts as one, "none" does not unless a link comes with it.
TEST(SubscriptionRender, AvailableWithAStoredLinkOrAnAccountThatHasASubscription) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> setup;
    bool available;
  };
  // Builds a setup function for one account. It captures by copy because the returned function
  // outlives this call; the status pointer stays valid since it points to a string literal.
  auto account = [](const char* status, bool with_link) {
    return [=](AppState& s) {
      Account a;
      a.status = status;
      if (with_link) a.subscription_url = "https://h/sub/abcdefgh";
      s.account = a;
    };
  };
  const std::vector<Case> cases = {
      {"nothing cached", [](AppState&) {}, false},
      {"an imported link alone", [](AppState& s) { s.imported_subscription = "https://h/sub/abcdefgh"; }, true},
      {"active", account("active", false), true},
      {"active with a link", account("active", true), true},
      {"expired", account("expired", false), true},
      {"none", account("none", false), false},
      {"none with a link", account("none", true), true},
  };
  for (const auto& c : cases) {
    AppState s;
    s.session = kToken;
    c.setup(s);
    // The free function and the rendered flag are both checked, so that the page cannot drift away
    // from the rule other callers use.
    EXPECT_EQ(sub::subscription_available(s), c.available) << c.name;
    EXPECT_EQ(sub::subscription_render(s, 0).available, c.available) << c.name;
  }
}

// The link is offered for sharing only if the status is exactly "active" and the link passes the
// host and port check. The allowed host comes from the environment variable set here, which is
// removed at the end so that later tests do not inherit it.
TEST(SubscriptionRender, LinkShareableOnlyWhenActiveWithACheckedLink) {
  ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", "sub.example.net", 1);
  AppState s;
  s.account = active_account();
  EXPECT_FALSE(sub::subscription_render(s, 0).link_shareable);  // no link
  // The spaces are part of the case: the check trims the link, and shareable_link has to return
  // the trimmed form, not the stored text.
  s.account->subscription_url = " https://sub.example.net/sub/abcdefgh ";
  EXPECT_TRUE(sub::subscription_render(s, 0).link_shareable);
  EXPECT_EQ(sub::shareable_link(*s.account), "https://sub.example.net/sub/abcdefgh");
  // Right host, wrong port: naming an allowed host is not enough.
  s.account->subscription_url = "https://sub.example.net:8443/sub/abcdefgh";
  EXPECT_FALSE(sub::subscription_render(s, 0).link_shareable);
  s.account->subscription_url = "https://sub.example.net/sub/abcdefgh";
  s.account->status = "Active";  // exactly "active"
  EXPECT_FALSE(sub::subscription_render(s, 0).link_shareable);
  ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
}

// Ids arrive with or without dashes, in braces and in either case, so they are compared as parsed
// values. Five devices become four rows: the third has the same UUID as the first and is dropped,
// and the first one's name stays. This device moves to the top, the others keep their order.
TEST(SubscriptionRows, DeviceIdsCompareAsUuids) {
  set_current_language("en");
  Account a;
  a.devices.current.kind = DeviceRegistration::Kind::Registered;
  // parse_any returns an optional and is dereferenced unchecked; the literal is a valid UUID. The
  // same value appears in the list below in braces and capitals.
  a.devices.current.device_id = *Uuid::parse_any("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  auto device = [](std::string id, std::string name, std::string platform, bool bound) {
    Device d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.platform = std::move(platform);
    d.bound = bound;
    return d;
  };
  a.devices.items = {
      device("0f9619ff8b86d011b42d00c04fc964ff", "Phone", "Android 14", true),
      device("{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "  This laptop ", "Ubuntu 24.04", true),
      device("0F9619FF-8B86-D011-B42D-00C04FC964FF", "Phone again", "Android 14", true),  // the same UUID
      device("not-a-uuid", "Odd", "iOS", true),
      device("1f9619ff-8b86-d011-b42d-00c04fc964ff", "", "Windows 11", false),
  };
  const auto rows = sub::build_device_rows(a);
  ASSERT_EQ(rows.size(), 4u);
  // Names are trimmed for display: the source has spaces on both sides.
  EXPECT_EQ(rows[0].name, "This laptop");
  EXPECT_TRUE(rows[0].current);
  // The row of this device is bound, yet it is not removable: being current rules that out.
  EXPECT_FALSE(rows[0].removable);
  EXPECT_EQ(rows[0].kind, "ubuntu");
  EXPECT_EQ(rows[1].name, "Phone");
  EXPECT_FALSE(rows[1].current);
  EXPECT_TRUE(rows[1].removable);
  EXPECT_EQ(rows[1].kind, "android");
  EXPECT_EQ(rows[2].id, "not-a-uuid");
  EXPECT_FALSE(rows[2].current);
  // This one is bound and not current, but its id does not parse as a UUID, so no removal is
  // offered. It is still listed.
  EXPECT_FALSE(rows[2].removable);
  // An empty name is replaced by a default text so that the row does not stay blank.
  EXPECT_EQ(rows[3].name, "Device");
  EXPECT_FALSE(rows[3].removable);  // not bound
  EXPECT_EQ(rows[3].platform, "Windows 11");
  // Unregistered: no device is current, whatever its id, and the service's order stays.
  a.devices.current.kind = DeviceRegistration::Kind::Unregistered;
  // device_id still holds the laptop's UUID here; only the kind changed. So the laptop falls back
  // to second place and becomes removable like any bound device.
  EXPECT_EQ(sub::build_device_rows(a)[0].name, "Phone");
  EXPECT_FALSE(sub::build_device_rows(a)[1].current);
  EXPECT_TRUE(sub::build_device_rows(a)[1].removable);
}

// The kind is found by looking for known words, ignoring case and outer spaces. The name can
// refine the platform: "Android" alone is android, with "Living room TV" it is android-tv, and
// "Linux" with "Ubuntu laptop" is ubuntu. With an empty platform the name alone decides, as for
// "My iPhone".
TEST(SubscriptionRows, DeviceKinds) {
  struct Case {
    const char* platform;
    const char* name;
    const char* kind;
  };
  // Words are also found inside other text, as in the tagged "tv", and the result is one of the
  // fixed kind names, not a piece of the input.
  const std::vector<Case> cases = {
      {" Windows 11 ", "", "windows"},     {"Android", "Living room TV", "android-tv"},
      {"android", "Pixel", "android"},    {"iOS", "Apple TV", "apple-tv"},
      {"macOS", "Work", "apple"},         {"Linux", "Ubuntu laptop", "ubuntu"},
      {"linux", "", "linux"},             {"", "My iPhone", "apple"},
      {"Toaster OS", "Kitchen", "unknown"}, {"<b>tv</b>", "", "tv"},
  };
  for (const auto& c : cases) EXPECT_EQ(sub::device_kind(c.platform, c.name), c.kind) << c.platform << "/" << c.name;
}

// ---- handlers against the fake service ----

class SubscriptionHandlers : public ::testing::Test {
 protected:
  // GTEST_SKIP in a helper returns from the helper only, and the test body would go on without a
  // fixture. Every test therefore checks f_ after start and returns if it is null. The octet gives
  // each test an address of its own.
  void start(Secrets secrets, int octet) {
    // A block of loopback addresses of their own: other suites may serve 443 at the same time.
    address_ = fmt::format("127.0.18.{}", octet);
    // Port 443 cannot be avoided: the links carry no port, and the link check refuses another one
    // such as 8443.
    if (!test::can_bind_443(address_)) GTEST_SKIP() << "port 443 needs privileges";
    ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", address_.c_str(), 1);
    // Created after the host list is set, so that the list already names the fixture's address
    // when the first link is checked.
    f_ = std::make_unique<test::SessionFixture>(std::move(secrets), 443, address_);
  }
  // The fixture is destroyed while the host list still names its address. After a skipped start f_
  // is null, and reset does nothing.
  void TearDown() override {
    f_.reset();
    ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
  }
  std::string link() const { return "https://" + address_ + "/sub/abcdefgh"; }
  test::FakeService& service() { return f_->service; }
  // Searches for the path instead of the whole link, so an event that carries only part of the
  // address is found too.
  bool link_journaled() const {
    for (const auto& e : journal_snapshot())
      if (e.event.find("/sub/abcdefgh") != std::string::npos) return true;
    return false;
  }

  std::string address_;
  std::unique_ptr<test::SessionFixture> f_;
};

// The smallest reply that counts as a usable subscription: one entry with a name and one outbound,
// which the import test expects to become one profile.
const char* kProfiles =
    R"([{"remarks":"🇩🇪 Berlin","outbounds":[{"protocol":"vless","settings":{"address":"de.example.net"}}]}])";

// Each link differs from a good one in one part, and the empty one has none. A refusal happens
// inside the call: the notice is there right after it, no request is marked as running, and the
// service has seen nothing at the end.
TEST_F(SubscriptionHandlers, ImportRefusesBadLinks) {
  start(signed_in(), 71);
  if (!f_) return;
  set_current_language("en");
  const std::vector<std::string> bad = {
      "https://elsewhere.example.net/sub/abcdefgh",  // host
      "https://" + address_ + ":8443/sub/abcdefgh",  // port
      "https://" + address_ + "/api/abcdefgh",       // path
      "http://" + address_ + "/sub/abcdefgh",        // scheme
      "",
  };
  for (const auto& link : bad) {
    {
      // Clears the notice of the previous link, or a link that wrongly passed would still find the
      // old text. The inner block gives up the state before the handler has to write to it.
      auto s = f_->state->lock();
      s->notice = {};
    }
    sub::on_import_subscription_link(f_->state, link);
    auto s = f_->state->lock();
    EXPECT_EQ(s->notice.text, tr("invalid_subscription_link")) << link;
    EXPECT_EQ(s->notice.kind, NoticeKind::Plain);
    EXPECT_FALSE(s->account_request_running) << link;
  }
  EXPECT_TRUE(service().requests().empty());
}

// The whole path of a good import: the link is trimmed, one request runs in Quiet mode, and only
// after its answer are the link, the profiles and the cache time kept. Two calls are made, and the
// single request counted at the end shows that the second one did nothing.
TEST_F(SubscriptionHandlers, ImportStoresTheLink) {
  start(signed_in(), 72);
  if (!f_) return;
  service().set("GET", "/sub/abcdefgh", Reply::json(200, kProfiles));
  // Typed with spaces around: the check trims it.
  sub::on_import_subscription_link(f_->state, "  " + link() + "\n");
  {
    auto s = f_->state->lock();
    EXPECT_TRUE(s->account_request_running);
    EXPECT_EQ(s->refresh_mode, RefreshMode::Quiet);
  }
  // A second import while the first runs is dropped without a message.
  sub::on_import_subscription_link(f_->state, link());
  EXPECT_TRUE(f_->state->lock()->notice.text.empty());
  // From here on the background work is over, so the checks below see its final state.
  ASSERT_TRUE(test::wait_until([&] { return f_->idle(); }));
  EXPECT_EQ(service().requests_to("/sub/abcdefgh").size(), 1u);
  {
    auto s = f_->state->lock();
    // The reply has been accepted, so the link is now both the remembered import and the
    // subscription in use, without the spaces it was typed with.
    EXPECT_EQ(s->imported_subscription, link());
    EXPECT_EQ(s->subscription, link());
    ASSERT_EQ(s->profiles->size(), 1u);
    EXPECT_TRUE(s->profile_cache_time_ms.has_value());
    EXPECT_TRUE(s->load_error_text.empty());
    // A Quiet run is not counted as a completed retry.
    EXPECT_EQ(s->completed_retry_refreshes, 0u);
    EXPECT_FALSE(sub::subscription_render(*s, wall_clock_ms()).link_needed);
  }
  const auto stored = f_->stored();
  // The link has also been written to storage, not only to the state in memory.
  EXPECT_EQ(stored.at("imported_subscription").as_string(), link());
  EXPECT_FALSE(link_journaled());
}

// The service answers 200, but the list is empty. An answer without servers counts as a failure:
// neither the state nor the storage keeps the link, and the user gets a text that names the
// reason.
TEST_F(SubscriptionHandlers, FailedImportKeepsNothing) {
  start(signed_in(), 73);
  if (!f_) return;
  set_current_language("en");
  service().set("GET", "/sub/abcdefgh", Reply::json(200, "[]"));
  sub::on_import_subscription_link(f_->state, link());
  ASSERT_TRUE(test::wait_until([&] { return f_->idle(); }));
  {
    auto s = f_->state->lock();
    EXPECT_FALSE(s->imported_subscription);
    EXPECT_FALSE(s->subscription);
    EXPECT_EQ(s->load_error_text, tr("subscription_no_servers"));
    // The link never reaches a notice or the status text.
    EXPECT_EQ(s->notice.text.find("abcdefgh"), std::string::npos);
    EXPECT_EQ(s->load_error_text.find("abcdefgh"), std::string::npos);
  }
  // Null means that nothing was written at all, not even an empty record.
  EXPECT_EQ(f_->stored(), boost::json::value(nullptr));
  EXPECT_FALSE(link_journaled());
}

// A refresh is started for a session seen earlier, and that session may be gone by then. Two
// conditions are tested apart: first an outdated generation, 3 against 4, with a session present;
// then the right generation with no session. Both must refuse without marking a request as
// running. With the session back, the page's own refresh starts, and a second press changes
// nothing.
TEST(SubscriptionRefresh, StartsOnlyForTheSessionSeen) {
  test::SessionFixture f(signed_in());
  f.service.set("GET", "/api/mobile/account", Reply::json(503, "{}"));
  // The session ended between the look and the start: nothing runs on the old one.
  {
    auto s = f.state->lock();
    s->session_generation = 4;
  }
  EXPECT_FALSE(start_account_refresh_for_session(f.state, RefreshMode::Quiet, 3));
  {
    auto s = f.state->lock();
    s->session.reset();
  }
  EXPECT_FALSE(start_account_refresh_for_session(f.state, RefreshMode::Quiet, 4));
  EXPECT_FALSE(f.state->lock()->account_request_running);
  {
    auto s = f.state->lock();
    s->session = kToken;
  }
  // The page's refresh: kind 1 through the same routine, with its journal line.
  sub::on_refresh_requested(f.state, RefreshMode::Retry);
  {
    auto s = f.state->lock();
    EXPECT_TRUE(s->account_request_running);
    EXPECT_EQ(s->refresh_mode, RefreshMode::Retry);
  }
  // The same guard: a second press while it runs starts nothing.
  const auto generation = f.state->lock()->refresh_generation;
  sub::on_refresh_requested(f.state, RefreshMode::Quiet);
  // An unchanged generation shows that the second press did not begin a refresh; the request count
  // below confirms it from the service's side.
  EXPECT_EQ(f.state->lock()->refresh_generation, generation);
  ASSERT_TRUE(test::wait_until([&] { return f.idle(); }));
  EXPECT_EQ(f.service.requests_to("/api/mobile/account").size(), 1u);
  bool journaled = false;
  for (const auto& e : journal_entries_in_category("subscription")) journaled = journaled || e.event == "refresh_started";
  EXPECT_TRUE(journaled);
}

// Without a session the refresh button leads to the installation request. It is answered with 503,
// so no session comes out of it and the account must not be asked for.
TEST(SubscriptionRefresh, WithoutASessionStartsTheSessionStep) {
  test::SessionFixture f(Secrets{});
  f.service.set("POST", "/api/mobile/installation", Reply::json(503, "{}"));
  sub::on_refresh_requested(f.state, RefreshMode::Quiet);
  // Idle alone would not show that the step ever ran, so the wait also asks for the request
  // itself.
  ASSERT_TRUE(test::wait_until(
      [&] { return !f.service.requests_to("/api/mobile/installation").empty() && f.idle(); }));
  EXPECT_TRUE(f.service.requests_to("/api/mobile/account").empty());
}

// A 401 on the account request ends the session: it is removed, the generation goes up so that
// starts meant for the old session are refused, and the window is told to clear the link field.
// The installation request fails on purpose, or a new session could be in place by the time of the
// checks.
TEST(SubscriptionRefresh, AnEndedSessionEmptiesTheTypedLink) {
  // Declared before the fixture, so it is destroyed after it: the callback holds a reference to
  // this counter. Atomic because the callback need not run on the test's thread.
  std::atomic<int> cleared{0};
  test::SessionFixture f(signed_in());
  f.state->wiring.window.clear_link_entry = [&cleared] { ++cleared; };
  f.service.set("GET", "/api/mobile/account", Reply::json(401, R"({"error":"unauthorized"})"));
  f.service.set("POST", "/api/mobile/installation", Reply::json(503, "{}"));
  sub::on_refresh_requested(f.state, RefreshMode::Retry);
  ASSERT_TRUE(test::wait_until([&] { return cleared.load() == 1 && f.idle(); }));
  {
    auto s = f.state->lock();
    EXPECT_FALSE(s->session);
    EXPECT_EQ(s->session_generation, 1u);
    EXPECT_EQ(s->completed_retry_refreshes, 0u);  // a refresh that ended the session is no completed one
  }
}

// An allowed reset takes one of two ways: without a chosen section it opens the reset, with one it
// starts the CheckPayment flow. Of the refusals only an inactive subscription tells the user why;
// the others are silent, since the page is signed out, busy or closing.
TEST(SubscriptionAllowlistReset, GuardsAndStarts) {
  set_current_language("en");
  int tasks = 0;
  std::vector<BillingMode> flows;
  struct Case {
    const char* name;
    std::function<void(AppState&)> setup;
    std::string notice;
    int tasks;
    std::vector<BillingMode> flows;
  };
  const std::vector<Case> cases = {
      {"active, no section chosen", [](AppState&) {}, "", 1, {}},
      {"active, a section chosen", [](AppState& s) { s.billing.section = BillingSection::Renew; }, "", 0, {BillingMode::CheckPayment}},
      {"not active", [](AppState& s) { s.account->status = "expired"; }, tr("subscription_required"), 0, {}},
      {"expired by date", [](AppState& s) { s.account->expires_at = "2001-01-01T00:00:00Z"; },
       tr("subscription_required"), 0, {}},
      {"signed out", [](AppState& s) { s.session.reset(); }, "", 0, {}},
      {"an account request runs", [](AppState& s) { s.account_request_running = true; }, "", 0, {}},
      {"a billing action runs", [](AppState& s) { s.billing.action_running = true; }, "", 0, {}},
      {"closing", [](AppState& s) { s.closing = true; }, "", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The callbacks of all cases write to the same two locals, so both are emptied before each
    // case.
    tasks = 0;
    flows.clear();
    test::SessionFixture f(signed_in());
    f.state->wiring.billing.open_reset = [&](const StateHandle&) { ++tasks; };
    f.state->wiring.billing.start_flow = [&](const StateHandle&, BillingMode mode) { flows.push_back(mode); };
    {
      auto s = f.state->lock();
      // The account has to be set before c.setup, because some cases write through s.account,
      // which would be empty otherwise.
      s->account = active_account();
      s->billing.error_text = "old error";
      c.setup(*s);
    }
    sub::on_allowlist_reset_requested(f.state);
    EXPECT_EQ(tasks, c.tasks);
    EXPECT_EQ(flows, c.flows);
    // Declared after the fixture, so the lock is released before the fixture is torn down at the
    // end of the round.
    auto s = f.state->lock();
    EXPECT_EQ(s->notice.text, c.notice);
    // Started means that either callback was called. The first case gives 1 + 0 > 0, so "old
    // error" must be gone; a refused case gives 0, and the old text must still be there.
    const bool started = c.tasks + static_cast<int>(c.flows.size()) > 0;
    EXPECT_EQ(s->billing.error_text.empty(), started);  // the group was reset only when it started
    s->closing = false;
    s->account_request_running = false;  // set by one case; lets the fixture end at once
  }
}

// The requested id is looked up in the account's device list as a UUID, and a request goes out
// only if it finds a bound device that is not this one. Everything else is dropped, without a
// request.
TEST(SubscriptionDevices, RemovalOnlyOfRemovableDevices) {
  // The same UUID as the requested one in three spellings: capitals in the account, no dashes in
  // the request, and lower case with dashes in the path. All must meet in one device.
  const std::string other = "0F9619FF-8B86-D011-B42D-00C04FC964FF";
  const std::string canonical = "0f9619ff-8b86-d011-b42d-00c04fc964ff";
  const std::string self = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  const std::string unbound = "1f9619ff-8b86-d011-b42d-00c04fc964ff";
  struct Case {
    const char* name;
    std::string requested;
    bool sent;
  };
  // The id becomes part of the request path. A text such as the last one would change that path,
  // so it must not get past the UUID check.
  const std::vector<Case> cases = {
      {"another bound device, in another spelling", "0f9619ff8b86d011b42d00c04fc964ff", true},
      {"this device", self, false},
      {"an unbound device", unbound, false},
      {"unknown", "2f9619ff-8b86-d011-b42d-00c04fc964ff", false},
      {"not a UUID", "../../account", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SessionFixture f(signed_in());
    f.service.set("DELETE", "/api/mobile/devices/" + canonical, Reply::json(204, ""));
    f.service.set("GET", "/api/mobile/account", Reply::json(503, "{}"));
    {
      auto s = f.state->lock();
      Account a = active_account();
      a.devices.current.kind = DeviceRegistration::Kind::Registered;
      a.devices.current.device_id = *Uuid::parse_any(self);
      Device d1;
      d1.id = other;
      d1.bound = true;
      Device d2;
      d2.id = self;
      d2.bound = true;
      // bound is left at its default, which is what makes this device the unbound one.
      Device d3;
      d3.id = unbound;
      a.devices.items = {d1, d2, d3};
      s->account = a;
    }
    sub::on_remove_device_requested(f.state, c.requested);
    // Set inside the handler call, so it tells at once whether the removal was accepted.
    EXPECT_EQ(f.state->lock()->account_request_running, c.sent);
    ASSERT_TRUE(test::wait_until([&] { return f.idle(); }));
    // The id goes out in the canonical form of the parsed UUID.
    const auto deletes = f.service.requests_to("/api/mobile/devices/" + canonical);
    EXPECT_EQ(deletes.size(), c.sent ? 1u : 0u);
    // at(0) would throw on an empty list, hence the condition.
    if (c.sent) EXPECT_EQ(deletes.at(0).method, "DELETE");
  }
}

}  // namespace
}  // namespace zarnik
