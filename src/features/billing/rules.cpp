/*
 * Holds the rules of billing: which offer, method and balance split are valid, what a checkout's
 * status means, how the pending state is stored and what the dialog shows. The decisions are
 * computed from BillingState, Catalog and Checkout values, and billing_render calls the same ones
 * as the handlers, so the buttons and the actions behind them agree. The stored state changes only
 * by compare and set, under the SecretsStore lock. Amounts are whole minor units throughout.
 */
#include "features/billing/billing.hpp"

#include "localization/tr.hpp"
#include "core/ascii_text.hpp"
#include "features/browser/browser.hpp"

#include <boost/url.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace zarnik::billing {
namespace {

constexpr std::string_view kRouble = "\xE2\x82\xBD";  // U+20BD

// The match is exact, case included. A status the code does not know is in no list, so each
// caller's fallback applies.
bool is_status(const Checkout& c, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), std::string_view(c.status)) != words.end();
}

std::string term_title(const BillingState& b, const Offer& o) {
  if (b.section == BillingSection::Traffic) return tr("billing_reset_credit_product");
  const std::string_view id = o.id;
  // Without a dash, find gives npos and substr takes the whole id, so "year" and "year-3" both
  // have the head "year".
  const std::string_view head = id.substr(0, id.find('-'));
  if (head == "month") return tr("billing_term_month");
  if (head == "quarter") return tr("billing_term_quarter");
  if (head == "half_year") return tr("billing_term_half_year");
  if (head == "year") return tr("billing_term_year");
  const std::string days = fmt::format("{}", o.days.value_or(0));
  return tr_args("billing_days", {{"days", days}});
}

std::string_view method_title_key(PaymentMethod m) {
  switch (m) {
    case PaymentMethod::Balance: return "billing_method_balance";
    case PaymentMethod::FreekassaSbp: return "billing_method_sbp";
    case PaymentMethod::FreekassaCard: return "billing_method_card";
    case PaymentMethod::Heleket: return "billing_method_crypto";
  }
  return "billing_method_card";
}

// "YYYY-MM-DD..." as "DD.MM.YYYY"; any other text as it came.
std::string date_text(const std::string& when) {
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (i >= when.size() || when[i] < '0' || when[i] > '9') return false;
    return true;
  };
  // The size test comes first and keeps the fixed positions in range. "2025-03-09T10:00" becomes
  // "09.03.2025"; only the shape is checked, so a month of 13 passes.
  if (when.size() >= 10 && digits(0, 4) && when[4] == '-' && digits(5, 2) && when[7] == '-' && digits(8, 2))
    return when.substr(8, 2) + "." + when.substr(5, 2) + "." + when.substr(0, 4);
  return when;
}

}  // namespace

std::string money_text(std::uint64_t minor, std::string_view language) {
  const char* sep = language == "ru" ? "," : ".";
  std::string out = fmt::format("{}", minor / 100);
  // The minor part is padded to two digits: 12305 gives "123.05", where plain formatting would
  // give "123.5". 12300 gives "123".
  if (minor % 100 != 0) out += fmt::format("{}{:02}", sep, minor % 100);
  out += " ";
  out += kRouble;
  return out;
}

// Adding one before negating keeps the smallest int64 value in range; the missing one is added
// back after the cast to unsigned. For -150 that is 149, then 150.
std::string money_text(std::int64_t minor, std::string_view language) {
  if (minor >= 0) return money_text(static_cast<std::uint64_t>(minor), language);
  // The absolute value once, one sign in front: -150 is "-1.50", never "-1.-50".
  const std::uint64_t magnitude = static_cast<std::uint64_t>(-(minor + 1)) + 1;
  return "-" + money_text(magnitude, language);
}

std::string money_text(std::uint64_t minor) { return money_text(minor, current_language_code()); }

std::string gigabytes_text(std::uint64_t bytes) {
  // A gigabyte is 2^30 bytes here, so 1610612736 bytes give 1.5.
  const double gb = static_cast<double>(bytes) / 1073741824.0;
  std::string value;
  // A small amount that is not zero must not read as "0". Zero itself takes the other branch and
  // does.
  if (bytes != 0 && gb < 0.01) {
    value = "< 0.01";
  } else {
    // Trimming stops at the dot, so "10.00" becomes "10." and then "10", and the zero of the ten
    // survives.
    value = fmt::format("{:.2f}", gb);
    while (!value.empty() && value.back() == '0') value.pop_back();
    if (!value.empty() && value.back() == '.') value.pop_back();
  }
  return tr_args("gigabytes_value", {{"value", value}});
}

