#include "window/widgets/shaded_items.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarnik::widgets {

static_assert(sizeof(ShadeVertex) == sizeof(QSGGeometry::ColoredPoint2D), "a vertex is copied as it is");

namespace {

constexpr double kPi = 3.14159265358979323846;
// Wide enough to smooth the edge, narrow enough not to blur it.
constexpr double kFeather = 1.0;

// Vertex colours without blending: for a mesh whose every vertex is opaque.
class OpaqueVertexColorMaterial : public QSGVertexColorMaterial {
 public:
  OpaqueVertexColorMaterial() { setFlag(Blending, false); }

 protected:
  QSGMaterialType* type() const override {
    static QSGMaterialType type;
    return &type;
  }
};

// The software scene graph's node: paints the item's shapes with the painter of the frame.
class PaintedNode : public QSGRenderNode {
 public:
  explicit PaintedNode(QQuickWindow* window) : window_(window) {}
  std::vector<PaintedShape> shapes;
  QRectF bounds;
  bool opaque = false;

  void render(const RenderState* state) override {
    QSGRendererInterface* ri = window_ ? window_->rendererInterface() : nullptr;
    auto* p = ri ? static_cast<QPainter*>(ri->getResource(window_, QSGRendererInterface::PainterResource)) : nullptr;
    if (p == nullptr) return;
    p->save();
    // The clip is in window coordinates: set before the node's own transform.
    if (const QRegion* clip = state->clipRegion(); clip != nullptr && !clip->isEmpty())
      p->setClipRegion(*clip, Qt::ReplaceClip);
    p->setTransform(matrix()->toTransform());
    p->setOpacity(inheritedOpacity());
    p->setRenderHint(QPainter::Antialiasing, !opaque);
    p->setPen(Qt::NoPen);
    for (const PaintedShape& s : shapes) {
      p->setBrush(s.brush);
      p->drawPath(s.path);
    }
    p->restore();
  }
  StateFlags changedStates() const override { return {}; }
  RenderingFlags flags() const override {
    return opaque ? RenderingFlags(BoundedRectRendering | OpaqueRendering) : RenderingFlags(BoundedRectRendering);
  }
  QRectF rect() const override { return bounds; }

 private:
  QQuickWindow* window_;
};

bool software(const QQuickWindow* window) {
  return window != nullptr && window->rendererInterface() != nullptr &&
         window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

QBrush gradient_brush(const LinearShade& shade) {
  QLinearGradient g(shade.start(), shade.end());
  for (const ShadeStop& s : shade.stops()) g.setColorAt(std::clamp(s.position, 0.0, 1.0), s.color);
  return QBrush(g);
}

std::vector<QPointF> circle(int points) {
  std::vector<QPointF> out;
  out.reserve(static_cast<std::size_t>(points));
  for (int i = 0; i < points; ++i) {
    const double phi = 2 * kPi * i / points;
    out.emplace_back(50 + 50 * std::cos(phi), 50 + 50 * std::sin(phi));
  }
  return out;
}

}  // namespace

ShadedItem::ShadedItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void ShadedItem::setAngle(qreal angle) {
  if (angle == angle_) return;
  angle_ = angle;
  rebuild();
  emit angleChanged();
}

void ShadedItem::setStops(const QVariantList& stops) {
  if (stops == stops_) return;
  stops_ = stops;
  parsed_.clear();
  for (qsizetype k = 0; k + 1 < stops.size(); k += 2) {
    bool number = false;
    const double position = stops[k].toDouble(&number);
    const QColor color = stops[k + 1].metaType() == QMetaType::fromType<QColor>() ? stops[k + 1].value<QColor>()
                                                                                  : QColor(stops[k + 1].toString());
    if (number && color.isValid()) parsed_.push_back({position, color});
  }
  rebuild(true);
  emit stopsChanged();
}

LinearShade ShadedItem::shade(QRectF box) const { return LinearShade(angle_, box, parsed_); }

void ShadedItem::rebuild(bool topology) {
  drawn_ = fill(vertices_);
  if (topology) {
    ++topology_builds_;
    upload_indices_ = true;
  }
  update();
}

void ShadedItem::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (next.size() != previous.size()) rebuild(true);
}

