// The home frame's rows as the real window reads them through the core's list model.
#include "contract_test_app.hpp"
#include "core_fixture.hpp"
#include "core/callbacks.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/orbit.hpp"
#include "window/render.hpp"

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>

#include <cmath>

Q_IMPORT_QML_PLUGIN(ZarnikPlugin)

namespace zarnik::window {
namespace {

void collect(QQuickItem* item, std::vector<QQuickItem*>& out) {
  if (item->property("draggable").isValid() && item->property("extent").isValid()) out.push_back(item);
  for (QQuickItem* child : item->childItems()) collect(child, out);
}

// Delegates hang in the visual tree, not always in the object tree.
std::vector<QQuickItem*> orbit_icons(const MainWindow& win) {
  std::vector<QQuickItem*> out;
  if (QQuickWindow* w = win.window()) collect(w->contentItem(), out);
  return out;
}

RowSet rows_of(const HomeFrame& frame) { return orbit_rows(frame); }

// The real window with its eight orbit rows installed.
MainWindowHandle orbit_window(QQmlEngine& engine) {
  auto win = test::real_main_window(engine);
  if (win) win->set_orbit_items(initial_orbit_rows());
  return win;
}

TEST(OrbitWindow, IconsFollowTheRowsTheFrameWrites) {
  test::window_app();
  QQmlEngine engine;
  auto win = orbit_window(engine);
  ASSERT_TRUE(win);
  auto icons = orbit_icons(*win);
  ASSERT_EQ(icons.size(), 8u);
  for (QQuickItem* icon : icons) EXPECT_FALSE(icon->property("draggable").toBool());  // fade 0 at start

  const double room_h = win->root()->property("orbitRoomHorizontal").toDouble();
  const double room_v = win->root()->property("orbitRoomVertical").toDouble();
  EXPECT_NEAR(room_h, (800.0 / 270 - 0.2) * 0.5, 1e-6);

  HomeFrame frame;
  for (int i = 0; i < 60; ++i) frame.step({0.016, true, true, {room_h, room_v}});
  win->set_orbit_items(rows_of(frame));
  win->set_blob_level(frame.blob_level());
  if (frame.outline_changed()) win->set_home_outline_path(QString::fromStdString(frame.outline()));

  icons = orbit_icons(*win);
  ASSERT_EQ(icons.size(), 8u);  // updated in place, not rebuilt
  for (QQuickItem* icon : icons) {
    int kind = icon->property("kind").toInt();
    const OrbitIcon& want = frame.icons()[static_cast<std::size_t>(kind)];
    EXPECT_NEAR(icon->property("fade").toDouble(), want.fade, 1e-6);
    EXPECT_TRUE(icon->property("draggable").toBool()) << kind;
    double extent = icon->property("extent").toDouble();
    // centre of the orbit at (400, 283.5) in the 1050 x 780 window
    EXPECT_NEAR(icon->x() + extent / 2, 400 + want.x * 270, 1e-3) << kind;
    EXPECT_NEAR(icon->y() + extent / 2, 283.5 + want.y * 270, 1e-3) << kind;
  }
  EXPECT_DOUBLE_EQ(win->blob_level(), 1.0);
  EXPECT_NE(win->home_outline_path().toStdString(), std::string(kDefaultOutlinePath));
}

double max_fade(const MainWindow& win) {
  double out = 0;
  for (const Row& r : win.model("orbitItems")->rows()) out = std::max(out, r[2].toDouble());
  return out;
}

// The core's frame tick drives the real window: the button's level and outline follow the
// connection, the icons fade in only where they are shown, and the drag callbacks turn the orbit.
TEST(OrbitWindow, FrameTickAndDragCallbacksDriveTheHomeView) {
  using namespace std::chrono_literals;
  test::window_app();
  struct Case {
    const char* name;
    bool connected;
    bool orbit_setting;
    int page;
    bool icons_shown;
  };
  const Case cases[] = {
      {"connected on home", true, true, 0, true},
      {"orbit setting off", true, false, 0, false},
      {"another page", false, true, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QQmlEngine engine;
    auto win = orbit_window(engine);
    ASSERT_TRUE(win);
    AppState s;
    if (c.connected) s.connection.kind = conn::Connected{};
    s.settings.orbit_enabled = c.orbit_setting;
    auto st = make_shared_state(std::move(s), std::make_shared<SecretsStore>("/nonexistent", Secrets{}, Settings{}));
    render_state(*win, st);
    win->set_current_page(c.page);
    CoreTimers timers(win, st, nullptr);
    CallbackHandlers handlers = test::handlers_doing_nothing();
    install_orbit_drag_handlers(handlers, timers);
    ASSERT_FALSE(install_core_callbacks(*win, st, handlers, [] {}));
    RowListModel* model = win->model("orbitItems");
    ASSERT_NE(model, nullptr);

    // Ticked as the frame timer would: connected, the blob takes 0.45 s to rise and the icons
    // fade in; not connected, it stays down however long the frames go on.
    auto ticked_level = [&] {
      timers.frame_tick();
      return win->blob_level();
    };
    if (c.connected) {
      ASSERT_TRUE(test::wait_until([&] { return ticked_level() >= 1.0 && (!c.icons_shown || max_fade(*win) > 0.5); }));
    } else {
      EXPECT_TRUE(test::stays([&] { return ticked_level() == 0.0; }, 1200ms));
    }
    timers.frame_tick();
    EXPECT_EQ(model, win->model("orbitItems"));  // rows updated in place
    EXPECT_EQ(model->count(), 8);
    if (c.connected) {
      EXPECT_DOUBLE_EQ(win->blob_level(), 1.0);
      EXPECT_NE(win->home_outline_path().toStdString(), std::string(kDefaultOutlinePath));
    } else {
      EXPECT_DOUBLE_EQ(win->blob_level(), 0.0);
      EXPECT_EQ(win->home_outline_path().toStdString(), std::string(kDefaultOutlinePath));
    }
    if (c.icons_shown) EXPECT_GT(max_fade(*win), 0.5);
    else EXPECT_DOUBLE_EQ(max_fade(*win), 0.0);
    EXPECT_EQ(rows_of(timers.home_frame()).rows, model->rows());

    OrbitMotion& orbit = timers.home_frame().orbit();
    QObject* root = win->root();
    auto move = [root](int id, double x, double y) {
      ASSERT_TRUE(QMetaObject::invokeMethod(root, "pointerDragMoved", Q_ARG(int, id), Q_ARG(double, x), Q_ARG(double, y)));
    };
    auto release = [root](int id) { ASSERT_TRUE(QMetaObject::invokeMethod(root, "pointerDragReleased", Q_ARG(int, id))); };
    move(9, 0.5, 0.0);  // no such icon
    EXPECT_FALSE(orbit.dragging());
    move(2, 0.5, 0.0);
    EXPECT_EQ(orbit.dragged_id(), 2);
    const double before = orbit.angle();
    move(2, 0.0, 0.5);  // the turn follows the positions, whatever time passed
    EXPECT_NE(orbit.angle(), before);
    release(3);  // not the dragged icon
    EXPECT_TRUE(orbit.dragging());
    release(2);
    EXPECT_FALSE(orbit.dragging());
  }
}

}  // namespace
}  // namespace zarnik::window
