/*
 * Connects the window's two connection callbacks to their handlers, and holds the LTE toggle and
 * the connected-time text. The toggle changes the settings in memory first, then hands the old
 * copy to start_vpn_reconnect, which saves the change or undoes it.
 */
#include "features/connection/connection.hpp"

#include "core/journal.hpp"
#include "core/lifecycle.hpp"
#include "localization/tr.hpp"

#include <fmt/format.h>

namespace zarnik {

void on_lte_mode_toggled(const StateHandle& state) {
  auto s = state->lock();
  if (s->closing) return;
  const bool next = !s->settings.lte;
  bool has_server = false;
  if (s->profiles)
    for (const auto& p : *s->profiles)
      if (p.lte == next) has_server = true;
  if (!has_server) {
    set_notice(*s, tr("subscription_mode_no_servers"), NoticeKind::Plain);
    s.unlock();
    request_ui_refresh(state);
    return;
  }
  // Copied before the flip, because a reconnect that cannot go ahead restores the settings from
  // this copy.
  Settings previous = s->settings;
  s->settings.lte = next;
  s.unlock();
  journal_log("app", "info", next ? "routing_mode lte=true" : "routing_mode lte=false");
  start_vpn_reconnect(state, std::move(previous));
}

// Hours are not wrapped into days: 3725 s gives "1:02:05", 90000 s gives "25:00:00". A negative
// duration gives "0:00:00".
std::string connected_time_text(std::chrono::seconds elapsed) {
  auto total = elapsed.count() < 0 ? 0 : elapsed.count();
  return fmt::format("{}:{:02}:{:02}", total / 3600, (total / 60) % 60, total % 60);
}

void connection::install_handlers(CallbackHandlers& handlers) {
  handlers.connect_toggled = [](CallbackContext& c, const std::vector<CallbackArg>&) {
    on_connect_toggled(c.state);
    return std::optional<std::string>();
  };
  handlers.lte_mode_toggled = [](CallbackContext& c, const std::vector<CallbackArg>&) {
    on_lte_mode_toggled(c.state);
    return std::optional<std::string>();
  };
}

}  // namespace zarnik
