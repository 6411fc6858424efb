#pragma once
// Pieces shared by the billing handlers and tasks.
#include "features/billing/billing.hpp"

namespace zarnik::billing {

// Under the AppState lock: the start rules of a catalog fetch; when it may start, marks it
// loading and fills in what the task needs.
bool begin_catalog_fetch(AppState& s, std::string& token, std::uint64_t& generation, BillingSection& section,
                         std::uint64_t& serial);
void spawn_catalog_fetch(const StateHandle& state, std::string token, std::uint64_t generation,
                         BillingSection section, std::uint64_t serial);
// Under the lock: clears the account status and abandons a running refresh, so the one started
// after the lock is released runs at once.
void abandon_account_refresh(AppState& s);
// Clears what the dialog shows; the stored pending purchase, the pending reset and the task
// serials stay.
void reset_billing_group(BillingState& b);

boost::asio::awaitable<void> catalog_task(StateHandle state, std::string token, std::uint64_t session_generation,
                                          BillingSection section, std::uint64_t serial);
boost::asio::awaitable<void> purchase_task(StateHandle state, std::string token, Pending pending, BillingMode mode,
                                           std::uint64_t session_generation, std::uint64_t serial);
boost::asio::awaitable<void> reset_task(StateHandle state, std::string token, Uuid request_id,
                                        std::uint64_t session_generation, std::uint64_t serial);

}  // namespace zarnik::billing
