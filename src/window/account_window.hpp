#pragma once
// The window's part of the account side: the closures the core's tasks post to the main thread.
#include "core/wiring.hpp"
#include "window/main_window.hpp"

namespace zarnik::window {

// Fills the window actions (the typed link entry, the sign-in code entry) for this window; each
// posted closure does nothing once the window is gone.
void install_window_actions(WindowActions& actions, const MainWindowHandle& window);

}  // namespace zarnik::window
