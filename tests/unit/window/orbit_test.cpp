#include "window/orbit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <vector>

namespace zarnik::window {
namespace {

constexpr double kPi = 3.14159265358979323846;

void run(BlobLevel& b, bool active, double seconds, double step = 0.016) {
  for (double t = 0; t + 1e-9 < seconds; t += step) b.advance(active, step);
}

TEST(BlobLevel, RisesAndFallsLinearlyFromWhereItIs) {
  struct Case {
    const char* name;
    double start_active_seconds;  // time active before the switch
    bool then_active;
    double then_seconds;
    double expected;
  };
  const Case cases[] = {
      {"half rise", 0.0, true, 0.225, 0.5},
      {"full rise", 0.0, true, 0.45, 1.0},
      {"stays at one", 0.0, true, 2.0, 1.0},
      {"fall from one", 0.45, false, 0.31, 0.5},
      {"full fall", 0.45, false, 0.62, 0.0},
      {"fall from half", 0.225, false, 0.155, 0.25},
      {"rise from a fall", 0.45, true, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    BlobLevel b;
    b.advance(true, c.start_active_seconds);
    b.advance(c.then_active, c.then_seconds);
    EXPECT_NEAR(b.value(), c.expected, 1e-9) << c.name;
  }
  BlobLevel b;
  run(b, true, 0.45);
  EXPECT_NEAR(b.value(), 1.0, 0.04);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_DOUBLE_EQ(b.advance(false, bad), b.value());
}

std::vector<std::pair<double, double>> points_of(const std::string& path) {
  std::vector<std::pair<double, double>> pts;
  std::regex re("([ML])([-0-9.]+) ([-0-9.]+)");
  for (auto it = std::sregex_iterator(path.begin(), path.end(), re); it != std::sregex_iterator(); ++it)
    pts.emplace_back(std::stod((*it)[2]), std::stod((*it)[3]));
  return pts;
}

TEST(OutlinePath, CircleAtRestAndA128PointOutlineInsideTheBoxOtherwise) {
  EXPECT_EQ(outline_path(0.0, 3.0), kDefaultOutlinePath);
  EXPECT_EQ(outline_path(-0.5, 3.0), kDefaultOutlinePath);
  EXPECT_EQ(outline_path(std::numeric_limits<double>::quiet_NaN(), 3.0), kDefaultOutlinePath);
  for (double level : {0.01, 0.5, 1.0, 7.0}) {
    for (double t : {0.0, 1.3, 100.0}) {
      std::string p = outline_path(level, t);
      ASSERT_EQ(p.front(), 'M');
      ASSERT_EQ(p.back(), 'Z');
      auto pts = points_of(p);
      ASSERT_EQ(pts.size(), 128u) << level;
      for (auto [x, y] : pts) {
        double r = std::hypot(x - 50, y - 50);
        EXPECT_LE(r, 50.0 + 0.01);
        EXPECT_GE(r, 50.0 * (1 - 0.06) - 0.01);
      }
    }
  }
  // it moves with time and deepens with the level
  EXPECT_NE(outline_path(1.0, 0.0), outline_path(1.0, 0.5));
  auto depth = [](double level) {
    double m = 50;
    for (auto [x, y] : points_of(outline_path(level, 0.7))) m = std::min(m, std::hypot(x - 50, y - 50));
    return 50 - m;
  };
  EXPECT_LT(depth(0.2), depth(1.0));
  EXPECT_EQ(outline_path(1.0, std::numeric_limits<double>::infinity()), outline_path(1.0, 0.0));
}

TEST(OrbitMotion, DragTurnsTheOrbitByTheAngleSeenFromTheCentre) {
  OrbitMotion m;
  m.advance(0.016, true, {1.3, 0.8});
  double a0 = m.angle();
  m.drag_moved(2, 1.0, 0.0, 10.0);  // starts the drag, no turn
  EXPECT_TRUE(m.dragging());
  EXPECT_EQ(m.dragged_id(), 2);
  EXPECT_DOUBLE_EQ(m.angle(), a0);
  m.drag_moved(2, 0.0, 1.0, 10.1);  // a quarter turn in 0.1 s
  EXPECT_NEAR(std::remainder(m.angle() - a0 - kPi / 2, 2 * kPi), 0.0, 1e-9);
  // 15.7 rad/s, smoothed with the speed 0 of the drag start
  EXPECT_NEAR(m.speed(), 0.74 * (kPi / 2 / 0.1), 1e-9);
  // while dragged the orbit does not drift
  double a1 = m.angle();
  m.advance(0.5, true, {1.3, 0.8});
  EXPECT_DOUBLE_EQ(m.angle(), a1);
  // crossing the negative x axis takes the short way round
  m.drag_moved(2, -1.0, 0.01, 10.2);
  m.drag_moved(2, -1.0, -0.01, 10.3);
  EXPECT_NEAR(std::remainder(m.angle() - a1 - kPi / 2 - 0.01, 2 * kPi), 0.0, 1e-4);
}

TEST(OrbitMotion, IgnoresBadIdsAndPositions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int id;
    double x, y;
  };
  const Case bad[] = {{8, 1, 0}, {-1, 1, 0}, {1000, 1, 0}, {3, nan, 0}, {3, 0, inf}, {3, -inf, 1}};
  for (const auto& c : bad) {
    OrbitMotion m;
    m.drag_moved(c.id, c.x, c.y, 1.0);
    EXPECT_FALSE(m.dragging()) << c.id;
  }
  OrbitMotion m;
  m.drag_moved(3, 1, 0, 1.0);
  m.drag_moved(3, nan, 1, 1.1);
  EXPECT_DOUBLE_EQ(m.angle(), 0.0);
  m.drag_released(4);
  EXPECT_TRUE(m.dragging());
  // a move of another icon starts a new drag
  m.drag_moved(5, 0, 1, 1.2);
  EXPECT_EQ(m.dragged_id(), 5);
  EXPECT_DOUBLE_EQ(m.angle(), 0.0);
}

TEST(OrbitMotion, SpeedIsLimitedAndTheOrbitSpinsOnAfterRelease) {
  OrbitMotion m;
  m.drag_moved(0, 1, 0, 0.0);
  for (int i = 1; i <= 5; ++i) {
    double a = 0.5 * i;  // half a radian per millisecond
    m.drag_moved(0, std::cos(a), std::sin(a), 0.001 * i);
  }
  EXPECT_LE(m.speed(), OrbitMotion::kMaxSpeed);
  EXPECT_NEAR(m.speed(), OrbitMotion::kMaxSpeed, 0.1);
  m.drag_released(0);
  EXPECT_FALSE(m.dragging());
  double before = m.angle();
  m.advance(0.016, true, {});
  double turned = std::remainder(m.angle() - before, 2 * kPi);
  EXPECT_GT(turned, 0.3);  // close to 28 rad/s for one frame
  for (int i = 0; i < 600; ++i) m.advance(0.016, true, {});
  EXPECT_NEAR(m.speed(), OrbitMotion::kIdleSpeed, 1e-3);
  // a stalled frame is cut to a quarter second
  before = m.angle();
  m.advance(30.0, true, {});
  EXPECT_LT(std::abs(std::remainder(m.angle() - before, 2 * kPi)), 0.25 * (OrbitMotion::kIdleSpeed + 0.01));
}

TEST(OrbitMotion, IconsFadeAndStayOutsideTheButton) {
  OrbitMotion m;
  for (int k = 0; k < OrbitMotion::kIcons; ++k) EXPECT_EQ(m.icons()[static_cast<std::size_t>(k)].kind, k);
  m.advance(0.15, true, {1.38, 0.79});
  m.advance(0.15, true, {1.38, 0.79});
  for (const auto& icon : m.icons()) EXPECT_NEAR(icon.fade, 0.5, 1e-9);
  m.advance(1.0, true, {1.38, 0.79});
  m.advance(0.1, true, {1.38, 0.79});
  for (const auto& icon : m.icons()) {
    EXPECT_DOUBLE_EQ(icon.fade, 1.0);
    EXPECT_GT(icon.x * icon.x + icon.y * icon.y, 0.25);  // draggable: outside the button
    EXPECT_LE(std::abs(icon.x), 1.38 + 1e-9);
    EXPECT_LE(std::abs(icon.y), 0.79 + 1e-9);
    EXPECT_GT(icon.size, 0.08);
    EXPECT_LE(icon.size, 0.095 + 1e-12);
  }
  // the smallest room and a broken one still keep the icons outside
  for (OrbitRoom room : {OrbitRoom{0.1, 0.1}, OrbitRoom{std::nan(""), 2.0}}) {
    m.advance(0.016, true, room);
    for (const auto& icon : m.icons()) EXPECT_GE(icon.x * icon.x + icon.y * icon.y, 0.53 * 0.53 * 0.99);
  }
  for (int i = 0; i < 50; ++i) m.advance(0.016, false, {});
  for (const auto& icon : m.icons()) EXPECT_DOUBLE_EQ(icon.fade, 0.0);
}

TEST(HomeFrame, OutlineChangesOnlyWhileTheButtonMoves) {
  HomeFrame f;
  HomeFrameInput idle{0.016, false, true, {1.38, 0.79}};
  f.step(idle);
  EXPECT_EQ(f.outline(), kDefaultOutlinePath);
  EXPECT_FALSE(f.outline_changed());
  EXPECT_DOUBLE_EQ(f.blob_level(), 0.0);
  HomeFrameInput active = idle;
  active.connection_active = true;
  f.step(active);
  EXPECT_TRUE(f.outline_changed());
  EXPECT_NE(f.outline(), kDefaultOutlinePath);
  for (int i = 0; i < 40; ++i) f.step(active);
  EXPECT_DOUBLE_EQ(f.blob_level(), 1.0);
  int changes = 0;  // keeps moving while connected
  for (int i = 0; i < 8; ++i) {
    f.step(active);
    changes += f.outline_changed() ? 1 : 0;
  }
  EXPECT_GE(changes, 1);
  for (int i = 0; i < 45; ++i) f.step(idle);
  EXPECT_DOUBLE_EQ(f.blob_level(), 0.0);
  EXPECT_EQ(f.outline(), kDefaultOutlinePath);
  f.step(idle);
  EXPECT_FALSE(f.outline_changed());
  // the icons fade in while shown and the drag reaches the orbit
  for (const auto& icon : f.icons()) EXPECT_GT(icon.fade, 0.9);
  f.orbit().drag_moved(1, 1, 0, 5.0);
  EXPECT_TRUE(f.orbit().dragging());
  HomeFrameInput hidden = idle;
  hidden.icons_shown = false;
  for (int i = 0; i < 60; ++i) f.step(hidden);
  for (const auto& icon : f.icons()) EXPECT_DOUBLE_EQ(icon.fade, 0.0);
}

// Drifting on a software renderer, the icons move in small steps of the angle, not on every
// frame; with no step (a GPU) on every frame; spun, on every frame either way.
TEST(OrbitMotion, DriftMovesTheIconsInStepsOrOnEveryFrameASpinOnEveryFrame) {
  struct Case {
    const char* name;
    double step;
    int frames_per_move;  // at 16 ms a frame
  };
  const Case cases[] = {
      {"software", OrbitMotion::kSoftwareDriftStep, 3},
      {"gpu", 0.0, 1},
      {"a bad step is none", std::numeric_limits<double>::quiet_NaN(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrbitMotion m;
    m.set_drift_step(c.step);
    const OrbitRoom room{1.3, 0.8};
    m.advance(0.016, true, room);  // placed on the room
    int moves = 0;
    double largest = 0;  // the largest jump of an icon, in pixels of the 270 px orbit unit
    auto last = m.icons()[0];
    for (int i = 0; i < 250; ++i) {  // 4 s at 16 ms
      const double before = m.angle();
      m.advance(0.016, true, room);
      EXPECT_NEAR(std::remainder(m.angle() - before, 2 * kPi), OrbitMotion::kIdleSpeed * 0.016, 1e-12);
      if (m.icons()[0].x != last.x) {
        ++moves;
        largest = std::max(largest, 270 * std::hypot(m.icons()[0].x - last.x, m.icons()[0].y - last.y));
      }
      last = m.icons()[0];
    }
    EXPECT_NEAR(moves, 250 / c.frames_per_move, 2);
    // The icons sit where the angle was at most one step ago, and a jump is at most a step's
    // worth of the drift (about a pixel a frame at the far end of the room).
    const double placed = std::atan2(m.icons()[0].y / 0.8, m.icons()[0].x / 1.3);
    EXPECT_LE(std::abs(std::remainder(m.angle() - placed, 2 * kPi)), std::max(m.drift_step(), 0.0) + 1e-9);
    EXPECT_LE(largest, 270 * 1.3 * OrbitMotion::kIdleSpeed * 0.016 * c.frames_per_move + 1e-6);

    m.drag_moved(0, 1, 0, 0.0);
    m.drag_moved(0, 0, 1, 0.1);
    m.drag_released(0);
    for (int i = 0; i < 20; ++i) {
      const auto before = m.icons()[0];
      m.advance(0.016, true, room);
      EXPECT_FALSE(m.icons()[0] == before) << i;
    }
  }
}

// Steps only where the scene graph rasterises in software.
TEST(DriftStep, StepsOnlyOnSoftwareRenderers) {
  struct Case {
    bool software_backend;
    const char* gl_renderer;
    bool stepped;
  };
  const Case cases[] = {
      {true, "", true},  // Qt Quick's software scene graph
      {false, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {false, "softpipe", true},
      {false, "Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", true},
      {false, "LLVMPIPE (LLVM 19.1.0, 256 bits)", true},
      {false, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {false, "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {false, "NVIDIA GeForce GTX 1660/PCIe/SSE2", false},
      {false, "virgl", false},
      {false, "", false},  // another graphics API than OpenGL, on a GPU
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gl_renderer);
    EXPECT_EQ(drift_step_for(c.software_backend, c.gl_renderer), c.stepped ? OrbitMotion::kSoftwareDriftStep : 0.0);
  }
  EXPECT_GT(OrbitMotion().drift_step(), 0.0);  // stepped until the renderer is known
}

// Rising, the outline changes on every frame; full, in steps of its time that fall on the
// frames where the drifting icons move, so the window is redrawn for both at once; spun, the
// icons and the outline move on every frame.
TEST(HomeFrame, FullOutlineMovesInStepsTogetherWithTheIcons) {
  HomeFrame f;
  const HomeFrameInput active{0.016, true, true, {1.38, 0.79}};
  int rising = 0;
  for (; f.blob_level() < 1.0; ++rising) {
    f.step(active);
    EXPECT_TRUE(f.outline_changed()) << rising;
  }
  EXPECT_EQ(rising, 29);  // 0.45 s
  for (int i = 0; i < 40; ++i) f.step(active);  // the icons have faded in

  int changes = 0;
  int alone = 0;  // changes on a frame where the icons stayed
  OutlinePoints last = f.outline_points();
  double largest = 0;  // the largest move of a point between two drawn outlines
  for (int i = 0; i < 250; ++i) {  // 4 s
    const auto icons = f.icons();
    f.step(active);
    if (!f.outline_changed()) continue;
    ++changes;
    if (f.icons() == icons) ++alone;
    for (std::size_t k = 0; k < last.size(); ++k)
      largest = std::max(largest, std::hypot(f.outline_points()[k].x - last[k].x, f.outline_points()[k].y - last[k].y));
    last = f.outline_points();
  }
  EXPECT_NEAR(changes, 250 / 3, 3);  // with the drifting icons' steps, every third frame
  EXPECT_EQ(alone, 0);
  EXPECT_GT(largest, 0.0);
  EXPECT_LE(largest * 2.7, 0.4);  // pixels on the 270 px button

  f.orbit().drag_moved(2, 0.9, 0.1, 10.0);
  f.step(active);
  for (int i = 0; i < 10; ++i) {
    f.orbit().drag_moved(2, 0.9 - 0.02 * i, 0.1 + 0.05 * i, 10.02 + 0.016 * i);
    f.step(active);
    EXPECT_TRUE(f.outline_changed()) << i;
  }
}

}  // namespace
}  // namespace zarnik::window
