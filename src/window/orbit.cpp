#include "window/orbit.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace zarnik::window {

namespace {

constexpr double kPi = 3.14159265358979323846;

double wrap_angle(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a <= -kPi) a += 2 * kPi;
  return a;
}

void append_point(std::string& out, char command, double x, double y) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%c%.2f %.2f ", command, x, y);
  if (n > 0) out.append(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

}  // namespace

double BlobLevel::advance(bool active, double dt_seconds) {
  if (!(dt_seconds > 0)) return level_;  // also drops NaN
  if (active)
    level_ = std::min(1.0, level_ + dt_seconds / kRiseSeconds);
  else
    level_ = std::max(0.0, level_ - dt_seconds / kFallSeconds);
  return level_;
}

OutlinePoints outline_points(double level, double time_seconds) {
  level = (level > 0) ? std::min(level, 1.0) : 0.0;
  if (!std::isfinite(time_seconds)) time_seconds = 0;
  const double depth = 0.06 * level;  // at most 6 % in from the circle
  OutlinePoints out;
  for (int i = 0; i < kOutlinePoints; ++i) {
    double phi = 2 * kPi * i / kOutlinePoints;
    double w = 0.5 * std::sin(3 * phi + 1.7 * time_seconds) + 0.3 * std::sin(5 * phi - 1.1 * time_seconds + 1.0) +
               0.2 * std::sin(2 * phi + 0.6 * time_seconds + 2.0);  // in -1..1
    double r = 50.0 * (1.0 - depth * (1.0 + w) * 0.5);
    out[static_cast<std::size_t>(i)] = {50.0 + r * std::cos(phi), 50.0 + r * std::sin(phi)};
  }
  return out;
}

namespace {

std::string path_of(const OutlinePoints& points) {
  std::string out;
  out.reserve(kOutlinePoints * 14 + 2);
  for (std::size_t i = 0; i < points.size(); ++i) append_point(out, i == 0 ? 'M' : 'L', points[i].x, points[i].y);
  out += "Z";
  return out;
}

}  // namespace

std::string outline_path(double level, double time_seconds) {
  if (!(level > 0)) return kDefaultOutlinePath;
  return path_of(outline_points(level, time_seconds));
}

OrbitMotion::OrbitMotion() {
  for (int k = 0; k < kIcons; ++k) icons_[static_cast<std::size_t>(k)].kind = k;
}

void OrbitMotion::drag_moved(int id, double x, double y, double now_seconds) {
  if (id < 0 || id >= kIcons || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(now_seconds)) return;
  if (drag_id_ != id) {
    drag_id_ = id;
    drag_x_ = x;
    drag_y_ = y;
    drag_time_ = now_seconds;
    speed_ = 0.0;
    return;
  }
  // A position at the centre has no angle; keep the previous one.
  if (x * x + y * y < 1e-12 || drag_x_ * drag_x_ + drag_y_ * drag_y_ < 1e-12) {
    drag_x_ = x;
    drag_y_ = y;
    drag_time_ = now_seconds;
    return;
  }
  double turn = wrap_angle(std::atan2(y, x) - std::atan2(drag_y_, drag_x_));
  angle_ = wrap_angle(angle_ + turn);
  double dt = std::max(now_seconds - drag_time_, 0.001);
  double fresh = std::clamp(turn / dt, -kMaxSpeed, kMaxSpeed);
  speed_ = std::clamp(0.74 * fresh + 0.26 * speed_, -kMaxSpeed, kMaxSpeed);
  drag_x_ = x;
  drag_y_ = y;
  drag_time_ = now_seconds;
  place(room_);
}

void OrbitMotion::drag_released(int id) {
  if (drag_id_ < 0 || id != drag_id_) return;
  drag_id_ = -1;
}

