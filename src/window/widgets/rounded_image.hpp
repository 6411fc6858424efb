#pragma once

#include <QQuickPaintedItem>
#include <QSvgRenderer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zarnik::widgets {

// An SVG from the resources drawn fitted with its aspect kept ("contain") and clipped to a
// rounded rectangle; painted in software, so it also renders where no layer effects exist.
class RoundedImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(bool ready READ ready NOTIFY sourceChanged)
  Q_PROPERTY(QSizeF naturalSize READ naturalSize NOTIFY sourceChanged)

 public:
  explicit RoundedImage(QQuickItem* parent = nullptr);

  QUrl source() const { return source_; }
  void setSource(const QUrl& source);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  bool ready() const { return renderer_.isValid(); }
  QSizeF naturalSize() const;

  void paint(QPainter* painter) override;

 signals:
  void sourceChanged();
  void radiusChanged();

 private:
  QUrl source_;
  qreal radius_ = 0;
  QSvgRenderer renderer_;
};

}  // namespace zarnik::widgets
