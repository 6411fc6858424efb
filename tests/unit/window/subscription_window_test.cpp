// The subscription page in the real window with the real core: what an account offers decides
// whether "Add device" shows, and with an active subscription the add-device panel gets a code
// from the fake service.
#include "real_window.hpp"
#include "session_fixture.hpp"

#include "features/devices/device_code.hpp"

namespace zarnik::window {
namespace {

using test::click;
using test::find_in;
using test::find_item;
using test::spin_until;

Secrets signed_in(std::optional<Account> account) {
  Secrets s;
  s.session = "S0123456789abcdefghijklmnopqrstu";
  s.installation_secret = "inst-secret";
  s.hwid = "hwid-0123456789";
  s.account_cache = std::move(account);
  return s;
}

Account account_of(std::string status, std::optional<std::string> link) {
  Account a;
  a.email = "demo@example.com";
  a.status = std::move(status);
  a.subscription_url = std::move(link);
  return a;
}

class SubscriptionWindow : public ::testing::Test {
 protected:
  void open(Secrets secrets) {
    test::window_app();
    f = std::make_unique<test::SessionFixture>(std::move(secrets));
    f->service.set("POST", "/api/mobile/app-login/device-code",
                   test::Reply::json(200, R"({"code":"482913","expires_in":600})"));
    CallbackHandlers handlers = test::handlers_doing_nothing();
    devices::install_handlers(handlers);
    engine = std::make_unique<QQmlEngine>();
    win = test::open_real_window(*engine, f->state, handlers);
    ASSERT_TRUE(win);
    win->set_current_page(1);
    ASSERT_TRUE(spin_until([&] { return find_item(*win, "SubscriptionPage") != nullptr; }));
  }
  void TearDown() override {
    if (win) test::close_real_window(win, *f);
    engine.reset();
    f.reset();
  }
  // The page's "Add device" section, when it is there.
  QQuickItem* add_device_section() {
    QQuickItem* slot = find_item(*win, "section14");
    return slot && slot->property("active").toBool() ? slot : nullptr;
  }

  test::ScopedEnv hosts{"ZARNIK_SUBSCRIPTION_HOSTS", "sub.example.net"};
  std::unique_ptr<test::SessionFixture> f;
  std::unique_ptr<QQmlEngine> engine;
  std::shared_ptr<MainWindow> win;
};

TEST_F(SubscriptionWindow, AnActiveSubscriptionOffersAddDeviceAndItsCode) {
  open(signed_in(account_of("active", "https://sub.example.net/sub/abcdefgh")));
  EXPECT_TRUE(win->subscription_available());
  QQuickItem* section = add_device_section();
  ASSERT_NE(section, nullptr);
  QQuickItem* button = find_in(section, QStringLiteral("addDeviceButton"));
  ASSERT_NE(button, nullptr);
  QTest::qWait(50);
  click(*win, button);
  ASSERT_TRUE(spin_until([&] { return win->devices_open() && win->add_device_open(); }));
  QQuickItem* generate = nullptr;
  ASSERT_TRUE(spin_until([&] { return (generate = find_item(*win, "generateButton")) != nullptr; }));
  QTest::qWait(50);
  click(*win, generate);
  // The 100 ms tick carries the code into the window.
  CoreTimers timers(win, f->state, {});
  EXPECT_TRUE(spin_until([&] {
    timers.native_tick();
    return win->device_code() == QStringLiteral("482913") && win->device_code_shown();
  }));
  EXPECT_EQ(f->service.requests_to("/api/mobile/app-login/device-code").size(), 1u);
  EXPECT_TRUE(win->notice_text().isEmpty());
}

TEST_F(SubscriptionWindow, WhatTheAccountOffersDecidesAddDevice) {
  struct Case {
    const char* name;
    std::optional<Account> account;
    bool available;
  };
  const std::vector<Case> cases = {
      {"no account cached", std::nullopt, false},
      {"status none without a link", account_of("none", std::nullopt), false},
      {"status none with a link", account_of("none", "https://sub.example.net/sub/abcdefgh"), true},
      {"expired", account_of("expired", std::nullopt), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(signed_in(c.account));
    EXPECT_EQ(win->subscription_available(), c.available);
    EXPECT_EQ(add_device_section() != nullptr, c.available);
    TearDown();
  }
}

}  // namespace
}  // namespace zarnik::window
