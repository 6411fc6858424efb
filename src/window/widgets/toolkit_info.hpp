#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zarnik::widgets {

// The running toolkit's version, for the about page's made-with badge.
class ToolkitInfo : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString version READ version CONSTANT)

 public:
  using QObject::QObject;
  static QString version();
};

}  // namespace zarnik::widgets
