// What the render writes for the account page and the browser overlay.
#include "contract_test_app.hpp"

#include "localization/tr.hpp"
#include "features/account/account.hpp"
#include "window/account_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"
#include "window/ui_bridge.hpp"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace zarnik::window {
namespace {

RenderValues render(const AppState& s) { return compute_render_values(s, WindowReads{}, Clock::now(), wall_clock_ms()); }

TEST(AccountRender, PendingRequests) {
  struct Case {
    const char* name;
    bool pending;
    RequestKind kind;
    bool code_check;  // browser-sign-in-active: the overlay stays away
  };
  for (const auto& c : std::vector<Case>{{"idle", false, RequestKind::Browser, false},
                                         {"link in the browser", true, RequestKind::Browser, false},
                                         {"code check", true, RequestKind::SignInCode, true}}) {
    SCOPED_TRACE(c.name);
    AppState s;
    s.session = "token";
    s.request_pending = c.pending;
    s.request_kind = c.kind;
    s.request_label = tr("account_link_telegram");
    s.browser_handoff = BrowserHandoff{BrowserHandoff::Link{"https://x/account/mobile", nullptr}, true};
    const auto v = render(s);
    EXPECT_EQ(v.request_pending, c.pending);
    EXPECT_EQ(v.browser_sign_in_active, c.code_check);
    EXPECT_EQ(v.request_title_text.toStdString(), c.pending ? tr("account_link_telegram") : std::string());
  }
}

TEST(AccountRender, AccountFlags) {
  AppState s;
  EXPECT_FALSE(render(s).account_present);
  s.session = "token";
  s.account = Account{};
  s.account->telegram_linked = true;
  auto v = render(s);
  EXPECT_TRUE(v.signed_in);
  EXPECT_TRUE(v.account_present);
  EXPECT_TRUE(v.telegram_linked);
  EXPECT_FALSE(v.website_linked);
  // no e-mail: a Telegram-linked account is called a Telegram account
  EXPECT_EQ(v.account_title.toStdString(), tr("account_telegram_default"));
  EXPECT_FALSE(v.account_busy);
  s.signing_out = true;
  EXPECT_TRUE(render(s).signing_out);
  s.account_request_running = true;
  EXPECT_TRUE(render(s).account_busy);
  // A refresh holds the account actions back only until its account answer arrived.
  s.account_refresh_running = true;
  EXPECT_TRUE(render(s).account_busy);
  s.account_fetched = true;
  EXPECT_FALSE(render(s).account_busy);
  EXPECT_TRUE(render(s).account_loading);
  s.connection.kind = conn::Disconnecting{};
  EXPECT_TRUE(render(s).account_busy);
}

// The closures the code task posts change the window only while it still shows that code.
TEST(AccountRender, CodeEntryClosures) {
  test::window_app();
  QQmlEngine engine;
  auto win = test::real_main_window(engine);
  ASSERT_TRUE(win);
  WindowActions hooks;
  install_window_actions(hooks, win);
  win->set_sign_in_code_text(QStringLiteral("111111"));
  hooks.clear_code_if_unchanged("222222");
  QCoreApplication::processEvents();
  EXPECT_EQ(win->sign_in_code_text(), QStringLiteral("111111"));
  hooks.clear_code_if_unchanged("111111");
  QCoreApplication::processEvents();
  EXPECT_EQ(win->sign_in_code_text(), QString());
  win->set_sign_in_code_entry_open(true);
  win->set_sign_in_code_text(QStringLiteral("12"));
  hooks.close_code_entry();
  QCoreApplication::processEvents();
  EXPECT_FALSE(win->sign_in_code_entry_open());
  EXPECT_EQ(win->sign_in_code_text(), QString());
  // Once the window is gone the closures do nothing.
  win.reset();
  hooks.close_code_entry();
  hooks.clear_code_if_unchanged("12");
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace zarnik::window
