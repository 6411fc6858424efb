#include "window/widgets/text_tools.hpp"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QTextBoundaryFinder>

namespace zarnik::widgets {

int TextTools::graphemeCount(const QString& text) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

int TextTools::utf8Length(const QString& text) { return static_cast<int>(text.toUtf8().size()); }

int TextTools::positionForUtf8Offset(const QString& text, int offset) {
  const QByteArray bytes = text.toUtf8();
  const qsizetype length = bytes.size();
  qsizetype s = 0;
  if (offset > 0) {
    s = offset;
    while (s < length && (static_cast<unsigned char>(bytes[s]) & 0xC0) == 0x80) ++s;
    if (s >= length) s = length;
  }
  return static_cast<int>(QString::fromUtf8(bytes.constData(), s).size());
}

int TextTools::utf8OffsetForPosition(const QString& text, int position) {
  if (position <= 0) return 0;
  if (position >= text.size()) return utf8Length(text);
  return static_cast<int>(text.left(position).toUtf8().size());
}

QString TextTools::clipboardText() {
  auto* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->text() : QString();
}

void TextTools::setClipboardText(const QString& text) {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace zarnik::widgets
