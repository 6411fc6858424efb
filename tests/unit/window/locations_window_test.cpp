// The locations page in the real window with the core's handlers: what is typed into "Search
// countries" filters the list through the core, also by the country's name.
#include "real_window.hpp"

#include "features/locations/locations.hpp"

namespace zarnik::window {
namespace {

using test::find_item;
using test::spin_until;

// The display names of the rows the list shows.
QStringList shown_rows(const MainWindow& win) {
  QStringList out;
  QQuickItem* list = find_item(win, "locationColumn");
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
  test::CoreFixture fx(with_locations());
  CallbackHandlers handlers = test::handlers_doing_nothing();
  locations::install_handlers(handlers);
  QQmlEngine engine;
  auto win = test::open_real_window(engine, fx.state, handlers);
  ASSERT_TRUE(win);
  win->set_locations_open(true);
  ASSERT_TRUE(spin_until([&] { return shown_rows(*win).size() == 3; }));

  QQuickItem* search = find_item(*win, "search");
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

  test::close_real_window(win, fx);
}

}  // namespace
}  // namespace zarnik::window
