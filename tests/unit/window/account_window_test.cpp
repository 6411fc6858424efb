// A person's road through the real window and the real core against the fake service: the
// account page opens on an installation without a subscription, six digits are typed, and the
// account with its locations arrives.
#include "account_service.hpp"
#include "privileged_port.hpp"
#include "real_window.hpp"
#include "session_fixture.hpp"

#include "localization/tr.hpp"
#include "features/account/account.hpp"
#include "core/callbacks.hpp"
#include "features/session/session.hpp"
#include "window/account_window.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"
#include "window/row_model.hpp"
#include "window/ui_bridge.hpp"

#include <QQuickItem>
#include <QTest>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zarnik::window {
namespace {

using test::click;
using test::find_item;
using test::spin_until;

// The real window and the real core on an installation without a subscription, its account
// page open at the code entry; the service knows the code 246810.
class AccountWindow : public ::testing::Test {
 protected:
  void start(const std::string& address) {
    test::window_app();
    if (!test::can_bind_443(address)) GTEST_SKIP() << "port 443 needs privileges";
    ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", address.c_str(), 1);
    Secrets secrets;
    secrets.session = "S0123456789abcdefghijklmnopqrstu";
    secrets.installation_secret = "inst-secret";
    secrets.hwid = "hwid-0123456789";
    f = std::make_unique<test::SessionFixture>(secrets, 443, address);
    link = "https://" + address + "/sub/demo-subscription-0001";
    accounts = std::make_unique<test::AccountService>(f->service, link);
    accounts->add_code("246810", {});
    f->service.set("GET", "/sub/demo-subscription-0001",
                   test::Reply::json(200, R"([{"remarks":"🇩🇪 Berlin","outbounds":[{"protocol":"vless","settings":{"address":"de.example.net"}}]},
                                               {"remarks":"🇳🇱 Amsterdam","outbounds":[{"protocol":"vless","settings":{"address":"nl.example.net"}}]}])"));

    CallbackHandlers handlers = test::handlers_doing_nothing();
    account::install_handlers(handlers);
    engine = std::make_unique<QQmlEngine>();
    win = test::open_real_window(*engine, f->state, handlers);
    ASSERT_TRUE(win);

    // The first request of the run: an account without a subscription.
    start_first_service_request(f->state);
    ASSERT_TRUE(spin_until([&] { return win->account_present() && !win->account_loading(); }));
    EXPECT_FALSE(win->website_linked());
    win->set_import_open(true);
    ASSERT_TRUE(spin_until([&] { return find_item(*win, "codeToggleButton") != nullptr; }));
    ASSERT_TRUE(spin_until([&] { return find_item(*win, "telegramButton") != nullptr; }));

    // Open the entry with the button.
    QTest::qWait(50);
    click(*win, find_item(*win, "codeToggleButton"));
    ASSERT_TRUE(spin_until([&] { return win->sign_in_code_entry_open(); }));
    ASSERT_TRUE(spin_until([&] { return find_item(*win, "codeField") != nullptr; }));
    QTest::qWait(50);
  }
  void TearDown() override {
    if (win) test::close_real_window(win, *f);
    engine.reset();
    accounts.reset();
    f.reset();
    ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
  }
  void type(const std::string& keys) {
    for (char c : keys) QTest::keyClick(win->window(), c);
  }
  // The text input of the code field, where typed digits go.
  QQuickItem* code_input() {
    QQuickItem* field = find_item(*win, "codeField");
    return field ? field->property("input").value<QQuickItem*>() : nullptr;
  }
  void expect_signed_in() {
    EXPECT_TRUE(spin_until([&] { return !win->sign_in_code_entry_open(); }));
    EXPECT_EQ(win->sign_in_code_text(), QString());
    ASSERT_TRUE(spin_until([&] {
      auto* rows = win->model("locationRows");
      return win->website_linked() && rows != nullptr && rows->rowCount() == 2;
    }));
    EXPECT_EQ(win->notice_text().toStdString(), tr("bot_login_success"));
    EXPECT_EQ(win->account_title(), QStringLiteral("demo@example.com"));
    EXPECT_FALSE(win->request_pending());
    EXPECT_FALSE(win->browser_sign_in_active());
  }

  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<test::SessionFixture> f;
  std::unique_ptr<test::AccountService> accounts;
  std::shared_ptr<MainWindow> win;
  std::string link;
};

TEST_F(AccountWindow, SignInWithThePrintedCodeBringsTheLocations) {
  start("127.0.0.91");
  if (!f) return;
  type("246810");
  expect_signed_in();
  // The sign-in survives in account.json.
  ASSERT_TRUE(test::wait_until([&] { return f->idle(); }));
  const auto stored = f->stored();
  EXPECT_EQ(stored.at("session"), boost::json::value("S0123456789abcdefghijklmnopqrstu"));
  EXPECT_EQ(stored.at("subscription"), boost::json::value(link));
  EXPECT_EQ(stored.at("account_cache").at("website_linked"), boost::json::value(true));
}

// A refused code leaves the entry open and empty with the keyboard in its first cell, so the next
// code is simply typed.
TEST_F(AccountWindow, ARefusedCodeLeavesTheEntryReadyForTheNextOne) {
  start("127.0.0.92");
  if (!f) return;
  type("111111");
  ASSERT_TRUE(spin_until([&] { return win->notice_text().toStdString() == tr("sign_in_code_expired"); }));
  ASSERT_TRUE(spin_until([&] { return !win->request_pending() && win->sign_in_code_text().isEmpty(); }));
  EXPECT_TRUE(win->sign_in_code_entry_open());
  QQuickItem* input = code_input();
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(spin_until([&] { return input->hasActiveFocus(); }));
  EXPECT_EQ(input->property("cursorPosition").toInt(), 0);
  type("246810");
  expect_signed_in();
}

}  // namespace
}  // namespace zarnik::window
