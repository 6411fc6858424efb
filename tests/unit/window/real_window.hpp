#pragma once
// The real main window for the tests that walk through it with the real core: made from the
// compiled-in module, its texts in English, rendered through the UI bridge.
#include "contract_test_app.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/ui_bridge.hpp"

#include <QQuickWindow>
#include <QTest>

#include <string>

namespace zarnik::test {

// With the application of window_app() made before the engine. None when the window cannot be
// made; `error` says why.
inline window::MainWindowHandle open_real_window(QQmlEngine& engine, std::string& error) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QString why;
  auto win = window::MainWindow::create(engine, &why);
  if (!win) {
    error = why.toStdString();
    return nullptr;
  }
  if (!window::select_text_language(*win, "en")) {
    error = "the window's text table refused English";
    return nullptr;
  }
  window::install_ui_bridge(win);
  return win;
}

// Shows the window at the size of the pages' layouts; false when it never became exposed.
inline bool show_real_window(window::MainWindow& win) {
  win.window()->resize(1050, 780);
  win.window()->show();
  return QTest::qWaitForWindowExposed(win.window());
}

}  // namespace zarnik::test
