#include "window/widgets/shade_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace zarnik::widgets {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

ShadeVertex premultiplied(QPointF p, double r, double g, double b, double a) {
  return ShadeVertex{static_cast<float>(p.x()), static_cast<float>(p.y()), channel(r * a), channel(g * a),
                     channel(b * a), channel(a)};
}

QPointF normalised(QPointF v) {
  const double len = std::hypot(v.x(), v.y());
  return len > 1e-12 ? v / len : QPointF(0, 0);
}

}  // namespace

LinearShade::LinearShade(double degrees, QRectF box, std::vector<ShadeStop> stops)
    : centre_(box.center()), stops_(std::move(stops)) {
  const double a = degrees * kPi / 180.0;
  direction_ = QPointF(std::sin(a), -std::cos(a));
  length_ = std::max(std::abs(box.width() * direction_.x()) + std::abs(box.height() * direction_.y()), 1e-9);
  std::sort(stops_.begin(), stops_.end(),
                   [](const ShadeStop& l, const ShadeStop& r) { return l.position < r.position; });
}

double LinearShade::position_at(QPointF p) const {
  const QPointF d = p - centre_;
  return (d.x() * direction_.x() + d.y() * direction_.y()) / length_ + 0.5;
}

ShadeVertex LinearShade::vertex(QPointF p, double alpha) const {
  if (stops_.empty()) return premultiplied(p, 0, 0, 0, 0);
  const double t = position_at(p);
  const ShadeStop* lo = &stops_.front();
  const ShadeStop* hi = lo;
  if (t >= stops_.back().position) {
    lo = hi = &stops_.back();
  } else {
    for (std::size_t k = 1; k < stops_.size(); ++k) {
      if (t < stops_[k].position) {
        lo = &stops_[k - 1];
        hi = &stops_[k];
        break;
      }
    }
  }
  const double span = hi->position - lo->position;
  const double f = (t <= lo->position || span <= 0) ? 0.0 : (t - lo->position) / span;
  auto mix = [f](double a, double b) { return a + (b - a) * f; };
  return premultiplied(p, mix(lo->color.redF(), hi->color.redF()), mix(lo->color.greenF(), hi->color.greenF()),
                       mix(lo->color.blueF(), hi->color.blueF()),
                       mix(lo->color.alphaF(), hi->color.alphaF()) * std::clamp(alpha, 0.0, 1.0));
}

OutlineMesh::OutlineMesh(int points) : points_(std::max(points, 3)) {
  const int n = points_;
  auto at = [n](int layer, int i) { return static_cast<std::uint16_t>(1 + layer * n + (i % n)); };
  indices_.reserve(static_cast<std::size_t>(3 * n * (1 + 2 * kRings)));
  for (int i = 0; i < n; ++i) {
    indices_.insert(indices_.end(), {0, at(0, i), at(0, i + 1)});
  }
  for (int layer = 0; layer < kRings; ++layer) {
    for (int i = 0; i < n; ++i) {
      indices_.insert(indices_.end(), {at(layer, i), at(layer + 1, i), at(layer, i + 1)});
      indices_.insert(indices_.end(), {at(layer, i + 1), at(layer + 1, i), at(layer + 1, i + 1)});
    }
  }
}

