#include "window/widgets/vector_art.hpp"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QSvgRenderer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace zarnik::widgets {

namespace {

// A texture no larger than this on either side; an icon is far smaller.
constexpr int kMaxPixels = 2048;

QString number(double v) { return QString::number(std::isfinite(v) ? v : 0.0, 'g', 10); }

// Path data holds commands, numbers and separators only; anything else (markup) is refused.
bool plain_path(const QString& path) {
  return !path.isEmpty() && std::all_of(path.begin(), path.end(), [](QChar c) {
    return c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u' ' || c == u',' ||
           c == u'.' || c == u'-' || c == u'+';
  });
}

// A colour from a QML color or a colour name; invalid for anything else.
QColor colour_of(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<QColor>()) return v.value<QColor>();
  if (v.metaType() == QMetaType::fromType<QString>()) return QColor::fromString(v.toString());
  return {};
}

// "name=#rrggbb name-opacity=a" for a visible colour, "name=none" otherwise.
QString paint_attributes(const char* name, const QColor& c) {
  const QString n = QString::fromLatin1(name);
  if (!c.isValid() || c.alpha() == 0) return QStringLiteral(" %1=\"none\"").arg(n);
  return QStringLiteral(" %1=\"%2\" %1-opacity=\"%3\"").arg(n, c.name(QColor::HexRgb), number(c.alphaF()));
}

}  // namespace

VectorArt::VectorArt(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

QByteArray VectorArt::document(const QRectF& box, const QVariantList& layers) {
  if (!(box.width() > 0) || !(box.height() > 0)) return {};
  QString body;
  int gradients = 0;
  for (const QVariant& entry : layers) {
    const QVariantMap layer = entry.toMap();
    const QString path = layer.value(QStringLiteral("path")).toString();
    if (!plain_path(path)) continue;
    QString fill = paint_attributes("fill", colour_of(layer.value(QStringLiteral("fill"))));
    const QVariantList g = layer.value(QStringLiteral("gradient")).toList();
    if (g.size() >= 8 && g.size() % 2 == 0) {
      const QString id = QStringLiteral("g%1").arg(gradients++);
      body += QStringLiteral("<linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" x1=\"%2\" y1=\"%3\" x2=\"%4\" y2=\"%5\">")
                  .arg(id, number(g[0].toDouble()), number(g[1].toDouble()), number(g[2].toDouble()), number(g[3].toDouble()));
      for (qsizetype i = 4; i + 1 < g.size(); i += 2) {
        const QColor c = colour_of(g[i + 1]);
        body += QStringLiteral("<stop offset=\"%1\" stop-color=\"%2\" stop-opacity=\"%3\"/>")
                    .arg(number(std::clamp(g[i].toDouble(), 0.0, 1.0)), c.isValid() ? c.name(QColor::HexRgb) : QStringLiteral("#000000"),
                         number(c.isValid() ? c.alphaF() : 0.0));
      }
      body += QStringLiteral("</linearGradient>");
      fill = QStringLiteral(" fill=\"url(#%1)\"").arg(id);
    }
    QString stroke = paint_attributes("stroke", colour_of(layer.value(QStringLiteral("stroke"))));
    if (!stroke.endsWith(QLatin1String("\"none\""))) {
      const QVariant w = layer.value(QStringLiteral("width"));
      const double width = w.isValid() ? w.toDouble() : 2.0;
      if (!(width > 0) || !std::isfinite(width))
        stroke = QStringLiteral(" stroke=\"none\"");
      else
        stroke += QStringLiteral(" stroke-width=\"%1\" stroke-linecap=\"round\" stroke-linejoin=\"round\"").arg(number(width));
    }
    if (fill.endsWith(QLatin1String("\"none\"")) && stroke.endsWith(QLatin1String("\"none\""))) continue;
    body += QStringLiteral("<path d=\"%1\" fill-rule=\"evenodd\"%2%3/>").arg(path, fill, stroke);
  }
  if (body.isEmpty()) return {};
  const QString box_text = QStringLiteral("%1 %2 %3 %4").arg(number(box.x()), number(box.y()), number(box.width()), number(box.height()));
  return QStringLiteral(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.2\" baseProfile=\"tiny\" viewBox=\"%1\" width=\"%2\" "
             "height=\"%3\" preserveAspectRatio=\"none\">%4</svg>")
      .arg(box_text, number(box.width()), number(box.height()), body)
      .toUtf8();
}

void VectorArt::setViewBox(const QRectF& box) {
  if (box == view_box_) return;
  view_box_ = box;
  document_ = document(view_box_, layers_);
  follow();
  emit viewBoxChanged();
}

void VectorArt::setLayers(const QVariantList& layers) {
  if (layers == layers_) return;
  layers_ = layers;
  document_ = document(view_box_, layers_);
  follow();
  emit layersChanged();
}

void VectorArt::setDrawnScale(qreal scale) {
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  if (scale == drawn_scale_) return;
  drawn_scale_ = scale;
  follow();
  emit drawnScaleChanged();
}

QSize VectorArt::pixel_size() const {
  const qreal dpr = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
  const auto side = [&](qreal v) {
    const qreal px = v * drawn_scale_ * dpr;
    return px > 0 && std::isfinite(px) ? std::min(kMaxPixels, static_cast<int>(std::ceil(px - 1e-6))) : 0;
  };
  return {side(width()), side(height())};
}

// The render thread writes the drawn state only while this thread waits in the sync.
void VectorArt::follow() {
  if (document_ != drawn_document_ || pixel_size() != drawn_size_) update();
}

void VectorArt::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (next.size() != previous.size()) follow();
}

void VectorArt::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) follow();
}

QSGNode* VectorArt::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGImageNode*>(old);
  const QSize size = pixel_size();
  if (size.isEmpty() || document_.isEmpty() || window() == nullptr) {
    delete node;
    drawn_size_ = QSize();
    drawn_document_.clear();
    return nullptr;
  }
  if (node == nullptr) {
    node = window()->createImageNode();
    node->setOwnsTexture(true);
    node->setFiltering(QSGTexture::Linear);
    drawn_size_ = QSize();
  }
  const qreal units = drawn_scale_ * window()->effectiveDevicePixelRatio();  // pixels per item unit
  if (size != drawn_size_ || document_ != drawn_document_) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer svg(document_);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The box fills the item exactly; the texture's last pixel row and column take the rest.
    svg.render(&p, QRectF(0, 0, width() * units, height() * units));
    p.end();
    node->setTexture(window()->createTextureFromImage(
        image, QQuickWindow::CreateTextureOptions(QQuickWindow::TextureHasAlphaChannel) | QQuickWindow::TextureCanUseAtlas));
    drawn_size_ = size;
    drawn_document_ = document_;
    ++paints_;
  }
  node->setRect(QRectF(0, 0, size.width() / units, size.height() / units));
  return node;
}

}  // namespace zarnik::widgets
