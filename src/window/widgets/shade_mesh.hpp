#pragma once
// Vertex-coloured meshes of the window's few large shapes: the connect button's outline and
// wave, and the window background. Pure geometry, kept apart from the scene graph so the items
// only copy vertices into their nodes. Colours are premultiplied, as the scene graph blends them.
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <span>
#include <vector>

namespace zarnik::widgets {

struct ShadeVertex {
  float x = 0;
  float y = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
};

struct ShadeStop {
  double position = 0;
  QColor color;
};

// A linear gradient over a box, its angle measured the way a style sheet measures it (0 points
// up, 90 right); the gradient line runs corner to corner through the box's centre. Beyond the
// first and last stops the colour stays.
class LinearShade {
 public:
  LinearShade() = default;
  LinearShade(double degrees, QRectF box, std::vector<ShadeStop> stops);
  // Position 0..1 along the gradient line, unclamped.
  double position_at(QPointF p) const;
  // The colour at p with its alpha multiplied by `alpha`, premultiplied.
  ShadeVertex vertex(QPointF p, double alpha = 1.0) const;
  // The ends of the gradient line (for a painter's gradient).
  QPointF start() const { return centre_ - direction_ * (length_ / 2); }
  QPointF end() const { return centre_ + direction_ * (length_ / 2); }
  const std::vector<ShadeStop>& stops() const { return stops_; }

 private:
  QPointF centre_;
  QPointF direction_{0, 1};
  double length_ = 1;
  std::vector<ShadeStop> stops_;
};

// The filled outline: a closed star-shaped ring of points around a centre, filled by rings of
// triangles from the centre, with a one pixel wide edge strip fading to transparent so the edge
// is smooth without multisampling. The triangles are fixed by the point count; a new outline
// only moves the vertices.
class OutlineMesh {
 public:
  static constexpr int kRings = 4;  // the gradient's colours are sampled at each ring
  explicit OutlineMesh(int points);
  int points() const { return points_; }
  int vertex_count() const { return 1 + (kRings + 1) * points_; }
  const std::vector<std::uint16_t>& indices() const { return indices_; }
  // Writes vertex_count() vertices: the outline `points` (in item pixels, the same count as
  // given to the constructor) around `centre`, edge strip `feather` pixels wide.
  void fill(std::span<const QPointF> points, QPointF centre, const LinearShade& shade, double feather,
            std::span<ShadeVertex> out) const;

 private:
  int points_;
  std::vector<std::uint16_t> indices_;
};

// The wave that fills the connect button's face from below: the region of a disc under a
// curve, as strips between columns, with the same fading edge. The wave's top edge is a cubic
// curve from (0, 3) to (100, 3) with control points (35, 3 + 3 sin phase) and (70, 3 - 3 sin
// phase) in a 100 x 110 box laid over the sweep rectangle, whose top is `top` and height `height`.
class WaveMesh {
 public:
  static constexpr int kColumns = 96;
  WaveMesh();
  int vertex_count() const { return 4 * (kColumns + 1); }
  const std::vector<std::uint16_t>& indices() const { return indices_; }
  // False when the wave lies wholly below the disc (nothing to draw).
  bool fill(double diameter, double phase, double top, double height, const LinearShade& shade, double feather,
            std::span<ShadeVertex> out) const;

 private:
  std::vector<std::uint16_t> indices_;
};

// The window background: a rectangle filled with a gradient, with the sidebar's fill of
// `sidebar_alpha` over its left `sidebar_width` pixels folded in, so the result is opaque and
// drawn once. The gradient's colours are piecewise linear, and the rectangle is cut along the
// lines where they bend, so vertex colours give the exact colours.
struct FlatMesh {
  std::vector<ShadeVertex> vertices;
  std::vector<std::uint16_t> indices;
};
FlatMesh background_mesh(QSizeF size, const LinearShade& shade, double sidebar_width, QColor sidebar,
                         double sidebar_alpha);

}  // namespace zarnik::widgets
