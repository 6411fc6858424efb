// The frame tick's reading of orbit-enabled (stateLoaded): while it is false, a drag of the
// orbit ends and the window's drag positions are ignored.
#include <gtest/gtest.h>

#include "contract_test_app.hpp"
#include "core/app_state.hpp"
#include "core/callbacks.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"

namespace zarnik::window {
namespace {

TEST(OrbitFlagWindow, DragEndsAndIsIgnoredWhileTheOrbitIsOff) {
  test::window_app();
  QQmlEngine engine;
  auto win = test::real_main_window(engine);
  ASSERT_TRUE(win);
  win->set_orbit_items(initial_orbit_rows());
  auto state = make_shared_state(AppState{}, std::make_shared<SecretsStore>("/nonexistent", Secrets{}, Settings{}));
  CoreTimers timers(win, state, nullptr);
  CallbackHandlers handlers = test::handlers_doing_nothing();
  install_orbit_drag_handlers(handlers, timers);
  ASSERT_FALSE(install_core_callbacks(*win, state, handlers, [] {}));
  auto drag = [&](double x, double y) {
    QMetaObject::invokeMethod(win->root(), "pointerDragMoved", Q_ARG(int, 3), Q_ARG(double, x), Q_ARG(double, y));
  };
  OrbitMotion& orbit = timers.home_frame().orbit();

  timers.frame_tick();
  drag(1.0, 0.0);
  EXPECT_TRUE(orbit.dragging());
  win->set_state_loaded(false);
  timers.frame_tick();
  EXPECT_FALSE(orbit.dragging());
  EXPECT_FALSE(timers.orbit_enabled());
  drag(0.0, 1.0);
  EXPECT_FALSE(orbit.dragging());
  // The next render sets it true again: drags work as before.
  win->set_state_loaded(true);
  timers.frame_tick();
  drag(1.0, 0.0);
  EXPECT_TRUE(orbit.dragging());
}

}  // namespace
}  // namespace zarnik::window
