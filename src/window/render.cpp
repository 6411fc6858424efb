/*
 * Turns the application state into plain property values and writes them into the window.
 * render_state reads the window first, computes under the state lock, and writes only after
 * releasing it, so nothing that reacts to a changed property runs with the lock held. Each pass
 * starts from empty values, so whatever compute_render_values leaves unset clears what the window
 * showed before. The message rows are built apart from the other values, and only when the stored
 * conversation has been replaced by another one.
 */
#include "window/render.hpp"

#include <QImage>

#include "localization/tr.hpp"
#include "features/billing/billing.hpp"
#include "features/account/account.hpp"
#include "features/locations/locations.hpp"
#include "features/routing/routing.hpp"
#include "core/state_rules.hpp"
#include "features/subscription/subscription.hpp"
#include "window/subscription_qr.hpp"
#include "core/lifecycle.hpp"
#include "config/build_config.hpp"
#include "features/support/support_records.hpp"

#include <QPointer>

#include <string_view>

namespace zarnik::window {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// An empty or unlisted code gives 0, and the render then writes an empty language_code as well. A
// further language needs its own index here, or its saved code shows as if none were chosen.
int language_index(const std::string& code) {
  if (code == "ru") return 1;
  if (code == "en") return 2;
  return 0;
}

}  // namespace

