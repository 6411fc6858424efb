/*
 * Carries render requests from the shared state to the main thread.
 */
#include "window/ui_bridge.hpp"

#include "window/render.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace zarnik::window {

bool post_to_main_thread(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  // Queued even when called on the main thread, so fn never runs inside this call.
  return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void install_ui_bridge(SharedState& state, const MainWindowHandle& window) {
  // A weak handle, so the installed link does not keep the window alive.
  WeakMainWindow weak = window;
  state.ui.install(post_to_main_thread, [weak](const StateHandle& s) {
    if (auto w = weak.lock()) render_state(*w, s);
  });
}

void remove_ui_bridge(SharedState& state) { state.ui.remove(); }

}  // namespace zarnik::window
