#pragma once
// The demo account's one state: the subscription's end, its allowlist traffic and the resets
// in stock, the devices. Every answer about the account (the account itself, the billing
// catalogs, the reset) is made from it, and every action (a paid renewal or reset, a used
// reset, a removed device) changes it, so the window's pages never contradict each other.
#include "fake_billing.hpp"
#include "fake_service.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zarnik::test {

class DemoAccount {
 public:
  // An active subscription at `link` ending `days` days after today (UTC midnight).
  DemoAccount(const std::string& link, long days);

  // Serves the catalogs and the reset from this state and takes the fulfilled checkouts.
  void connect(FakeBilling& billing);

  // The signed-in account's document.
  std::string account_json() const;
  // The billing catalog of "renew" or "traffic" with the balance as it stands.
  std::string catalog(const std::string& section, std::uint64_t balance_minor) const;
  // Uses one reset: the allowance is full again and the stock one less. A repeated request id
  // is answered as the first time, without using another.
  Reply use_reset(const std::string& request_id);
  // A paid renewal moves the end on by the option's days; a paid reset adds one to the stock.
  void fulfilled(const FakeBilling::CheckoutRecord& checkout);
  // Unbinds a device (204), or 404 when the account has none with that id.
  Reply remove_device(std::string_view id);

 private:
  std::string end_text() const;

  mutable std::mutex m_;
  boost::json::value account_;  // the document without the figures below
  std::time_t ends_at_ = 0;
  std::uint64_t used_bytes_ = 0;
  std::uint64_t limit_bytes_ = 0;
  std::uint64_t resets_ = 0;
  std::map<std::string, std::uint64_t> applied_resets_;  // request id -> stock after it
};

}  // namespace zarnik::test
