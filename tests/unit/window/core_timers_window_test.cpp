// The core's timers against a real offscreen window: the frame tick's reading of orbit-enabled
// (stateLoaded), and the frame tick that runs only while the window is exposed.
#include <gtest/gtest.h>

#include "core/callbacks.hpp"
#include "timers_window_fixture.hpp"
#include "window/render.hpp"

#include <QTest>

#include <functional>

namespace zarnik::window {
namespace {

using CoreTimersWindow = test::TimersWindow;

// While the orbit is off a drag of it ends and the window's drag positions are ignored.
TEST_F(CoreTimersWindow, DragEndsAndIsIgnoredWhileTheOrbitIsOff) {
  win_->set_orbit_items(initial_orbit_rows());
  CoreTimers& timers = *timers_;
  CallbackHandlers handlers = test::handlers_doing_nothing();
  install_orbit_drag_handlers(handlers, timers);
  ASSERT_FALSE(install_core_callbacks(*win_, state_, handlers, [] {}));
  auto drag = [&](double x, double y) {
    QMetaObject::invokeMethod(win_->root(), "pointerDragMoved", Q_ARG(int, 3), Q_ARG(double, x), Q_ARG(double, y));
  };
  OrbitMotion& orbit = timers.home_frame().orbit();

  timers.frame_tick();
  drag(1.0, 0.0);
  EXPECT_TRUE(orbit.dragging());
  win_->set_state_loaded(false);
  timers.frame_tick();
  EXPECT_FALSE(orbit.dragging());
  EXPECT_FALSE(timers.orbit_enabled());
  drag(0.0, 1.0);
  EXPECT_FALSE(orbit.dragging());
  // The next render sets it true again: drags work as before.
  win_->set_state_loaded(true);
  timers.frame_tick();
  drag(1.0, 0.0);
  EXPECT_TRUE(orbit.dragging());
}

// The first rendered frame tells the timers their renderer, and the orbit's drift follows it:
// in steps on the software scene graph (a GPU's every frame is the table in orbit_test).
TEST_F(CoreTimersWindow, TheFirstFrameSetsTheDriftByTheRenderer) {
  CoreTimers& timers = *timers_;
  OrbitMotion& orbit = timers.home_frame().orbit();
  orbit.set_drift_step(0);
  EXPECT_EQ(timers.renderer_name(), "");
  QQuickWindow& qw = *win_->window();
  qw.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&qw, 60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !timers.renderer_name().empty(); }, 60000));
  EXPECT_EQ(timers.renderer_name(), "software");
  EXPECT_EQ(orbit.drift_step(), OrbitMotion::kSoftwareDriftStep);
  qw.hide();
}

struct Away {
  const char* name;
  std::function<void(QQuickWindow&)> leave;
};

// Hidden or minimised the frame tick stops, shown again it starts; stopped timers stay stopped.
TEST_F(CoreTimersWindow, FrameTickStopsWhileTheWindowIsAway) {
  CoreTimers& timers = *timers_;
  QQuickWindow& qw = *win_->window();
  auto running_becomes = [&](bool running) {
    return QTest::qWaitFor([&] { return timers.frame_running() == running; }, 60000);
  };

  // Started before the window is shown: nothing to draw yet.
  timers.start();
  EXPECT_FALSE(timers.frame_running());
  qw.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&qw, 60000));
  EXPECT_TRUE(running_becomes(true));

  const Away cases[] = {
      {"hidden", [](QQuickWindow& w) { w.hide(); }},
      {"minimised", [](QQuickWindow& w) { w.showMinimized(); }},
  };
  for (const Away& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave(qw);
    EXPECT_TRUE(running_becomes(false));
    qw.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&qw, 60000));
    EXPECT_TRUE(running_becomes(true));
  }

  timers.stop();
  EXPECT_FALSE(timers.frame_running());
  qw.hide();
  qw.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&qw, 60000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(timers.frame_running());
}

}  // namespace
}  // namespace zarnik::window
