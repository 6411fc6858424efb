/*
 * Holds the names and types of the main window's QML properties as X-macro lists and turns the
 * lists into constexpr tables. A list is written once and can be expanded with different row
 * macros; here each row becomes a table entry and the C++ name is dropped. The property lists are
 * split by who writes them and when. The include of the callback lists has to stay above the
 * tables that expand them, and two size checks at the end guard the render and callback lists.
 */
#pragma once
// The one table of the main window's contract: properties with their types, and callbacks in
// the order their handlers are installed. QML names are the camelCase forms.
//
// X(cpp_name, "qmlName", Type)   Type: Bool Int Float Text Image Model
// The QML name is what the pages bind; where it says nothing (stateIndexA, billingFlagB), the
// C++ name says what the property holds.

// Set once at start-up, before the first render.
#define ZARNIK_STARTUP_PROPERTIES(X)          \
  X(system_prefers_dark, "systemPrefersDark", Bool) \
  X(apps_page_available, "appsPageAvailable", Bool) \
  X(windows_platform, "windowsPlatform", Bool) \
  X(website_address, "websiteAddress", Text) \
  X(telegram_channel_address, "telegramChannelAddress", Text)

// Written by every render, in this order.
#define ZARNIK_RENDER_PROPERTIES(X)                                  \
  X(subscription_link_shareable, "subscriptionLinkShareable", Bool)  \
  X(signed_in_notice_serial, "stateIndexA", Int)                     \
  X(signed_in, "signedIn", Bool)                                     \
  X(browser_sign_in_active, "browserSignInActive", Bool)             \
  X(vpn_connected, "vpnConnected", Bool)                             \
  X(vpn_connecting, "vpnConnecting", Bool)                           \
  X(vpn_reconnecting, "vpnReconnecting", Bool)                       \
  X(account_loading, "accountLoading", Bool)                         \
  X(signing_out, "signingOut", Bool)                                 \
  X(account_busy, "accountBusy", Bool)                               \
  X(subscription_available, "subscriptionAvailable", Bool)           \
  X(subscription_link_needed, "subscriptionLinkNeeded", Bool)        \
  X(routing_busy, "routingBusy", Bool)                               \
  X(pings_checking, "pingsChecking", Bool)                           \
  X(account_refreshing, "cachedProfilesUsable", Bool)                \
  X(completed_load_refreshes, "stateIndexB", Int)                    \
  X(completed_retry_refreshes, "stateIndexC", Int)                   \
  X(subscription_last_updated_text, "subscriptionLastUpdatedText", Text) \
  X(connection_status_text, "connectionStatusText", Text)            \
  X(load_error_text, "loadErrorText", Text)                          \
  X(notice_text, "noticeText", Text)                                 \
  X(notice_kind, "noticeKind", Int)                                  \
  X(report_busy, "reportBusy", Bool)                                 \
  X(support_report_sending, "supportReportSending", Bool)            \
  X(lte_mode_active, "lteModeActive", Bool)                          \
  X(lte_available, "lteAvailable", Bool)                             \
  X(lte_available_settings, "lteAvailableSettings", Bool)            \
  X(theme_choice, "themeChoice", Int)                                \
  X(language_code, "languageCode", Text)                             \
  X(language_index, "languageIndex", Int)                            \
  X(state_loaded, "stateLoaded", Bool)                               \
  X(routing_mode, "routingMode", Int)                                \
  X(routing_reconnect_needed, "routingReconnectNeeded", Bool)        \
  X(app_list_kind, "appListKind", Int)                               \
  X(process_picker_open, "processPickerOpen", Bool)                  \
  X(processes_loading, "processesLoading", Bool)                     \
  X(process_search_text, "processSearchText", Text)                  \
  X(process_picker_notice, "processPickerNotice", Text)              \
  X(process_rows, "processRows", Model)                              \
  X(app_rows, "appRows", Model)                                      \
  X(request_pending, "requestPending", Bool)                         \
  X(billing_dialog_open, "billingDialogOpen", Bool)                  \
  X(billing_traffic_section, "billingTrafficSection", Bool)          \
  X(billing_catalog_loading, "billingFlagA", Bool)                   \
  X(billing_request_running, "billingFlagB", Bool)                   \
  X(billing_awaiting_confirmation, "billingFlagC", Bool)             \
  X(billing_purchase_complete, "billingFlagD", Bool)                 \
  X(billing_pay_enabled, "billingPayEnabled", Bool)                  \
  X(billing_checkout_present, "billingCheckoutPresent", Bool)        \
  X(billing_awaiting_payment, "billingAwaitingPayment", Bool)        \
  X(billing_option_id, "billingOptionId", Text)                      \
  X(billing_method_id, "billingMethodId", Text)                      \
  X(billing_total_text, "billingTotalText", Text)                    \
  X(billing_use_balance, "billingUseBalance", Bool)                  \
  X(billing_from_balance_text, "billingFromBalanceText", Text)       \
  X(billing_to_pay_text, "billingToPayText", Text)                   \
  X(billing_error_text, "billingTextA", Text)                        \
  X(billing_message_text, "billingMessageText", Text)                \
  X(billing_reset_stock_text, "billingResetStockText", Text)         \
  X(billing_reset_traffic_text, "billingResetTrafficText", Text)     \
  X(billing_reset_next_text, "billingResetNextText", Text)           \
  X(billing_reset_can_use, "billingResetCanUse", Bool)               \
  X(billing_reset_full, "billingResetFull", Bool)                    \
  X(billing_reset_available, "billingResetAvailable", Bool)          \
  X(billing_form_blocked, "billingFormBlocked", Bool)                \
  X(billing_reset_running, "billingFlagE", Bool)                     \
  X(billing_term_rows, "billingTermRows", Model)                     \
  X(billing_method_rows, "billingMethodRows", Model)                 \
  X(billing_unavailable_text, "billingTextB", Text)                  \
  X(request_title_text, "billingTextC", Text)                        \
  X(billing_reset_pending, "billingResetPending", Bool)              \
  X(support_send_blocked, "supportSendBlocked", Bool)                \
  X(app_version, "appVersion", Text)                                 \
  X(selected_location_ping_text, "selectedLocationPingText", Text)   \
  X(selected_location_name, "selectedLocationName", Text)            \
  X(selected_location_country, "selectedLocationCountry", Text)      \
  X(locations_loading, "locationsLoading", Bool)                     \
  X(location_rows, "locationRows", Model)                            \
  X(selected_location_index, "selectedLocationIndex", Int)           \
  X(account_title, "accountTitle", Text)                             \
  X(website_linked, "websiteLinked", Bool)                           \
  X(telegram_linked, "telegramLinked", Bool)                         \
  X(account_present, "accountPresent", Bool)                         \
  X(subscription_status_text, "subscriptionStatusText", Text)        \
  X(allowlist_usage_text, "allowlistUsageText", Text)                \
  X(allowlist_remaining_text, "allowlistRemainingText", Text)        \
  X(allowlist_limit_reached, "allowlistLimitReached", Bool)          \
  X(devices_count_text, "devicesCountText", Text)                    \
  X(device_rows, "deviceRows", Model)                                \
  X(support_history_loaded, "supportHistoryLoaded", Bool)            \
  X(support_loading, "supportLoading", Bool)                         \
  X(support_offline_text, "supportOfflineText", Text)                \
  X(support_composer_notice, "supportComposerNotice", Text)          \
  X(support_message_rows, "supportMessageRows", Model)

