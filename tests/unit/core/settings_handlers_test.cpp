// The Settings page's handlers with real files: theme and language choices saved in order, a
// failed save, unknown stored codes, the account row's refresh and the open-url host policy.
#include "core_fixture.hpp"
#include "diagnostics_test_runtime.hpp"
#include "localization/tr.hpp"
#include "features/subscription/subscription.hpp"
#include "features/browser/browser.hpp"
#include "core/callbacks.hpp"
#include "features/settings/window_settings.hpp"
#include "features/settings/settings.hpp"
#include "core/storage.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zarnik {
namespace {
using namespace std::chrono_literals;
using testing::ReportRuntime;

std::string settings_file(const ReportRuntime& rt) { return test::read_file(rt.dir.path() / "settings.json"); }

// Waits until the file holds `want` and still holds it once every save has ended (no older
// save lands after it).
bool file_settles_on(ReportRuntime& rt, const std::string& want) {
  if (!test::wait_until([&] { return settings_file(rt) == want; })) return false;
  return rt.settle() && settings_file(rt) == want;
}

void raise(const CoreCallback& handler, const StateHandle& state, std::vector<CallbackArg> args) {
  ASSERT_TRUE(handler);
  CallbackContext ctx{state, {}};
  handler(ctx, args);
}

TEST(SettingsHandlers, ThemeChoicesAreStoredAndRefusedOnesRefreshTheWindow) {
  ReportRuntime rt;
  CallbackHandlers handlers;
  install_builtin_handlers(handlers);
  raise(handlers.theme_selected, rt.state, {std::int64_t{2}});
  ASSERT_TRUE(file_settles_on(rt, settings_text([] { Settings s; s.theme = 2; return s; }())));
  struct Case {
    const char* name;
    CallbackArg arg;
  };
  const Case refused[] = {{"above", std::int64_t{3}},
                          {"below", std::int64_t{-1}},
                          {"huge", std::int64_t{1} << 40},
                          {"text", std::string("1")},
                          {"fraction", 1.5},
                          {"nothing", std::monostate{}}};
  for (const Case& c : refused) {
    const int renders = rt.renders;
    raise(handlers.theme_selected, rt.state, {c.arg});
    EXPECT_TRUE(rt.wait_state([&](const AppState&) { return rt.renders > renders; })) << c.name;
    EXPECT_EQ(rt.state->lock()->settings.theme, 2) << c.name;
  }
  raise(handlers.theme_selected, rt.state, {1.0});  // a whole number given as a double is fine
  EXPECT_TRUE(file_settles_on(rt, settings_text([] { Settings s; s.theme = 1; return s; }())));
}

// Saves run one at a time and copy the settings inside their turn: many quick choices on
// several runtime threads always end with the file holding the last one.
TEST(SettingsHandlers, QuickChoicesLeaveTheLastOneInTheFile) {
  for (int round = 0; round < 5; ++round) {
    ReportRuntime rt;
    CallbackHandlers handlers;
  install_builtin_handlers(handlers);
    for (int i = 0; i < 40; ++i) {
      raise(handlers.theme_selected, rt.state, {std::int64_t{i % 3}});
      raise(handlers.language_selected, rt.state, {std::string(i % 2 ? "ru" : "en")});
    }
    raise(handlers.theme_selected, rt.state, {std::int64_t{2}});
    raise(handlers.language_selected, rt.state, {std::string("system")});
    Settings want;
    want.theme = 2;
    want.language = "system";
    EXPECT_TRUE(file_settles_on(rt, settings_text(want))) << "round " << round << ": " << settings_file(rt);
    EXPECT_EQ(test::mode_of(rt.dir.path() / "settings.json"), 0600u);
  }
  set_current_language("en");
}

TEST(SettingsHandlers, AFailedSaveShowsItsErrorAndKeepsTheChoice) {
  ReportRuntime rt;
  set_current_language("en");
  CallbackHandlers handlers;
  install_builtin_handlers(handlers);
  // Nothing can be renamed over a folder, whoever runs the test.
  std::filesystem::create_directory(rt.dir.path() / "settings.json");
  raise(handlers.theme_selected, rt.state, {std::int64_t{1}});
  ASSERT_TRUE(rt.wait_state([](const AppState& s) { return !s.notice.text.empty(); }));
  auto s = rt.state->lock();
  EXPECT_EQ(s->notice.text, tr("storage_save_failed"));
  EXPECT_EQ(s->settings.theme, 1);
  EXPECT_TRUE(std::filesystem::is_directory(rt.dir.path() / "settings.json"));
}

// A settings file with codes this client does not know: the theme follows the desktop, the
// language the environment, and the stored language word survives the next save.
TEST(SettingsHandlers, UnknownStoredCodesAreFollowedAndKept) {
  ReportRuntime rt;
  test::write_file(rt.dir.path() / "settings.json",
                   R"({"theme":7,"language":"de","orbit_enabled":true,"lte":false})");
  auto loaded = load_settings(rt.dir.path());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->theme, 0);
  EXPECT_EQ((*loaded)->language, "de");
  {
    test::ScopedEnv lang("LANGUAGE", "ru");
    EXPECT_EQ(resolve_language((*loaded)->language), "ru");
  }
  rt.state->lock()->settings = **loaded;
  CallbackHandlers handlers;
  install_builtin_handlers(handlers);
  raise(handlers.theme_selected, rt.state, {std::int64_t{2}});
  Settings want = **loaded;
  want.theme = 2;
  EXPECT_TRUE(file_settles_on(rt, settings_text(want)));
  // An unknown code chosen in the window is ignored and changes nothing.
  raise(handlers.language_selected, rt.state, {std::string("fr")});
  EXPECT_EQ(rt.state->lock()->settings.language, "de");
}

