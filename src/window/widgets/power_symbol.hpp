#pragma once
// The connect button's power symbol (a stroke over an open circle) in one colour, painted
// smooth into a texture: it is drawn again only when its colour or size changes.
#include <QColor>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace zarnik::widgets {

class PowerSymbol : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit PowerSymbol(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

 signals:
  void colorChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;

 private:
  QColor color_ = Qt::black;
  bool stale_ = true;
};

}  // namespace zarnik::widgets
