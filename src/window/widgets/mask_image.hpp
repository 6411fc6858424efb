#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace zarnik::widgets {

// A mask image (the QR code) drawn scaled with nearest-neighbour sampling, every non-transparent
// pixel in one colour with its own alpha. Painted in software, so it renders on every backend.
class MaskImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant image READ image WRITE setImage NOTIFY imageChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(int pixelWidth READ pixelWidth NOTIFY imageChanged)

 public:
  explicit MaskImage(QQuickItem* parent = nullptr);

  QVariant image() const { return QVariant::fromValue(image_); }
  void setImage(const QVariant& image);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  int pixelWidth() const { return image_.isNull() ? 0 : image_.width(); }

  void paint(QPainter* painter) override;

 signals:
  void imageChanged();
  void colorChanged();

 private:
  QImage image_;
  QImage tinted_;
  QColor color_ = Qt::black;
  void retint();
};

}  // namespace zarnik::widgets
