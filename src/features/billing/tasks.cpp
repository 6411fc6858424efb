/*
 * Runs the requests behind the billing dialog as coroutines: loading a catalog, making or checking
 * a purchase, and using a reset. A task awaits its reply without the state lock, then locks the
 * state and applies the outcome only if the session, the serial and the pending item still match.
 * Purchases and resets update the stored pending record before the one in memory, then prepare
 * further work under the lock and start it after unlocking. A 401 ends the session last.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/billing/billing.hpp"
#include "features/billing/internal.hpp"

#include "service/billing.hpp"
#include "localization/tr.hpp"
#include "features/session/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace zarnik::billing {
namespace {

using api::ApiError;

// Matched exactly, and only for a purchase without a checkout id; an unlisted class leaves the
// purchase pending.
constexpr std::string_view kGiveUpWithoutCheckout[] = {
    "checkout_amount_changed",    "renewal_use_device_menu",     "whitelist_reset_use_web",
    "checkout_terms_changed",     "personal_terms_unavailable",  "retired_device_tier",
    "subscription_required",      "whitelist_package_not_found", "whitelist_requires_active_subscription"};

// Decides whether a failed purchase is dropped or stays pending. A changed balance drops it even
// when a checkout id is known, while "checkout_terms_changed" drops it only without one.
bool gives_up(const ApiError& e, const Pending& p) {
  // A true result therefore guarantees an error class, which purchase_task relies on when it
  // dereferences it to choose the message.
  if (!e.error_class) return false;
  if (*e.error_class == "checkout_balance_changed") return true;
  if (p.checkout_id) return false;
  for (auto word : kGiveUpWithoutCheckout)
    if (*e.error_class == word) return true;
  return false;
}

// Clears the task's own busy mark when the task ends without taking its outcome: a stale
// generation, an error thrown out of the request, or cancellation of the runtime. Without it
// the modal dialog could never be closed again.
class BusyGuard {
 public:
  // Purchases and resets share the action mark and its serial; catalog loads have their own pair.
  enum class Mark { catalog, action };
  BusyGuard(StateHandle state, Mark mark, std::uint64_t serial) : state_(std::move(state)), mark_(mark), serial_(serial) {}
  // A copy would carry its own taken_ flag and could clear the mark after the original had been
  // told to leave it.
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  // Locks the state itself, so it must run with the lock free. The tasks declare the guard ahead
  // of their locked block, so a co_return inside that block unlocks first.
  ~BusyGuard() {
    if (taken_ || !state_) return;
    bool changed = false;
    {
      auto s = state_->lock();
      BillingState& b = s->billing;
      // The serial protects a newer task: if this guard holds 4 and the state is already at 5, the
      // flag stays set.
      if (mark_ == Mark::catalog && b.catalog_loading && b.catalog_serial == serial_) {
        b.catalog_loading = false;
        changed = true;
      }
      if (mark_ == Mark::action && b.action_running && b.action_serial == serial_) {
        b.action_running = false;
        b.reset_running = false;
        changed = true;
      }
    }
    if (changed) request_ui_refresh(state_);
  }
  void taken() { taken_ = true; }

 private:
  StateHandle state_;
  Mark mark_;
  std::uint64_t serial_;
  bool taken_ = false;
};

// A refused session ends the session as every account request does; the dialog closes with it.
boost::asio::awaitable<void> end_billing_session(StateHandle state, std::string message,
                                                 std::uint64_t session_generation) {
  {
    auto s = state->lock();
    // The caller unlocked before coming here, so the session may have been replaced meanwhile; the
    // failure then no longer concerns it.
    if (s->session_generation != session_generation || s->closing) co_return;
    // A running action keeps the billing state, because its task compares against that state when
    // the reply arrives.
    if (!s->billing.action_running) reset_billing_group(s->billing);
  }
  request_ui_refresh(state);
  co_await handle_api_failure(state, std::move(message), session_generation, FailureMode::session_expired);
}

// What a purchase or a reset starts once its outcome is applied and the state unlocked.
struct FollowUp {
  // Set by the task as a wish; begin() replaces it with whether the fetch may really start.
  bool fetch_catalog = false;
  bool refresh_account = false;
  std::string catalog_token;
  std::uint64_t catalog_generation = 0;
  std::uint64_t catalog_serial = 0;
  BillingSection section = BillingSection::None;

  // Under the lock: the catalog is fetched again by the same start rules as a fetch the dialog
  // asks for, and a running account refresh is dropped for the new one.
  void begin(AppState& s) {
    if (refresh_account) abandon_account_refresh(s);
    if (fetch_catalog) fetch_catalog = begin_catalog_fetch(s, catalog_token, catalog_generation, section, catalog_serial);
  }
};

// Call with the state unlocked. The failure pointer refers to the result in the calling task's
// frame, which lives on because that task awaits this one.
boost::asio::awaitable<void> run_follow_up(StateHandle state, FollowUp f, const ApiError* failure,
                                           std::uint64_t session_generation) {
  request_ui_refresh(state);
  if (f.fetch_catalog)
    spawn_catalog_fetch(state, std::move(f.catalog_token), f.catalog_generation, f.section, f.catalog_serial);
  if (f.refresh_account) start_account_refresh(state, RefreshMode::Quiet);
  if (failure != nullptr && failure->status == 401)
    co_await end_billing_session(std::move(state), failure->message, session_generation);
}

}  // namespace

// Needs the state lock held. The status text is cleared in any case; the generation is raised only
// if a refresh is running, so that the old one can be told from its successor.
void abandon_account_refresh(AppState& s) {
  put_status_text(s, {});
  if (s.account_refresh_running) {
    ++s.refresh_generation;
    s.account_request_running = false;
    s.account_busy = false;
    s.account_refresh_running = false;
  }
}

// Nobody awaits the detached task, so it takes its handle and token by value and keeps them in its
// own frame.
void spawn_catalog_fetch(const StateHandle& state, std::string token, std::uint64_t generation,
                         BillingSection section, std::uint64_t serial) {
  boost::asio::co_spawn(state->executor, catalog_task(state, std::move(token), generation, section, serial),
                        boost::asio::detached);
}

// Expects catalog_loading and the serial to be set beforehand. A reply that finds the flag
// cleared, or another serial or section, is discarded.
boost::asio::awaitable<void> catalog_task(StateHandle state, std::string token, std::uint64_t session_generation,
                                          BillingSection section, std::uint64_t serial) {
  BusyGuard guard(state, BusyGuard::Mark::catalog, serial);
  auto result = co_await api::fetch_catalog(*state->api, std::move(token), section);
  {
    auto s = state->lock();
    BillingState& b = s->billing;
    if (s->session_generation != session_generation || s->closing || b.section != section || !b.catalog_loading ||
        b.catalog_serial != serial)
      co_return;  // the guard clears only a mark that is still this task's
    guard.taken();
    b.catalog_loading = false;
    if (!result) {
      const ApiError& e = result.error();
      b.error_text = section == BillingSection::Traffic && e.error_class == "subscription_required"
                         ? tr("billing_traffic_unavailable")
                         : e.message;
    } else {
      Catalog c = std::move(result.value());
      // Every load starts from the first offer, whatever was chosen before it.
      const Offer* first = c.options.empty() ? nullptr : &c.options.front();
      b.option_id = first ? first->id : std::string();
      b.device_group = first ? offer_device_group(*first) : std::string();
      // The pointer to the first offer leads into c, so the id and group are copied before this
      // move. Normalizing comes after it and works on the new catalog.
      b.catalog = std::move(c);
      normalize_billing_selection(b);
    }
  }
  request_ui_refresh(state);
  if (!result && result.error().status == 401)
    co_await end_billing_session(state, result.error().message, session_generation);
}

// Adopts the current serial without marking a load as running; that must have been done already,
// or the result is dropped.
boost::asio::awaitable<void> fetch_billing_catalog(StateHandle state, std::string session_token,
                                                   std::uint64_t session_generation, BillingSection section) {
  std::uint64_t serial = 0;
  {
    auto s = state->lock();
    serial = s->billing.catalog_serial;
  }
  co_await catalog_task(std::move(state), std::move(session_token), session_generation, section, serial);
}

// Sends one request in the given mode and settles the pending purchase by the reply: dropped, kept
// as it is, or kept with its checkout id filled in.
boost::asio::awaitable<void> purchase_task(StateHandle state, std::string token, Pending pending, BillingMode mode,
                                           std::uint64_t session_generation, std::uint64_t serial) {
  BusyGuard guard(state, BusyGuard::Mark::action, serial);
  auto result = co_await api::purchase_request(*state->api, token, pending, mode);
  FollowUp follow;
  {
    auto s = state->lock();
    BillingState& b = s->billing;
    if (s->session_generation != session_generation || s->closing || !b.pending || !(*b.pending == pending) ||
        b.action_serial != serial)
      co_return;
    guard.taken();
    b.action_running = false;
    SecretsStore& store = state->secrets();
    if (!result) {
      const ApiError& e = result.error();
      // In these two modes an error leaves the purchase pending, so it can be asked about again. A
      // 404 with no known checkout id gets its own message.
      if (mode == BillingMode::CheckPayment || mode == BillingMode::OpenPayment) {
        if (!pending.checkout_id && e.status == 404)
          b.message_key = "billing_order_unconfirmed";
        else
          b.error_text = e.message;
      } else if (gives_up(e, pending)) {
        // The stored record is cleared first. If that fails, the purchase stays pending in memory
        // too, so the two don't drift apart.
        if (auto err = store_pending_billing(store, s->session, pending, std::nullopt)) {
          b.error_text = err->message;
        } else {
          b.pending.reset();
          b.message_key = *e.error_class == "checkout_balance_changed" ? "billing_balance_changed"
                          : *e.error_class == "checkout_amount_changed" ? "billing_price_changed"
                                                                          : "billing_terms_changed";
          b.catalog.reset();
          follow.fetch_catalog = true;
        }
      } else {
        b.error_text = is_uncertain_failure(e) ? tr("billing_status_unconfirmed") : e.message;
      }
    } else {
      Checkout& c = result.value();
      // A reply that doesn't fit this purchase changes neither the stored record nor the pending
      // one.
      if (!checkout_matches_pending(c, pending)) {
        b.error_text = tr("billing_status_unconfirmed");
      } else {
        // What stays pending: nothing after a final checkout, otherwise the same intent with the
        // checkout id. The first open reply adds the id and is stored; a later check yields an
        // equal value and skips the write.
        std::optional<Pending> next;
        if (!checkout_is_final(c)) {
          next = Pending{pending.intent, c.checkout_id};
        }
        bool stored = true;
        if (next != std::optional<Pending>(pending)) {
          if (auto err = store_pending_billing(store, s->session, pending, next)) {
            b.error_text = err->message;
            stored = false;
          }
        }
        // After a failed write the checkout isn't taken over and no payment page opens.
        if (stored) {
          b.pending = next;
          b.error_text.clear();
          const Intent& intent = pending.intent;
          // A fulfilled reset credit leaves completed false and reloads the offers, whereas other
          // fulfilled purchases set completed and keep the catalog.
          if (intent.section == BillingSection::Traffic && intent.option_id == "reset_credit" &&
              c.status == "fulfilled" && !c.credited_to_balance) {
            b.message_key = "billing_reset_purchased";
            b.completed = false;
            follow.refresh_account = true;
            b.catalog.reset();
            follow.fetch_catalog = true;
          } else {
            b.message_key = std::string(checkout_status_message(c));
            if (c.credited_to_balance || c.status == "fulfilled") {
              b.completed = true;
              follow.refresh_account = true;
            } else {
              b.completed = false;
              // Final without being fulfilled or credited: nothing is pending any more, so fresh
              // offers are loaded.
              if (checkout_is_final(c)) {
                b.catalog.reset();
                follow.fetch_catalog = true;
              }
            }
          }
          if (mode != BillingMode::CheckPayment && intent.method != PaymentMethod::Balance) {
            // The page is passed on as a new browser request, not yet opened, for
            // open_browser_handoff to pick up. An address outside the payment hosts is not passed
            // on.
            if (auto url = checkout_pay_url(c); url && payment_address_allowed(*url)) {
              ++s->request_generation;
              s->request_pending = true;
              s->request_label = tr("billing_payment_title");
              s->browser_handoff = BrowserHandoff{BrowserHandoff::Address{*url, s->request_label}, false};
            }
          }
          // Moved last, since the message, status tests and payment address above read from c.
          b.checkout = std::move(c);
        }
      }
    }
    follow.begin(*s);
  }
  co_await run_follow_up(std::move(state), std::move(follow), result ? nullptr : &result.error(), session_generation);
}

// The given purchase must already be pending in the billing state, or the outcome is discarded.
boost::asio::awaitable<void> start_purchase(StateHandle state, std::string session_token, Pending pending, BillingMode mode,
                                            std::uint64_t session_generation) {
  std::uint64_t serial = 0;
  {
    auto s = state->lock();
    serial = s->billing.action_serial;
  }
  co_await purchase_task(std::move(state), std::move(session_token), std::move(pending), mode, session_generation,
                         serial);
}

// Uses one reset under a fixed request id, which must still be the pending one when the reply
// arrives.
boost::asio::awaitable<void> reset_task(StateHandle state, std::string token, Uuid request_id,
                                        std::uint64_t session_generation, std::uint64_t serial) {
  BusyGuard guard(state, BusyGuard::Mark::action, serial);
  auto result = co_await api::use_reset_request(*state->api, token, request_id);
  FollowUp follow;
  {
    auto s = state->lock();
    BillingState& b = s->billing;
    if (s->closing || s->session_generation != session_generation || !b.reset_pending ||
        !(b.reset_request_id == request_id) || b.action_serial != serial)
      co_return;
    guard.taken();
    b.action_running = false;
    b.reset_running = false;
    // Filled only when the request is settled: by success, or by a 409 with one of the classes
    // below. Any other failure leaves it empty, and the reset stays pending under the same id.
    std::optional<std::string> key;
    if (result) {
      key = "billing_reset_applied";
    } else if (const ApiError& e = result.error(); e.status == 409 && e.error_class) {
      const std::string& cls = *e.error_class;
      if (cls == "subscription_required" || cls == "whitelist_requires_active_subscription")
        key = "billing_traffic_unavailable";
      else if (cls == "whitelist_reset_not_needed")
        key = "billing_reset_not_needed";
      else if (cls == "whitelist_reset_unavailable")
        key = "billing_reset_no_credits";
    }
    if (!key) {
      b.error_text = tr("billing_reset_unconfirmed");
    } else if (auto err = store_pending_reset(state->secrets(), s->session, true, request_id, std::nullopt)) {
      b.error_text = err->message;
    } else {
      b.reset_pending = false;
      b.message_key = *key;
      b.error_text.clear();
      b.catalog.reset();
      follow.fetch_catalog = true;
    }
    // Success refreshes the account even if clearing the stored request failed, since the reset
    // has been applied by then.
    follow.refresh_account = static_cast<bool>(result);
    follow.begin(*s);
  }
  co_await run_follow_up(std::move(state), std::move(follow), result ? nullptr : &result.error(), session_generation);
}

boost::asio::awaitable<void> use_whitelist_reset(StateHandle state, std::string session_token, Uuid request_id,
                                                 std::uint64_t session_generation) {
  std::uint64_t serial = 0;
  {
    auto s = state->lock();
    serial = s->billing.action_serial;
  }
  co_await reset_task(std::move(state), std::move(session_token), request_id, session_generation, serial);
}

}  // namespace zarnik::billing
