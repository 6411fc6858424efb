// A person's road through the real window and the real core against the fake service: the
// account page opens on an installation without a subscription, six digits are typed, and the
// account with its locations arrives.
#include "account_service.hpp"
#include "real_window.hpp"
#include "privileged_port.hpp"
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

bool spin_until(const std::function<bool()>& done, int ms = 15000) {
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

QQuickItem* find_item(QObject* root, const char* name) {
  auto* w = qobject_cast<QQuickWindow*>(root);
  return w ? find_in(w->contentItem(), QString::fromLatin1(name)) : nullptr;
}

TEST(AccountWindow, SignInWithThePrintedCodeBringsTheLocations) {
  test::window_app();
  const std::string address = "127.0.0.91";
  if (!test::can_bind_443(address)) GTEST_SKIP() << "port 443 needs privileges";
  ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", address.c_str(), 1);
  Secrets secrets;
  secrets.session = "S0123456789abcdefghijklmnopqrstu";
  secrets.installation_secret = "inst-secret";
  secrets.hwid = "hwid-0123456789";
  auto f = std::make_unique<test::SessionFixture>(secrets, 443, address);
  const std::string link = "https://" + address + "/sub/demo-subscription-0001";
  test::AccountService accounts(f->service, link);
  accounts.add_code("246810", {});
  f->service.set("GET", "/sub/demo-subscription-0001",
                     test::Reply::json(200, R"([{"remarks":"🇩🇪 Berlin","outbounds":[{"protocol":"vless","settings":{"address":"de.example.net"}}]},
                                               {"remarks":"🇳🇱 Amsterdam","outbounds":[{"protocol":"vless","settings":{"address":"nl.example.net"}}]}])"));

  QQmlEngine engine;
  std::string error;
  auto win = test::open_real_window(engine, error);
  ASSERT_TRUE(win) << error;
  install_account_window_hooks(win);
  render_state(*win, f->state);
  account::register_account_callbacks();
  install_core_callbacks(*win, f->state, [] {});
  ASSERT_TRUE(test::show_real_window(*win));
  win->window()->requestActivate();

  // The first request of the run: an account without a subscription.
  start_first_service_request(f->state);
  ASSERT_TRUE(spin_until([&] { return win->account_present() && !win->account_loading(); }));
  EXPECT_FALSE(win->website_linked());
  win->set_import_open(true);
  ASSERT_TRUE(spin_until([&] { return find_item(win->root(), "codeToggleButton") != nullptr; }));
  ASSERT_TRUE(spin_until([&] { return find_item(win->root(), "telegramButton") != nullptr; }));

  // Open the entry with the button and type the code.
  QQuickItem* toggle = find_item(win->root(), "codeToggleButton");
  QTest::qWait(50);
  const QPointF centre = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
  QTest::mouseClick(win->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  ASSERT_TRUE(spin_until([&] { return win->sign_in_code_entry_open(); }));
  ASSERT_TRUE(spin_until([&] { return find_item(win->root(), "codeField") != nullptr; }));
  QTest::qWait(50);
  for (char c : std::string("246810")) QTest::keyClick(win->window(), c);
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
  // The sign-in survives in account.json.
  ASSERT_TRUE(test::wait_until([&] { return f->idle(); }));
  const auto stored = f->stored();
  EXPECT_EQ(stored.at("session"), boost::json::value("S0123456789abcdefghijklmnopqrstu"));
  EXPECT_EQ(stored.at("subscription"), boost::json::value(link));
  EXPECT_EQ(stored.at("account_cache").at("website_linked"), boost::json::value(true));

  account::window_hooks() = {};
  remove_ui_bridge();
  win.reset();
  f.reset();
  ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
}

}  // namespace
}  // namespace zarnik::window
