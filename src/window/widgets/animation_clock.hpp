#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zarnik::widgets {

// Monotonic milliseconds shared by the widgets' own animations; wall-clock jumps do not move it.
class AnimationClock : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE static double now();
};

}  // namespace zarnik::widgets