QSGNode* ShadedItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  const std::vector<std::uint16_t>& indices = triangles();
  if (!drawn_ || vertices_.empty() || indices.empty()) {
    delete old;
    upload_indices_ = true;
    return nullptr;
  }
  if (software(window())) {
    auto* node = static_cast<PaintedNode*>(old);
    if (node == nullptr) node = new PaintedNode(window());
    node->shapes = painted();
    node->bounds = QRectF(-kFeather, -kFeather, width() + 2 * kFeather, height() + 2 * kFeather);
    node->opaque = opaque();
    node->markDirty(QSGNode::DirtyMaterial);
    return node;
  }
  auto* node = static_cast<QSGGeometryNode*>(old);
  const int vertex_count = static_cast<int>(vertices_.size());
  const int index_count = static_cast<int>(indices.size());
  if (node == nullptr) {
    node = new QSGGeometryNode;
    auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), vertex_count, index_count,
                                     QSGGeometry::UnsignedShortType);
    geometry->setDrawingMode(QSGGeometry::DrawTriangles);
    geometry->setVertexDataPattern(QSGGeometry::DynamicPattern);
    geometry->setIndexDataPattern(QSGGeometry::StaticPattern);
    node->setGeometry(geometry);
    node->setFlag(QSGNode::OwnsGeometry);
    node->setMaterial(opaque() ? new OpaqueVertexColorMaterial : new QSGVertexColorMaterial);
    node->setFlag(QSGNode::OwnsMaterial);
    upload_indices_ = true;
  }
  QSGGeometry* geometry = node->geometry();
  if (geometry->vertexCount() != vertex_count || geometry->indexCount() != index_count) {
    geometry->allocate(vertex_count, index_count);
    upload_indices_ = true;
  }
  // The same buffer every frame: only the vertices move.
  std::memcpy(geometry->vertexData(), vertices_.data(), vertices_.size() * sizeof(ShadeVertex));
  if (upload_indices_) {
    std::memcpy(geometry->indexData(), indices.data(), indices.size() * sizeof(std::uint16_t));
    geometry->markIndexDataDirty();
    upload_indices_ = false;
  }
  geometry->markVertexDataDirty();
  node->markDirty(QSGNode::DirtyGeometry);
  return node;
}

ShadedOutline::ShadedOutline(QQuickItem* parent) : ShadedItem(parent), points_(circle(kPoints)) { rebuild(true); }

void ShadedOutline::set_points(std::span<const QPointF> points) {
  if (static_cast<int>(points.size()) != kPoints) return;
  if (std::equal(points.begin(), points.end(), points_.begin())) return;
  points_.assign(points.begin(), points.end());
  rebuild();
}

std::vector<QPointF> ShadedOutline::scaled() const {
  std::vector<QPointF> out;
  out.reserve(points_.size());
  const double sx = width() / 100;
  const double sy = height() / 100;
  for (const QPointF& p : points_) out.emplace_back(p.x() * sx, p.y() * sy);
  return out;
}

bool ShadedOutline::fill(std::vector<ShadeVertex>& vertices) {
  if (!(width() > 0) || !(height() > 0)) return false;
  vertices.resize(static_cast<std::size_t>(mesh_.vertex_count()));
  mesh_.fill(scaled(), QPointF(width() / 2, height() / 2), shade(QRectF(0, 0, width(), height())), kFeather,
             vertices);
  return true;
}

std::vector<PaintedShape> ShadedOutline::painted() const {
  const std::vector<QPointF> pts = scaled();
  QPainterPath path;
  path.addPolygon(QPolygonF(QList<QPointF>(pts.begin(), pts.end())));
  path.closeSubpath();
  return {{path, gradient_brush(shade(QRectF(0, 0, width(), height())))}};
}