// Offers with equal results differ only in term, as the dialog sees it. An id containing
// "-personal-" with 3 devices gives "personal-3", and an offer without a device count gives
// "unlimited".
std::string offer_device_group(const Offer& o) {
  const std::string count = o.devices ? fmt::format("{}", *o.devices) : std::string("unlimited");
  if (o.id.find("-personal-") != std::string::npos) return "personal-" + count;
  return count;
}

// The pointer leads into b.catalog, so it is valid only while the catalog stays in place. A
// non-null result also proves that the catalog is present, and callers dereference it on that
// ground.
const Offer* chosen_offer(const BillingState& b) {
  if (!b.catalog) return nullptr;
  for (const Offer& o : b.catalog->options)
    if (o.id == b.option_id) return &o;
  return nullptr;
}

bool method_offered(const Catalog& c, PaymentMethod m) {
  return std::find(c.payment_methods.begin(), c.payment_methods.end(), m) != c.payment_methods.end();
}

bool balance_split_possible(const BillingState& b) {
  const Offer* o = chosen_offer(b);
  if (!o || !b.catalog->split_balance_supported) return false;
  const Catalog& c = *b.catalog;
  // A balance that covers the price needs no split, and an empty one has nothing to add. For a
  // price of 50000, balances from 1 to 49999 qualify.
  if (c.balance_minor == 0 || c.balance_minor >= o->amount_minor) return false;
  // The rest of the price needs a method other than the balance.
  const bool other = std::any_of(c.payment_methods.begin(), c.payment_methods.end(),
                                 [](PaymentMethod m) { return m != PaymentMethod::Balance; });
  return method_offered(c, PaymentMethod::Balance) && other;
}

// Call this after the chosen offer changes. A method that is still usable is kept; otherwise the
// first usable one in catalog order is taken. If there is none, the method stays empty and no
// purchase can be built.
void normalize_billing_selection(BillingState& b) {
  const Offer* o = chosen_offer(b);
  if (!o) {
    b.use_balance = false;
    return;
  }
  const Catalog& c = *b.catalog;
  auto usable = [&](PaymentMethod m) {
    return method_offered(c, m) && (m != PaymentMethod::Balance || c.balance_minor >= o->amount_minor);
  };
  if (!b.method || !usable(*b.method)) {
    b.method.reset();
    for (PaymentMethod m : c.payment_methods)
      if (usable(m)) {
        b.method = m;
        break;
      }
  }
  if (!balance_split_possible(b)) b.use_balance = false;
}

// Also decides whether the pay button is enabled: billing_render builds an intent and throws it
// away.
std::optional<Intent> build_purchase_intent(const BillingState& b) {
  if (b.section == BillingSection::None || b.catalog_loading || b.action_running || b.completed || b.pending)
    return std::nullopt;
  if (b.section == BillingSection::Traffic && b.reset_pending) return std::nullopt;
  const Offer* o = chosen_offer(b);
  if (!o || !b.method || !method_offered(*b.catalog, *b.method)) return std::nullopt;
  const Catalog& c = *b.catalog;
  if (*b.method == PaymentMethod::Balance && c.balance_minor < o->amount_minor) return std::nullopt;
  Intent i;
  i.section = b.section;
  i.method = *b.method;
  i.option_id = o->id;
  i.amount_minor = o->amount_minor;
  // Each call draws a new id, so an intent is built once for a purchase and then kept in Pending.
  i.purchase_flow_id = Uuid::random_v4().to_hex();
  // The amount stays the full price: for 50000 with a balance of 20000, amount_minor is 50000 and
  // balance_minor 20000.
  if (*b.method != PaymentMethod::Balance && b.use_balance && balance_split_possible(b)) i.balance_minor = c.balance_minor;
  return i;
}

bool can_retry_payment(const BillingState& b) {
  if (b.action_running || !b.pending) return false;
  // No checkout is known for this purchase yet, so the same intent may be sent again.
  if (!b.pending->checkout_id) return true;
  if (!b.checkout) return false;
  const Checkout& c = *b.checkout;
  // A payment that is neither absent nor failed may still go through, so a second one is not
  // started beside it.
  return is_status(c, {"created", "awaiting_payment"}) && (!c.payment_status || *c.payment_status == "failed") &&
         !c.credited_to_balance;
}

bool checkout_matches_pending(const Checkout& c, const Pending& p) {
  if (c.amount_minor != p.intent.amount_minor || c.currency != "RUB") return false;
  if (p.checkout_id) return c.checkout_id == p.checkout_id;
  // The first answer has to bring the id that later ones are compared with. Only
  // insufficient_balance may come without one.
  return c.checkout_id.has_value() || c.status == "insufficient_balance";
}

// "paid" and "fulfilling" are still on their way, and "needs_attention" and "account_merged" are
// not final either.
bool checkout_is_final(const Checkout& c) {
  return c.credited_to_balance || is_status(c, {"failed", "expired", "fulfilled", "cancelled", "insufficient_balance"});
}

