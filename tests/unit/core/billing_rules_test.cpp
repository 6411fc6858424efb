// The billing records' readers, the catalog checks, money texts and the decisions on the
// billing group, and a walk over every billing state checking what the dialog is told.
#include "service/billing.hpp"
#include "features/billing/billing.hpp"
#include "localization/tr.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

namespace zarnik {
namespace {

namespace json = boost::json;
using billing::money_text;

// Checks the billing rules by direct calls, without a service or a client. JSON text goes through
// P into the readers, which refuse records of the wrong shape, and catalogs then pass a second
// check against the rules of their section. The later tests build checkouts, catalogs and billing
// states by hand and ask for messages, addresses, purchase intents and the data the dialog is
// drawn from. P throws on text that is not JSON, so even the inputs meant to be refused must be
// well formed. The payment host variable and the language are process-wide, so the tests that need
// them set them themselves.
json::value P(std::string_view text) { return json::parse(text); }

TEST(BillingMoney, Texts) {
  struct Case {
    std::int64_t minor;
    const char* en;
    const char* ru;
  };
  // The decimals are left out when they are zero and padded to two digits otherwise, so 5 becomes
  // 0.05. Only the decimal mark depends on the language. INT64_MIN is listed because its absolute
  // value does not fit a signed 64-bit number and so has to be formed as an unsigned one.
  const Case cases[] = {
      {149000, "1490 \xE2\x82\xBD", "1490 \xE2\x82\xBD"},
      {14950, "149.50 \xE2\x82\xBD", "149,50 \xE2\x82\xBD"},
      {5, "0.05 \xE2\x82\xBD", "0,05 \xE2\x82\xBD"},
      {0, "0 \xE2\x82\xBD", "0 \xE2\x82\xBD"},
      // One sign before the absolute value, never "-1.-50".
      {-150, "-1.50 \xE2\x82\xBD", "-1,50 \xE2\x82\xBD"},
      {-100, "-1 \xE2\x82\xBD", "-1 \xE2\x82\xBD"},
      {INT64_MIN, "-92233720368547758.08 \xE2\x82\xBD", "-92233720368547758,08 \xE2\x82\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(money_text(c.minor, "en"), c.en) << c.minor;
    EXPECT_EQ(money_text(c.minor, "ru"), c.ru) << c.minor;
  }
  // The largest unsigned value is far above INT64_MAX; passing through a signed type on the way
  // would make it negative.
  EXPECT_EQ(money_text(std::uint64_t{18446744073709551615ULL}, "en"), "184467440737095516.15 \xE2\x82\xBD");
}

TEST(BillingRecords, Checkout) {
  const std::string id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  // The closing brace is added after extra, so a non-empty extra must begin with a comma.
  auto base = [&](std::string extra) {
    return R"({"status":"created","amount_minor":100,"currency":"RUB","credited_to_balance":false)" + extra + "}";
  };
  EXPECT_TRUE(api::read_checkout(P(base(""))));
  EXPECT_FALSE(api::read_checkout(P(base("")))->checkout_id);
  // An id of null reads the same as an absent one; both leave the field empty without failing the
  // record.
  EXPECT_FALSE(api::read_checkout(P(base(R"(,"checkout_id":null)")))->checkout_id);
  // The same id in four spellings: with hyphens, as 32 bare digits, in braces and as a URN. They
  // all come back in the hyphenated form, so ids can be compared as text.
  for (std::string form : {id, std::string("6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b"), "{" + id + "}", "urn:uuid:" + id})
    EXPECT_EQ(api::read_checkout(P(base(R"(,"checkout_id":")" + form + "\"")))->checkout_id->to_string(), id) << form;
  // An id that is present but unreadable fails the whole record. Treating it as absent would hide
  // a bad answer.
  EXPECT_FALSE(api::read_checkout(P(base(R"(,"checkout_id":"nope")"))));
  auto c = api::read_checkout(P(base(R"(,"pay_url":null)")));
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->pay_url);
  EXPECT_FALSE(c->payment_status);
  // Only credited_to_balance is missing here, so it is a required field and is not taken as false.
  EXPECT_FALSE(api::read_checkout(P(R"({"status":"created","amount_minor":100,"currency":"RUB"})")));
  // Amounts must be plain whole numbers from zero up. 1e2 equals 100, but the JSON parser reads a
  // number with an exponent as floating point, so it is refused as well.
  for (const char* amount : {"1.5", "-1", "\"100\"", "1e2"})
    EXPECT_FALSE(api::read_checkout(P(std::string(R"({"status":"created","currency":"RUB","credited_to_balance":false,"amount_minor":)") + amount + "}")))
        << amount;
  // Zero is accepted for a checkout, although the catalog checks refuse an offer with that price.
  EXPECT_TRUE(api::read_checkout(P(R"({"status":"created","currency":"RUB","credited_to_balance":false,"amount_minor":0})")));
  EXPECT_FALSE(api::read_checkout(P("[]")));
}

TEST(BillingRecords, OfferAllowanceMethods) {
  auto o = api::read_offer(P(R"({"id":"month","amount_minor":100})"));
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->days || o->devices || o->gigabytes);
  EXPECT_FALSE(api::read_offer(P(R"({"id":"month"})")));
  // A negative day count fails the offer and is not read as a missing one.
  EXPECT_FALSE(api::read_offer(P(R"({"id":"month","amount_minor":100,"days":-1})")));
  EXPECT_TRUE(api::read_reset_allowance(P(R"({"credits":1,"can_use":true,"used_bytes":1,"limit_bytes":2})")));
  // can_use has to be a JSON boolean; the number 1 is not converted.
  EXPECT_FALSE(api::read_reset_allowance(P(R"({"credits":1,"can_use":1,"used_bytes":1,"limit_bytes":2})")));
  // Two levels of result: the read succeeds, and the value inside is empty. Null therefore means
  // no allowance and not a failure.
  auto none = api::read_reset_allowance(P("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A method can be written as a plain string or as an object whose single key names it. Objects
  // with two keys or none are refused further down, since they do not name exactly one method.
  auto m = api::read_payment_methods(P(R"(["heleket",{"balance":null}])"));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m.value, (std::vector{PaymentMethod::Heleket, PaymentMethod::Balance}));
  EXPECT_FALSE(api::read_payment_methods(P(R"(["paypal"])")));
  EXPECT_FALSE(api::read_payment_methods(P(R"([{"balance":null,"heleket":null}])")));
  EXPECT_FALSE(api::read_payment_methods(P(R"([{}])")));
  EXPECT_FALSE(api::read_payment_methods(P(R"([1])")));
  EXPECT_TRUE(api::read_payment_methods(P("[]"))->empty());
}

// The parts are pasted in as raw JSON. extra follows the options, so it must begin with a comma
// when it is not empty.
std::string renew(std::string options, std::string methods = R"(["balance"])", std::string extra = "") {
  return R"({"balance_minor":0,"personal_terms":false,"payment_methods":)" + methods + R"(,"options":)" + options +
         extra + "}";
}

TEST(BillingRecords, CatalogChecks) {
  struct Case {
    const char* name;
    std::string body;
    BillingSection section;
    bool accepted;
  };
  std::string many = "[";
  // The ids run from o0 to o64 and each offer is otherwise acceptable, so the number of offers is
  // the only thing wrong. The doubled braces are how fmt writes a literal one.
  for (int i = 0; i < 65; ++i) many += (i ? "," : "") + fmt::format(R"({{"id":"o{}","amount_minor":100,"days":30}})", i);
  many += "]";
  const std::string reset_ok =
      R"({"balance_minor":0,"personal_terms":false,"payment_methods":[],"options":[{"id":"reset_credit","amount_minor":100}],"whitelist_reset":{"credits":0,"can_use":false,"used_bytes":0,"limit_bytes":10}})";
  // Limits are tested from both sides where it matters: 999999999999 passes and one more fails,
  // four methods pass and five fail. A renew offer needs at least one day, and its catalog may
  // carry no reset allowance. A traffic catalog sells reset_credit without days, and can_use
  // requires both a credit and some used bytes.
  const Case cases[] = {
      {"empty renew", renew("[]"), BillingSection::Renew, true},
      {"65 options", renew(many), BillingSection::Renew, false},
      {"no days", renew(R"([{"id":"m","amount_minor":100}])"), BillingSection::Renew, false},
      {"zero days", renew(R"([{"id":"m","amount_minor":100,"days":0}])"), BillingSection::Renew, false},
      {"duplicate", renew(R"([{"id":"m","amount_minor":1,"days":1},{"id":"m","amount_minor":2,"days":1}])"), BillingSection::Renew, false},
      {"upper case", renew(R"([{"id":"Month","amount_minor":100,"days":30}])"), BillingSection::Renew, false},
      {"zero amount", renew(R"([{"id":"m","amount_minor":0,"days":30}])"), BillingSection::Renew, false},
      {"huge amount", renew(R"([{"id":"m","amount_minor":1000000000000,"days":30}])"), BillingSection::Renew, false},
      {"max amount", renew(R"([{"id":"m","amount_minor":999999999999,"days":30}])"), BillingSection::Renew, true},
      {"five methods", renew("[]", R"(["balance","heleket","freekassa_sbp","freekassa_card","balance"])"), BillingSection::Renew, false},
      {"four methods", renew("[]", R"(["balance","heleket","freekassa_sbp","freekassa_card"])"), BillingSection::Renew, true},
      {"renew with reset", renew("[]", "[]", R"(,"whitelist_reset":{"credits":0,"can_use":false,"used_bytes":0,"limit_bytes":1})"), BillingSection::Renew, false},
      {"reset", reset_ok, BillingSection::Traffic, true},
      {"reset with days", R"({"balance_minor":0,"personal_terms":false,"payment_methods":[],"options":[{"id":"reset_credit","amount_minor":100,"days":1}],"whitelist_reset":{"credits":1,"can_use":false,"used_bytes":0,"limit_bytes":10}})", BillingSection::Traffic, false},
      {"can use without credits", R"({"balance_minor":0,"personal_terms":false,"payment_methods":[],"options":[{"id":"reset_credit","amount_minor":100}],"whitelist_reset":{"credits":0,"can_use":true,"used_bytes":5,"limit_bytes":10}})", BillingSection::Traffic, false},
      {"can use without use", R"({"balance_minor":0,"personal_terms":false,"payment_methods":[],"options":[{"id":"reset_credit","amount_minor":100}],"whitelist_reset":{"credits":1,"can_use":true,"used_bytes":0,"limit_bytes":10}})", BillingSection::Traffic, false},
      {"other product", R"({"balance_minor":0,"personal_terms":false,"payment_methods":[],"options":[{"id":"reset_more","amount_minor":100}],"whitelist_reset":{"credits":0,"can_use":false,"used_bytes":0,"limit_bytes":10}})", BillingSection::Traffic, false},
      {"RUB named", renew("[]", "[]", R"(,"currency":"RUB")"), BillingSection::Renew, true},
      {"other currency", renew("[]", "[]", R"(,"currency":"EUR")"), BillingSection::Renew, false},
  };
  for (const auto& c : cases) {
    auto read = api::read_catalog(P(c.body));
    // The failed read is tested first, because there is no value to check then. Either stage may
    // refuse a catalog, and the table does not say which.
    const bool ok = read && api::catalog_passes_checks(*read.value, c.section);
    EXPECT_EQ(ok, c.accepted) << c.name << " " << read.failure.what;
  }
  auto plain = api::read_catalog(P(renew("[]", "[]", R"(,"unavailable_reason":null)")));
  ASSERT_TRUE(plain);
  // Fields that may be left out: split support then reads as false, and a reason of null reads as
  // none.
  EXPECT_FALSE(plain->split_balance_supported);
  EXPECT_FALSE(plain->unavailable_reason);
}

// The defaults describe a checkout whose page address is acceptable, so a test changes just the
// part it is about. The id is new on each call, so two results never compare equal as a whole.
Checkout checkout(std::string status, std::optional<std::string> payment = std::nullopt, bool credited = false) {
  Checkout c;
  c.checkout_id = Uuid::random_v4();
  c.status = std::move(status);
  c.payment_status = std::move(payment);
  c.amount_minor = 100;
  c.currency = "RUB";
  c.credited_to_balance = credited;
  c.pay_url = "https://pay.zarnik.net/p/1";
  return c;
}

TEST(BillingDecisions, StatusMessagesAndFinality) {
  struct Case {
    Checkout c;
    const char* key;
    bool final;
  };
  // A credit to the balance decides before the status, so awaiting_payment is final when credited.
  // The payment status matters too: insufficient_balance has its own text once paid, and created
  // with a paid payment counts as processing. The needs_attention states are not final.
  const Case cases[] = {
      {checkout("awaiting_payment", "paid", true), "billing_credited", true},
      {checkout("fulfilled"), "billing_completed", true},
      {checkout("paid"), "billing_processing", false},
      {checkout("fulfilling"), "billing_processing", false},
      {checkout("failed"), "billing_order_ended", true},
      {checkout("expired"), "billing_order_ended", true},
      {checkout("cancelled"), "billing_order_ended", true},
      {checkout("needs_attention"), "billing_needs_attention", false},
      {checkout("account_merged"), "billing_needs_attention", false},
      {checkout("insufficient_balance", "paid"), "billing_shortfall_credited", true},
      {checkout("insufficient_balance"), "billing_insufficient_balance", true},
      {checkout("created", "paid"), "billing_processing", false},
      {checkout("awaiting_payment", "pending"), "billing_waiting_payment", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(billing::checkout_status_message(c.c), c.key) << c.c.status;
    EXPECT_EQ(billing::checkout_is_final(c.c), c.final) << c.c.status;
  }
}

TEST(BillingDecisions, PaymentPageAddress) {
  struct Case {
    std::string url;
    std::string status = "awaiting_payment";
    std::string payment = "pending";
    bool opens;
  };
  // The part before the filler is 23 characters long, so the whole address has exactly 4096. That
  // length still opens, and the case with one more character does not.
  std::string long_ok = "https://pay.zarnik.net/" + std::string(4096 - 23, 'a');
  ASSERT_EQ(long_ok.size(), 4096u);
  // An address opens only while both the status and the payment status are still open. The others
  // fail on one point each: plain http, a port, a user name, a space, a backslash or the length.
  const Case cases[] = {
      {"https://pay.zarnik.net/p/1", "awaiting_payment", "pending", true},
      {"https://pay.zarnik.net/p/1", "created", "created", true},
      {"https://pay.zarnik.net/p/1", "paid", "pending", false},
      {"https://pay.zarnik.net/p/1", "awaiting_payment", "paid", false},
      {"http://pay.zarnik.net/p/1", "awaiting_payment", "pending", false},
      {"https://pay.zarnik.net:8443/p/1", "awaiting_payment", "pending", false},
      {"https://user@pay.zarnik.net/p/1", "awaiting_payment", "pending", false},
      {"https://pay.zarnik.net/p 1", "awaiting_payment", "pending", false},
      {"https://pay.zarnik.net/p\\1", "awaiting_payment", "pending", false},
      {long_ok, "awaiting_payment", "pending", true},
      {long_ok + "a", "awaiting_payment", "pending", false},
  };
  for (const auto& c : cases) {
    Checkout k = checkout(c.status, c.payment);
    k.pay_url = c.url;
    EXPECT_EQ(billing::checkout_pay_url(k).has_value(), c.opens) << c.url.substr(0, 60);
  }
  Checkout credited = checkout("awaiting_payment", "pending", true);
  // The status still says awaiting payment, but the money has gone to the balance, so there is
  // nothing left to pay on a page.
  EXPECT_FALSE(billing::checkout_pay_url(credited));
  // Only the configured payment hosts, only https.
  ::setenv("ZARNIK_PAYMENT_HOSTS", "pay.example.test, checkout.example.test", 1);
  EXPECT_TRUE(billing::payment_address_allowed("https://pay.example.test/x"));
  // Shows two things about the list: the space after the comma does not become part of the name,
  // and upper case in the host makes no difference.
  EXPECT_TRUE(billing::payment_address_allowed("https://CHECKOUT.example.test/x"));
  // Sharing the parent domain with a listed host is not enough; the full name has to match.
  EXPECT_FALSE(billing::payment_address_allowed("https://evil.example.test/x"));
  EXPECT_FALSE(billing::payment_address_allowed("http://pay.example.test/x"));
  ::unsetenv("ZARNIK_PAYMENT_HOSTS");
}

TEST(BillingDecisions, UncertainFailures) {
  using api::ApiError;
  auto e = [](std::optional<std::uint16_t> status, std::optional<std::string> cls) {
    return ApiError{"x", std::move(cls), std::nullopt, status};
  };
  // After 408, 429 or a 5xx answer it stays open whether the service carried out the request, so
  // the purchase must be kept.
  EXPECT_TRUE(billing::is_uncertain_failure(e(408, std::nullopt)));
  EXPECT_TRUE(billing::is_uncertain_failure(e(429, std::nullopt)));
  EXPECT_TRUE(billing::is_uncertain_failure(e(503, std::nullopt)));
  EXPECT_TRUE(billing::is_uncertain_failure(e(std::nullopt, "transport_timeout")));
  EXPECT_TRUE(billing::is_uncertain_failure(e(std::nullopt, "invalid_response")));
  // The service answered, but the answer could not be read, so the order may well exist.
  EXPECT_TRUE(billing::is_uncertain_failure(e(200, "invalid_response")));
  // A definite status outweighs the transport class: with a 404 the failure is not uncertain,
  // whatever the class says.
  EXPECT_FALSE(billing::is_uncertain_failure(e(404, "transport_network")));
  EXPECT_FALSE(billing::is_uncertain_failure(e(409, "checkout_busy")));
  // With neither a status nor a class, the failure does not count as uncertain.
  EXPECT_FALSE(billing::is_uncertain_failure(e(std::nullopt, std::nullopt)));
}

Catalog renew_catalog(std::uint64_t balance, bool split) {
  Catalog c;
  c.balance_minor = balance;
  // The fields are id, price in minor units, days, devices and gigabytes. The personal offer also
  // has 5 devices, yet it forms a group of its own and must not show up among the rows of the
  // first two.
  c.options = {{"month-5", 29900, 30, 5, std::nullopt}, {"year-5", 249000, 365, 5, std::nullopt},
               {"month-personal-5", 19900, 30, 5, std::nullopt}};
  c.payment_methods = {PaymentMethod::Balance, PaymentMethod::FreekassaSbp};
  c.split_balance_supported = split;
  return c;
}

TEST(BillingDecisions, IntentAndSelection) {
  BillingState b;
  b.section = BillingSection::Renew;
  b.catalog = renew_catalog(10000, true);
  b.option_id = "month-5";
  // Picks the method: the balance of 10000 is below the price of 29900, so it cannot pay alone and
  // the next method in the list is taken.
  billing::normalize_billing_selection(b);
  EXPECT_EQ(b.method, PaymentMethod::FreekassaSbp);  // the balance does not cover the price
  auto i = billing::build_purchase_intent(b);
  ASSERT_TRUE(i);
  // The catalog supports a split, but use_balance is not set yet, so the intent names no balance
  // part.
  EXPECT_FALSE(i->balance_minor);
  EXPECT_EQ(i->purchase_flow_id.size(), 32u);
  b.use_balance = true;
  i = billing::build_purchase_intent(b);
  ASSERT_TRUE(i);
  // The whole balance of 10000 goes into the split, which leaves 19900 for the payment page.
  EXPECT_EQ(i->balance_minor, 10000u);
  // Each build makes a new flow id. A retry therefore has to reuse the stored intent and must not
  // build another one.
  EXPECT_NE(billing::build_purchase_intent(b)->purchase_flow_id, i->purchase_flow_id);
  // The balance as the method needs the whole price.
  b.method = PaymentMethod::Balance;
  EXPECT_FALSE(billing::build_purchase_intent(b));
  // A balance equal to the price is enough; nothing has to remain.
  b.catalog->balance_minor = 29900;
  EXPECT_TRUE(billing::build_purchase_intent(b));
  // use_balance is still set from before, but with the balance as the method there is no separate
  // part to name.
  EXPECT_FALSE(billing::build_purchase_intent(b)->balance_minor);
  b.pending = Pending{*i, std::nullopt};
  // A pending purchase blocks a new intent even though the selection itself is still payable.
  EXPECT_FALSE(billing::build_purchase_intent(b));
  EXPECT_EQ(billing::offer_device_group(b.catalog->options[2]), "personal-5");
  // An offer without a device count belongs to the unlimited group.
  EXPECT_EQ(billing::offer_device_group(Offer{"m", 1, 1, std::nullopt, std::nullopt}), "unlimited");
}

// Every combination of the marks and checkout states the billing group can hold: the dialog is
// never told "complete" and "awaiting payment" at once, nothing offers payment actions beside a
// completed purchase, and the pay button is never usable while anything else runs.
TEST(BillingStates, WalkEveryState) {
  const std::vector<std::optional<std::string>> statuses = {
      std::nullopt,     std::string("created"), std::string("awaiting_payment"), std::string("paid"),
      std::string("fulfilling"), std::string("fulfilled"), std::string("failed"), std::string("expired"),
      std::string("cancelled"), std::string("needs_attention"), std::string("insufficient_balance")};
  int walked = 0;
  for (int section = 0; section < 3; ++section)
    for (int bits = 0; bits < 64; ++bits)
      for (int pend = 0; pend < 3; ++pend)
        for (const auto& status : statuses)
          for (int credited = 0; credited < 2; ++credited) {
            AppState s;
            s.session = "t";
            BillingState& b = s.billing;
            b.section = static_cast<BillingSection>(section);
            // The six bits of the counter are independent marks, from bit 0 for loading up to bit
            // 5 for a catalog with a selection. For example, bits = 34 is 32 + 2: a running action
            // with a catalog present.
            b.catalog_loading = bits & 1;
            b.action_running = bits & 2;
            b.completed = bits & 4;
            b.reset_pending = bits & 8;
            // A running reset is also a running action, so it is never set without that mark. Bit
            // 4 alone then gives the same state as no bits, which means the final count is of
            // passes and not of different states.
            b.reset_running = (bits & 16) && b.action_running;
            if (bits & 32) {
              b.catalog = renew_catalog(50000, true);
              b.option_id = "month-5";
              b.method = PaymentMethod::FreekassaSbp;
            }
            if (pend > 0) {
              Pending p;
              p.intent.amount_minor = 29900;
              p.intent.method = PaymentMethod::FreekassaSbp;
              // pend runs through no purchase, one whose checkout is not known yet, and one that
              // has its checkout id.
              if (pend == 2) p.checkout_id = Uuid::random_v4();
              b.pending = p;
            }
            if (status) {
              Checkout c = checkout(*status, "pending", credited);
              b.checkout = c;
            }
            const auto r = billing::billing_render(s);
            ++walked;
            SCOPED_TRACE(::testing::Message() << "section " << section << " bits " << bits << " pending " << pend
                                              << " status " << status.value_or("-") << " credited " << credited);
            EXPECT_FALSE(r.awaiting_confirmation && r.purchase_complete);
            if (r.purchase_complete) {
              EXPECT_FALSE(r.awaiting_payment);
              EXPECT_FALSE(r.checkout_present);
            }
            // Holds in one direction only: a purchase can await confirmation with no checkout to
            // show and no payment to wait for.
            if (r.awaiting_payment || r.checkout_present) EXPECT_TRUE(r.awaiting_confirmation);
            if (r.pay_enabled) {
              EXPECT_FALSE(r.catalog_loading || r.request_running || r.awaiting_confirmation || r.purchase_complete);
              EXPECT_TRUE(r.dialog_open);
            }
            if (r.reset_running) EXPECT_TRUE(r.request_running);
            // Section value 2 is the closed dialog; the other two are open whatever the marks say.
            EXPECT_EQ(r.dialog_open, section != 2);
            if (r.reset_can_use) EXPECT_FALSE(r.request_running || r.awaiting_confirmation || r.purchase_complete);
          }
  // That makes 12672 passes. The check fails if a list grows or shrinks without this line being
  // changed too, so part of the walk cannot drop out unnoticed.
  EXPECT_EQ(walked, 3 * 64 * 3 * 11 * 2);
}

TEST(BillingStates, RowsAndTexts) {
  // Set here because the titles and the decimal point checked below depend on it.
  set_current_language("en");
  AppState s;
  s.session = "t";
  BillingState& b = s.billing;
  b.section = BillingSection::Renew;
  b.catalog = renew_catalog(10000, true);
  b.catalog->options.push_back({"weird-5", 14950, 45, 5, std::nullopt});
  b.catalog->options.push_back({"nodays-5", 100, std::nullopt, 5, std::nullopt});
  b.option_id = "month-5";
  billing::normalize_billing_selection(b);
  auto r = billing::billing_render(s);
  // The personal offer is another device group; an offer without a day count is never shown.
  ASSERT_EQ(r.term_rows.size(), 3u);
  EXPECT_EQ(r.term_rows[1].title, "1 year");
  // 45 days are neither a whole month nor a year, so the title falls back to the plain day count.
  EXPECT_EQ(r.term_rows[2].title, "45 days");
  EXPECT_EQ(r.term_rows[2].detail, "149.50 \xE2\x82\xBD");
  ASSERT_EQ(r.method_rows.size(), 2u);
  EXPECT_EQ(r.method_rows[0].id, "balance");
  EXPECT_EQ(r.method_rows[0].detail, "100 \xE2\x82\xBD");
  EXPECT_TRUE(r.method_rows[0].available);  // a split is possible
  EXPECT_TRUE(r.use_balance);
  // The split is possible but not switched on, so no balance part is shown yet.
  EXPECT_TRUE(r.from_balance_text.empty());
  b.use_balance = true;
  r = billing::billing_render(s);
  EXPECT_EQ(r.from_balance_text, "100 \xE2\x82\xBD");
  // 29900 less the 10000 taken from the balance leaves 19900, while the total below still shows
  // the full price.
  EXPECT_EQ(r.to_pay_text, "199 \xE2\x82\xBD");
  EXPECT_EQ(r.total_text, "299 \xE2\x82\xBD");
  // A balance of 0 leaves the balance row out.
  b.catalog->balance_minor = 0;
  // The balance was changed directly in the catalog, so the selection has to be settled again
  // before rendering.
  billing::normalize_billing_selection(b);
  r = billing::billing_render(s);
  ASSERT_EQ(r.method_rows.size(), 1u);
  EXPECT_EQ(r.method_rows[0].id, "freekassa_sbp");
}

}  // namespace
}  // namespace zarnik
