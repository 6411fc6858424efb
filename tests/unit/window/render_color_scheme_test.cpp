// The desktop portal's colour scheme, read from a fake portal on a private session bus.
#include <gtest/gtest.h>

#include "contract_test_app.hpp"
#include "unique_fd.hpp"
#include "window/color_scheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace zarnik::window {
namespace {

// A dbus-daemon of our own, stopped with the test.
class PrivateBus {
 public:
  // Starts the daemon in a child whose standard output is the pipe, then reads up to the first
  // newline for the address it prints. If the pipe or the fork fails, or the exec fails and the
  // child exits with 127, no line arrives and address() stays empty, which the test takes as a
  // reason to skip.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    UniqueFd read_end(out[0]), write_end(out[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Until the exec, by number: the child never runs the owners' destructors.
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    // The parent must drop its own write end before reading. While it stays open, a child that
    // exits without printing gives no end of file, and the read below would block for good.
    write_end.reset();
    char buf[512];
    std::string line;
    // One read may return part of the line, so pieces are gathered until a newline shows up. End
    // of file or an error ends the loop with what has arrived so far.
    while (line.find('\n') == std::string::npos) {
      ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    read_end.reset();
    address_ = QString::fromStdString(line.substr(0, line.find('\n')));
  }
  ~PrivateBus() {
    // The check matters for -1 as well: kill with -1 signals every process the user may signal.
    // The wait after it reaps the child, so no zombie is left behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const QString& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  QString address_;
};

// Answers Settings.Read / ReadOne for the appearance colour scheme.
class FakePortal : public QDBusVirtualObject {
 public:
  // With read_one false the portal knows Read alone, so ReadOne falls through to the UnknownMethod
  // error.
  FakePortal(QVariant value, bool read_one) : value_(std::move(value)), read_one_(read_one) {}
  QString introspect(const QString&) const override { return {}; }
  // Returning true tells QtDBus that the message has been dealt with, which holds for the error
  // reply too. Calls on other interfaces return false and stay with QtDBus.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (m.interface() != QLatin1String("org.freedesktop.portal.Settings")) return false;
    QList<QVariant> args = m.arguments();
    bool asks = args.size() == 2 && args[0].toString() == QLatin1String("org.freedesktop.appearance") &&
                args[1].toString() == QLatin1String("color-scheme");
    if (m.member() == QLatin1String("ReadOne") && read_one_ && asks) {
      c.send(m.createReply(QVariant::fromValue(QDBusVariant(value_))));
    } else if (m.member() == QLatin1String("Read") && asks) {
      // Read wraps the value in two variants where ReadOne uses one, so the reader has to unwrap
      // one level more on this path.
      c.send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value_))))));
    } else {
      c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("no")));
    }
    return true;
  }

 private:
  QVariant value_;
  bool read_one_;
};

TEST(RenderColorScheme, PortalAnswersAndMissingBusOrPortal) {
  test::window_app();
  PrivateBus bus;
  if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
  QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"));
  ASSERT_TRUE(client.isConnected());
  // The result is an optional, so EXPECT_FALSE checks that there is no value. An answer of "not
  // dark" would fail here.
  EXPECT_FALSE(read_portal_prefers_dark(client, 500)) << "no portal on the bus";

  struct Case {
    const char* name;
    QVariant value;
    bool read_one;
    std::optional<bool> expect;
  };
  // 1 is read as dark, while 2 and 0 both give false. A value of the wrong type gives no answer at
  // all, which differs from false.
  const Case cases[] = {
      {"prefer dark", QVariant::fromValue(1u), true, true},
      {"prefer light", QVariant::fromValue(2u), true, false},
      {"no preference", QVariant::fromValue(0u), true, false},
      {"older portal, Read only", QVariant::fromValue(1u), false, true},
      {"not a number", QVariant(QStringLiteral("dark")), true, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    QString name = QStringLiteral("portal%1").arg(n++);
    // QtDBus runs handleMessage in the thread the object lives in. The test's thread is inside the
    // read while the answer is due, so the portal needs a running event loop elsewhere.
    QThread thread;
    thread.start();
    FakePortal portal(c.value, c.read_one);
    portal.moveToThread(&thread);
    QDBusConnection server = QDBusConnection::connectToBus(bus.address(), name);
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) << c.name;
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    EXPECT_EQ(read_portal_prefers_dark(client, 2000), c.expect) << c.name;
    // The portal leaves the bus before its thread stops, and the wait ends before portal and
    // thread are destroyed, so no call can run on a dead object. Giving the service name back lets
    // the next case register it again.
    server.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    server.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::disconnectFromBus(name);
    thread.quit();
    thread.wait();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("client"));

  QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
  EXPECT_FALSE(read_portal_prefers_dark(none, 500));
  QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

}  // namespace
}  // namespace zarnik::window
