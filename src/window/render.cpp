#include "window/render.hpp"

#include "localization/tr.hpp"
#include "main/locations/locations.hpp"
#include "main/state_rules.hpp"
#include "main/lifecycle.hpp"
#include "main/support/support_records.hpp"
#include "window/core_window.hpp"

#include <QPointer>

#include <string_view>

namespace zarnik::window {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

int language_index(const std::string& code) {
  if (code == "ru") return 1;
  if (code == "en") return 2;
  return 0;
}

}  // namespace

RenderValues compute_render_values(const AppState& s, const WindowReads& reads, Instant now,
                                   std::uint64_t now_ms) {
  (void)reads;
  RenderValues v;
  const auto& c = s.connection;
  const bool signed_in = s.session.has_value();
  v.state_index_a = static_cast<int>(s.state_index_a);
  v.signed_in = signed_in;
  v.browser_sign_in_active = s.request_pending && s.request_kind == 0 && s.browser_handoff.has_value();
  v.vpn_connected = c.connected;
  v.vpn_connecting = c.connecting;
  v.vpn_reconnecting = c.connecting && c.reconnecting;
  v.account_loading = c.busy || s.account_refresh_running || s.device_removal_running || s.account_request_running;
  v.signing_out = s.signing_out;
  v.account_busy = s.account_request_running || c.busy || s.closing;
  v.subscription_available =
      s.imported_subscription.has_value() ||
      (s.account && s.account->status == "none" && s.account->subscription_url.has_value());
  const bool no_stored_locations = !s.profiles || s.profiles->empty();
  // A running ping round is shown by pings-checking; it does not lock the routing controls.
  v.routing_busy = s.closing || c.busy || (s.account_refresh_running && no_stored_locations);
  v.pings_checking = s.pings_checking;
  // The locations and subscription pages read this slot as "an account refresh runs".
  v.cached_profiles_usable = s.account_busy;
  v.state_index_b = static_cast<int>(s.state_index_b);
  v.state_index_c = static_cast<int>(s.state_index_c);
  v.connection_status_text = q(c.status_text);
  v.load_error_text = q(s.load_error_text);
  if (s.notice.active(now)) {
    v.notice_text = q(s.notice.text);
    v.notice_kind = s.notice.kind;
  }
  v.report_busy = s.report_busy;
  v.support_report_sending = s.support.report_sending;
  const bool lte_allowed = subscription_is_active(s, now_ms);
  v.lte_mode_active = s.settings.lte && lte_allowed;
  v.lte_available = lte_allowed;
  v.lte_available_settings = lte_allowed;
  v.theme_choice = s.settings.theme;
  v.language_code = language_index(s.settings.language) == 0 ? QString() : q(s.settings.language);
  v.language_index = language_index(s.settings.language);
  v.state_loaded = true;
  v.routing_mode = static_cast<int>(s.settings.app_routing.mode);
  const int mode = v.routing_mode;
  v.app_list_kind = (mode == 1 || mode == 2) ? mode : (s.app_list_kind == 2 ? 2 : 1);
  v.process_picker_open = s.picker.is_open;
  v.processes_loading = s.picker.loading;
  v.process_search_text = q(s.picker.search_text);
  v.process_picker_notice = q(s.picker.notice);
  v.request_pending = s.request_pending;
  v.billing_dialog_open = s.billing.section != BillingSection::None;
  v.billing_traffic_section = s.billing.section == BillingSection::Traffic;
  v.billing_option_id = q(s.billing.option_id);
  v.billing_method_id = s.billing.method ? q(std::string(payment_method_word(*s.billing.method))) : QString();
  v.billing_use_balance = s.billing.use_balance;
  v.app_version = QStringLiteral("0.1.7");
  {
    // The locations page reads these slots as "the mode has locations" and "answered ping
    // rounds" (whose change shows its "Ping checked" state).
    const locations::LocationsRender L = locations::locations_render(s, now_ms);
    v.locations_loading = L.mode_has_locations;
    v.selected_location_index = static_cast<int>(s.answered_ping_rounds);
    v.selected_location_name = q(L.selected_name);
    v.selected_location_country = q(L.selected_country);
    v.selected_location_ping_text = q(L.selected_ping_text);
    RowSet rows;
    for (const char* role : locations::kLocationRowRoles) rows.roles.push_back(role);
    rows.rows.reserve(L.rows.size());
    for (const auto& r : L.rows)
      rows.rows.push_back({q(r.country_code), q(r.location_key), q(r.display_name), q(r.ping_text)});
    v.location_rows = std::move(rows);
  }
  if (s.account) {
    v.account_present = true;
    v.website_linked = s.account->website_linked;
    v.telegram_linked = s.account->telegram_linked;
    v.account_title = s.account->email.empty() ? q(tr("account_default")) : q(s.account->email);
  }
  v.subscription_status_text = q(tr(subscription_is_active(s, now_ms) ? "subscription_active" : "subscription_inactive"));
  const SupportState& sp = s.support;
  const bool support_blocked = sp.history && sp.history->blocked;
  v.support_send_blocked = sp.sending || sp.report_sending || support_blocked;
  v.support_history_loaded = sp.history != nullptr;
  v.support_loading = sp.loading;
  v.support_offline_text = q(sp.load_error);
  v.support_composer_notice =
      q(!sp.send_error.empty() ? sp.send_error : support_blocked ? tr("support_sending_unavailable") : std::string());
  return v;
}

