#include "image_item.hpp"

#include <QPainter>

namespace zarnik::widgets {

ImageItem::ImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void ImageItem::setImage(const QVariant& image) {
  image_ = image.canConvert<QImage>() ? image.value<QImage>() : QImage();
  emit imageChanged();
  update();
}

void ImageItem::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
  const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                      fitted.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(target, image_);
}

}  // namespace zarnik::widgets
