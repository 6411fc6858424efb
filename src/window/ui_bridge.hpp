#pragma once
#include "core/app_state.hpp"
#include "window/main_window.hpp"

namespace zarnik::window {
// Installs post_to_ui (queued to the application object) and the renderer of request_ui_refresh
// (render_state into the window, nothing once it is gone).
void install_ui_bridge(const MainWindowHandle& window);
// Removes both; later requests are dropped.
void remove_ui_bridge();
}  // namespace zarnik::window
