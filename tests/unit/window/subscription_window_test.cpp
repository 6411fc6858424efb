// The subscription page in the real window with the real core: what an account offers decides
// whether "Add device" shows, and with an active subscription the add-device panel gets a code
// from the fake service.
#include "contract_test_app.hpp"
#include "session_fixture.hpp"

#include "features/devices/device_code.hpp"
#include "localization/tr.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"
#include "window/ui_bridge.hpp"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace zarnik::window {
namespace {

bool spin_until(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return done();
}

// Items made by loaders hang in the visual tree, not always in the object tree.
QQuickItem* find_in(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = find_in(child, name)) return found;
  return nullptr;
}

QQuickItem* find_item(const MainWindow& win, const char* name) {
  auto* w = win.window();
  return w ? find_in(w->contentItem(), QString::fromLatin1(name)) : nullptr;
}

void click(const MainWindow& win, QQuickItem* item) {
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(win.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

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
    set_current_language("en");
    f = std::make_unique<test::SessionFixture>(std::move(secrets));
    f->service.set("POST", "/api/mobile/app-login/device-code",
                   test::Reply::json(200, R"({"code":"482913","expires_in":600})"));
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QString error;
    win = MainWindow::create(*engine, &error);
    ASSERT_TRUE(win) << error.toStdString();
    ASSERT_TRUE(select_text_language(*win, "en"));
    install_ui_bridge(win);
    devices::register_device_code_callbacks();
    install_core_callbacks(*win, f->state, [] {});
    win->window()->resize(1050, 780);
    win->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win->window()));
    render_state(*win, f->state);
    win->set_current_page(1);
    ASSERT_TRUE(spin_until([&] { return find_item(*win, "SubscriptionPage") != nullptr; }));
  }
  void TearDown() override {
    // What the core still has under way, and the refreshes it posted, end with this window: a
    // refresh left queued would render this state into the next test's window.
    if (f) f->runtime.settle();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    remove_ui_bridge();
    win.reset();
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
