#pragma once
// The window callbacks of the main window's contract, read by the core (one typed handler per
// callback, core/callbacks.hpp) and by the window (which installs them and checks them against
// the QML root). QML names are the camelCase forms.

// Callbacks with a core handler, in installation order.  C(cpp_name, "qmlName")
#define ZARNIK_CALLBACKS(C)                                   \
  C(connect_toggled, "connectToggled")                        \
  C(logs_category_selected, "logsCategorySelected")           \
  C(build_report_text, "buildReportText")                     \
  C(save_report_clicked, "saveReportClicked")                 \
  C(send_vpn_report, "sendVpnReport")                         \
  C(clear_logs_clicked, "clearLogsClicked")                   \
  C(link_account_clicked, "linkAccountClicked")               \
  C(sign_in_code_entered, "signInCodeEntered")                \
  C(browser_sign_in_clicked, "browserSignInClicked")          \
  C(state_flag_action, "stateFlagAction")                     \
  C(sign_out_confirmed, "signOutConfirmed")                   \
  C(delete_account_requested, "deleteAccountRequested")       \
  C(refresh_account_clicked, "refreshAccountClicked")         \
  C(import_subscription_link, "importSubscriptionLink")       \
  C(retry_account_clicked, "retryAccountClicked")             \
  C(load_account_clicked, "loadAccountClicked")               \
  C(routing_mode_selected, "routingModeSelected")             \
  C(open_process_picker, "openProcessPicker")                 \
  C(transient_state_cleared, "transientStateCleared")         \
  C(refresh_processes_clicked, "refreshProcessesClicked")     \
  C(process_search_edited, "processSearchEdited")             \
  C(process_chosen, "processChosen")                          \
  C(choose_executable_clicked, "chooseExecutableClicked")     \
  C(app_list_selected, "appListSelected")                     \
  C(app_remove_clicked, "appRemoveClicked")                   \
  C(location_selected, "locationSelected")                    \
  C(location_search_edited, "locationSearchEdited")           \
  C(lte_mode_toggled, "lteModeToggled")                       \
  C(check_ping_clicked, "checkPingClicked")                   \
  C(support_chat_shown, "supportChatShown")                   \
  C(send_support_message, "sendSupportMessage")               \
  C(remove_device_requested, "removeDeviceRequested")         \
  C(add_device_shown, "addDeviceShown")                       \
  C(generate_device_code, "generateDeviceCode")               \
  C(pending_request_cancelled, "pendingRequestCancelled")     \
  C(theme_selected, "themeSelected")                          \
  C(language_selected, "languageSelected")                    \
  C(ignored_action_a, "ignoredActionA")                       \
  C(manage_subscription_clicked, "manageSubscriptionClicked") \
  C(billing_dialog_dismissed, "billingDialogDismissed")       \
  C(billing_state_save_requested, "billingStateSaveRequested") \
  C(billing_term_selected, "billingTermSelected")             \
  C(billing_method_selected, "billingMethodSelected")         \
  C(billing_open_a, "billingOpenA")                           \
  C(billing_open_b, "billingOpenB")                           \
  C(billing_open_c, "billingOpenC")                           \
  C(billing_open_d, "billingOpenD")                           \
  C(billing_action_clicked, "billingActionClicked")           \
  C(open_url, "openUrl")                                      \
  C(pointer_drag_moved, "pointerDragMoved")                   \
  C(pointer_drag_released, "pointerDragReleased")

// Callbacks of the root that the core raises (the window handles them itself).
#define ZARNIK_RAISED_CALLBACKS(C) C(open_support_requested, "openSupportRequested")

// Callbacks that the pages raise and the root handles itself by raising one of the table.
#define ZARNIK_WINDOW_CALLBACKS(C)                            \
  C(connect_requested, "connectRequested")                    \
  C(notice_close_clicked, "noticeCloseClicked")               \
  C(notice_close_requested, "noticeCloseRequested")

// Callbacks that the window raises and that get no handler on this platform: raising them does
// nothing, and the switches that raise them keep showing their unchanged property.
#define ZARNIK_UNHANDLED_CALLBACKS(C)                         \
  C(update_clicked, "updateClicked")                          \
  C(launch_at_sign_in_toggled, "launchAtSignInToggled")       \
  C(kill_switch_toggled, "killSwitchToggled")                 \
  C(show_lte_card_toggled, "showLteCardToggled")              \
  C(show_logs_section_toggled, "showLogsSectionToggled")      \
  C(open_license_file, "openLicenseFile")                     \
  C(zapret_dialog_closed, "zapretDialogClosed")               \
  C(zapret_stop_clicked, "zapretStopClicked")                 \
  C(zapret_continue_clicked, "zapretContinueClicked")         \
  C(platform_view_changed, "platformViewChanged")             \
  C(platform_overlay_changed, "platformOverlayChanged")       \
  C(platform_timer_tick, "platformTimerTick")
