#pragma once
// The open and the grabbing hand over something that can be dragged: drawn 24 x 24 cursors
// with the hot spot in the middle, set on the target item.
#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace zarnik::widgets {

// The cursor image of the open (false) or the closed, grabbing (true) hand.
QCursor hand_cursor(bool closed);

class HandCursor : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(bool closed READ closed WRITE setClosed NOTIFY closedChanged)

 public:
  explicit HandCursor(QObject* parent = nullptr) : QObject(parent) {}
  QQuickItem* target() const { return target_; }
  void setTarget(QQuickItem* target);
  bool closed() const { return closed_; }
  void setClosed(bool closed);

 signals:
  void targetChanged();
  void closedChanged();

 private:
  void apply();
  QPointer<QQuickItem> target_;
  bool closed_ = false;
};

}  // namespace zarnik::widgets
