#pragma once
// The service's native billing: readers of its records, the catalog with the checks the client
// makes before it accepts one, the purchase and checkout requests, and the allowlist reset.
#include "service/api_client.hpp"
#include "core/billing_records.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zarnik::api {

// A reader's failure: what was wrong (the billing flows report the whole answer as malformed).
struct ReadFailure {
  std::string what;
};
template <class T>
struct ReadResult {
  std::optional<T> value;
  ReadFailure failure;
  explicit operator bool() const { return value.has_value(); }
  const T* operator->() const { return &*value; }
  const T& operator*() const { return *value; }
};

ReadResult<Checkout> read_checkout(const boost::json::value& v);
ReadResult<Offer> read_offer(const boost::json::value& v);
// A JSON null reads as none.
ReadResult<std::optional<ResetAllowance>> read_reset_allowance(const boost::json::value& v);
ReadResult<std::vector<PaymentMethod>> read_payment_methods(const boost::json::value& v);
ReadResult<Catalog> read_catalog(const boost::json::value& v);

// The checks of an accepted catalog for its section (renew or traffic).
bool catalog_passes_checks(const Catalog& catalog, BillingSection section);

// GET /api/mobile/billing/native?section=..[&reset=1], read and checked.
boost::asio::awaitable<Result<Catalog>> fetch_catalog(const ApiClient& client, std::string session_token,
                                                      BillingSection section);

// Pay and RetryPayment create (POST the intent), CheckPayment and OpenPayment look the checkout
// up (GET).
boost::asio::awaitable<Result<Checkout>> purchase_request(const ApiClient& client, std::string session_token,
                                                          Pending pending, BillingMode mode);

// POST /api/mobile/billing/native/use-reset; the credits left on an accepted answer.
boost::asio::awaitable<Result<std::uint64_t>> use_reset_request(const ApiClient& client, std::string session_token,
                                                                Uuid request_id);

// The intent as the JSON object of the create request.
boost::json::value intent_body(const Intent& intent);

}  // namespace zarnik::api
