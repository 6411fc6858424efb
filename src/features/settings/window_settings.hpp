#pragma once
// The window's own choices (theme, language) and the built-in callbacks every window has.
// Main thread; each handler locks the state briefly, then requests a refresh.
#include "core/app_state.hpp"
#include "core/callbacks.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace zarnik {

// theme-selected: 0..2 is stored and saved; anything else is refused and the window refreshed,
// so that no control keeps the refused choice.
void on_theme_selected(const StateHandle& state, std::int64_t theme);

// language-selected: "system", "ru" or "en"; anything else is ignored. `switch_window` switches
// the window's own texts to the resolved code; only when it accepts is the code stored.
void on_language_selected(const StateHandle& state, std::string_view code,
                          const std::function<bool(std::string_view resolved)>& switch_window);

// Fills the built-in handlers: notice dismissal, theme, language, transient state, open-url, the
// empty one.
void install_builtin_handlers(CallbackHandlers& handlers);

}  // namespace zarnik
