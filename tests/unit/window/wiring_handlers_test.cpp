// The application's real wiring against the contract's callbacks: every callback of the table
// gets its handler, and a missing handler stops the installation with the callback's name.
#include <gtest/gtest.h>

#include "app/wiring.hpp"
#include "timers_window_fixture.hpp"
#include "window/contract.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"

#include <set>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(ZarnikPlugin)

namespace zarnik::window {
namespace {

class WiringHandlers : public test::TimersWindow {
 protected:
  CallbackHandlers wired() { return app::callback_handlers(win_, *timers_); }
};

TEST_F(WiringHandlers, EveryCallbackOfTheTableHasItsHandler) {
  const CallbackHandlers handlers = wired();
  EXPECT_EQ(missing_handlers(handlers), std::vector<std::string_view>{});
  std::size_t visited = 0;
  for_each_handler(handlers, [&](std::string_view, const CoreCallback&) { ++visited; });
  EXPECT_EQ(visited, std::size(kCallbacks));
  // The callbacks this platform leaves without a handler, and those the window handles itself,
  // are no callbacks of the table.
  std::set<std::string> handled;
  for (const auto& c : kCallbacks) handled.insert(c.name);
  for (const auto& c : kUnhandledCallbacks) EXPECT_FALSE(handled.count(c.name)) << c.name;
  for (const auto& c : kRaisedCallbacks) EXPECT_FALSE(handled.count(c.name)) << c.name;
  for (const auto& c : kWindowCallbacks) EXPECT_FALSE(handled.count(c.name)) << c.name;
  EXPECT_FALSE(install_core_callbacks(*win_, state_, handlers, [] {}));
}

// A member left empty (a feature that forgot its handler) names the callback, and the window gets
// no handler at all: the start-up ends with that text instead of running with a dead button.
TEST_F(WiringHandlers, AMissingHandlerStopsTheInstallation) {
  using Member = CoreCallback CallbackHandlers::*;
  struct Case {
    const char* name;
    std::vector<Member> cleared;
    std::vector<std::string_view> missing;
  };
  const Case cases[] = {
      {"the first", {&CallbackHandlers::connect_toggled}, {"connectToggled"}},
      {"a window one", {&CallbackHandlers::pointer_drag_released}, {"pointerDragReleased"}},
      {"two, in table order",
       {&CallbackHandlers::open_url, &CallbackHandlers::sign_in_code_entered},
       {"signInCodeEntered", "openUrl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallbackHandlers handlers = wired();
    for (Member m : c.cleared) handlers.*m = nullptr;
    EXPECT_EQ(missing_handlers(handlers), c.missing);
    int themes = 0;
    handlers.theme_selected = [&themes](CallbackContext&, const std::vector<CallbackArg>&) {
      ++themes;
      return std::optional<std::string>();
    };
    const auto error = install_core_callbacks(*win_, state_, handlers, [] {});
    ASSERT_TRUE(error);
    for (auto name : c.missing) EXPECT_NE(error->find(std::string(name)), std::string::npos) << *error;
    QMetaObject::invokeMethod(win_->root(), "themeSelected", Q_ARG(int, 1));
    EXPECT_EQ(themes, 0);
  }
}

}  // namespace
}  // namespace zarnik::window
