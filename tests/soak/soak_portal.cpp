// A desktop settings portal for the soak: answers the colour scheme on the session bus, dark
// and light in turn, and keeps the number of reads in a file.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

class Portal : public QDBusVirtualObject {
 public:
  explicit Portal(QString count_file) : count_file_(std::move(count_file)) {}

  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (m.interface() != QLatin1String("org.freedesktop.portal.Settings")) return false;
    const QList<QVariant> args = m.arguments();
    if (args.size() != 2 || args[0].toString() != QLatin1String("org.freedesktop.appearance") ||
        args[1].toString() != QLatin1String("color-scheme")) {
      c.send(m.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("unknown")));
      return true;
    }
    // 1 prefers dark, 2 prefers light.
    const QVariant value = QVariant::fromValue(static_cast<uint>(reads_ % 2 == 0 ? 1 : 2));
    if (m.member() == QLatin1String("ReadOne")) {
      c.send(m.createReply(QVariant::fromValue(QDBusVariant(value))));
    } else if (m.member() == QLatin1String("Read")) {
      c.send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))))));
    } else {
      c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), m.member()));
      return true;
    }
    ++reads_;
    QSaveFile out(count_file_);
    if (out.open(QIODevice::WriteOnly)) {
      out.write(QByteArray::number(reads_) + "\n");
      out.commit();
    }
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

 private:
  QString count_file_;
  int reads_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarnik-soak-portal COUNT_FILE\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  Portal portal(QString::fromLocal8Bit(argv[1]));
  if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "zarnik-soak-portal: cannot serve on the session bus\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
