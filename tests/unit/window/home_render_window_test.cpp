// How the real window draws Home at rest: the outline item that takes the core's points, the
// frame tick that pauses while Home is covered, and the hand cursors over the orbit's icons.
#include <gtest/gtest.h>

#include "timers_window_fixture.hpp"
#include "window/orbit.hpp"
#include "window/render.hpp"
#include "window/widgets/hand_cursor.hpp"
#include "window/widgets/shade_mesh.hpp"
#include "window/widgets/shaded_items.hpp"

#include <QTest>

#include <xcb/xcb.h>

#include <cmath>
#include <functional>

namespace zarnik::window {
namespace {

using widgets::OutlineMesh;
using widgets::ShadedOutline;

template <typename T> T* find_typed(QQuickItem* item, const QString& name = QString()) {
  if (auto* typed = qobject_cast<T*>(item); typed != nullptr && (name.isEmpty() || item->objectName() == name))
    return typed;
  for (QQuickItem* child : item->childItems())
    if (T* found = find_typed<T>(child, name)) return found;
  return nullptr;
}

std::vector<QQuickItem*> named(QQuickItem* item, const QString& name) {
  std::vector<QQuickItem*> out;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
    if (i->objectName() == name) out.push_back(i);
    for (QQuickItem* child : i->childItems()) walk(child);
  };
  walk(item);
  return out;
}

std::array<QPointF, kOutlinePoints> as_points(const OutlinePoints& points) {
  std::array<QPointF, kOutlinePoints> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = QPointF(points[i].x, points[i].y);
  return out;
}

class HomeRenderWindow : public test::TimersWindow {
 protected:
  ShadedOutline* outline() { return find_typed<ShadedOutline>(win_->window()->contentItem()); }
  bool running_becomes(bool running) {
    return QTest::qWaitFor([&] { return timers_->frame_running() == running; }, 60000);
  }
  void show_and_start() {
    timers_->start();
    win_->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win_->window(), 60000));
    ASSERT_TRUE(running_becomes(true));
  }
};

// The outline's edge lies on the points it is given, whatever they are; its triangles were laid
// out once, and a new outline only moves vertices.
TEST_F(HomeRenderWindow, OutlineFollowsThePointsWithoutNewTriangles) {
  ShadedOutline* item = outline();
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->width(), 270);
  const int builds = item->topology_builds();
  const std::size_t vertex_count = item->vertices().size();
  const double scale = item->width() / 100;

  struct Case {
    const char* name;
    double level;
    double time;
  };
  const Case cases[] = {{"circle", 0, 0}, {"half way", 0.5, 1.3}, {"full", 1, 7.9}, {"later", 1, 42.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = as_points(outline_points(c.level, c.time));
    item->set_points(points);
    ASSERT_EQ(item->vertices().size(), vertex_count);
    const auto v = item->vertices();
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
      const QPointF p = points[i] * scale;
      const auto& rim = v[1 + (OutlineMesh::kRings - 1) * n + i];
      const auto& edge = v[1 + OutlineMesh::kRings * n + i];
      // half a pixel inside and outside the point, the outer one transparent
      EXPECT_NEAR(std::hypot(rim.x - p.x(), rim.y - p.y()), 0.5, 1e-3);
      EXPECT_NEAR(std::hypot(edge.x - p.x(), edge.y - p.y()), 0.5, 1e-3);
      EXPECT_LT(std::hypot(rim.x - 135, rim.y - 135), std::hypot(edge.x - 135, edge.y - 135));
      EXPECT_EQ(rim.a, 255);
      EXPECT_EQ(edge.a, 0);
    }
  }
  EXPECT_EQ(item->topology_builds(), builds);
}

// Drawn by the window (the software scene graph of the tests), the outline's ring shows its
// gradient where the item is, inside and outside the button alike.
TEST_F(HomeRenderWindow, OutlineIsDrawnWhereTheItemIs) {
  win_->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win_->window(), 60000));
  ShadedOutline* item = outline();
  ASSERT_NE(item, nullptr);
  const QImage shot = win_->window()->grabWindow();
  ASSERT_FALSE(shot.isNull());
  const double dpr = shot.devicePixelRatio();
  struct Case {
    const char* name;
    QPointF at;  // in the item, inside the ring the face leaves
    QColor expected;
  };
  const widgets::LinearShade shade(145, QRectF(0, 0, 270, 270),
                                   {{0, QColor("#6073E4")}, {0.44, QColor("#3049E8")}, {1, QColor("#343C90")}});
  for (QPointF at : {QPointF(7, 135), QPointF(263, 135), QPointF(135, 7), QPointF(135, 263)}) {
    SCOPED_TRACE(at.x() * 1000 + at.y());
    const QPointF scene = item->mapToScene(at) * dpr;
    const QColor got = shot.pixelColor(scene.toPoint());
    const widgets::ShadeVertex want = shade.vertex(at);
    EXPECT_NEAR(got.red(), want.r, 12);
    EXPECT_NEAR(got.green(), want.g, 12);
    EXPECT_NEAR(got.blue(), want.b, 12);
  }
}