std::string_view checkout_status_message(const Checkout& c) {
  const bool paid = c.payment_status && *c.payment_status == "paid";
  // The order of the tests matters: a failed checkout whose money went to the balance reads as
  // credited, not as ended.
  if (c.credited_to_balance) return "billing_credited";
  if (c.status == "fulfilled") return "billing_completed";
  if (is_status(c, {"paid", "fulfilling"})) return "billing_processing";
  if (is_status(c, {"failed", "expired", "cancelled"})) return "billing_order_ended";
  if (is_status(c, {"account_merged", "needs_attention"})) return "billing_needs_attention";
  if (c.status == "insufficient_balance") return paid ? "billing_shortfall_credited" : "billing_insufficient_balance";
  // The payment can be ahead of the order: "created" with a paid payment reads as processing, not
  // as waiting.
  if (paid) return "billing_processing";
  return "billing_waiting_payment";
}

std::optional<std::string> checkout_pay_url(const Checkout& c) {
  if (c.credited_to_balance || !is_status(c, {"created", "awaiting_payment"})) return std::nullopt;
  if (!c.payment_status || (*c.payment_status != "created" && *c.payment_status != "pending")) return std::nullopt;
  if (!c.pay_url || c.pay_url->size() > 4096) return std::nullopt;
  // Control characters, spaces and backslashes are refused before parsing.
  for (unsigned char ch : *c.pay_url)
    if (ch < 0x21 || ch == 0x7F || ch == '\\') return std::nullopt;
  auto url = boost::urls::parse_absolute_uri(*c.pay_url);
  if (!url || url->scheme_id() != boost::urls::scheme::https || !url->has_authority()) return std::nullopt;
  if (url->encoded_host().empty() || url->has_userinfo()) return std::nullopt;
  // An explicit 443 or an empty port after the colon passes; 8443 does not.
  if (url->has_port() && url->port() != "443" && !url->port().empty()) return std::nullopt;
  return std::string(url->buffer());
}

// True when the outcome at the service is unknown, so the caller cannot treat the request as
// refused. The status goes before the class: a 404 with invalid_response is definite, while a 400
// with the same class is uncertain.
bool is_uncertain_failure(const api::ApiError& e) {
  if (e.status && (*e.status == 408 || *e.status == 429 || (*e.status >= 500 && *e.status <= 599))) return true;
  if (e.status && ((*e.status >= 300 && *e.status <= 399) || *e.status == 401 || *e.status == 403 || *e.status == 404))
    return false;
  return e.error_class &&
         (*e.error_class == "invalid_response" || *e.error_class == "transport_timeout" ||
          *e.error_class == "transport_network");
}

// ---- stored state ----

namespace {

template <class Field, class Expect>
std::optional<StorageError> compare_and_set(SecretsStore& store, const std::optional<std::string>& session,
                                            Field field, Expect matches) {
  auto guard = store.lock();
  if (!guard) return guard.error();
  Secrets copy = (*guard)->secrets();
  // Both sessions must be present and equal, so a task from an earlier session cannot change the
  // next one's state.
  const bool applies = copy.session && session && *copy.session == *session && matches(copy);
  if (applies) field(copy);
  // Written also when nothing changed, so a failing disk shows now rather than later.
  if (auto e = account_save((*guard)->account_path(), copy)) return e;
  (*guard)->secrets() = std::move(copy);
  // Reported only after the write, so a disk error takes precedence over a mismatch.
  if (!applies) return StorageError{tr("billing_state_changed"), "billing_state_changed"};
  return std::nullopt;
}

}  // namespace

std::optional<StorageError> store_pending_billing(SecretsStore& store, const std::optional<std::string>& session,
                                                  const std::optional<Pending>& expected,
                                                  const std::optional<Pending>& next) {
  return compare_and_set(
      store, session, [&](Secrets& s) { s.pending_billing = next; },
      [&](const Secrets& s) { return s.pending_billing == expected; });
}

std::optional<StorageError> store_pending_reset(SecretsStore& store, const std::optional<std::string>& session,
                                                bool expect_value, Uuid expected, std::optional<Uuid> next) {
  return compare_and_set(
      store, session, [&](Secrets& s) { s.pending_whitelist_reset = next; },
      [&](const Secrets& s) {
        // When nothing is expected, only an empty field matches and the expected id is not looked
        // at.
        if (!s.pending_whitelist_reset) return !expect_value;
        return expect_value && *s.pending_whitelist_reset == expected;
      });
}

// ---- render ----

