/*
 * Talks to the billing endpoints and checks what they answer. Each request function builds its
 * target with join_api_path, adds any query through form_target, awaits api_request and hands its
 * errors on unchanged. A successful answer is then checked before it is returned, and one that
 * does not fit becomes invalid_api_response_error. The readers check types and required members;
 * catalog_passes_checks adds the rules on values that depend on the section. Nothing is stored
 * here, so the purchase state comes in through the arguments.
 */
#include "service/coroutine_pragmas.hpp"
#include "service/billing.hpp"

#include <boost/json.hpp>
#include <boost/url.hpp>

#include <set>

namespace zarnik::api {
namespace json = boost::json;
namespace {

// An unsigned integer literal; fractions, exponents and negatives are refused.
std::optional<std::uint64_t> unsigned_value(const json::value& v) {
  // The JSON parser gives 5 as int64 and uses uint64 only for numbers beyond the int64 range, so
  // both kinds must be read.
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

// The reason names the member that failed. It travels up through the nested readers, but the
// request functions replace it with invalid_api_response_error.
template <class T>
ReadResult<T> fail(std::string what) {
  return ReadResult<T>{std::nullopt, ReadFailure{std::move(what)}};
}

// Also wraps an optional that is itself empty: the result then counts as read, with nothing in it.
// read_reset_allowance relies on that.
template <class T>
ReadResult<T> ok(T value) {
  return ReadResult<T>{std::move(value), {}};
}

// Member readers: false when the member has the wrong type.
bool take_unsigned(const json::value& v, std::uint64_t& out) {
  auto n = unsigned_value(v);
  if (!n) return false;
  out = *n;
  return true;
}
// Null clears `out` and counts as success, which makes it equal to a missing member. On a wrong
// type `out` keeps its earlier value, as in the other readers here.
bool take_opt_unsigned(const json::value& v, std::optional<std::uint64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  auto n = unsigned_value(v);
  if (!n) return false;
  out = n;
  return true;
}
bool take_text(const json::value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = std::string(v.get_string());
  return true;
}
bool take_opt_text(const json::value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = std::string(v.get_string());
  return true;
}
bool take_bool(const json::value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.get_bool();
  return true;
}

// 1 to 64 characters; capitals are refused and the hyphen is allowed, so the rule differs from the
// one for error codes.
bool id_word_ok(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

// Highest amount_minor an offer may have, the limit itself included.
constexpr std::uint64_t kMaxAmount = 999'999'999'999;

// Appends the pairs in the order given: section=traffic and reset=1 become
// "?section=traffic&reset=1". Values are encoded on the way, so an '&' inside one cannot start a
// new parameter. `base` has to be a valid URL, as the url constructor throws otherwise; the
// callers pass what join_api_path returned.
std::string form_target(std::string base, std::initializer_list<std::pair<std::string_view, std::string_view>> query) {
  boost::urls::url u(base);
  for (const auto& [k, v] : query) u.params().append({k, v});
  return std::string(u.buffer());
}

}  // namespace

// Needs status, amount_minor, currency and credited_to_balance; the other known members may be
// missing or null, and unknown ones are skipped. A known member of the wrong type fails the whole
// checkout, even an optional one.
ReadResult<Checkout> read_checkout(const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return fail<Checkout>("checkout: not an object");
  Checkout c;
  // These flags record which required members were seen. The fields cannot tell that themselves,
  // since an amount of 0 or a false credited_to_balance is a valid value.
  bool status = false, amount = false, currency = false, credited = false;
  for (const auto& m : *o) {
    const std::string_view key = m.key();
    const json::value& val = m.value();
    if (key == "checkout_id") {
      if (val.is_null()) {
        c.checkout_id.reset();
      } else if (!val.is_string()) {
        return fail<Checkout>("checkout_id: expected a string");
      } else if (auto id = Uuid::parse_any(val.get_string())) {
        c.checkout_id = *id;
      } else {
        return fail<Checkout>("checkout_id: not a UUID");
      }
    } else if (key == "status") {
      if (!take_text(val, c.status)) return fail<Checkout>("status: expected a string");
      status = true;
    } else if (key == "payment_status") {
      if (!take_opt_text(val, c.payment_status)) return fail<Checkout>("payment_status: expected a string");
    } else if (key == "amount_minor") {
      if (!take_unsigned(val, c.amount_minor)) return fail<Checkout>("amount_minor: expected an unsigned integer");
      amount = true;
    } else if (key == "currency") {
      if (!take_text(val, c.currency)) return fail<Checkout>("currency: expected a string");
      currency = true;
    } else if (key == "pay_url") {
      if (!take_opt_text(val, c.pay_url)) return fail<Checkout>("pay_url: expected a string");
    } else if (key == "credited_to_balance") {
      if (!take_bool(val, c.credited_to_balance)) return fail<Checkout>("credited_to_balance: expected a boolean");
      credited = true;
    }
  }
  if (!status) return fail<Checkout>("status missing");
  if (!amount) return fail<Checkout>("amount_minor missing");
  if (!currency) return fail<Checkout>("currency missing");
  if (!credited) return fail<Checkout>("credited_to_balance missing");
  return ok(std::move(c));
}

// Checks types and the presence of id and amount_minor only. An amount of 0 or a missing number of
// days is read without complaint here and judged in catalog_passes_checks.
ReadResult<Offer> read_offer(const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return fail<Offer>("offer: not an object");
  Offer out;
  bool id = false, amount = false;
  for (const auto& m : *o) {
    const std::string_view key = m.key();
    const json::value& val = m.value();
    if (key == "id") {
      if (!take_text(val, out.id)) return fail<Offer>("id: expected a string");
      id = true;
    } else if (key == "amount_minor") {
      if (!take_unsigned(val, out.amount_minor)) return fail<Offer>("amount_minor: expected an unsigned integer");
      amount = true;
    } else if (key == "days") {
      if (!take_opt_unsigned(val, out.days)) return fail<Offer>("days: expected an unsigned integer");
    } else if (key == "devices") {
      if (!take_opt_unsigned(val, out.devices)) return fail<Offer>("devices: expected an unsigned integer");
    } else if (key == "gigabytes") {
      if (!take_opt_unsigned(val, out.gigabytes)) return fail<Offer>("gigabytes: expected an unsigned integer");
    }
  }
  if (!id) return fail<Offer>("id missing");
  if (!amount) return fail<Offer>("amount_minor missing");
  return ok(std::move(out));
}

// Has three outcomes: null is a good result without an allowance, a complete object gives one, and
// anything else fails. Of the members only reset_at may be missing or null.
ReadResult<std::optional<ResetAllowance>> read_reset_allowance(const json::value& v) {
  using R = std::optional<ResetAllowance>;
  if (v.is_null()) return ok(R{});
  const auto* o = v.if_object();
  if (!o) return fail<R>("whitelist_reset: not an object");
  ResetAllowance a;
  bool credits = false, can_use = false, used = false, limit = false;
  for (const auto& m : *o) {
    const std::string_view key = m.key();
    const json::value& val = m.value();
    if (key == "credits") {
      if (!take_unsigned(val, a.credits)) return fail<R>("credits: expected an unsigned integer");
      credits = true;
    } else if (key == "can_use") {
      if (!take_bool(val, a.can_use)) return fail<R>("can_use: expected a boolean");
      can_use = true;
    } else if (key == "used_bytes") {
      if (!take_unsigned(val, a.used_bytes)) return fail<R>("used_bytes: expected an unsigned integer");
      used = true;
    } else if (key == "limit_bytes") {
      if (!take_unsigned(val, a.limit_bytes)) return fail<R>("limit_bytes: expected an unsigned integer");
      limit = true;
    } else if (key == "reset_at") {
      if (!take_opt_text(val, a.reset_at)) return fail<R>("reset_at: expected a string");
    }
  }
  if (!credits || !can_use || !used || !limit) return fail<R>("whitelist_reset: a required member is missing");
  return ok(R{std::move(a)});
}

// Accepts a method in two shapes: a plain string, or an object whose single key is the method word
// and whose value is null. The order and any repeats are kept. One unknown method fails the whole
// list, and read_catalog then refuses the catalog with it.
ReadResult<std::vector<PaymentMethod>> read_payment_methods(const json::value& v) {
  using R = std::vector<PaymentMethod>;
  const auto* a = v.if_array();
  if (!a) return fail<R>("payment_methods: not an array");
  R out;
  for (const auto& e : *a) {
    std::optional<PaymentMethod> m;
    if (e.is_string()) {
      m = parse_payment_method(e.get_string());
    } else if (const auto* o = e.if_object(); o && o->size() == 1 && o->begin()->value().is_null()) {
      m = parse_payment_method(o->begin()->key());
    }
    if (!m) return fail<R>("payment_methods: unknown method");
    out.push_back(*m);
  }
  return ok(std::move(out));
}

// Hands options, payment_methods and whitelist_reset to their own readers and passes on the first
// failure, so one bad offer refuses the entire catalog. Success means the shape is right; the
// values still have to go through catalog_passes_checks.
ReadResult<Catalog> read_catalog(const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return fail<Catalog>("catalog: not an object");
  Catalog c;
  bool balance = false, options = false, methods = false, personal = false;
  for (const auto& m : *o) {
    const std::string_view key = m.key();
    const json::value& val = m.value();
    if (key == "balance_minor") {
      if (!take_unsigned(val, c.balance_minor)) return fail<Catalog>("balance_minor: expected an unsigned integer");
      balance = true;
    } else if (key == "options") {
      const auto* list = val.if_array();
      if (!list) return fail<Catalog>("options: expected an array");
      for (const auto& e : *list) {
        auto offer = read_offer(e);
        if (!offer) return fail<Catalog>(offer.failure.what);
        c.options.push_back(std::move(*offer.value));
      }
      options = true;
    } else if (key == "payment_methods") {
      auto list = read_payment_methods(val);
      if (!list) return fail<Catalog>(list.failure.what);
      c.payment_methods = std::move(*list.value);
      methods = true;
    } else if (key == "personal_terms") {
      if (!take_bool(val, c.personal_terms)) return fail<Catalog>("personal_terms: expected a boolean");
      personal = true;
    } else if (key == "unavailable_reason") {
      if (!take_opt_text(val, c.unavailable_reason)) return fail<Catalog>("unavailable_reason: expected a string");
    } else if (key == "split_balance_supported") {
      if (!take_bool(val, c.split_balance_supported))
        return fail<Catalog>("split_balance_supported: expected a boolean");
    } else if (key == "whitelist_reset") {
      auto r = read_reset_allowance(val);
      if (!r) return fail<Catalog>(r.failure.what);
      c.whitelist_reset = std::move(*r.value);
    } else if (key == "currency") {
      // Amounts are shown in roubles; a catalog priced in anything else is refused, never
      // shown with the wrong sign.
      if (!val.is_string() || val.get_string() != "RUB") return fail<Catalog>("currency: not RUB");
    }
  }
  // An empty options or payment_methods array counts as present. The remaining members, currency
  // among them, may be left out.
  if (!balance || !options || !methods || !personal) return fail<Catalog>("catalog: a required member is missing");
  return ok(std::move(c));
}

// Applies the rules of the section that was asked for, so a renewal catalog does not pass as a
// traffic one or the other way round. Traffic needs an allowance and exactly one offer, named
// reset_credit; Renew must have no allowance and takes 0 to 64 offers.
bool catalog_passes_checks(const Catalog& c, BillingSection section) {
  if (c.payment_methods.size() > 4) return false;
  if (section == BillingSection::Traffic) {
    if (!c.whitelist_reset || c.options.size() != 1) return false;
    const auto& r = *c.whitelist_reset;
    // can_use has to agree with the counters: true with 0 credits or 0 used bytes is refused,
    // while false passes with any counters.
    if (r.can_use && (r.credits < 1 || r.used_bytes < 1)) return false;
    const Offer& o = c.options.front();
    if (!id_word_ok(o.id) || o.id != "reset_credit") return false;
    if (o.amount_minor < 1 || o.amount_minor > kMaxAmount) return false;
    // A reset credit buys no period, volume or devices, so an offer that states one of them is
    // refused even if the number is 0.
    return !o.days && !o.gigabytes && !o.devices;
  }
  // Any other section has no rules here and is refused.
  if (section != BillingSection::Renew) return false;
  if (c.whitelist_reset || c.options.size() > 64) return false;
  std::set<std::string> seen;
  for (const Offer& o : c.options) {
    if (!id_word_ok(o.id)) return false;
    if (o.amount_minor < 1 || o.amount_minor > kMaxAmount) return false;
    // insert reports false for an id already seen. Ids must be unique because intent_body names
    // the chosen offer by option_id alone.
    if (!seen.insert(o.id).second) return false;
    // A renewal must state its length, at least one day; devices and gigabytes are not checked.
    if (!o.days || *o.days < 1) return false;
  }
  return true;
}

// Asks for the catalog of one section and returns it only when both the reader and the section
// rules accept it. `client` is kept by reference across the await and must outlive it.
boost::asio::awaitable<Result<Catalog>> fetch_catalog(const ApiClient& client, std::string session_token,
                                                      BillingSection section) {
  auto base = join_api_path(client, "/api/mobile/billing/native");
  if (!base) co_return invalid_api_response_error();
  // Traffic also sends reset=1; any other section asks for renew.
  const std::string target = section == BillingSection::Traffic
                                 ? form_target(*base, {{"section", "traffic"}, {"reset", "1"}})
                                 : form_target(*base, {{"section", "renew"}});
  RequestOptions options{.session_token = std::move(session_token)};
  auto answer = co_await api_request(client, target, Method::get, std::move(options));
  if (!answer) co_return answer.error();
  auto catalog = read_catalog(answer.value());
  // The reader is tested first, since `catalog.value` holds nothing to check after a failed read.
  // Both kinds of refusal give the caller the same error.
  if (!catalog || !catalog_passes_checks(*catalog.value, section)) co_return invalid_api_response_error();
  co_return std::move(*catalog.value);
}

// Builds the JSON body of a payment. balance_minor is left out when the intent has none, and is
// not sent as null.
json::value intent_body(const Intent& intent) {
  json::object o;
  o["amount_minor"] = intent.amount_minor;
  if (intent.balance_minor) o["balance_minor"] = *intent.balance_minor;
  o["method"] = payment_method_word(intent.method);
  o["option_id"] = intent.option_id;
  o["purchase_flow_id"] = intent.purchase_flow_id;
  o["section"] = billing_section_word(intent.section);
  return o;
}

// Starts a payment or asks about one, and reads a Checkout from the answer either way. Pay and
// RetryPayment send the intent by POST; other modes use GET, with the checkout id in the path when
// it is known and otherwise with the section and purchase_flow_id in the query.
boost::asio::awaitable<Result<Checkout>> purchase_request(const ApiClient& client, std::string session_token,
                                                          Pending pending, BillingMode mode) {
  std::optional<std::string> target;
  Method method = Method::get;
  std::optional<json::value> body;
  // Refers into `pending`, which is taken by value and so lives in the coroutine frame across the
  // await.
  const Intent& intent = pending.intent;
  // Both modes build an identical request, with the same purchase_flow_id, and do not look at
  // checkout_id.
  if (mode == BillingMode::Pay || mode == BillingMode::RetryPayment) {
    target = join_api_path(client, "/api/mobile/billing/native");
    // Only the query changes, so the path still matches the one that api_request gives the longer
    // time limit.
    if (target && intent.section == BillingSection::Traffic && intent.option_id == "reset_credit")
      target = form_target(*target, {{"reset", "1"}});
    method = Method::post;
    body = intent_body(intent);
  } else if (pending.checkout_id) {
    target = join_api_path(client, "/api/mobile/billing/native/" + pending.checkout_id->to_string());
  } else {
    // Without a checkout id, purchase_flow_id is what links this question to the earlier payment
    // request.
    target = join_api_path(client, "/api/mobile/billing/native");
    if (target)
      target = form_target(*target, {{"section", billing_section_word(intent.section)},
                                     {"purchase_flow_id", intent.purchase_flow_id}});
  }
  // One test for all three branches: form_target runs only on a target that exists, so a failed
  // join arrives here as none.
  if (!target) co_return invalid_api_response_error();
  RequestOptions options{.body = std::move(body), .session_token = std::move(session_token)};
  auto answer = co_await api_request(client, std::move(*target), method, std::move(options));
  if (!answer) co_return answer.error();
  auto checkout = read_checkout(answer.value());
  if (!checkout) co_return invalid_api_response_error();
  co_return std::move(*checkout.value);
}

// Uses up a reset credit and returns the reset_credits number from the answer. `request_id` comes
// from the caller and goes into the body unchanged; nothing here generates or repeats it.
boost::asio::awaitable<Result<std::uint64_t>> use_reset_request(const ApiClient& client, std::string session_token,
                                                                Uuid request_id) {
  auto target = join_api_path(client, "/api/mobile/billing/native/use-reset");
  if (!target) co_return invalid_api_response_error();
  json::object body;
  body["request_id"] = request_id.to_string();
  RequestOptions options{.body = json::value(std::move(body)), .session_token = std::move(session_token)};
  auto answer = co_await api_request(client, std::move(*target), Method::post, std::move(options));
  if (!answer) co_return answer.error();
  const auto* o = answer.value().if_object();
  const auto* applied = o ? o->if_contains("applied") : nullptr;
  const auto* credits = o ? o->if_contains("reset_credits") : nullptr;
  // `applied` must be the boolean true; false or a missing member counts as an invalid answer. A
  // 204 ends here as well, because api_request turns it into null, which has no members.
  if (!applied || !applied->is_bool() || !applied->get_bool() || !credits) co_return invalid_api_response_error();
  // reset_credits may be 0, but a negative number, a fraction or a string is refused.
  auto n = unsigned_value(*credits);
  if (!n) co_return invalid_api_response_error();
  co_return *n;
}

}  // namespace zarnik::api
