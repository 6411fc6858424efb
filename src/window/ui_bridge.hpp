#pragma once
#include "core/app_state.hpp"
#include "window/main_window.hpp"

#include <functional>

namespace zarnik::window {
// Queues fn to the application object's thread (the main thread); false without an application.
bool post_to_main_thread(std::function<void()> fn);
// Installs the state's UI link: posts to the main thread, and renders (render_state) into the
// window, nothing once it is gone.
void install_ui_bridge(SharedState& state, const MainWindowHandle& window);
// Removes it; later requests are dropped.
void remove_ui_bridge(SharedState& state);
}  // namespace zarnik::window
