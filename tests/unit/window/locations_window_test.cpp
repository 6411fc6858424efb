// The locations page in the real window with the core's handlers: what is typed into "Search
// countries" filters the list through the core, also by the country's name.
#include "contract_test_app.hpp"
#include "core_fixture.hpp"

#include "features/locations/locations.hpp"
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

QQuickItem* find_in(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = find_in(child, name)) return found;
  return nullptr;
}

// The display names of the rows the list shows.
QStringList shown_rows(const MainWindow& win) {
  QStringList out;
  QQuickItem* list = find_in(win.window()->contentItem(), QStringLiteral("locationColumn"));
  if (list == nullptr) return out;
  for (QQuickItem* child : list->childItems()) {
    const QVariant name = child->property("displayName");
    if (name.isValid() && child->isVisible()) out << name.toString();
  }
  return out;
}

Profile location(std::string name, std::string country) {
  Profile p;
  p.name = std::move(name);
  p.country = std::move(country);
  p.config = "{}";
  return p;
}

AppState with_locations() {
  AppState s;
  s.session = "S0123456789abcdefghijklmnopqrstu";
  s.profiles = make_profile_list({location("Helsinki", "FI"), location("Berlin", "DE"), location("Amsterdam", "NL")});
  return s;
}

TEST(LocationsWindow, SearchCountriesFindsACountryByItsName) {
  test::window_app();
  set_current_language("en");
  test::CoreFixture fx(with_locations());
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QString error;
  auto win = MainWindow::create(engine, &error);
  ASSERT_TRUE(win) << error.toStdString();
  ASSERT_TRUE(select_text_language(*win, "en"));
  install_ui_bridge(win);
  locations::register_location_callbacks();
  install_core_callbacks(*win, fx.state, [] {});
  win->window()->resize(1050, 780);
  win->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win->window()));
  win->window()->requestActivate();
  render_state(*win, fx.state);
  win->set_locations_open(true);
  ASSERT_TRUE(spin_until([&] { return shown_rows(*win).size() == 3; }));

  QQuickItem* search = find_in(win->window()->contentItem(), QStringLiteral("search"));
  ASSERT_NE(search, nullptr);
  auto* input = search->property("input").value<QQuickItem*>();
  ASSERT_NE(input, nullptr);
  input->forceActiveFocus();
  QTest::qWait(50);
  for (char c : std::string("Fin")) QTest::keyClick(win->window(), c);
  EXPECT_TRUE(spin_until([&] { return shown_rows(*win) == QStringList{"Helsinki"}; })) << shown_rows(*win).join(", ").toStdString();
  EXPECT_EQ(fx.edit([](AppState& s) { return s.location_search; }), "Fin");

  // The whole name in capitals, then the name in Russian once the window speaks it.
  win->set_extra_text("locationSearchText", QStringLiteral("GERMANY"));
  EXPECT_TRUE(spin_until([&] { return shown_rows(*win) == QStringList{"Berlin"}; })) << shown_rows(*win).join(", ").toStdString();
  set_current_language("ru");
  ASSERT_TRUE(select_text_language(*win, "ru"));
  win->set_extra_text("locationSearchText", QString::fromUtf8("нидерл"));
  EXPECT_TRUE(spin_until([&] { return shown_rows(*win) == QStringList{"Amsterdam"}; })) << shown_rows(*win).join(", ").toStdString();
  set_current_language("en");

  remove_ui_bridge();
  win.reset();
}

}  // namespace
}  // namespace zarnik::window
