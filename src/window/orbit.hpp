#pragma once
// The home view's moving parts that the core's 16 ms frame tick drives: the connect button's
// level and outline, and the orbit of the floating app icons with its pointer drag.
#include <array>
#include <cmath>
#include <string>
#include <string_view>

namespace zarnik::window {

// The outline the window shows before the first tick; the tick writes it back at level 0.
inline constexpr const char* kDefaultOutlinePath = "M100 50 A50 50 0 1 1 0 50 A50 50 0 1 1 100 50 Z";

// Level 0..1 of the connect button's animation: linear towards 1 within 0.45 s while the
// connection is active, towards 0 within 0.62 s otherwise, from wherever it is.
class BlobLevel {
 public:
  static constexpr double kRiseSeconds = 0.45;
  static constexpr double kFallSeconds = 0.62;

  double advance(bool active, double dt_seconds);
  double value() const { return level_; }

 private:
  double level_ = 0.0;
};

inline constexpr int kOutlinePoints = 128;
struct OutlinePoint {
  double x = 0;
  double y = 0;
  bool operator==(const OutlinePoint&) const = default;
};
using OutlinePoints = std::array<OutlinePoint, kOutlinePoints>;

// The connect button's outline as points in a 100 x 100 box; level 0 gives points on the circle.
OutlinePoints outline_points(double level, double time_seconds);

// Path commands of the connect button's outline in a 100 x 100 box: a closed 128-point outline
// around (50, 50) that never leaves the circle of radius 50; its wobble grows with the level and
// moves with the time. Level 0 gives the plain circle.
std::string outline_path(double level, double time_seconds);

// Room of the orbit around the button centre, in orbit units of 270 px.
struct OrbitRoom {
  double horizontal = 0.53;
  double vertical = 0.53;
};

struct OrbitIcon {
  int kind = 0;
  double fade = 0.0;
  double size = 0.095;
  double x = 0.0;
  double y = 0.0;
  bool operator==(const OrbitIcon&) const = default;
};

class OrbitMotion {
 public:
  static constexpr int kIcons = 8;
  static constexpr double kMaxSpeed = 28.0;   // radians per second, either way
  static constexpr double kIdleSpeed = 0.18;  // the slow drift when nobody spins it
  static constexpr double kFadeSeconds = 0.6;
  // Where the scene graph rasterises in software, the drifting icons move in steps of this
  // angle (one every third 16 ms frame, about 21 a second), not on every frame: each step
  // redraws the whole window there. It is as small as the window's cost at rest allows.
  static constexpr double kSoftwareDriftStep = 0.0075;

  OrbitMotion();

  // A drag position of icon `id` in orbit units; the first call for an id starts its drag, later
  // ones turn the orbit by the angle between the previous and this position as seen from the
  // centre. Ids outside 0..7 and coordinates that are not finite are ignored.
  void drag_moved(int id, double x, double y, double now_seconds);
  // Ends the drag of `id` (another id changes nothing); the orbit spins on with its last speed.
  void drag_released(int id);
  // One frame: spins a free orbit (its speed easing back to the drift), fades the icons in
  // while shown and out otherwise, and places them on the ellipse of the room.
  void advance(double dt_seconds, bool shown, OrbitRoom room);

  const std::array<OrbitIcon, kIcons>& icons() const { return icons_; }
  double angle() const { return angle_; }
  double speed() const { return speed_; }
  bool dragging() const { return drag_id_ >= 0; }
  // Nobody spins it: it turns at the slow drift.
  bool drifting() const { return !dragging() && std::abs(speed_ - kIdleSpeed) < 1e-3; }
  int dragged_id() const { return drag_id_; }
  // The angle the drifting icons move in; 0 moves them on every frame. Stepped until the
  // window knows its renderer.
  void set_drift_step(double radians);
  double drift_step() const { return drift_step_; }

 private:
  void place(OrbitRoom room);

  std::array<OrbitIcon, kIcons> icons_{};
  double angle_ = 0.0;
  double placed_angle_ = 0.0;  // the angle the icons were last placed at
  double speed_ = kIdleSpeed;
  double drift_step_ = kSoftwareDriftStep;
  int drag_id_ = -1;
  double drag_x_ = 0.0;
  double drag_y_ = 0.0;
  double drag_time_ = 0.0;
  OrbitRoom room_{};
};

// The drift step for a scene graph: steps (kSoftwareDriftStep) where it rasterises in software,
// which is Qt Quick's software scene graph (`software_backend`) or OpenGL on Mesa's llvmpipe or
// softpipe (`gl_renderer`, the driver's GL_RENDERER text); 0, every frame, on a GPU.
double drift_step_for(bool software_backend, std::string_view gl_renderer);

// Everything the frame tick advances on the home view, in one step per tick.
struct HomeFrameInput {
  double dt_seconds = 0.016;
  bool connection_active = false;  // connecting or connected: the button fills
  bool icons_shown = false;        // Home page shown, state loaded and the orbit setting on
  OrbitRoom room{};                // orbit-room-horizontal and -vertical of the window
};

class HomeFrame {
 public:
  // Full, the outline's wobble moves a point by at most about 5 px a second on the 270 px
  // button, a tenth of a pixel per frame. It moves in steps of this much of its time instead
  // (at most about a third of a pixel each): every change redraws the whole window.
  static constexpr double kOutlineStep = 0.05;

  void step(const HomeFrameInput& in);

  double blob_level() const { return blob_.value(); }
  // The outline's path commands, and whether the last step changed them (write only then).
  const std::string& outline() const { return outline_; }
  bool outline_changed() const { return outline_changed_; }
  // The same outline as points, for a window that draws them directly.
  const OutlinePoints& outline_points() const { return points_; }
  // Nothing moves until the inputs change: the level and the icons' fades have reached where
  // these inputs take them, and no drag runs (the orbit's spin and the outline's wobble are
  // not counted: they move for ever).
  bool settled(bool connection_active, bool icons_shown) const;
  const std::array<OrbitIcon, OrbitMotion::kIcons>& icons() const { return orbit_.icons(); }
  OrbitMotion& orbit() { return orbit_; }

 private:
  BlobLevel blob_;
  OrbitMotion orbit_;
  double outline_time_ = 0.0;
  double shown_time_ = 0.0;  // the time the outline was last drawn at
  std::string outline_ = kDefaultOutlinePath;
  OutlinePoints points_ = zarnik::window::outline_points(0, 0);
  bool outline_changed_ = false;
};

}  // namespace zarnik::window
