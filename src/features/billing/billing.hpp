#pragma once
// The core's side of billing: the catalog, the purchase and checkout, the allowlist reset, the
// stored pending state in account.json, the handlers of the billing dialog's callbacks and the
// values the render writes for it. Handlers run on the main thread, lock the state briefly and
// start tasks on the runtime; every task reports only through BillingState.
#include "service/api_error.hpp"
#include "core/app_state.hpp"
#include "core/callbacks.hpp"
#include "features/browser/browser.hpp"  // payment_address_allowed

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::billing {

// ---- texts ----

// An amount in minor units: whole units without grouping, then the language's separator and two
// digits when the minor part is not zero, then a space and the rouble sign. A negative amount
// has one leading minus sign before its absolute value.
std::string money_text(std::int64_t minor, std::string_view language);
std::string money_text(std::uint64_t minor, std::string_view language);
// In the interface language in force.
std::string money_text(std::uint64_t minor);

// A byte count in the catalog's "{value} GB" form.
std::string gigabytes_text(std::uint64_t bytes);

// ---- decisions on the billing group (lock held by the caller) ----

std::string offer_device_group(const Offer& offer);
// The chosen option of the catalog (first match of option_id), or null.
const Offer* chosen_offer(const BillingState& b);
bool method_offered(const Catalog& catalog, PaymentMethod method);
// Part of the chosen option's price can be paid from the balance.
bool balance_split_possible(const BillingState& b);
void normalize_billing_selection(BillingState& b);
std::optional<Intent> build_purchase_intent(const BillingState& b);
bool can_retry_payment(const BillingState& b);
bool checkout_matches_pending(const Checkout& checkout, const Pending& pending);
bool checkout_is_final(const Checkout& checkout);
std::string_view checkout_status_message(const Checkout& checkout);
// The payment page address when it may be opened.
std::optional<std::string> checkout_pay_url(const Checkout& checkout);
bool is_uncertain_failure(const api::ApiError& error);


// ---- the stored pending state (compare and set; the SecretsStore lock is taken inside) ----

std::optional<StorageError> store_pending_billing(SecretsStore& store, const std::optional<std::string>& session,
                                                  const std::optional<Pending>& expected,
                                                  const std::optional<Pending>& next);
std::optional<StorageError> store_pending_reset(SecretsStore& store, const std::optional<std::string>& session,
                                                bool expect_value, Uuid expected, std::optional<Uuid> next);

// ---- what the render writes ----

struct TermRow {
  std::string id, title, detail;
  bool available = true;
  friend bool operator==(const TermRow&, const TermRow&) = default;
};
struct MethodRow {
  std::string id, detail, title;
  bool available = false;
  friend bool operator==(const MethodRow&, const MethodRow&) = default;
};
inline constexpr const char* kTermRowRoles[] = {"id", "title", "detail", "available"};
inline constexpr const char* kMethodRowRoles[] = {"id", "detail", "title", "available"};

struct BillingRender {
  bool dialog_open = false;
  bool traffic_section = false;
  bool catalog_loading = false;
  bool request_running = false;        // a billing request runs
  bool awaiting_confirmation = false;  // a pending purchase waits for confirmation
  bool purchase_complete = false;
  bool reset_running = false;          // the running request is a traffic reset
  bool pay_enabled = false;
  bool checkout_present = false;
  bool awaiting_payment = false;
  std::string option_id, method_id;
  std::string total_text;
  bool use_balance = false;  // a split payment is possible
  std::string from_balance_text, to_pay_text;
  std::string error_text, message_text, unavailable_text;
  std::string reset_stock_text, reset_traffic_text, reset_next_text;
  bool reset_can_use = false, reset_full = false, reset_available = false, reset_pending = false;
  bool form_blocked = false;
  std::vector<TermRow> term_rows;
  std::vector<MethodRow> method_rows;
};
BillingRender billing_render(const AppState& state);

// ---- starters and handlers ----

// Opens the dialog on a section: resets the billing group (the stored pending purchase stays)
// and fetches the section's catalog. For the page actions that start billing.
void open_billing_section(const StateHandle& state, BillingSection section);
void start_billing_catalog_fetch(const StateHandle& state);
void start_billing_flow(const StateHandle& state, BillingMode mode);
void on_billing_action_clicked(const StateHandle& state);
void on_billing_term_selected(const StateHandle& state, std::string_view id);
void on_billing_method_selected(const StateHandle& state, std::string_view id);
void on_billing_dialog_dismissed(const StateHandle& state);
void on_billing_state_save_requested(const StateHandle& state);

// Fills billingOpenA..D, billingActionClicked, billingTermSelected, billingMethodSelected,
// billingStateSaveRequested, billingDialogDismissed.
void install_handlers(CallbackHandlers& handlers);

// ---- tasks ----

boost::asio::awaitable<void> fetch_billing_catalog(StateHandle state, std::string session_token,
                                                   std::uint64_t session_generation, BillingSection section);
boost::asio::awaitable<void> start_purchase(StateHandle state, std::string session_token, Pending pending, BillingMode mode,
                                            std::uint64_t session_generation);
boost::asio::awaitable<void> use_whitelist_reset(StateHandle state, std::string session_token, Uuid request_id,
                                                 std::uint64_t session_generation);

}  // namespace zarnik::billing