void OrbitMotion::advance(double dt_seconds, bool shown, OrbitRoom room) {
  if (!(dt_seconds > 0) || !std::isfinite(dt_seconds)) dt_seconds = 0;
  dt_seconds = std::min(dt_seconds, 0.25);  // a stalled loop does not fling the icons
  if (!dragging()) {
    // The speed eases back to the drift with a time constant of about 0.6 s.
    speed_ = kIdleSpeed + (speed_ - kIdleSpeed) * std::exp(-dt_seconds / 0.6);
    angle_ = wrap_angle(angle_ + speed_ * dt_seconds);
  }
  double step = dt_seconds / kFadeSeconds;
  for (auto& icon : icons_) icon.fade = shown ? std::min(1.0, icon.fade + step) : std::max(0.0, icon.fade - step);
  place(room);
}

void OrbitMotion::set_drift_step(double radians) {
  drift_step_ = (radians > 0 && std::isfinite(radians)) ? radians : 0.0;
}

double drift_step_for(bool software_backend, std::string_view gl_renderer) {
  if (software_backend) return OrbitMotion::kSoftwareDriftStep;
  std::string lower(gl_renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "llvmpipe (LLVM 15.0.6, 256 bits)"; a GPU's text may name LLVM too (radeonsi), not llvmpipe.
  if (lower.find("llvmpipe") != std::string::npos || lower.find("softpipe") != std::string::npos)
    return OrbitMotion::kSoftwareDriftStep;
  return 0.0;
}

void OrbitMotion::place(OrbitRoom room) {
  if (!std::isfinite(room.horizontal) || !std::isfinite(room.vertical)) room = OrbitRoom{};
  room.horizontal = std::max(room.horizontal, 0.53);
  room.vertical = std::max(room.vertical, 0.53);
  room_ = room;
  if (!(drift_step_ > 0) || !drifting() || std::abs(wrap_angle(angle_ - placed_angle_)) >= drift_step_)
    placed_angle_ = angle_;
  for (int k = 0; k < kIcons; ++k) {
    auto& icon = icons_[static_cast<std::size_t>(k)];
    double a = placed_angle_ + 2 * kPi * k / kIcons;
    // Every other icon runs a little inside, so the ring does not look drawn with a compass.
    double reach = (k % 2 == 0) ? 1.0 : 0.9;
    icon.x = std::max(0.53, room.horizontal * reach) * std::cos(a);
    icon.y = std::max(0.53, room.vertical * reach) * std::sin(a);
    // Icons at the bottom of the ellipse look a little nearer.
    icon.size = 0.095 * (0.92 + 0.08 * (1.0 + std::sin(a)) * 0.5);
  }
}

void HomeFrame::step(const HomeFrameInput& in) {
  double dt = (in.dt_seconds > 0 && std::isfinite(in.dt_seconds)) ? std::min(in.dt_seconds, 0.25) : 0.0;
  blob_.advance(in.connection_active, dt);
  const auto icons_before = orbit_.icons();
  orbit_.advance(dt, in.icons_shown, in.room);
  const bool icons_moved = orbit_.icons() != icons_before;
  // The outline only moves while it is not a plain circle.
  if (blob_.value() > 0)
    outline_time_ += dt;
  else
    outline_time_ = 0.0;
  // Full, it takes a new time once a step has passed, or with the icons' move (the window is
  // redrawn for that anyway); rising, falling or with the orbit spun, on every frame.
  if (blob_.value() < 1.0 || !orbit_.drifting() || outline_time_ - shown_time_ >= kOutlineStep ||
      (icons_moved && outline_time_ > shown_time_))
    shown_time_ = outline_time_;
  OutlinePoints points = zarnik::window::outline_points(blob_.value(), shown_time_);
  std::string next = blob_.value() > 0 ? path_of(points) : std::string(kDefaultOutlinePath);
  outline_changed_ = next != outline_;
  if (outline_changed_) {
    outline_ = std::move(next);
    points_ = points;
  }
}

bool HomeFrame::settled(bool connection_active, bool icons_shown) const {
  if (blob_.value() != (connection_active ? 1.0 : 0.0) || orbit_.dragging()) return false;
  const double fade = icons_shown ? 1.0 : 0.0;
  return std::all_of(orbit_.icons().begin(), orbit_.icons().end(),
                     [fade](const OrbitIcon& icon) { return icon.fade == fade; });
}

}  // namespace zarnik::window
