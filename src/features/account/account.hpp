#pragma once
// The core's side of the account page: signing in with a six-digit code, linking a website or
// Telegram account through the browser, managing the subscription, signing out and the
// account-deletion request. Handlers run on the main thread, lock the state briefly and request
// a refresh after unlocking; the service calls run as tasks on the runtime.
#include "core/app_state.hpp"
#include "core/callbacks.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik::account {


// ---- request bookkeeping ----

// An account request runs and has not yet succeeded: a refresh counts only until its account
// answer arrived (lock held). What account-busy shows and what keeps new requests back.
bool account_request_blocking(const AppState& s);

struct BegunRequest {
  std::uint64_t id = 0;
  std::string token;
};
// Refuses while a request is pending, while closing, signing out, an account request or a VPN
// operation runs, or without a session. Otherwise takes a new request number, marks it pending
// with `label` (the overlay's title) and requests a refresh.
std::optional<BegunRequest> begin_request(const StateHandle& state, std::string label, RequestKind kind = RequestKind::Browser);
// Clears the pending request's marks, hand-off and texts (lock held).
void end_request(AppState& s);
// Pending, still the newest and the client not closing (lock held).
bool request_current(const AppState& s, std::uint64_t id);
// Ends a current request with a failure text shown as a notice of `kind`; drops a stale one.
void deliver_request_result(const StateHandle& state, std::uint64_t id, std::string text, NoticeKind kind);
// Puts a hand-off into a current request, which stays pending; false when the request is stale.
bool deliver_link_result(const StateHandle& state, std::uint64_t id, BrowserHandoff handoff,
                         std::optional<std::string> device_code);
// A sign-in took effect: the session-bound state and the support conversation start afresh, the
// notice shows `text`, the profile cache time goes, account.json is saved, and the account is
// refreshed.
boost::asio::awaitable<void> reset_cache_timestamp(StateHandle state, std::string text, std::uint64_t id);

// ---- tasks ----

boost::asio::awaitable<void> redeem_code_task(StateHandle state, std::string token, std::string code, std::uint64_t id);
boost::asio::awaitable<void> link_account_task(StateHandle state, std::string token, std::string provider,
                                               std::string success_text, std::uint64_t id);
boost::asio::awaitable<void> web_billing_task(StateHandle state, std::string token, std::uint64_t id);

// ---- handlers ----

// sign-in-code-entered: six ASCII digits start the redemption; anything else is the notice
// "sign_in_code_invalid".
void on_sign_in_code_entered(const StateHandle& state, std::string_view code);
// link-account-clicked: "telegram" or "website"; anything else is ignored.
void on_link_account_clicked(const StateHandle& state, std::string_view provider);
// browser-sign-in-clicked: cancels a pending browser request (not a sign-in by code).
void on_browser_sign_in_clicked(const StateHandle& state);
// sign-out-confirmed.
void on_sign_out_confirmed(const StateHandle& state);
// delete-account-requested: the deletion request goes into the support composer, then the
// window opens the support chat.
void on_delete_account_requested(const StateHandle& state, const WindowPort& window);
// manage-subscription-clicked: false opens the subscription management in the browser; true
// is the allowlist-limit reset.
void on_manage_subscription_clicked(const StateHandle& state, bool allowlist_reset);
// pending-request-cancelled: a running browser or device-code request is dropped.
void on_pending_request_cancelled(const StateHandle& state);

// The composer text after adding the deletion request to `composer`.
std::string composer_with_request(const std::string& composer, const std::string& request);

// Fills the handlers of the account page: the ones above and load-account-clicked.
void install_handlers(CallbackHandlers& handlers);

}  // namespace zarnik::account
