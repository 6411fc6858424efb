/*
 * Applies the theme and language chosen in the window and connects the built-in callbacks to their
 * handlers. A callback's arguments are unpacked in a small lambda, which calls the handler with
 * the state. An accepted choice is written to the settings under the lock, and the save and the
 * refresh are started after unlocking.
 */
#include "features/settings/window_settings.hpp"

#include "core/callbacks.hpp"
#include "core/core_handlers.hpp"
#include "core/lifecycle.hpp"
#include "features/browser/browser.hpp"
#include "localization/tr.hpp"

namespace zarnik {

void on_theme_selected(const StateHandle& state, std::int64_t theme) {
  if (theme < 0 || theme > 2) {
    // The appearance control already shows the refused value: the render puts it back.
    request_ui_refresh(state);
    return;
  }
  {
    auto s = state->lock();
    s->settings.theme = static_cast<int>(theme);
  }
  start_settings_save(state);
  request_ui_refresh(state);
}

void on_language_selected(const StateHandle& state, std::string_view code,
                          const std::function<bool(std::string_view)>& switch_window) {
  if (code != "system" && code != "ru" && code != "en") return;
  std::string_view resolved = resolve_language(code);
  set_current_language(resolved);
  // An empty function counts as acceptance; one that returns false ends here, before the settings
  // are touched.
  if (switch_window && !switch_window(resolved)) return;
  {
    auto s = state->lock();
    // The choice itself is stored, not the resolved code, so "system" stays "system". The view is
    // copied because its text belongs to the caller.
    s->settings.language = std::string(code);
  }
  start_settings_save(state);
  request_ui_refresh(state);
}

void install_builtin_handlers(CallbackHandlers& handlers) {
  handlers.state_flag_action = [](CallbackContext& c, const std::vector<CallbackArg>&) {
    on_state_flag_action(c.state);
    return std::optional<std::string>();
  };
  handlers.theme_selected = [](CallbackContext& c, const std::vector<CallbackArg>& a) {
    // A missing or unusable argument becomes -1, which the range check refuses, so the window is
    // still refreshed.
    on_theme_selected(c.state, arg_int(a, 0).value_or(-1));
    return std::optional<std::string>();
  };
  handlers.language_selected = [](CallbackContext& c, const std::vector<CallbackArg>& a) {
    // The lambda may borrow the context, because on_language_selected calls it before returning
    // and does not keep it. A window without select_language answers false, so no code is stored.
    if (auto code = arg_text(a, 0))
      on_language_selected(c.state, *code, [&c](std::string_view resolved) {
        return c.window.select_language && c.window.select_language(resolved);
      });
    return std::optional<std::string>();
  };
  handlers.transient_state_cleared = [](CallbackContext& c, const std::vector<CallbackArg>&) {
    on_transient_state_cleared(c.state);
    return std::optional<std::string>();
  };
  handlers.open_url = [](CallbackContext& c, const std::vector<CallbackArg>& a) {
    if (auto address = arg_text(a, 0)) on_open_url(c.state, *address);
    return std::optional<std::string>();
  };
  // Accepts the callback and does nothing.
  handlers.ignored_action_a = [](CallbackContext&, const std::vector<CallbackArg>&) { return std::optional<std::string>(); };
}

}  // namespace zarnik
