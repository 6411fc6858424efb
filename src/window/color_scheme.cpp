/*
 * Asks the desktop portal over D-Bus for its colour scheme and boils the reply down to dark or
 * not.
 */
#include "window/color_scheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace zarnik::window {
namespace {

std::optional<QVariant> call(QDBusConnection bus, const QString& method, int timeout_ms) {
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage msg = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), method);
  msg << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // Blocks for up to timeout_ms, so two reads that time out at 800 ms take 1600 ms in all.
  QDBusMessage reply = bus.call(msg, QDBus::Block, timeout_ms);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return reply.arguments().first();
}

// Read answers a variant inside a variant; ReadOne a single variant.
QVariant unwrap(QVariant v) {
  // Stops after three layers at most, one more than the nested answer of Read needs.
  for (int i = 0; i < 3 && v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i)
    v = v.value<QDBusVariant>().variant();
  return v;
}

}  // namespace

std::optional<bool> read_portal_prefers_dark(int timeout_ms) {
  return read_portal_prefers_dark(QDBusConnection::sessionBus(), timeout_ms);
}

std::optional<bool> read_portal_prefers_dark(const QDBusConnection& bus, int timeout_ms) {
  auto v = call(bus, QStringLiteral("ReadOne"), timeout_ms);
  // Older portals lack ReadOne, so Read is the second try.
  if (!v) v = call(bus, QStringLiteral("Read"), timeout_ms);
  if (!v) return std::nullopt;
  QVariant value = unwrap(*v);
  bool ok = false;
  uint scheme = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  // 1 is "prefer dark"; 0 (no preference) and 2 (prefer light) both give false.
  return scheme == 1;
}

}  // namespace zarnik::window