TEST(SettingsHandlers, AccountRowStartsNoSecondRequest) {
  ReportRuntime rt;
  CallbackHandlers handlers;
  subscription::install_handlers(handlers);
  {
    auto s = rt.state->lock();
    s->session = "token";
    s->account_request_running = true;
  }
  for (int i = 0; i < 3; ++i) raise(handlers.refresh_account_clicked, rt.state, {});
  {
    auto s = rt.state->lock();
    EXPECT_FALSE(s->account_refresh_running);
    EXPECT_EQ(s->refresh_generation, 0u);
    s->session.reset();
  }
  // Signed out, a request still running: no session step either.
  raise(handlers.refresh_account_clicked, rt.state, {});
  EXPECT_FALSE(rt.state->lock()->last_session_attempt.has_value());
}

TEST(SettingsHandlers, OpenUrlTakesOnlyTheWebsiteAndTelegram) {
  test::ScopedEnv web("ZARNIK_WEB_BASE", "https://web.example");
  test::ScopedEnv api("ZARNIK_API_BASE", "https://api.example");
  test::ScopedEnv channel("ZARNIK_TELEGRAM_CHANNEL", nullptr);
  const auto hosts = open_url_hosts();
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://web.example", true},
      {"https://WEB.example/pricing?ref=app", true},
      {"https://t.me/zarnikvpn", true},
      {"https://T.ME/zarnikvpn", true},
      {"https://api.example/", false},  // the API host serves no pages for the browser
      {"https://t.me.evil.example/", false},
      {"https://evilt.me/", false},
      {"https://t.me./zarnikvpn", false},
      {"https://evil.example/?next=https://t.me/", false},
      {"https://evil.example/#https://web.example", false},
      {"https://t.me@evil.example/", false},
      {"https://user:pw@t.me/", false},
      {"https://evil.example\\@t.me/", false},
      {"https://t%2Eme/", false},
      {"https://t.me:8443/", false},
      {"http://t.me/zarnikvpn", false},
      {"https:t.me/zarnikvpn", false},
      {" https://t.me/", false},
      {"https://t.me/\tx", false},
  };
  for (const Case& c : cases) EXPECT_EQ(browser_address_allowed(c.address, hosts), c.allowed) << c.address;
  // Both addresses of the More card pass.
  const settings::LinkAddresses links = settings::link_addresses();
  EXPECT_EQ(links.website, "https://web.example");
  EXPECT_TRUE(browser_address_allowed(links.website, hosts));
  EXPECT_TRUE(browser_address_allowed(links.telegram_channel, hosts)) << links.telegram_channel;
}

}  // namespace
}  // namespace zarnik
