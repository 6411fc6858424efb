#include "window/ui_bridge.hpp"

#include "window/render.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace zarnik::window {

void install_ui_bridge(const MainWindowHandle& window) {
  install_ui_poster([](std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  });
  WeakMainWindow weak = window;
  install_ui_renderer([weak](const StateHandle& state) {
    if (auto w = weak.lock()) render_state(*w, state);
  });
}

void remove_ui_bridge() {
  install_ui_poster(nullptr);
  install_ui_renderer(nullptr);
}

}  // namespace zarnik::window
