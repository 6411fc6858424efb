#pragma once

#include <QImage>
#include <QVariant>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace zarnik::widgets {

// A picture handed over as an image value (a process icon from a row model), drawn fitted
// with its aspect kept and centred in the item.
class ImageItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant image READ image WRITE setImage NOTIFY imageChanged)
  Q_PROPERTY(int imageWidth READ imageWidth NOTIFY imageChanged)

 public:
  explicit ImageItem(QQuickItem* parent = nullptr);

  QVariant image() const { return image_.isNull() ? QVariant() : QVariant(image_); }
  // Anything but a non-null image clears the picture.
  void setImage(const QVariant& image);
  int imageWidth() const { return image_.isNull() ? 0 : image_.width(); }

  void paint(QPainter* painter) override;

 signals:
  void imageChanged();

 private:
  QImage image_;
};

}  // namespace zarnik::widgets
