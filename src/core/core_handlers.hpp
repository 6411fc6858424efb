#pragma once
// Handlers of window callbacks that belong to the core itself. Main thread; each locks the
// state briefly, then requests a refresh.
#include "core/app_state.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace zarnik {

// state-flag-action: empties the notice and its deadline.
void on_state_flag_action(const StateHandle& state);

// theme-selected: 0..2 is stored and saved; anything else is refused and the window refreshed,
// so that no control keeps the refused choice.
void on_theme_selected(const StateHandle& state, std::int64_t theme);

// language-selected: "system", "ru" or "en"; anything else is ignored. `switch_window` switches
// the window's own texts to the resolved code; only when it accepts is the code stored.
void on_language_selected(const StateHandle& state, std::string_view code,
                          const std::function<bool(std::string_view resolved)>& switch_window);

// lte-mode-toggled: flips the stored LTE choice when the profile list holds a server of the new
// mode (saved; a connected tunnel reconnects), else the notice "subscription_mode_no_servers".
void on_lte_mode_toggled(const StateHandle& state);

// transient-state-cleared: resets the process picker.
void on_transient_state_cleared(const StateHandle& state);

// Drops an expired notice and transient message; true when something was dropped.
bool expire_transients(AppState& state, Instant now);

// Device-code countdown of the 100 ms tick: drops a code whose deadline passed (setting the
// expired mark); returns the texts the window shows.
struct DeviceCodeTexts {
  std::string code;
  bool shown = false;
  std::string expiry_text;
  bool pending = false;  // a code request runs
};
DeviceCodeTexts tick_device_code(AppState& state, Instant now);

// "0:00:00": hours, then two-digit minutes and seconds.
std::string connected_time_text(std::chrono::seconds elapsed);

}  // namespace zarnik
