#include "core/core_handlers.hpp"

#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "features/connection/connection.hpp"
#include "core/lifecycle.hpp"
#include "core/state_rules.hpp"

#include <fmt/format.h>

namespace zarnik {

void on_state_flag_action(const StateHandle& state) {
  {
    auto s = state->lock();
    s->notice.text.clear();
    s->notice.deadline.reset();
  }
  request_ui_refresh(state);
}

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
  if (switch_window && !switch_window(resolved)) return;
  {
    auto s = state->lock();
    s->settings.language = std::string(code);
  }
  start_settings_save(state);
  request_ui_refresh(state);
}

void on_lte_mode_toggled(const StateHandle& state) {
  auto s = state->lock();
  if (s->closing) return;
  const bool next = !s->settings.lte;
  bool has_server = false;
  if (s->profiles)
    for (const auto& p : *s->profiles)
      if (p.lte == next) has_server = true;
  if (!has_server) {
    set_notice(*s, tr("subscription_mode_no_servers"), 0);
    s.unlock();
    request_ui_refresh(state);
    return;
  }
  Settings previous = s->settings;
  s->settings.lte = next;
  s.unlock();
  journal_log("app", "info", next ? "routing_mode lte=true" : "routing_mode lte=false");
  start_vpn_reconnect(state, std::move(previous));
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

DeviceCodeTexts tick_device_code(AppState& s, Instant now) {
  auto& dc = s.device_code;
  if (dc.code && dc.deadline && now >= *dc.deadline) {
    dc.code.reset();
    dc.deadline.reset();
    dc.expired = true;
  }
  DeviceCodeTexts out;
  out.pending = dc.requesting;
  if (dc.code) {
    out.code = *dc.code;
    out.shown = true;
  }
  if (dc.code && dc.deadline) {
    auto left = std::chrono::ceil<std::chrono::seconds>(*dc.deadline - now).count();
    if (left < 0) left = 0;
    out.expiry_text = tr_args("device_code_expires_in", {{"time", fmt::format("{}:{:02}", left / 60, left % 60)}});
  } else if (dc.expired) {
    out.expiry_text = tr("device_code_expired");
  }
  return out;
}

std::string connected_time_text(std::chrono::seconds elapsed) {
  auto total = elapsed.count() < 0 ? 0 : elapsed.count();
  return fmt::format("{}:{:02}:{:02}", total / 3600, (total / 60) % 60, total % 60);
}

}  // namespace zarnik
