#pragma once
// The window's part of the sign-in by code: the closures the core's task posts to the main thread.
#include "window/main_window.hpp"

namespace zarnik::window {

// Installs account::window_hooks() for this window; each posted closure does nothing once the
// window is gone.
void install_account_window_hooks(const MainWindowHandle& window);

}  // namespace zarnik::window
