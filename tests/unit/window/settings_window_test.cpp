// The settings page in the real window with the core's handlers: a language or theme choice
// changes the page already shown at once and is stored in settings.json.
#include <gtest/gtest.h>

#include "contract_test_app.hpp"
#include "core_fixture.hpp"
#include "localization/tr.hpp"
#include "core/app_state.hpp"
#include "core/callbacks.hpp"
#include "features/settings/window_settings.hpp"
#include "core/storage.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"
#include "window/ui_bridge.hpp"

#include <QCoreApplication>
#include <QQmlExpression>
#include <QQuickItem>

#include <chrono>
#include <filesystem>

namespace zarnik::window {
namespace {

QObject* find_named(QObject* root, const char* name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == QLatin1String(name)) return root;
  if (auto* item = qobject_cast<QQuickItem*>(root))
    for (QQuickItem* child : item->childItems())
      if (QObject* hit = find_named(child, name)) return hit;
  for (QObject* child : root->children())
    if (QObject* hit = find_named(child, name)) return hit;
  return nullptr;
}

// Runs the event loop until `done` holds, at most five seconds.
template <class Pred>
bool pump_until(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
  }
  return false;
}

TEST(SettingsWindow, LanguageAndThemeReachTheShownPageAndTheFile) {
  test::window_app();
  test::CoreFixture fx;
  const std::filesystem::path dir = fx.dir.path();
  QQmlEngine engine;
  auto win = test::real_main_window(engine);
  ASSERT_TRUE(win);
  set_current_language("en");
  ASSERT_TRUE(select_text_language(*win, "en"));
  win->set_extra_rows("languageOptions", language_option_rows(), false);

  auto state = fx.state;
  install_ui_bridge(*state, win);
  CallbackHandlers handlers = test::handlers_doing_nothing();
  install_builtin_handlers(handlers);
  ASSERT_FALSE(install_core_callbacks(*win, state, handlers, [] {}));
  render_state(*win, state);
  win->set_signed_in(true);
  win->set_current_page(3);
  QObject* page = find_named(win->root(), "SettingsPage");
  ASSERT_NE(page, nullptr);
  QObject* heading = find_named(find_named(page, "languageHeading"), "headingText");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->property("text").toString(), "LANGUAGE");

  // The selector's choice goes through the core, which switches the window's texts at once.
  QObject* selector = find_named(page, "languageSelector");
  ASSERT_NE(selector, nullptr);
  QMetaObject::invokeMethod(selector, "choose", Q_ARG(QVariant, 1));
  EXPECT_EQ(heading->property("text").toString(), QString::fromUtf8("ЯЗЫК"));
  EXPECT_TRUE(pump_until([&] { return win->language_index() == 1; }));
  EXPECT_EQ(win->language_code(), "ru");

  // An appearance option: the window follows at once, the render confirms the stored choice.
  QObject* chooser = find_named(page, "appearanceChooser");
  ASSERT_NE(chooser, nullptr);
  QObject* options = find_named(chooser, "options");
  QQuickItem* dark = nullptr;
  QMetaObject::invokeMethod(options, "itemAt", Q_RETURN_ARG(QQuickItem*, dark), Q_ARG(int, 2));
  ASSERT_NE(dark, nullptr);
  QMetaObject::invokeMethod(dark, "select");
  EXPECT_EQ(win->theme_choice(), 2);
  EXPECT_TRUE(win->dark_theme());
  Settings want;
  want.theme = 2;
  want.language = "ru";
  EXPECT_TRUE(pump_until([&] { return test::read_file(dir / "settings.json") == settings_text(want); }))
      << test::read_file(dir / "settings.json");
  EXPECT_TRUE(pump_until([&] { return state->lock()->settings.theme == 2; }));

  remove_ui_bridge(*state);
  set_current_language("en");
  select_text_language(*win, "en");
}

// A first start with no account (no service answered yet): the settings account row is a
// labelled button in either language, not an empty pill.
TEST(SettingsWindow, AccountRowIsNamedWithoutAnAccount) {
  test::window_app();
  test::CoreFixture fx;
  QQmlEngine engine;
  auto win = test::real_main_window(engine);
  ASSERT_TRUE(win);
  auto state = fx.state;
  install_ui_bridge(*state, win);
  CallbackHandlers handlers = test::handlers_doing_nothing();
  ASSERT_FALSE(install_core_callbacks(*win, state, handlers, [] {}));
  ASSERT_FALSE(state->lock()->account.has_value());
  for (const auto& [language, title] : std::vector<std::pair<const char*, QString>>{
           {"en", QStringLiteral("App account")}, {"ru", QString::fromUtf8("Аккаунт приложения")}}) {
    SCOPED_TRACE(language);
    set_current_language(language);
    ASSERT_TRUE(select_text_language(*win, language));
    render_state(*win, state);
    win->set_signed_in(true);
    win->set_current_page(3);
    QObject* row = find_named(win->root(), "accountRow");
    ASSERT_NE(row, nullptr);
    QObject* text = find_named(row, "title");
    QObject* face = find_named(row, "background");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(text->property("text").toString(), title);
    QQmlExpression name(qmlContext(face), face, QStringLiteral("Accessible.name"));
    EXPECT_EQ(name.evaluate().toString(), title);
  }
  remove_ui_bridge(*state);
  set_current_language("en");
  select_text_language(*win, "en");
}

}  // namespace
}  // namespace zarnik::window
