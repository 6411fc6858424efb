// The home frame's rows as the real window reads them through the core's list model.
#include "contract_test_app.hpp"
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

RowSet rows_of(const HomeFrame& frame) {
  RowSet set = initial_orbit_rows();
  for (std::size_t k = 0; k < set.rows.size(); ++k) {
    const OrbitIcon& icon = frame.icons()[k];
    set.rows[k] = {QString(), icon.kind, icon.fade, icon.size, icon.x, icon.y};
  }
  return set;
}

TEST(OrbitWindow, IconsFollowTheRowsTheFrameWrites) {
  test::window_app();
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QString error;
  auto win = MainWindow::create(engine, &error);
  ASSERT_TRUE(win) << error.toStdString();
  win->set_orbit_items(initial_orbit_rows());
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
  if (frame.outline_changed()) win->set_tick_text_a(QString::fromStdString(frame.outline()));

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
  EXPECT_NE(win->tick_text_a().toStdString(), std::string(kDefaultOutlinePath));
}

}  // namespace
}  // namespace zarnik::window
