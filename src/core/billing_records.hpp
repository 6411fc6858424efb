#pragma once
// Billing: the stored pending purchase of account.json and the service's catalog and checkout
// records kept in AppState.
#include "core/uuid.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik {

// The numbers are the window's section codes.
enum class BillingSection : int { Renew = 0, Traffic = 1, None = 2 };
std::string_view billing_section_word(BillingSection section);  // "renew", "traffic", "none"
// Only "renew" and "traffic": a stored purchase always has a section.
std::optional<BillingSection> parse_billing_section(std::string_view word);

// What a billing-open callback asks of an order; the numbers are the ones the purchase flow has
// always taken. Pay and RetryPayment create the checkout, the other two look it up.
enum class BillingMode : int { Pay = 0, RetryPayment = 1, CheckPayment = 2, OpenPayment = 3 };

enum class PaymentMethod : int { Balance = 0, FreekassaSbp = 1, FreekassaCard = 2, Heleket = 3 };
std::string_view payment_method_word(PaymentMethod method);
std::optional<PaymentMethod> parse_payment_method(std::string_view word);

struct Intent {
  BillingSection section = BillingSection::Renew;
  std::string option_id;
  PaymentMethod method = PaymentMethod::Balance;
  std::string purchase_flow_id;  // 32 lower-case hex digits
  std::uint64_t amount_minor = 0;
  std::optional<std::uint64_t> balance_minor;  // left out of the stored form when absent
  friend bool operator==(const Intent&, const Intent&) = default;
};

struct Pending {
  Intent intent;
  std::optional<Uuid> checkout_id;
  friend bool operator==(const Pending&, const Pending&) = default;
};

// Each reader returns nothing when the value does not have the record's shape.
boost::json::value to_json(const Intent& v);
boost::json::value to_json(const Pending& v);
std::optional<Intent> intent_from_json(const boost::json::value& v);
std::optional<Pending> pending_from_json(const boost::json::value& v);

// ---- service records (read by the API client, not stored) ----

struct Offer {
  std::string id;
  std::uint64_t amount_minor = 0;
  std::optional<std::uint64_t> days;
  std::optional<std::uint64_t> devices;
  std::optional<std::uint64_t> gigabytes;
  friend bool operator==(const Offer&, const Offer&) = default;
};

struct ResetAllowance {
  std::uint64_t credits = 0;
  bool can_use = false;
  std::uint64_t used_bytes = 0;
  std::uint64_t limit_bytes = 0;
  std::optional<std::string> reset_at;
  friend bool operator==(const ResetAllowance&, const ResetAllowance&) = default;
};

struct Catalog {
  std::uint64_t balance_minor = 0;
  std::vector<Offer> options;
  std::vector<PaymentMethod> payment_methods;
  bool personal_terms = false;
  std::optional<std::string> unavailable_reason;
  bool split_balance_supported = false;
  std::optional<ResetAllowance> whitelist_reset;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

struct Checkout {
  std::optional<Uuid> checkout_id;
  std::string status;
  std::optional<std::string> payment_status;
  std::uint64_t amount_minor = 0;
  std::string currency;
  std::optional<std::string> pay_url;
  bool credited_to_balance = false;
  friend bool operator==(const Checkout&, const Checkout&) = default;
};

}  // namespace zarnik
