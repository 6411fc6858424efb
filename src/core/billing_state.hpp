#pragma once
// The billing dialog in AppState: section, catalog, checkout, the stored pending purchase, the running tasks.
#include "core/billing_records.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zarnik {

struct BillingState {
  BillingSection section = BillingSection::None;
  std::optional<Pending> pending;
  std::string error_text;
  std::string device_group;
  std::string option_id;
  std::optional<Catalog> catalog;
  std::optional<Checkout> checkout;
  std::optional<std::string> message_key;
  bool catalog_loading = false;
  bool action_running = false;
  bool completed = false;
  bool reset_pending = false;
  Uuid reset_request_id{};
  bool reset_running = false;
  bool use_balance = false;
  std::optional<PaymentMethod> method;
  // Which task owns catalog_loading and action_running, so a task that ends without taking
  // its outcome clears only its own mark.
  std::uint64_t catalog_serial = 0;
  std::uint64_t action_serial = 0;
};

}  // namespace zarnik
