#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zarnik::widgets {

// Text services the widgets need beyond what QML offers: user-perceived character counts,
// UTF-8 byte offsets and the system clipboard.
class TextTools : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // Number of grapheme clusters.
  Q_INVOKABLE static int graphemeCount(const QString& text);
  // Length of the text in UTF-8 bytes.
  Q_INVOKABLE static int utf8Length(const QString& text);
  // Position (UTF-16 index) for a UTF-8 byte offset; an offset inside a character moves
  // forward to its end, offsets outside the text are clamped.
  Q_INVOKABLE static int positionForUtf8Offset(const QString& text, int offset);
  // UTF-8 byte offset of a position (UTF-16 index), clamped to the text.
  Q_INVOKABLE static int utf8OffsetForPosition(const QString& text, int position);

  Q_INVOKABLE static QString clipboardText();
  Q_INVOKABLE static void setClipboardText(const QString& text);
};

}  // namespace zarnik::widgets
