#include "window/widgets/fonts.hpp"

#include <QDirIterator>
#include <QFontDatabase>
#include <QStringList>

namespace zarnik::widgets {

QString register_fonts() {
  QString family;
  QDirIterator it(QStringLiteral(":/fonts"), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const int id = QFontDatabase::addApplicationFont(it.next());
    if (id < 0) continue;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (family.isEmpty() && !families.isEmpty()) family = families.first();
  }
  return family;
}

}  // namespace zarnik::widgets
