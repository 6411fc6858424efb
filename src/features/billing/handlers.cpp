/*
 * Answers the billing dialog's callbacks: opening a section, choosing a term or method, paying,
 * using a reset and closing. Each handler tests and marks BillingState under one lock, then asks
 * for a refresh and spawns its task with the lock free. A task gets copies of the token, the
 * session generation and a serial taken under that lock. New purchases and resets are written to
 * the store before their task starts, and later attempts reuse what was stored.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/billing/billing.hpp"
#include "features/billing/internal.hpp"

#include "core/callbacks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace zarnik::billing {

// Starting from a fresh value clears each field not carried over here, so a new field that must
// outlive the dialog has to be added to the list. The serials carry over because starting again
// from 0 would give two tasks the same number.
void reset_billing_group(BillingState& b) {
  BillingState fresh;
  fresh.pending = std::move(b.pending);
  fresh.reset_pending = b.reset_pending;
  fresh.reset_request_id = b.reset_request_id;
  fresh.catalog_serial = b.catalog_serial;
  fresh.action_serial = b.action_serial;
  b = std::move(fresh);
}

// The out parameters are written only when the result is true. The caller must then spawn the
// task, since catalog_loading is already set and would refuse the next fetch.
bool begin_catalog_fetch(AppState& s, std::string& token, std::uint64_t& generation, BillingSection& section,
                         std::uint64_t& serial) {
  BillingState& b = s.billing;
  if (s.closing || b.catalog_loading || b.action_running || b.pending || !s.session ||
      b.section == BillingSection::None)
    return false;
  b.error_text.clear();
  b.catalog_loading = true;
  b.catalog.reset();
  serial = ++b.catalog_serial;
  token = *s.session;
  generation = s.session_generation;
  section = b.section;
  return true;
}

void start_billing_catalog_fetch(const StateHandle& state) {
  std::string token;
  std::uint64_t generation = 0, serial = 0;
  BillingSection section = BillingSection::None;
  {
    auto s = state->lock();
    if (!begin_catalog_fetch(*s, token, generation, section, serial)) return;
  }
  request_ui_refresh(state);
  spawn_catalog_fetch(state, std::move(token), generation, section, serial);
}

void open_billing_section(const StateHandle& state, BillingSection section) {
  if (section == BillingSection::None) return;
  std::string token;
  std::uint64_t generation = 0, serial = 0;
  bool fetch = false;
  {
    auto s = state->lock();
    // A running catalog fetch does not stop this: the reset below clears catalog_loading, and the
    // new fetch gets a higher serial than the old one.
    if (s->closing || !s->session || s->request_pending || s->billing.action_running) return;
    reset_billing_group(s->billing);
    s->billing.section = section;
    // Refused when a purchase is pending, since the reset keeps it. The section then opens without
    // a catalog.
    fetch = begin_catalog_fetch(*s, token, generation, section, serial);
  }
  request_ui_refresh(state);
  if (fetch) spawn_catalog_fetch(state, std::move(token), generation, section, serial);
}

void start_billing_flow(const StateHandle& state, BillingMode mode) {
  switch (mode) {
    case BillingMode::Pay:
    case BillingMode::RetryPayment:
    case BillingMode::CheckPayment:
    case BillingMode::OpenPayment:
      break;
    default:
      return;  // a value cast from outside the four
  }
  std::string token;
  std::uint64_t generation = 0, serial = 0;
  Pending pending;
  {
    // Tested and marked under one lock: a second press before the task starts finds the
    // request running (or the purchase pending) and does nothing.
    auto s = state->lock();
    BillingState& b = s->billing;
    if (s->closing || s->request_pending || b.action_running || b.catalog_loading ||
        b.section == BillingSection::None || !s->session)
      return;
    if (mode == BillingMode::Pay) {
      auto intent = build_purchase_intent(b);
      if (!intent) return;
      Pending fresh{std::move(*intent), std::nullopt};
      // Stored before the request goes out, so a payment made is never lost to a crash.
      if (auto err = store_pending_billing(state->secrets(), s->session, std::nullopt, fresh)) {
        b.error_text = err->message;
        // Let go by hand so that the refresh is asked for with the lock free, as on the normal
        // path.
        s.unlock();
        request_ui_refresh(state);
        return;
      }
      b.pending = fresh;
      pending = std::move(fresh);
    } else {
      // CheckPayment and OpenPayment need only a pending purchase; RetryPayment must also pass
      // can_retry_payment.
      if (!b.pending || (mode == BillingMode::RetryPayment && !can_retry_payment(b))) return;
      // The intent is reused whole, purchase_flow_id included, so later attempts refer to the same
      // purchase.
      pending = *b.pending;
    }
    b.error_text.clear();
    b.action_running = true;
    serial = ++b.action_serial;
    token = *s->session;
    generation = s->session_generation;
  }
  request_ui_refresh(state);
  boost::asio::co_spawn(state->executor, purchase_task(state, std::move(token), std::move(pending), mode, generation, serial),
                        boost::asio::detached);
}

void on_billing_action_clicked(const StateHandle& state) {
  std::string token;
  std::uint64_t generation = 0, serial = 0;
  Uuid id{};
  {
    auto s = state->lock();
    BillingState& b = s->billing;
    if (s->closing || s->request_pending || b.section != BillingSection::Traffic || b.catalog_loading ||
        b.action_running || b.pending || b.completed || !b.catalog || !b.catalog->whitelist_reset || !s->session)
      return;
    // A reset still pending goes on even when the catalog says can_use is false, because its
    // earlier request has no definite answer yet.
    if (!b.catalog->whitelist_reset->can_use && !b.reset_pending) return;
    if (b.reset_pending) {
      // Every retry sends the same id until the service has answered definitely.
      id = b.reset_request_id;
    } else {
      id = Uuid::random_v4();
      // Memory is marked only after this write. If it fails, no reset is pending and the next
      // click draws a new id.
      if (auto err = store_pending_reset(state->secrets(), s->session, false, Uuid{}, id)) {
        b.error_text = err->message;
        s.unlock();
        request_ui_refresh(state);
        return;
      }
    }
    b.reset_pending = true;
    b.reset_request_id = id;
    b.error_text.clear();
    b.message_key.reset();
    b.action_running = true;
    b.reset_running = true;
    serial = ++b.action_serial;
    token = *s->session;
    generation = s->session_generation;
  }
  request_ui_refresh(state);
  boost::asio::co_spawn(state->executor, reset_task(state, std::move(token), id, generation, serial),
                        boost::asio::detached);
}

namespace {
// A true result also means that b.catalog may be dereferenced, which both selection handlers rely
// on.
bool idle_with_catalog(const BillingState& b) {
  return b.section != BillingSection::None && !b.catalog_loading && !b.action_running && b.catalog.has_value();
}
}  // namespace

void on_billing_term_selected(const StateHandle& state, std::string_view id) {
  {
    auto s = state->lock();
    BillingState& b = s->billing;
    if (!idle_with_catalog(b)) return;
    const Offer* found = nullptr;
    for (const Offer& o : b.catalog->options)
      if (o.id == id) {
        found = &o;
        break;
      }
    if (!found) return;
    const Offer* current = chosen_offer(b);
    // A renewal keeps its device group: with a 3-device term chosen, a 5-device one is ignored.
    // With nothing chosen yet, any offer in the catalog is accepted.
    if (b.section == BillingSection::Renew && current && offer_device_group(*found) != offer_device_group(*current))
      return;
    b.option_id = found->id;
    b.device_group = offer_device_group(*found);
    // The balance may have covered the old price but not the new one, so the method and the split
    // are worked out again.
    normalize_billing_selection(b);
  }
  request_ui_refresh(state);
}

void on_billing_method_selected(const StateHandle& state, std::string_view id) {
  {
    auto s = state->lock();
    BillingState& b = s->billing;
    if (!idle_with_catalog(b)) return;
    const Offer* o = chosen_offer(b);
    auto m = parse_payment_method(id);
    if (!o || !m || !method_offered(*b.catalog, *m)) return;
    // With a split possible, the balance row works as a switch and the method stays. For a price
    // of 50000 and a balance of 20000, each press turns the 20000 part on or off.
    if (*m == PaymentMethod::Balance && balance_split_possible(b)) {
      b.use_balance = !b.use_balance;
    } else {
      // Without a split the balance has to cover the whole price, so 20000 against 50000 is
      // refused.
      if (*m == PaymentMethod::Balance && o->amount_minor > b.catalog->balance_minor) return;
      b.method = *m;
    }
  }
  request_ui_refresh(state);
}

void on_billing_dialog_dismissed(const StateHandle& state) {
  {
    auto s = state->lock();
    // The section and the running marks stay in place until the task is done. A catalog fetch does
    // not hold the dialog in this way.
    if (s->billing.action_running) return;
    reset_billing_group(s->billing);
  }
  request_ui_refresh(state);
}

// Saves nothing: it fetches the catalog again for the open section. The lock is dropped first
// because start_billing_catalog_fetch takes it itself and repeats these tests with its own.
void on_billing_state_save_requested(const StateHandle& state) {
  {
    auto s = state->lock();
    if (s->billing.action_running || s->billing.section == BillingSection::None) return;
  }
  start_billing_catalog_fetch(state);
}

void install_handlers(CallbackHandlers& handlers) {
  using Args = std::vector<CallbackArg>;
  // Builds one handler for each mode; the mode is captured by value because the handler outlives
  // this call.
  auto flow = [](BillingMode mode) {
    return [mode](CallbackContext& c, const Args&) {
      start_billing_flow(c.state, mode);
      return std::optional<std::string>();
    };
  };
  handlers.billing_open_a = flow(BillingMode::Pay);
  handlers.billing_open_b = flow(BillingMode::CheckPayment);
  handlers.billing_open_c = flow(BillingMode::RetryPayment);
  handlers.billing_open_d = flow(BillingMode::OpenPayment);
  handlers.billing_action_clicked = [](CallbackContext& c, const Args&) {
    on_billing_action_clicked(c.state);
    return std::optional<std::string>();
  };
  handlers.billing_term_selected = [](CallbackContext& c, const Args& a) {
    // When arg_text gives nothing for the first argument, the selection stays as it is.
    if (auto id = arg_text(a, 0)) on_billing_term_selected(c.state, *id);
    return std::optional<std::string>();
  };
  handlers.billing_method_selected = [](CallbackContext& c, const Args& a) {
    if (auto id = arg_text(a, 0)) on_billing_method_selected(c.state, *id);
    return std::optional<std::string>();
  };
  handlers.billing_state_save_requested = [](CallbackContext& c, const Args&) {
    on_billing_state_save_requested(c.state);
    return std::optional<std::string>();
  };
  handlers.billing_dialog_dismissed = [](CallbackContext& c, const Args&) {
    on_billing_dialog_dismissed(c.state);
    return std::optional<std::string>();
  };
}

}  // namespace zarnik::billing