void OutlineMesh::fill(std::span<const QPointF> points, QPointF centre, const LinearShade& shade, double feather,
                       std::span<ShadeVertex> out) const {
  const int n = points_;
  if (static_cast<int>(points.size()) != n || static_cast<int>(out.size()) < vertex_count()) return;
  out[0] = shade.vertex(centre);
  const double half = feather / 2;
  for (int i = 0; i < n; ++i) {
    const QPointF p = points[static_cast<std::size_t>(i)];
    const QPointF prev = points[static_cast<std::size_t>((i + n - 1) % n)];
    const QPointF next = points[static_cast<std::size_t>((i + 1) % n)];
    const QPointF tangent = next - prev;
    QPointF normal = normalised(QPointF(tangent.y(), -tangent.x()));
    const QPointF outward = p - centre;
    if (normal.x() * outward.x() + normal.y() * outward.y() < 0) normal = -normal;
    const QPointF rim = p - normal * half;
    for (int layer = 0; layer + 1 < kRings; ++layer) {
      const double f = static_cast<double>(layer + 1) / kRings;
      out[static_cast<std::size_t>(1 + layer * n + i)] = shade.vertex(centre + (rim - centre) * f);
    }
    out[static_cast<std::size_t>(1 + (kRings - 1) * n + i)] = shade.vertex(rim);
    out[static_cast<std::size_t>(1 + kRings * n + i)] = shade.vertex(p + normal * half, 0.0);
  }
}

WaveMesh::WaveMesh() {
  constexpr int c = kColumns + 1;
  auto top = [](int i) { return static_cast<std::uint16_t>(i); };
  auto bottom = [](int i) { return static_cast<std::uint16_t>(c + i); };
  auto top_edge = [](int i) { return static_cast<std::uint16_t>(2 * c + i); };
  auto bottom_edge = [](int i) { return static_cast<std::uint16_t>(3 * c + i); };
  for (int i = 0; i < kColumns; ++i) {
    indices_.insert(indices_.end(), {top(i), bottom(i), top(i + 1), top(i + 1), bottom(i), bottom(i + 1)});
    indices_.insert(indices_.end(), {top_edge(i), top(i), top_edge(i + 1), top_edge(i + 1), top(i), top(i + 1)});
    indices_.insert(indices_.end(),
                    {bottom(i), bottom_edge(i), bottom(i + 1), bottom(i + 1), bottom_edge(i), bottom_edge(i + 1)});
  }
}

bool WaveMesh::fill(double diameter, double phase, double top, double height, const LinearShade& shade,
                    double feather, std::span<ShadeVertex> out) const {
  constexpr int c = kColumns + 1;
  if (static_cast<int>(out.size()) < vertex_count()) return false;
  const double s = std::sin(phase);
  const double sx = diameter / 100;
  const double sy = height / 110;
  const double centre = diameter / 2;
  // Half the edge strip outside the face: the strip's middle lies on the face's rim.
  const double r = centre + feather / 2;
  std::vector<QPointF> tops(c);
  std::vector<QPointF> bottoms(c);
  std::vector<bool> closed(c);
  bool open = false;
  for (int i = 0; i < c; ++i) {
    const double x = centre - r * std::cos(kPi * i / kColumns);
    // the curve's parameter at x: its x runs 105 t - 5 t^3 across the box
    const double bx = x / sx;
    double t = bx / 100;
    for (int k = 0; k < 6; ++k) t -= (105 * t - 5 * t * t * t - bx) / (105 - 15 * t * t);
    t = std::clamp(t, 0.0, 1.0);
    const double u = 1 - t;
    const double by = u * u * u * 3 + 3 * u * u * t * (3 + 3 * s) + 3 * u * t * t * (3 - 3 * s) + t * t * t * 3;
    const double h = std::sqrt(std::max(0.0, r * r - (x - centre) * (x - centre)));
    const double y = std::max(centre - h, std::min(centre + h, top + by * sy));
    tops[static_cast<std::size_t>(i)] = QPointF(x, y);
    bottoms[static_cast<std::size_t>(i)] = QPointF(x, centre + h);
    closed[static_cast<std::size_t>(i)] = y >= centre + h - 1e-6;
    if (!closed[static_cast<std::size_t>(i)]) open = true;
  }
  // The edge strip runs along the region's outline; where a column is closed it shrinks to
  // nothing, so no strip is drawn along the face's rim below the wave.
  auto edge = [&](const std::vector<QPointF>& chain, int i, double up) {
    const QPointF p = chain[static_cast<std::size_t>(i)];
    if (closed[static_cast<std::size_t>(i)]) return p;
    const QPointF prev = chain[static_cast<std::size_t>(std::max(i - 1, 0))];
    const QPointF next = chain[static_cast<std::size_t>(std::min(i + 1, c - 1))];
    const QPointF tangent = next - prev;
    QPointF normal = normalised(QPointF(tangent.y(), -tangent.x()));
    if (normal.y() * up < 0) normal = -normal;
    return p + normal * feather;
  };
  for (int i = 0; i < c; ++i) {
    const auto k = static_cast<std::size_t>(i);
    out[k] = shade.vertex(tops[k]);
    out[static_cast<std::size_t>(c) + k] = shade.vertex(bottoms[k]);
    out[static_cast<std::size_t>(2 * c) + k] = shade.vertex(edge(tops, i, -1.0), 0.0);
    out[static_cast<std::size_t>(3 * c) + k] = shade.vertex(edge(bottoms, i, 1.0), 0.0);
  }
  return open;
}

