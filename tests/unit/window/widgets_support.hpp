#pragma once

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <memory>

namespace zarnik::widgets::test {

// The binary's application: the one that exists, else an offscreen one made on first use.
QGuiApplication& app();

// An engine that imports the compiled-in module "Zarnik".
QQmlEngine& engine();

// A window holding one widget made from QML text; the widget is window().contentItem()'s child.
struct Loaded {
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* item = nullptr;
  QString error;
};
Loaded load(const QByteArray& qml);

// Sends a key press and release with the given key code, modifiers and text to the window.
void click(QQuickWindow& window, int key, Qt::KeyboardModifiers modifiers, const QString& text);

}  // namespace zarnik::widgets::test