// Written by the core's timers and builders outside the render.
#define ZARNIK_CORE_PROPERTIES(X)                             \
  X(browser_sign_in_text, "browserSignInText", Text)          \
  X(device_code, "deviceCode", Text)                          \
  X(device_code_shown, "deviceCodeShown", Bool)               \
  X(device_code_expiry_text, "deviceCodeExpiryText", Text)    \
  X(device_code_pending, "deviceCodePending", Bool)           \
  X(subscription_link_text, "subscriptionLinkText", Text)     \
  X(subscription_qr_image, "subscriptionQrImage", Image)      \
  X(connected_time_text, "connectedTimeText", Text)           \
  X(blob_level, "blobLevel", Float)                           \
  X(orbit_items, "orbitItems", Model)                         \
  X(sign_in_code_text, "signInCodeText", Text)                \
  X(home_outline_path, "tickTextA", Text)                     \
  X(log_rows, "logRows", Model)                               \
  X(logs_empty, "logsEmpty", Bool)                            \
  X(logs_revision, "logsRevision", Int)

// Written by the window; the core reads some and writes back a few.
#define ZARNIK_WINDOW_PROPERTIES(X)                                  \
  X(current_page, "currentPage", Int)                                \
  X(support_chat_open, "supportChatOpen", Bool)                      \
  X(add_device_open, "addDeviceOpen", Bool)                          \
  X(logs_category, "logsCategory", Int)                              \
  X(dark_theme, "darkTheme", Bool)                                   \
  X(nav_items, "navItems", Model)                                    \
  X(locations_open, "locationsOpen", Bool)                           \
  X(devices_open, "devicesOpen", Bool)                               \
  X(import_open, "importOpen", Bool)                                 \
  X(import_subscription_shown, "importSubscriptionShown", Bool)      \
  X(about_mode, "aboutMode", Int)                                    \
  X(device_to_disconnect, "deviceToDisconnect", Text)                \
  X(device_to_disconnect_name, "deviceToDisconnectName", Text)       \
  X(account_confirm_open, "accountConfirmOpen", Bool)                \
  X(account_confirm_mode, "accountConfirmMode", Int)                 \
  X(subscription_link_input, "subscriptionLinkInput", Text)          \
  X(sign_in_code_entry_open, "signInCodeEntryOpen", Bool)            \
  X(logs_page_enabled, "logsPageEnabled", Bool)                      \
  X(update_available, "updateAvailable", Bool)                       \
  X(update_reveal, "updateReveal", Float)                            \
  X(launch_at_sign_in_enabled, "launchAtSignInEnabled", Bool)        \
  X(launch_at_sign_in_locked, "launchAtSignInLocked", Bool)          \
  X(kill_switch_enabled, "killSwitchEnabled", Bool)                  \
  X(kill_switch_locked, "killSwitchLocked", Bool)                    \
  X(kill_switch_warning_shown, "killSwitchWarningShown", Bool)       \
  X(lte_card_switch_enabled, "lteCardSwitchEnabled", Bool)           \
  X(show_logs_section, "showLogsSection", Bool)                      \
  X(subpage_open, "subpageOpen", Bool)                               \
  X(faq_open_question, "faqOpenQuestion", Int)                       \
  X(faq_open_group, "faqOpenGroup", Int)                             \
  X(support_composer_text, "supportComposerText", Text)              \
  X(nav_support_reply, "navSupportReply", Bool)                      \
  X(device_code_copied, "deviceCodeCopied", Bool)                    \
  X(subscription_link_copied, "subscriptionLinkCopied", Bool)        \
  X(zapret_action_busy, "zapretActionBusy", Bool)                    \
  X(browser_sign_in_overlay_open, "browserSignInOverlayOpen", Bool)  \
  X(license_file_unavailable, "licenseFileUnavailable", Bool)        \
  X(zapret_conflict_open, "zapretConflictOpen", Bool)                \
  X(zapret_connect_pending, "zapretConnectPending", Bool)            \
  X(zapret_status_text, "zapretStatusText", Text)                    \
  X(zapret_error_text, "zapretErrorText", Text)

