/*
 * Clears short-lived window state, on request or once its time has passed. The handlers lock only
 * in an inner block, so the lock is released before the refresh is requested.
 */
#include "core/core_handlers.hpp"

#include "core/state_rules.hpp"

namespace zarnik {

void on_state_flag_action(const StateHandle& state) {
  {
    auto s = state->lock();
    s->notice.text.clear();
    s->notice.deadline.reset();
  }
  request_ui_refresh(state);
}

void on_transient_state_cleared(const StateHandle& state) {
  {
    auto s = state->lock();
    reset_process_picker(s->picker);
  }
  request_ui_refresh(state);
}

bool expire_transients(AppState& s, Instant now) {
  bool changed = false;
  // A notice without a deadline stays until it is cleared elsewhere; one with a deadline goes at
  // that very instant.
  if (!s.notice.text.empty() && s.notice.deadline && now >= *s.notice.deadline) {
    s.notice.text.clear();
    s.notice.deadline.reset();
    changed = true;
  }
  if (s.transient_message.expiry && now >= *s.transient_message.expiry) {
    s.transient_message = TransientMessage{};
    changed = true;
  }
  return changed;
}

}  // namespace zarnik