// The core's frame tick hands the drawn outline its points directly, while it keeps writing the
// same outline as text for whoever reads the window's property.
TEST_F(HomeRenderWindow, FrameTickHandsTheOutlineItsPoints) {
  state_->lock()->connection.kind = conn::Connected{};
  ShadedOutline* item = outline();
  ASSERT_NE(item, nullptr);
  // The level rises within 0.45 s in steps of at most 0.25 s: by the second tick the outline moves.
  for (int k = 0; k < 3; ++k) {
    timers_->frame_tick();
    QTest::qWait(20);
  }
  ASSERT_GT(timers_->home_frame().blob_level(), 0);
  const auto expected = as_points(timers_->home_frame().outline_points());
  ASSERT_EQ(item->points().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(item->points()[i], expected[i]) << i;
  EXPECT_EQ(win_->home_outline_path().toStdString(), timers_->home_frame().outline());
  EXPECT_NE(win_->home_outline_path().toStdString(), std::string(kDefaultOutlinePath));
}

// Locations over Home pauses the frame tick (the orbit stops, no rows are written); closed, Home
// moves again. Another page keeps it going only until the orbit has faded out.
TEST_F(HomeRenderWindow, FrameTickPausesWhileHomeIsCovered) {
  show_and_start();
  QObject* root = win_->root();
  root->setProperty("signedIn", true);
  root->setProperty("locationsOpen", true);
  ASSERT_TRUE(root->property("modalLayerShown").toBool());
  EXPECT_TRUE(running_becomes(false));
  const auto angle = timers_->home_frame().orbit().angle();
  QTest::qWait(50);
  EXPECT_EQ(timers_->home_frame().orbit().angle(), angle);

  root->setProperty("locationsOpen", false);
  EXPECT_TRUE(running_becomes(true));

  win_->set_current_page(3);
  EXPECT_TRUE(running_becomes(false));
  for (const OrbitIcon& icon : timers_->home_frame().icons()) EXPECT_EQ(icon.fade, 0);
  // A connection that starts meanwhile still raises the level, then the tick rests again.
  state_->lock()->connection.kind = conn::Queued{};
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return timers_->home_frame().blob_level() == 1 && !timers_->frame_running(); }, 60000));

  win_->set_current_page(0);
  EXPECT_TRUE(running_becomes(true));
}

// The display server's report that the window is wholly covered pauses the tick; any other
// visibility brings it back. Reports about other windows change nothing.
TEST_F(HomeRenderWindow, FrameTickPausesWhileTheWindowIsCovered) {
  show_and_start();
  auto report = [&](std::uint32_t window, std::uint8_t state) {
    xcb_visibility_notify_event_t event{};
    event.response_type = XCB_VISIBILITY_NOTIFY;
    event.window = window;
    event.state = state;
    EXPECT_FALSE(timers_->nativeEventFilter("xcb_generic_event_t", &event, nullptr));
  };
  const auto id = static_cast<std::uint32_t>(win_->window()->winId());

  report(id + 1, XCB_VISIBILITY_FULLY_OBSCURED);
  QCoreApplication::processEvents();
  EXPECT_FALSE(timers_->obscured());
  EXPECT_TRUE(timers_->frame_running());

  struct Case {
    const char* name;
    std::uint8_t state;
    bool running;
  };
  const Case cases[] = {{"covered", XCB_VISIBILITY_FULLY_OBSCURED, false},
                        {"partly covered", XCB_VISIBILITY_PARTIALLY_OBSCURED, true},
                        {"covered again", XCB_VISIBILITY_FULLY_OBSCURED, false},
                        {"uncovered", XCB_VISIBILITY_UNOBSCURED, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report(id, c.state);
    EXPECT_EQ(timers_->obscured(), !c.running);
    EXPECT_TRUE(running_becomes(c.running));
  }
}

// Over an orbit icon the cursor is the drawn open hand, 24 x 24 with its hot spot in the
// middle; pressed, it is the grabbing hand.
TEST_F(HomeRenderWindow, HandCursorsOverTheOrbitIcons) {
  const QCursor open = widgets::hand_cursor(false);
  const QCursor closed = widgets::hand_cursor(true);
  for (const QCursor& c : {open, closed}) {
    EXPECT_EQ(c.shape(), Qt::BitmapCursor);
    EXPECT_EQ(c.pixmap().size(), QSize(24, 24));
    EXPECT_EQ(c.hotSpot(), QPoint(12, 12));
  }
  EXPECT_NE(open.pixmap().cacheKey(), closed.pixmap().cacheKey());
  EXPECT_NE(open.pixmap().toImage(), closed.pixmap().toImage());

  win_->set_state_loaded(true);
  RowSet rows = initial_orbit_rows();
  rows.rows[0] = {QString(), 0, 1.0, 0.095, 0.8, 0.0};
  win_->set_orbit_items(rows);
  win_->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win_->window(), 60000));
  const auto areas = named(win_->window()->contentItem(), QStringLiteral("orbitDragArea"));
  ASSERT_EQ(areas.size(), 8U);
  QQuickItem* area = nullptr;
  for (QQuickItem* a : areas) {
    EXPECT_EQ(a->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(a->cursor().pixmap().cacheKey(), open.pixmap().cacheKey());
    if (a->isEnabled()) area = a;
  }
  ASSERT_NE(area, nullptr);
  // The icon's helper follows the area's pressed state; set it as a press would.
  auto* helper = area->parentItem()->findChild<widgets::HandCursor*>();
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->target(), area);
  helper->setClosed(true);
  EXPECT_EQ(area->cursor().pixmap().cacheKey(), closed.pixmap().cacheKey());
  helper->setClosed(false);
  EXPECT_EQ(area->cursor().pixmap().cacheKey(), open.pixmap().cacheKey());
}

}  // namespace
}  // namespace zarnik::window