// The state must stay locked during the call, since s is read throughout. The two times serve
// different checks: now decides whether the notice is still active, now_ms goes to the
// subscription and locations code. Both come from the caller, so one call works with one moment.
RenderValues compute_render_values(const AppState& s, const WindowReads& reads, Instant now,
                                   std::uint64_t now_ms) {
  (void)reads;
  RenderValues v;
  const auto& c = s.connection;
  const bool signed_in = s.session.has_value();
  v.signed_in_notice_serial = static_cast<int>(s.signed_in_notice_serial);
  v.signed_in = signed_in;
  // Set only while a six-digit code is checked; the browser overlay shows for the other requests.
  v.browser_sign_in_active = s.request_pending && s.request_kind == RequestKind::SignInCode;
  v.vpn_connected = c.connected();
  v.vpn_connecting = c.connecting();
  // The reconnecting flag counts only during a connection attempt; once connected, this is false
  // even if the flag is still set.
  v.vpn_reconnecting = c.connecting() && c.reconnecting();
  v.account_loading = c.busy() || s.account_refresh_running || s.device_removal_running || s.account_request_running;
  v.signing_out = s.signing_out;
  // Unlike account_loading, this also turns true while the application is closing.
  v.account_busy = account::account_request_blocking(s) || c.busy() || s.closing;
  // A running ping round is shown by pings-checking; it does not lock the routing controls.
  v.routing_busy = routing::routing_change_blocked(s);
  v.pings_checking = s.pings_checking;
  // The locations and subscription pages read this slot as "an account refresh runs".
  v.account_refreshing = s.account_busy;
  v.completed_load_refreshes = static_cast<int>(s.completed_load_refreshes);
  v.completed_retry_refreshes = static_cast<int>(s.completed_retry_refreshes);
  v.connection_status_text = q(c.status_text);
  v.load_error_text = q(s.load_error_text);
  // An expired notice is skipped, so its text stays empty and the next render removes it from the
  // window.
  if (s.notice.active(now)) {
    v.notice_text = q(s.notice.text);
    v.notice_kind = static_cast<int>(s.notice.kind);
  }
  v.report_busy = s.report_busy;
  v.support_report_sending = s.support.report_sending;
  // The saved setting is left alone when the subscription lapses: lte_mode_active turns false, and
  // turns true again with a renewed subscription if the setting is still on.
  const bool lte_allowed = subscription_is_active(s, now_ms);
  v.lte_mode_active = s.settings.lte && lte_allowed;
  v.lte_available = lte_allowed;
  v.lte_available_settings = lte_allowed;
  v.theme_choice = s.settings.theme;
  // Tested through the index, so an unlisted code such as "de" is written as empty text and never
  // disagrees with language_index 0.
  v.language_code = language_index(s.settings.language) == 0 ? QString() : q(s.settings.language);
  v.language_index = language_index(s.settings.language);
  v.state_loaded = true;
  v.routing_mode = static_cast<int>(s.settings.app_routing.mode);
  const int mode = v.routing_mode;
  // Modes 1 and 2 each fix the list of the same number; in any other mode the list last chosen in
  // the state counts. Mode 1 gives 1 whatever the state holds, mode 0 with a stored kind of 2
  // gives 2.
  v.app_list_kind = (mode == 1 || mode == 2) ? mode : static_cast<int>(s.app_list_kind);
  v.routing_reconnect_needed = routing::routing_reconnect_needed(s);
  {
    // This reference points into the locked state. The picker rows below are built against the
    // same list.
    const auto& shown = routing::edited_routing_list(s.settings.app_routing, s.app_list_kind);
    RowSet apps{{"name", "path"}, {}};
    apps.rows.reserve(shown.size());
    for (const auto& a : shown) apps.rows.push_back({q(a.name), q(a.path)});
    v.app_rows = std::move(apps);
    RowSet processes{{"icon", "name", "path", "heading", "listed"}, {}};
    // With the picker closed the row set keeps its roles but has no rows, so the window drops the
    // process list and its icons.
    if (s.picker.is_open) {
      for (const auto& r : routing::build_process_picker_rows(s.picker, shown)) {
        QImage icon;
        if (r.icon) {
          // The row image shares the process's pixel buffer instead of copying it.
          auto* holder = new std::shared_ptr<const std::vector<std::uint8_t>>(r.icon->pixels);
          // Each pixel takes 4 bytes and rows have no padding, so a 32 pixel wide icon has a
          // stride of 128 bytes. The holder keeps the pixels alive after the lock is released;
          // QImage deletes it through the cleanup function when the last image sharing the buffer
          // goes.
          icon = QImage((*holder)->data(), static_cast<int>(r.icon->width), static_cast<int>(r.icon->height),
                        static_cast<qsizetype>(r.icon->width) * 4, QImage::Format_RGBA8888_Premultiplied,
                        [](void* p) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(p); },
                        holder);
        }
        // A process without an icon gets a null image, so the row still has a value for each role.
        processes.rows.push_back({QVariant::fromValue(icon), q(r.name), q(r.path), q(r.heading), r.listed});
      }
    }
    v.process_rows = std::move(processes);
  }
  v.process_picker_open = s.picker.is_open;
  v.processes_loading = s.picker.loading;
  v.process_search_text = q(s.picker.search_text);
  v.process_picker_notice = q(s.picker.notice);
  v.request_pending = s.request_pending;
  if (s.request_pending) v.request_title_text = q(s.request_label);  // the browser overlay's title
  {
    const billing::BillingRender B = billing::billing_render(s);
    v.billing_dialog_open = B.dialog_open;
    v.billing_traffic_section = B.traffic_section;
    v.billing_catalog_loading = B.catalog_loading;
    v.billing_request_running = B.request_running;
    v.billing_awaiting_confirmation = B.awaiting_confirmation;
    v.billing_purchase_complete = B.purchase_complete;
    v.billing_reset_running = B.reset_running;
    v.billing_pay_enabled = B.pay_enabled;
    v.billing_checkout_present = B.checkout_present;
    v.billing_awaiting_payment = B.awaiting_payment;
    v.billing_option_id = q(B.option_id);
    v.billing_method_id = q(B.method_id);
    v.billing_total_text = q(B.total_text);
    v.billing_use_balance = B.use_balance;
    v.billing_from_balance_text = q(B.from_balance_text);
    v.billing_to_pay_text = q(B.to_pay_text);
    v.billing_error_text = q(B.error_text);
    v.billing_message_text = q(B.message_text);
    v.billing_unavailable_text = q(B.unavailable_text);
    v.billing_reset_stock_text = q(B.reset_stock_text);
    v.billing_reset_traffic_text = q(B.reset_traffic_text);
    v.billing_reset_next_text = q(B.reset_next_text);
    v.billing_reset_can_use = B.reset_can_use;
    v.billing_reset_full = B.reset_full;
    v.billing_reset_available = B.reset_available;
    v.billing_reset_pending = B.reset_pending;
    v.billing_form_blocked = B.form_blocked;
    // Row values are matched to role names by position alone. A change to a role array needs the
    // same change in the row built from it, here and in the method, location and device rows; a
    // swap would compile and show values under the wrong names.
    RowSet terms;
    for (const char* role : billing::kTermRowRoles) terms.roles.push_back(role);
    for (const auto& r : B.term_rows) terms.rows.push_back({q(r.id), q(r.title), q(r.detail), r.available});
    v.billing_term_rows = std::move(terms);
    RowSet methods;
    for (const char* role : billing::kMethodRowRoles) methods.roles.push_back(role);
    for (const auto& r : B.method_rows) methods.rows.push_back({q(r.id), q(r.detail), q(r.title), r.available});
    v.billing_method_rows = std::move(methods);
  }
  v.app_version = QString::fromUtf8(build::kVersion);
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
  // Without an account the three flags stay false.
  if (s.account) {
    v.account_present = true;
    v.website_linked = s.account->website_linked;
    v.telegram_linked = s.account->telegram_linked;
  }
  {
    const subscription::SubscriptionRender S = subscription::subscription_render(s, now_ms);
    v.account_title = q(S.account_title);
    v.subscription_status_text = q(S.status_text);
    v.allowlist_usage_text = q(S.allowlist_usage_text);
    v.allowlist_remaining_text = q(S.allowlist_remaining_text);
    v.allowlist_limit_reached = S.allowlist_limit_reached;
    v.devices_count_text = q(S.devices_count_text);
    v.subscription_last_updated_text = q(S.last_updated_text);
    v.subscription_available = S.available;
    v.subscription_link_needed = S.link_needed;
    v.subscription_link_shareable = S.link_shareable;
    RowSet rows;
    for (const char* role : subscription::kDeviceRowRoles) rows.roles.push_back(role);
    rows.rows.reserve(S.device_rows.size());
    for (const auto& r : S.device_rows)
      rows.rows.push_back({q(r.kind), q(r.id), q(r.name), q(r.platform), r.current, r.removable});
    v.device_rows = std::move(rows);
  }
  const SupportState& sp = s.support;
  // The history pointer is tested first, because it is null until a conversation is stored;
  // without one, sending is not blocked on its account.
  const bool support_blocked = sp.history && sp.history->blocked;
  v.support_send_blocked = sp.sending || sp.report_sending || support_blocked;
  v.support_history_loaded = sp.history != nullptr;
  v.support_loading = sp.loading;
  v.support_offline_text = q(sp.load_error);
  // A failed send wins over the blocked notice, and with neither the text is empty, which clears
  // the composer's notice.
  v.support_composer_notice =
      q(!sp.send_error.empty() ? sp.send_error : support_blocked ? tr("support_sending_unavailable") : std::string());
  return v;
}