RowSet support_message_rows(const SupportHistory* history) {
  RowSet set{{"id", "text", "time", "fromSupport"}, {}};
  if (history == nullptr) return set;
  set.rows.reserve(history->messages.size());
  for (const auto& m : history->messages)
    set.rows.push_back({QString::number(m.id), q(m.text), q(support::message_time_text(m.createdAt)), m.role == "support"});
  return set;
}

void write_render_values(MainWindow& w, const RenderValues& v, bool write_message_rows) {
#define ZARNIK_WRITE(cpp, qml, T) \
  if (write_message_rows || std::string_view(qml) != "supportMessageRows") w.set_##cpp(v.cpp);
  ZARNIK_RENDER_PROPERTIES(ZARNIK_WRITE)
#undef ZARNIK_WRITE
}

WindowReads read_window(const MainWindow& w) {
  WindowReads r;
  r.current_page = w.current_page();
  r.support_chat_open = w.support_chat_open();
  r.add_device_open = w.add_device_open();
  r.shown = w.window() != nullptr && w.window()->isVisible();
  return r;
}

void render_state(MainWindow& window, const StateHandle& state) {
  if (!window.alive() || !state) return;
  if (core_hooks().support_chat_visibility) core_hooks().support_chat_visibility(state, support_chat_on_screen(window));
  // The message rows follow the identity of the stored conversation: a record is never changed
  // in place, so an unchanged identity means unchanged rows.
  static QPointer<QObject> rendered_root;
  static std::shared_ptr<const SupportHistory> rendered_history;
  static bool rendered = false;
  WindowReads reads = read_window(window);
  RenderValues values;
  bool rows_changed = false;
  {
    auto s = state->lock();
    values = compute_render_values(*s, reads, Clock::now(), wall_clock_ms());
    if (!rendered || rendered_root.data() != window.root() || rendered_history != s->support.history) {
      rows_changed = true;
      rendered = true;
      rendered_root = window.root();
      rendered_history = s->support.history;
    }
  }
  if (rows_changed) values.support_message_rows = support_message_rows(rendered_history.get());
  write_render_values(window, values, rows_changed);
}

RowSet language_option_rows() {
  RowSet set{{"code", "name"}, {}};
  for (const auto& c : catalogs())
    set.rows.push_back({QString::fromUtf8(c.code.data(), static_cast<qsizetype>(c.code.size())),
                        QString::fromUtf8(c.name.data(), static_cast<qsizetype>(c.name.size()))});
  return set;
}

RowSet initial_orbit_rows() {
  RowSet set{{"label", "kind", "fade", "size", "x", "y"}, {}};
  for (int kind = 0; kind < 8; ++kind) set.rows.push_back({QString(), kind, 0.0, 0.095, 0.0, 0.0});
  return set;
}

}  // namespace zarnik::window
