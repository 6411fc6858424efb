#pragma once
// Scene-graph items for the window's large gradient shapes: the connect button's outline and
// wave, and the window background. On the hardware scene graph each is one vertex-coloured
// geometry node whose vertices are rewritten in place; the software scene graph paints the same
// shapes with a painter.
#include "window/widgets/shade_mesh.hpp"

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <span>
#include <vector>

namespace zarnik::widgets {

// What the software scene graph paints for an item.
struct PaintedShape {
  QPainterPath path;
  QBrush brush;
};

class ShadedItem : public QQuickItem {
  Q_OBJECT
  QML_ANONYMOUS
  // The gradient: its angle (0 up, 90 right) and its stops as position, colour, position, ...
  Q_PROPERTY(qreal angle READ angle WRITE setAngle NOTIFY angleChanged)
  Q_PROPERTY(QVariantList stops READ stops WRITE setStops NOTIFY stopsChanged)

 public:
  explicit ShadedItem(QQuickItem* parent = nullptr);
  qreal angle() const { return angle_; }
  void setAngle(qreal angle);
  QVariantList stops() const { return stops_; }
  void setStops(const QVariantList& stops);

  // The vertices of the last build, as the hardware node gets them.
  std::span<const ShadeVertex> vertices() const { return vertices_; }
  // How many times the triangles were laid out anew (not on a change of the vertices alone).
  int topology_builds() const { return topology_builds_; }

 signals:
  void angleChanged();
  void stopsChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  // The gradient over `box` as the properties give it.
  LinearShade shade(QRectF box) const;
  // Writes the vertices anew and asks for a frame; `topology` when the triangles change too.
  void rebuild(bool topology = false);

  // Writes the vertices for the current size and inputs; false draws nothing.
  virtual bool fill(std::vector<ShadeVertex>& vertices) = 0;
  virtual const std::vector<std::uint16_t>& triangles() const = 0;
  virtual bool opaque() const { return false; }
  virtual std::vector<PaintedShape> painted() const = 0;

 private:
  qreal angle_ = 180;
  QVariantList stops_;
  std::vector<ShadeStop> parsed_;
  std::vector<ShadeVertex> vertices_;
  bool drawn_ = false;
  bool upload_indices_ = true;
  int topology_builds_ = 0;
};

// The connect button's outline: a closed ring of points in a 100 x 100 box, scaled to the item.
// The core hands it the points directly on every change; until then it is a circle.
class ShadedOutline : public zarnik::widgets::ShadedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  static constexpr int kPoints = 128;
  explicit ShadedOutline(QQuickItem* parent = nullptr);
  // Points in the 100 x 100 box; a span of another length than kPoints is ignored.
  void set_points(std::span<const QPointF> points);
  std::span<const QPointF> points() const { return points_; }

 protected:
  bool fill(std::vector<ShadeVertex>& vertices) override;
  const std::vector<std::uint16_t>& triangles() const override { return mesh_.indices(); }
  std::vector<PaintedShape> painted() const override;

 private:
  std::vector<QPointF> scaled() const;
  OutlineMesh mesh_{kPoints};
  std::vector<QPointF> points_;
};

// The wave rising in the connect button's face (the item is the face's square).
class ShadedWave : public zarnik::widgets::ShadedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal phase READ phase WRITE setPhase NOTIFY phaseChanged)
  Q_PROPERTY(qreal sweepTop READ sweepTop WRITE setSweepTop NOTIFY sweepTopChanged)
  Q_PROPERTY(qreal sweepHeight READ sweepHeight WRITE setSweepHeight NOTIFY sweepHeightChanged)

 public:
  explicit ShadedWave(QQuickItem* parent = nullptr);
  qreal phase() const { return phase_; }
  void setPhase(qreal v);
  qreal sweepTop() const { return top_; }
  void setSweepTop(qreal v);
  qreal sweepHeight() const { return height_; }
  void setSweepHeight(qreal v);

 signals:
  void phaseChanged();
  void sweepTopChanged();
  void sweepHeightChanged();

 protected:
  bool fill(std::vector<ShadeVertex>& vertices) override;
  const std::vector<std::uint16_t>& triangles() const override { return mesh_.indices(); }
  std::vector<PaintedShape> painted() const override;

 private:
  LinearShade sweep_shade() const;
  WaveMesh mesh_;
  qreal phase_ = 0;
  qreal top_ = 0;
  qreal height_ = 0;
};

// The window background with the sidebar's translucent fill folded in: opaque, so nothing
// under it is drawn and it blends with nothing.
class ShadedBackground : public zarnik::widgets::ShadedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal sidebarWidth READ sidebarWidth WRITE setSidebarWidth NOTIFY sidebarChanged)
  Q_PROPERTY(QColor sidebarColor READ sidebarColor WRITE setSidebarColor NOTIFY sidebarChanged)
  Q_PROPERTY(qreal sidebarAlpha READ sidebarAlpha WRITE setSidebarAlpha NOTIFY sidebarChanged)

 public:
  explicit ShadedBackground(QQuickItem* parent = nullptr);
  qreal sidebarWidth() const { return sidebar_width_; }
  void setSidebarWidth(qreal v);
  QColor sidebarColor() const { return sidebar_color_; }
  void setSidebarColor(const QColor& v);
  qreal sidebarAlpha() const { return sidebar_alpha_; }
  void setSidebarAlpha(qreal v);

 signals:
  void sidebarChanged();

 protected:
  bool fill(std::vector<ShadeVertex>& vertices) override;
  const std::vector<std::uint16_t>& triangles() const override { return mesh_.indices; }
  bool opaque() const override { return true; }
  std::vector<PaintedShape> painted() const override;

 private:
  FlatMesh mesh_;
  qreal sidebar_width_ = 0;
  QColor sidebar_color_ = Qt::transparent;
  qreal sidebar_alpha_ = 0;
};

}  // namespace zarnik::widgets
