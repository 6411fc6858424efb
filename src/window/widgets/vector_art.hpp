#pragma once
// Icons and flat logos from SVG path data, painted smooth into one texture at the window's pixel
// ratio. The scene graph then draws a textured quad on every frame; the drawing is painted again
// only when its layers (a colour, a path) or its size in device pixels change.
#include <QByteArray>
#include <QQuickItem>
#include <QRectF>
#include <QSize>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <atomic>

namespace zarnik::widgets {

class VectorArt : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  // The drawing's own box in its units; the item shows it stretched to its size.
  Q_PROPERTY(QRectF viewBox READ viewBox WRITE setViewBox NOTIFY viewBoxChanged)
  // What is drawn, bottom first, each a map: "path" (SVG path data, filled by the odd-even
  // rule), and any of "fill" (a colour), "gradient" (a linear fill in the box's units: x1, y1,
  // x2, y2, then position, colour, ...), "stroke" (a colour, drawn with round caps and joins)
  // and "width" (of the stroke in the box's units, 2 when not given).
  Q_PROPERTY(QVariantList layers READ layers WRITE setLayers NOTIFY layersChanged)
  // The scale the item's parents show it at (an orbit icon grows and shrinks): the texture is
  // painted for that many pixels, again only when its whole pixel size changes.
  Q_PROPERTY(qreal drawnScale READ drawnScale WRITE setDrawnScale NOTIFY drawnScaleChanged)
  // How many times the drawing was painted (on the render thread), for tests.
  Q_PROPERTY(int paints READ paints)

 public:
  explicit VectorArt(QQuickItem* parent = nullptr);
  QRectF viewBox() const { return view_box_; }
  void setViewBox(const QRectF& box);
  QVariantList layers() const { return layers_; }
  void setLayers(const QVariantList& layers);
  qreal drawnScale() const { return drawn_scale_; }
  void setDrawnScale(qreal scale);
  int paints() const { return paints_.load(); }

  // The SVG document the layers make (empty when nothing can be drawn).
  static QByteArray document(const QRectF& view_box, const QVariantList& layers);

 signals:
  void viewBoxChanged();
  void layersChanged();
  void drawnScaleChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  // The texture's size in device pixels as the item is now shown.
  QSize pixel_size() const;
  // Asks for a paint when the document or the pixel size differ from the last paint's.
  void follow();

  QRectF view_box_{0, 0, 24, 24};
  QVariantList layers_;
  qreal drawn_scale_ = 1;
  QByteArray document_;
  QByteArray drawn_document_;
  QSize drawn_size_;
  std::atomic<int> paints_ = 0;
};

}  // namespace zarnik::widgets
