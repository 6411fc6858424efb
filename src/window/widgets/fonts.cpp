#include "window/widgets/fonts.hpp"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

namespace zarnik::widgets {

QString register_fonts() {
  // Registering a file twice would add a second face of the same family and weight.
  static const QString family = [] {
    QString found;
    QDirIterator it(QStringLiteral(":/fonts"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const int id = QFontDatabase::addApplicationFont(it.next());
      if (id < 0) continue;
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (found.isEmpty() && !families.isEmpty()) found = families.first();
    }
    return found;
  }();
  return family;
}

QString install_window_font() {
  const QString family = register_fonts();
  if (family.isEmpty()) return family;
  QFont font(family);
  font.setPixelSize(15);
  QGuiApplication::setFont(font);
  return family;
}

}  // namespace zarnik::widgets
