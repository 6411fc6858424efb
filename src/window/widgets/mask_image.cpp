#include "window/widgets/mask_image.hpp"

#include <QPainter>

namespace zarnik::widgets {

MaskImage::MaskImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
  // Nearest texels also where the item sits between physical pixels: no blurred module edges.
  setSmooth(false);
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void MaskImage::setImage(const QVariant& image) {
  // Anything that is not an image (null, undefined) shows nothing.
  QImage next = image.canConvert<QImage>() ? image.value<QImage>() : QImage();
  if (next == image_) return;
  image_ = std::move(next);
  retint();
  emit imageChanged();
}

void MaskImage::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  retint();
  emit colorChanged();
}

void MaskImage::retint() {
  if (image_.isNull()) {
    tinted_ = QImage();
  } else {
    tinted_ = image_.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < tinted_.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(tinted_.scanLine(y));
      for (int x = 0; x < tinted_.width(); ++x) {
        const int a = qAlpha(line[x]) * color_.alpha() / 255;
        line[x] = qRgba(color_.red(), color_.green(), color_.blue(), a);
      }
    }
  }
  update();
}

void MaskImage::paint(QPainter* painter) {
  if (tinted_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->drawImage(QRectF(0, 0, width(), height()), tinted_);
}

}  // namespace zarnik::widgets