// A null history still returns the role names, so the list keeps its shape while it has no rows.
RowSet support_message_rows(const SupportHistory* history) {
  RowSet set{{"id", "text", "time", "fromSupport"}, {}};
  if (history == nullptr) return set;
  set.rows.reserve(history->messages.size());
  for (const auto& m : history->messages)
    set.rows.push_back({QString::number(m.id), q(m.text), q(support::message_time_text(m.createdAt)), m.role == "support"});
  return set;
}

// The macro expands to one setter call per entry of the property table, so a new table entry is
// written without a change here. Skipping supportMessageRows matters: on such a pass the values
// hold an empty row set, and writing it would wipe the conversation on screen.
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
  // An item not placed in a window yet has a null window() and counts as not shown.
  r.shown = w.window() != nullptr && w.window()->isVisible();
  return r;
}

void render_state(MainWindow& window, const StateHandle& state) {
  if (!window.alive() || !state) return;
  // The message rows follow the identity of the stored conversation: a record is never changed
  // in place, so an unchanged identity means unchanged rows.
  MainWindow::RenderedRows& rendered = window.rendered_rows();
  WindowReads reads = read_window(window);
  RenderValues values;
  bool rows_changed = false;
  // Copied under the lock only while the add-device panel is open, so that the link and QR image
  // can be made after unlocking.
  std::optional<Account> account;
  {
    auto s = state->lock();
    values = compute_render_values(*s, reads, Clock::now(), wall_clock_ms());
    if (reads.add_device_open) account = s->account;
    // The done flag forces the first pass through: with no conversation stored, both pointers are
    // null and would compare equal, and the rows would never be written with their roles.
    if (!rendered.done || rendered.history != s->support.history) {
      rows_changed = true;
      rendered.done = true;
      rendered.history = s->support.history;
    }
  }
  // Built outside the lock, which is possible because rendered.history holds the conversation and
  // a stored record does not change.
  if (rows_changed) values.support_message_rows = support_message_rows(rendered.history.get());
  write_render_values(window, values, rows_changed);
  // The add-device panel's link and QR image follow the account while the panel is open.
  if (reads.add_device_open) update_subscription_qr(window, account);
}

// Code and name are passed with their lengths, so neither has to end in a null character.
RowSet language_option_rows() {
  RowSet set{{"code", "name"}, {}};
  for (const auto& c : catalogs())
    set.rows.push_back({QString::fromUtf8(c.code.data(), static_cast<qsizetype>(c.code.size())),
                        QString::fromUtf8(c.name.data(), static_cast<qsizetype>(c.name.size()))});
  return set;
}

// Places eight icons, as many as OrbitMotion::kIcons, with the defaults of OrbitIcon: fade 0 and
// size 0.095 at the centre. The kind equals the row number.
RowSet initial_orbit_rows() {
  RowSet set{{"label", "kind", "fade", "size", "x", "y"}, {}};
  for (int kind = 0; kind < 8; ++kind) set.rows.push_back({QString(), kind, 0.0, 0.095, 0.0, 0.0});
  return set;
}

}  // namespace zarnik::window
