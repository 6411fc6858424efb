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

// transient-state-cleared: resets the process picker.
void on_transient_state_cleared(const StateHandle& state);

// Drops an expired notice and transient message; true when something was dropped.
bool expire_transients(AppState& state, Instant now);

}  // namespace zarnik
