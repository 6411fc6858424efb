#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// What the QR code tests need beside the window: the client's own code image for a text, a
// folder of their own for pictures, and the picture read back by a real scanner (zbarimg).
class QrTools : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The window's QR image of `text`, as the core gives it.
  Q_INVOKABLE QVariant maskImage(const QString& text) const;
  // A path for a picture named `name` in a folder removed with this object.
  Q_INVOKABLE QString picturePath(const QString& name);
  // What zbarimg reads in the picture at `path`, one code a line; "" when it reads none, and a
  // text starting with "error:" when it cannot run.
  Q_INVOKABLE QString decode(const QString& path) const;

 private:
  QTemporaryDir dir_;
};
