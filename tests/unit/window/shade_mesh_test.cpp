// The meshes of the window's large gradient shapes: the background's colours are the gradient's
// own at every point, opaque, with the sidebar's fill folded in; the wave draws nothing below
// the face and fills it at the top.
#include "window/widgets/shade_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zarnik::widgets {
namespace {

// The colour the mesh gives at p: the vertex colours of the triangle holding p, interpolated.
std::optional<std::array<double, 4>> colour_at(const FlatMesh& mesh, QPointF p) {
  for (std::size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
    const ShadeVertex& a = mesh.vertices[mesh.indices[k]];
    const ShadeVertex& b = mesh.vertices[mesh.indices[k + 1]];
    const ShadeVertex& c = mesh.vertices[mesh.indices[k + 2]];
    const double det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    if (std::abs(det) < 1e-9) continue;
    const double l1 = ((b.y - c.y) * (p.x() - c.x) + (c.x - b.x) * (p.y() - c.y)) / det;
    const double l2 = ((c.y - a.y) * (p.x() - c.x) + (a.x - c.x) * (p.y() - c.y)) / det;
    const double l3 = 1 - l1 - l2;
    if (l1 < -1e-9 || l2 < -1e-9 || l3 < -1e-9) continue;
    auto mix = [&](std::uint8_t x, std::uint8_t y, std::uint8_t z) { return l1 * x + l2 * y + l3 * z; };
    return std::array<double, 4>{mix(a.r, b.r, c.r), mix(a.g, b.g, c.g), mix(a.b, b.b, c.b), mix(a.a, b.a, c.a)};
  }
  return std::nullopt;
}

TEST(BackgroundMesh, GradientAndSidebarExactAndOpaque) {
  const QColor first("#191A1C");
  const QColor last("#202332");
  const QColor sidebar("#191A1C");
  const LinearShade shade(140, QRectF(0, 0, 1050, 780), {{0.34, first}, {1, last}});
  struct Case {
    const char* name;
    double alpha;
  };
  for (const Case& c : {Case{"revealed", 0.8}, Case{"fading in", 0.3}, Case{"no sidebar", 0.0}}) {
    SCOPED_TRACE(c.name);
    const FlatMesh mesh = background_mesh(QSizeF(1050, 780), shade, 170, sidebar, c.alpha);
    for (const ShadeVertex& v : mesh.vertices) EXPECT_EQ(v.a, 255);
    for (double x = 1; x < 1050; x += 37) {
      for (double y = 1; y < 780; y += 41) {
        const auto got = colour_at(mesh, QPointF(x, y));
        ASSERT_TRUE(got) << x << "," << y;
        const double t = std::clamp((shade.position_at(QPointF(x, y)) - 0.34) / 0.66, 0.0, 1.0);
        const double f = x < 170 ? c.alpha : 0.0;
        auto expected = [&](double a, double b, double s) { return 255 * (s * f + (a + (b - a) * t) * (1 - f)); };
        EXPECT_NEAR((*got)[0], expected(first.redF(), last.redF(), sidebar.redF()), 1.0) << x << "," << y;
        EXPECT_NEAR((*got)[1], expected(first.greenF(), last.greenF(), sidebar.greenF()), 1.0) << x << "," << y;
        EXPECT_NEAR((*got)[2], expected(first.blueF(), last.blueF(), sidebar.blueF()), 1.0) << x << "," << y;
      }
    }
  }
}

TEST(WaveMesh, NothingBelowTheFaceAndAllOfItAtTheTop) {
  const WaveMesh mesh;
  const LinearShade shade(180, QRectF(0, 0, 241.92, 278.208), {{0, QColor("#141E40")}, {1, QColor("#2B3C70")}});
  std::vector<ShadeVertex> v(static_cast<std::size_t>(mesh.vertex_count()));
  EXPECT_FALSE(mesh.fill(241.92, 0.7, 241.92 + 1, 278.208, shade, 1.0, v));
  ASSERT_TRUE(mesh.fill(241.92, 0.7, -16.93, 278.208, shade, 1.0, v));
  // Every column spans the disc from its top to its bottom: the face is covered.
  constexpr int c = WaveMesh::kColumns + 1;
  for (int i = 0; i < c; ++i) {
    const ShadeVertex& top = v[static_cast<std::size_t>(i)];
    const ShadeVertex& bottom = v[static_cast<std::size_t>(c + i)];
    EXPECT_NEAR(top.y + bottom.y, 241.92, 1e-3) << i;
  }
}

}  // namespace
}  // namespace zarnik::widgets
