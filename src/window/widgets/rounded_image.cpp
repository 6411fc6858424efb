#include "window/widgets/rounded_image.hpp"

#include <QPainter>
#include <QPainterPath>

namespace zarnik::widgets {

namespace {

// Only compiled-in resources are drawn; other addresses show nothing.
QString resource_path(const QUrl& url) {
  if (url.scheme() == QLatin1String("qrc")) return QLatin1Char(':') + url.path();
  if (url.scheme().isEmpty() && url.path().startsWith(QLatin1String(":/"))) return url.path();
  return {};
}

}  // namespace

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void RoundedImage::setSource(const QUrl& source) {
  if (source == source_) return;
  source_ = source;
  const QString path = resource_path(source);
  if (path.isEmpty() || !renderer_.load(path)) renderer_.load(QByteArray());
  emit sourceChanged();
  update();
}

void RoundedImage::setRadius(qreal radius) {
  if (qFuzzyCompare(radius, radius_)) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

QSizeF RoundedImage::naturalSize() const {
  return renderer_.isValid() ? QSizeF(renderer_.defaultSize()) : QSizeF();
}

void RoundedImage::paint(QPainter* painter) {
  if (!renderer_.isValid() || width() <= 0 || height() <= 0) return;
  const QSizeF natural = naturalSize();
  QSizeF size = natural.isEmpty() ? QSizeF(width(), height()) : natural.scaled(width(), height(), Qt::KeepAspectRatio);
  const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setClipPath(clip);
  renderer_.render(painter, target);
}

}  // namespace zarnik::widgets
