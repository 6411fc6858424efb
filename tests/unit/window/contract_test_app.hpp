#pragma once
// One offscreen application for the window tests, made on first use.
#include "core/callbacks.hpp"
#include "window/main_window.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>

namespace zarnik::test {

// Never destroyed: its destructor would run among the exit handlers, after Qt's own statics.
inline QGuiApplication& window_app() {
  static QGuiApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    static int argc = 1;
    static char name[] = "window_tests";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// A root made from QML text (the caller owns it).
inline QObject* make_root(QQmlEngine& engine, const QByteArray& qml) {
  QQmlComponent c(&engine);
  c.setData(qml, QUrl(QStringLiteral("qrc:/test/Root.qml")));
  QObject* o = c.create();
  if (o == nullptr) qWarning("%s", qPrintable(c.errorString()));
  return o;
}

// The real main window on `engine` (made after window_app()), with the app's QML modules
// imported; null, and the test failed with the loader's message, when it does not load.
inline std::shared_ptr<window::MainWindow> real_main_window(QQmlEngine& engine) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QString error;
  auto win = window::MainWindow::create(engine, &error);
  if (!win) ADD_FAILURE() << error.toStdString();
  return win;
}

// Every callback's handler doing nothing, for a test that gives a few of them their own.
inline CallbackHandlers handlers_doing_nothing() {
  CallbackHandlers handlers;
  for_each_handler(handlers, [](std::string_view, CoreCallback& h) {
    h = [](CallbackContext&, const std::vector<CallbackArg>&) { return std::optional<std::string>(); };
  });
  return handlers;
}

}  // namespace zarnik::test