namespace {

using Polygon = std::vector<QPointF>;

// The part of a convex polygon where side(p) >= 0 (side is affine).
Polygon clip(const Polygon& poly, const std::function<double(QPointF)>& side) {
  Polygon out;
  for (std::size_t k = 0; k < poly.size(); ++k) {
    const QPointF a = poly[k];
    const QPointF b = poly[(k + 1) % poly.size()];
    const double fa = side(a);
    const double fb = side(b);
    if (fa >= 0) out.push_back(a);
    if ((fa >= 0) != (fb >= 0)) out.push_back(a + (b - a) * (fa / (fa - fb)));
  }
  return out.size() >= 3 ? out : Polygon{};
}

}  // namespace

FlatMesh background_mesh(QSizeF size, const LinearShade& shade, double sidebar_width, QColor sidebar,
                         double sidebar_alpha) {
  FlatMesh mesh;
  if (!(size.width() > 0) || !(size.height() > 0)) return mesh;
  std::vector<Polygon> pieces{{QPointF(0, 0), QPointF(size.width(), 0), QPointF(size.width(), size.height()),
                               QPointF(0, size.height())}};
  auto cut = [&pieces](const std::function<double(QPointF)>& side) {
    std::vector<Polygon> next;
    for (const Polygon& p : pieces) {
      for (const Polygon& part : {clip(p, side), clip(p, [&side](QPointF q) { return -side(q); })})
        if (!part.empty()) next.push_back(part);
    }
    pieces = std::move(next);
  };
  for (const ShadeStop& stop : shade.stops())
    cut([&shade, &stop](QPointF p) { return shade.position_at(p) - stop.position; });
  const double alpha = std::clamp(sidebar_alpha, 0.0, 1.0);
  if (sidebar_width > 0 && alpha > 0) cut([sidebar_width](QPointF p) { return p.x() - sidebar_width; });
  for (const Polygon& piece : pieces) {
    QPointF middle;
    for (const QPointF& p : piece) middle += p;
    middle /= static_cast<double>(piece.size());
    const bool in_sidebar = alpha > 0 && middle.x() < sidebar_width;
    const auto base = static_cast<std::uint16_t>(mesh.vertices.size());
    for (const QPointF& p : piece) {
      ShadeVertex v = shade.vertex(p);
      if (in_sidebar) {
        auto over = [alpha](std::uint8_t under, double top) {
          return channel(top * alpha + (under / 255.0) * (1 - alpha));
        };
        v.r = over(v.r, sidebar.redF());
        v.g = over(v.g, sidebar.greenF());
        v.b = over(v.b, sidebar.blueF());
        v.a = 255;
      }
      mesh.vertices.push_back(v);
    }
    for (std::size_t k = 1; k + 1 < piece.size(); ++k)
      mesh.indices.insert(mesh.indices.end(), {base, static_cast<std::uint16_t>(base + k),
                                               static_cast<std::uint16_t>(base + k + 1)});
  }
  return mesh;
}

}  // namespace zarnik::widgets
