#include "window/widgets/power_symbol.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>

namespace zarnik::widgets {

PowerSymbol::PowerSymbol(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void PowerSymbol::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  stale_ = true;
  update();
  emit colorChanged();
}

void PowerSymbol::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (next.size() != previous.size()) {
    stale_ = true;
    update();
  }
}

QSGNode* PowerSymbol::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGImageNode*>(old);
  if (!(width() > 0) || !(height() > 0) || window() == nullptr) {
    delete node;
    return nullptr;
  }
  if (node == nullptr) {
    node = window()->createImageNode();
    node->setOwnsTexture(true);
    node->setFiltering(QSGTexture::Linear);
    stale_ = true;
  }
  if (stale_) {
    const qreal dpr = window()->effectiveDevicePixelRatio();
    QImage image(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit canvas with a stroke of 2, like the window's other stroke icons.
    p.scale(image.width() / 24.0, image.height() / 24.0);
    QPainterPath path;
    path.moveTo(12, 2);
    path.lineTo(12, 12);
    // the open circle around (12, 13), from its upper right round the bottom to its upper left
    path.arcMoveTo(QRectF(3, 4, 18, 18), 45);
    path.arcTo(QRectF(3, 4, 18, 18), 45, -270);
    p.setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.end();
    node->setTexture(window()->createTextureFromImage(image));
    stale_ = false;
  }
  node->setRect(QRectF(0, 0, width(), height()));
  return node;
}

}  // namespace zarnik::widgets