// The callbacks (ZARNIK_CALLBACKS with a core handler each, and those without one) are the core's
// table: core/callback_table.hpp, included here.

// The property into which the handler of buildReportText writes its text before the signal
// returns (a QML signal has no return value).
#define ZARNIK_REPORT_TEXT_PROPERTY "reportText"

#include "core/callback_table.hpp"

#include <iterator>

namespace zarnik::window {

// The words a row may use in its Type column. The row macro puts that word behind PropType::, so a
// row with a word missing here does not compile. Text goes with QString setters such as
// set_device_code(), and Model with row sets such as the one orbit_rows() builds.
enum class PropType { Bool, Int, Float, Text, Image, Model };

// What is left of a property row at run time: X(home_outline_path, "tickTextA", Text) becomes
// {"tickTextA", PropType::Text}. Look a property up by its QML name; the C++ name is not stored.
struct PropertyEntry {
  // Points at a string literal, so it lives as long as the program. Compare it by content, since
  // equal literals need not share an address.
  const char* name;
  PropType type;
};

// Keeps just the QML name, without parameters or their types. Arguments are sorted out at call
// time, one by one, by to_callback_arg() in core_window.cpp.
struct CallbackEntry {
  const char* name;
};

// The comma belongs to the row because the lists put nothing between their X(...) entries; the one
// left after the last row is allowed in a braced list. The cpp argument is ignored here but stays
// available to other expansions of the same lists.
#define ZARNIK_TABLE_ROW(cpp, qml, type) PropertyEntry{qml, PropType::type},
// Takes two arguments where the property row takes three. A property list expanded with this
// macro, or a callback list with the other, does not compile, so the two kinds cannot be mixed up.
#define ZARNIK_CALLBACK_ROW(cpp, qml) CallbackEntry{qml},
// inline gives the table one address in all source files that include this header, and the array
// takes its size from the list. The five rows are three flags and two addresses.
inline constexpr PropertyEntry kStartupProperties[] = {ZARNIK_STARTUP_PROPERTIES(ZARNIK_TABLE_ROW)};
// Row order is write order, so a new property goes where its value should reach QML relative to
// its neighbours. Take the meaning of a row from the C++ name: account_refreshing, for one, is
// bound as "cachedProfilesUsable". A new row also changes the count checked below.
inline constexpr PropertyEntry kRenderProperties[] = {ZARNIK_RENDER_PROPERTIES(ZARNIK_TABLE_ROW)};
// CoreTimers writes the browser sign-in and device code values from its slow tick, and the
// connected time, blob level, outline and orbit rows from its frame tick. None of the names here
// is in the render list too, so a render does not set them back.
inline constexpr PropertyEntry kCoreProperties[] = {ZARNIK_CORE_PROPERTIES(ZARNIK_TABLE_ROW)};
// In core_window.cpp current_page and support_chat_open decide whether the support chat is on
// screen; page 0 is Home and page 2 is support. The closures in account_window.cpp empty
// subscription_link_input and close the sign-in code entry. Properties that the timers read by
// name from the root item, such as orbitRoomHorizontal and modalLayerShown, are not in these
// lists.
inline constexpr PropertyEntry kWindowProperties[] = {ZARNIK_WINDOW_PROPERTIES(ZARNIK_TABLE_ROW)};
// A row here goes together with a handler in CallbackHandlers: install_core_callbacks() turns down
// an incomplete set before it installs anything.
inline constexpr CallbackEntry kCallbacks[] = {ZARNIK_CALLBACKS(ZARNIK_CALLBACK_ROW)};
// A loop over kCallbacks does not visit this table or the two after it. Each list needs at least
// one row, because C++ allows no array of size zero: when the last row goes, its table has to go
// too.
inline constexpr CallbackEntry kRaisedCallbacks[] = {ZARNIK_RAISED_CALLBACKS(ZARNIK_CALLBACK_ROW)};
inline constexpr CallbackEntry kWindowCallbacks[] = {ZARNIK_WINDOW_CALLBACKS(ZARNIK_CALLBACK_ROW)};
inline constexpr CallbackEntry kUnhandledCallbacks[] = {ZARNIK_UNHANDLED_CALLBACKS(ZARNIK_CALLBACK_ROW)};
#undef ZARNIK_TABLE_ROW
#undef ZARNIK_CALLBACK_ROW

// Stops the build when the render list changes length and this number does not: one more X row
// makes it 95. Only the length is seen. Two swapped rows, a new name or another type pass, so
// compare those with the pages and the render by hand.
static_assert(std::size(kRenderProperties) == 94);
// The list itself is in core/callback_table.hpp, so a row added there stops the build here until
// the number says 52. The raised, window and unhandled tables are not counted.
static_assert(std::size(kCallbacks) == 51);

}  // namespace zarnik::window