ShadedWave::ShadedWave(QQuickItem* parent) : ShadedItem(parent) { rebuild(true); }

void ShadedWave::setPhase(qreal v) {
  if (v == phase_) return;
  phase_ = v;
  rebuild();
  emit phaseChanged();
}

void ShadedWave::setSweepTop(qreal v) {
  if (v == top_) return;
  top_ = v;
  rebuild();
  emit sweepTopChanged();
}

void ShadedWave::setSweepHeight(qreal v) {
  if (v == height_) return;
  height_ = v;
  rebuild();
  emit sweepHeightChanged();
}

LinearShade ShadedWave::sweep_shade() const { return shade(QRectF(0, top_, width(), height_)); }

bool ShadedWave::fill(std::vector<ShadeVertex>& vertices) {
  if (!(width() > 0) || !(height_ > 0)) return false;
  vertices.resize(static_cast<std::size_t>(mesh_.vertex_count()));
  return mesh_.fill(width(), phase_, top_, height_, sweep_shade(), kFeather, vertices);
}

std::vector<PaintedShape> ShadedWave::painted() const {
  // The middle of the mesh's edge strip, where the hardware edge is half faded: the painter
  // smooths the edge there, clear of the face's own smoothed rim (painting the solid chains
  // alone leaves the two smoothed edges side by side, a light seam between wave and outline).
  constexpr int c = WaveMesh::kColumns + 1;
  const std::span<const ShadeVertex> v = vertices();
  if (static_cast<int>(v.size()) < 4 * c) return {};
  auto middle = [&v](int solid, int edge) {
    const ShadeVertex& a = v[static_cast<std::size_t>(solid)];
    const ShadeVertex& b = v[static_cast<std::size_t>(edge)];
    return QPointF((a.x + b.x) / 2, (a.y + b.y) / 2);
  };
  QPolygonF outline;
  for (int i = 0; i < c; ++i) outline << middle(i, 2 * c + i);
  for (int i = c - 1; i >= 0; --i) outline << middle(c + i, 3 * c + i);
  QPainterPath path;
  path.addPolygon(outline);
  path.closeSubpath();
  return {{path, gradient_brush(sweep_shade())}};
}

ShadedBackground::ShadedBackground(QQuickItem* parent) : ShadedItem(parent) { rebuild(true); }

void ShadedBackground::setSidebarWidth(qreal v) {
  if (v == sidebar_width_) return;
  sidebar_width_ = v;
  rebuild(true);
  emit sidebarChanged();
}

void ShadedBackground::setSidebarColor(const QColor& v) {
  if (v == sidebar_color_) return;
  sidebar_color_ = v;
  rebuild(true);
  emit sidebarChanged();
}

void ShadedBackground::setSidebarAlpha(qreal v) {
  if (v == sidebar_alpha_) return;
  sidebar_alpha_ = v;
  rebuild(true);
  emit sidebarChanged();
}

bool ShadedBackground::fill(std::vector<ShadeVertex>& vertices) {
  mesh_ = background_mesh(QSizeF(width(), height()), shade(QRectF(0, 0, width(), height())), sidebar_width_,
                          sidebar_color_, sidebar_alpha_);
  vertices = mesh_.vertices;
  return !vertices.empty();
}

std::vector<PaintedShape> ShadedBackground::painted() const {
  std::vector<PaintedShape> out;
  QPainterPath all;
  all.addRect(QRectF(0, 0, width(), height()));
  out.push_back({all, gradient_brush(shade(QRectF(0, 0, width(), height())))});
  if (sidebar_width_ > 0 && sidebar_alpha_ > 0) {
    QColor c = sidebar_color_;
    c.setAlphaF(static_cast<float>(std::clamp(sidebar_alpha_, 0.0, 1.0)));
    QPainterPath side;
    side.addRect(QRectF(0, 0, std::min<qreal>(sidebar_width_, width()), height()));
    out.push_back({side, QBrush(c)});
  }
  return out;
}

}  // namespace zarnik::widgets