BillingRender billing_render(const AppState& s) {
  BillingRender r;
  const BillingState& b = s.billing;
  r.dialog_open = b.section != BillingSection::None;
  r.traffic_section = b.section == BillingSection::Traffic;
  r.catalog_loading = b.catalog_loading;
  r.request_running = b.action_running;
  // Never complete and awaiting at once: a completed purchase offers no payment actions.
  r.purchase_complete = b.completed;
  r.awaiting_confirmation = b.pending.has_value() && !b.completed;
  r.reset_running = b.action_running && b.reset_running;
  r.pay_enabled = r.dialog_open && build_purchase_intent(b).has_value();
  if (r.awaiting_confirmation) {
    // The same rule as can_retry_payment but without its action_running test, so the value does
    // not flip while a request runs.
    r.awaiting_payment = !b.pending->checkout_id ||
                         (b.checkout && is_status(*b.checkout, {"created", "awaiting_payment"}) &&
                          (!b.checkout->payment_status || *b.checkout->payment_status == "failed") &&
                          !b.checkout->credited_to_balance);
    r.checkout_present = b.checkout && b.pending->intent.method != PaymentMethod::Balance &&
                         checkout_pay_url(*b.checkout).has_value();
  }
  r.option_id = b.option_id;
  r.method_id = b.method ? std::string(payment_method_word(*b.method)) : std::string();
  r.error_text = b.error_text;
  r.message_text = b.message_key ? tr(*b.message_key) : std::string();
  const std::string lang(current_language_code());
  const Offer* chosen = chosen_offer(b);
  if (chosen) {
    r.total_text = money_text(chosen->amount_minor, lang);
    r.use_balance = balance_split_possible(b);
    // r.use_balance says a split is possible, b.use_balance that it is switched on. The
    // subtraction below cannot wrap, because a split needs a balance under the price.
    const bool applied = r.use_balance && b.use_balance && b.method && *b.method != PaymentMethod::Balance;
    if (applied) {
      r.from_balance_text = money_text(b.catalog->balance_minor, lang);
      r.to_pay_text = money_text(chosen->amount_minor - b.catalog->balance_minor, lang);
    }
  }
  if (b.catalog) {
    const Catalog& c = *b.catalog;
    if (b.section == BillingSection::Renew && (c.unavailable_reason || c.personal_terms))
      r.unavailable_text = tr("billing_renew_unavailable");
    else if (b.section == BillingSection::Traffic && c.unavailable_reason)
      r.unavailable_text = tr("billing_traffic_unavailable");
    // With no offer chosen, the remembered group still decides which renewal terms are listed.
    const std::string group = chosen ? offer_device_group(*chosen) : b.device_group;
    for (const Offer& o : c.options) {
      if (b.section == BillingSection::Renew) {
        // A period without a day count is never shown as "0 days".
        if (!o.days || *o.days == 0) continue;
        if (offer_device_group(o) != group) continue;
      }
      r.term_rows.push_back({o.id, term_title(b, o), money_text(o.amount_minor, lang), true});
    }
    for (PaymentMethod m : c.payment_methods) {
      if (m == PaymentMethod::Balance && c.balance_minor == 0) continue;
      MethodRow row;
      row.id = std::string(payment_method_word(m));
      row.title = tr(method_title_key(m));
      if (m == PaymentMethod::Balance) row.detail = money_text(c.balance_minor, lang);
      // The balance row is open for a split as well as for the whole price. With no offer chosen,
      // each row is unavailable.
      row.available = chosen && (m != PaymentMethod::Balance || r.use_balance || c.balance_minor >= chosen->amount_minor);
      r.method_rows.push_back(std::move(row));
    }
    if (c.whitelist_reset) {
      const ResetAllowance& a = *c.whitelist_reset;
      r.reset_stock_text = fmt::format("{}", a.credits);
      // Both counts are unsigned: with a limit of 10 and 12 used, plain subtraction would wrap to
      // a huge number instead of giving 0.
      const std::uint64_t left = a.limit_bytes > a.used_bytes ? a.limit_bytes - a.used_bytes : 0;
      r.reset_traffic_text = gigabytes_text(left) + " / " + gigabytes_text(a.limit_bytes);
      if (a.reset_at) r.reset_next_text = date_text(*a.reset_at);
      r.reset_full = !b.reset_pending && a.used_bytes == 0;
      r.reset_available = b.reset_pending || a.credits >= 1;
      // Mirrors the start rules of on_billing_action_clicked except for its session test; change
      // the two together.
      const bool blocked = s.closing || s.request_pending || b.section != BillingSection::Traffic ||
                           b.catalog_loading || b.action_running || b.pending || b.completed;
      r.reset_can_use = !blocked && (b.reset_pending || a.can_use);
    }
  }
  r.reset_pending = b.reset_pending;
  r.form_blocked = r.dialog_open && (!b.catalog || b.action_running);
  return r;
}

}  // namespace zarnik::billing
