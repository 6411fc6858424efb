#include "widgets_support.hpp"

#include <QCoreApplication>
#include <QKeyEvent>

#include <cstdlib>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZarnikPlugin)

namespace zarnik::widgets::test {

QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "window_tests";
  static char* argv[] = {name, nullptr};
  // Another test of this binary may have made the application already.
  static QGuiApplication* instance = [] {
    if (auto* existing = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return existing;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    return new QGuiApplication(argc, argv);
  }();
  return *instance;
}

QQmlEngine& engine() {
  app();
  static QQmlEngine* instance = [] {
    auto* e = new QQmlEngine;
    e->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Deleted at exit with its singletons and its script heap, which a leak check cannot see into.
    std::atexit([] { delete instance; });
    return e;
  }();
  return *instance;
}

Loaded load(const QByteArray& qml) {
  Loaded out;
  QQmlComponent component(&engine());
  component.setData(qml, QUrl(QStringLiteral("qrc:/widgets_test/Test.qml")));
  QObject* object = component.create();
  if (!object) {
    out.error = component.errorString();
    return out;
  }
  out.window = std::make_unique<QQuickWindow>();
  out.window->resize(400, 300);
  out.item = qobject_cast<QQuickItem*>(object);
  if (!out.item) {
    delete object;
    out.error = QStringLiteral("not an item");
    return out;
  }
  out.item->setParentItem(out.window->contentItem());
  out.item->setParent(out.window.get());
  out.window->show();
  out.window->requestActivate();
  QCoreApplication::processEvents();
  return out;
}

void click(QQuickWindow& window, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(&window, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(&window, &release);
}

}  // namespace zarnik::widgets::test
