#include "qr_tools.hpp"

#include "window/subscription_qr.hpp"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

QVariant QrTools::maskImage(const QString& text) const {
  return QVariant::fromValue(zarnik::window::qr_mask_image(text.toStdString()));
}

QString QrTools::picturePath(const QString& name) {
  // Only a plain file name: the folder is this object's own.
  if (!dir_.isValid() || name.isEmpty() || name != QFileInfo(name).fileName()) return {};
  return QDir(dir_.path()).filePath(name);
}

QString QrTools::decode(const QString& path) const {
  QProcess zbar;
  // Debian's scanner at its fixed place, with an argument vector and no shell.
  zbar.start(QStringLiteral("/usr/bin/zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  if (!zbar.waitForStarted(30000)) return QStringLiteral("error: zbarimg did not start (zbar-tools)");
  if (!zbar.waitForFinished(60000)) {
    zbar.kill();
    zbar.waitForFinished(5000);
    return QStringLiteral("error: zbarimg did not finish");
  }
  // Exit status 4 means that no code was found.
  if (zbar.exitStatus() != QProcess::NormalExit) return QStringLiteral("error: zbarimg crashed");
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}
