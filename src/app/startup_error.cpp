/*
 * Reports a failure that ends the start-up, as one quoted line on standard error and, where a
 * display answers, as a small QML window. The text-only path builds no Qt object, so it works
 * before or after the application object exists. The path with the window writes the text first,
 * then tries the display, and only then creates its own QGuiApplication, which lives until the
 * user closes the window. Both paths give back 1, so a caller can return the result as the exit
 * status.
 */
#include "app/startup_error.hpp"

#include "app/window_platform.hpp"
#include "localization/tr.hpp"
#include "window/color_scheme.hpp"
#include "window/widgets/fonts.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace zarnik::app {

namespace {

// The window's own dialog button and colours; the title carries the text as well, for the task
// bar and for whoever reads the window list.
constexpr char kErrorWindow[] = R"qml(
import QtQuick
import Zarnik

Window {
    id: box
    required property string message
    required property string language
    required property bool dark

    title: message
    flags: Qt.Dialog
    width: 480
    height: body.implicitHeight + 48 + 44 + 20
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: ThemePalette.dialogSurface
    visible: true

    Component.onCompleted: {
        WindowTexts.select(language)
        ThemePalette.themeFactor = dark ? 1 : 0
        closeButton.focusButton()
    }

    Text {
        id: body
        objectName: "message"
        x: 24
        y: 24
        width: box.width - 48
        text: box.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ThemePalette.text
        font.pixelSize: 15
    }
    DialogActionButton {
        id: closeButton
        objectName: "closeButton"
        x: box.width - 24 - width
        y: body.y + body.height + 20
        width: Math.max(labelWidth + 48, 120)
        height: 44
        primary: true
        tabStop: true
        label: WindowTexts.t("close")
        onAction: box.close()
    }
    Item {
        anchors.fill: parent
        focus: true
        Keys.onPressed: function (event) {
            if (event.key === Qt.Key_Escape || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true
                box.close()
            }
        }
    }
}
)qml";

// Blocks in an event loop of its own until the window closes. The application, engine, component
// and window are locals in that order, so they are destroyed in reverse: the window goes before
// the engine that runs its bindings, and the engine before the application.
void show_error_window(int& argc, char** argv, const std::string& text) {
  // A still window: the software scene graph draws it anywhere, with no OpenGL driver to load.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("zarnik-vpn"));
  QGuiApplication::setDesktopFileName(QStringLiteral("zarnik-vpn"));
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Zarnik/assets/window/zarnik-vpn.png")));
  widgets::install_window_font();
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(QByteArray(kErrorWindow), QUrl(QStringLiteral("startup-error.qml")));
  const std::string_view code = current_language_code();
  // The three names match the required properties of the QML text: one left out here makes the
  // creation fail. The language code is a view without a promised terminator, hence the explicit
  // size.
  const QVariantMap properties{
      {QStringLiteral("message"), QString::fromStdString(text)},
      {QStringLiteral("language"), QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()))},
      {QStringLiteral("dark"), window::read_portal_prefers_dark().value_or(false)},
  };
  // Null when the QML does not compile or a required property is missing. The reason then goes to
  // standard error, and the caller still ends with status 1.
  std::unique_ptr<QObject> window(component.createWithInitialProperties(properties));
  if (!window) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return;
  }
  // Returns when the last window closes, which is Qt's default for ending the loop.
  app.exec();
}

}  // namespace

// Keeps the message on one line between its quotes: a quote or backslash gets a backslash before
// it, and a newline becomes the two characters \n. The text no "x" is printed as Error: "no
// \"x\"".
int fail(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted.push_back(c);
  }
  std::fprintf(stderr, "Error: \"%s\"\n", quoted.c_str());
  return 1;
}

int fail_shown(int& argc, char** argv, const std::string& text) {
  fail(text);
  std::fflush(stderr);
  // QGuiApplication aborts the process when no display answers, so the targets are tried first. A
  // plan without targets, as for offscreen alone, counts as no answer and leaves only the text.
  if (display_answers(display_plan(process_environment()))) show_error_window(argc, argv, text);
  return 1;
}

}  // namespace zarnik::app
