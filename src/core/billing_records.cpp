#include "core/billing_records.hpp"

#include "core/json_fields.hpp"

namespace zarnik {
using namespace stored_json;

namespace {

constexpr WordTable<BillingSection, 2> kSectionWords{
    {{{BillingSection::Renew, "renew"}, {BillingSection::Traffic, "traffic"}}}, "none"};

constexpr WordTable<PaymentMethod, 4> kMethodWords{{{{PaymentMethod::Balance, "balance"},
                                                     {PaymentMethod::FreekassaSbp, "freekassa_sbp"},
                                                     {PaymentMethod::FreekassaCard, "freekassa_card"},
                                                     {PaymentMethod::Heleket, "heleket"}}},
                                                   "balance"};

}  // namespace

std::string_view billing_section_word(BillingSection section) { return kSectionWords.word(section); }
std::optional<BillingSection> parse_billing_section(std::string_view word) { return kSectionWords.parse(word); }
std::string_view payment_method_word(PaymentMethod method) { return kMethodWords.word(method); }
std::optional<PaymentMethod> parse_payment_method(std::string_view word) { return kMethodWords.parse(word); }

json::value to_json(const Intent& v) {
  json::object o;
  o["section"] = billing_section_word(v.section);
  o["option_id"] = v.option_id;
  o["method"] = payment_method_word(v.method);
  o["purchase_flow_id"] = v.purchase_flow_id;
  o["amount_minor"] = v.amount_minor;
  if (v.balance_minor) o["balance_minor"] = *v.balance_minor;
  return o;
}

json::value to_json(const Pending& v) {
  json::object o;
  o["intent"] = to_json(v.intent);
  o["checkout_id"] = opt(v.checkout_id);
  return o;
}

std::optional<Intent> intent_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Intent out;
  auto* section = r.find("section");
  auto* method = r.find("method");
  if (section == nullptr || method == nullptr || !section->is_string() || !method->is_string())
    return std::nullopt;
  auto s = parse_billing_section(section->get_string());
  auto m = parse_payment_method(method->get_string());
  if (!s || !m) return std::nullopt;
  out.section = *s;
  out.method = *m;
  r.get("option_id", out.option_id);
  r.get("purchase_flow_id", out.purchase_flow_id);
  r.get("amount_minor", out.amount_minor);
  r.get("balance_minor", out.balance_minor);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<Pending> pending_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  auto* intent = r.find("intent");
  if (intent == nullptr) return std::nullopt;
  Pending out;
  r.get_record("intent", out.intent, intent_from_json);
  r.get("checkout_id", out.checkout_id);
  if (!r.ok) return std::nullopt;
  return out;
}

}  // namespace zarnik
