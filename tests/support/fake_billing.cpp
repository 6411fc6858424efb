#include "fake_billing.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <random>

namespace zarnik::test {
namespace json = boost::json;
namespace {

constexpr std::string_view kNative = "/api/mobile/billing/native";
constexpr std::string_view kPay = "/pay/";

std::string random_uuid() {
  std::random_device rd;
  std::uint8_t b[16];
  for (auto& x : b) x = static_cast<std::uint8_t>(rd());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::string query_value(const std::string& target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

// 32 random bytes in unpadded base64url: the length and alphabet of the service's codes.
std::string web_code() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 43; ++i) out.push_back(kChars[rd() % 64]);
  return out;
}

// The value of `key` in a form body; the codes need no decoding.
std::string form_value(const std::string& body, std::string_view key) {
  return query_value("?" + body, key);
}

// The code travels in the fragment, which the browser never sends: the page's script posts it.
constexpr const char* kWebBillingPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Zarnik demo: manage subscription</title></head>
<body style="font-family:sans-serif;max-width:32em;margin:4em auto">
<h1>Manage subscription</h1>
<p>Renew the demo subscription for {} days for {}.{:02} ₽.</p>
<form method="post" action="/account/mobile/billing">
<input type="hidden" name="code" id="code">
<button type="submit">Continue to payment</button>
</form>
<script>document.getElementById('code').value = location.hash.substring(1);</script>
</body></html>
)";

Reply html(unsigned status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  return r;
}

}  // namespace

FakeBilling::FakeBilling() {
  catalogs_["renew"] = default_renew_catalog();
  catalogs_["traffic"] = default_traffic_catalog();
}

std::string FakeBilling::default_renew_catalog() {
  return json::serialize(json::object{
      {"balance_minor", 10000},
      {"options", json::array{json::object{{"id", "month-5"}, {"amount_minor", 29900}, {"days", 30}, {"devices", 5}},
                              json::object{{"id", "quarter-5"}, {"amount_minor", 79900}, {"days", 90}, {"devices", 5}},
                              json::object{{"id", "year-5"}, {"amount_minor", 249000}, {"days", 365}, {"devices", 5}},
                              json::object{{"id", "month-10"}, {"amount_minor", 44950}, {"days", 30}, {"devices", 10}}}},
      {"payment_methods", json::array{"balance", "freekassa_sbp", "freekassa_card", "heleket"}},
      {"personal_terms", false},
      {"unavailable_reason", nullptr},
      {"split_balance_supported", true}});
}

std::string FakeBilling::default_traffic_catalog() {
  return json::serialize(json::object{
      {"balance_minor", 0},
      {"options", json::array{json::object{{"id", "reset_credit"}, {"amount_minor", 9900}}}},
      {"payment_methods", json::array{"freekassa_sbp", "freekassa_card"}},
      {"personal_terms", false},
      {"whitelist_reset", json::object{{"credits", 1},
                                       {"can_use", true},
                                       {"used_bytes", 5368709120ULL},
                                       {"limit_bytes", 10737418240ULL},
                                       {"reset_at", "2027-01-01T00:00:00Z"}}}});
}

void FakeBilling::install(FakeService& service, bool own_fallback) {
  {
    std::lock_guard lk(m_);
    base_ = service.base_url();
  }
  service.handle("GET", std::string(kNative), [this](const RecordedRequest& r) {
    const std::string flow = query_value(r.target, "purchase_flow_id");
    std::unique_lock lk(m_);
    if (!flow.empty()) {
      for (auto& c : checkouts_)
        if (c.flow_id == flow) return lookup(c);
      return Reply::json(404, R"({"error":"checkout_not_found"})");
    }
    const std::string section = query_value(r.target, "section");
    auto it = catalogs_.find(section);
    if (it == catalogs_.end()) return Reply::json(400, R"({"error":"invalid_section"})");
    if (catalog_source_) return Reply::json(200, catalog_source_(section, balance_));
    return Reply::json(200, it->second);
  });
  service.handle("POST", std::string(kNative), [this](const RecordedRequest& r) { return create(r); });
  service.handle("POST", std::string(kNative) + "/use-reset", [this](const RecordedRequest& r) {
    std::lock_guard lk(m_);
    std::string id;
    try {
      auto v = json::parse(r.body);
      if (const auto* o = v.if_object(); o && o->contains("request_id") && o->at("request_id").is_string())
        id = std::string(o->at("request_id").get_string());
    } catch (...) {
    }
    reset_ids_.push_back(id);
    if (reset_reply_) return *reset_reply_;
    if (reset_handler_) return reset_handler_(id);
    return Reply::json(200, R"({"applied":true,"reset_credits":0})");
  });
  if (own_fallback)
    service.fallback([this](const RecordedRequest& r) {
      Reply reply;
      if (answer(r, reply)) return reply;
      return Reply::json(404, R"({"error":"not_found"})");
    });
}

bool FakeBilling::answer(const RecordedRequest& r, Reply& reply) {
  const std::string prefix = std::string(kNative) + "/";
  if (r.method == "GET" && r.path.rfind(prefix, 0) == 0) {
    const std::string id = r.path.substr(prefix.size());
    std::lock_guard lk(m_);
    for (auto& c : checkouts_)
      if (c.id == id) {
        reply = lookup(c);
        return true;
      }
    reply = Reply::json(404, R"({"error":"checkout_not_found"})");
    return true;
  }
  if (r.path.rfind(kPay, 0) == 0) {
    const std::string id = r.path.substr(kPay.size());
    std::unique_lock lk(m_);
    CheckoutRecord* found = nullptr;
    for (auto& c : checkouts_)
      if (c.id == id) found = &c;
    if (!found) {
      reply = html(404, "<!doctype html><title>Not found</title><p>No such order.</p>");
      return true;
    }
    if (r.method == "POST") {
      if (found->status == "awaiting_payment" || found->status == "created") fulfil(*found);
      reply = html(200,
                   "<!doctype html><meta charset=utf-8><title>Paid</title>"
                   "<h1>Payment received</h1><p>Return to the app and press “Check payment”.</p>");
      return true;
    }
    reply = html(200, fmt::format("<!doctype html><meta charset=utf-8><title>Demo payment</title>"
                                  "<h1>Demo payment</h1><p>Order {} for {}.{:02} ₽ ({}).</p>"
                                  "<form method=post><button type=submit>Pay</button></form>",
                                  found->option_id, found->amount_minor / 100, found->amount_minor % 100,
                                  found->method));
    return true;
  }
  return false;
}

void FakeBilling::install_web_billing(FakeService& service) {
  service.handle("POST", "/api/mobile/billing", [this](const RecordedRequest& r) { return web_billing_code(r); });
  service.handle("GET", "/account/mobile/billing", [this](const RecordedRequest& r) { return web_billing_page(r); });
  service.handle("POST", "/account/mobile/billing", [this](const RecordedRequest& r) { return web_billing_page(r); });
}

namespace {

// The first option of a catalog: its id, price and days (the website renews with it).
struct FirstOption {
  std::string id = "month-5";
  std::uint64_t amount_minor = 29900;
  std::uint64_t days = 30;
};

FirstOption first_option(const std::string& catalog) {
  FirstOption out;
  boost::system::error_code ec;
  const auto v = json::parse(catalog, ec);
  const auto* options = !ec && v.is_object() ? v.as_object().if_contains("options") : nullptr;
  if (!options || !options->is_array() || options->as_array().empty()) return out;
  const auto* o = options->as_array().front().if_object();
  if (!o) return out;
  if (const auto* id = o->if_contains("id"); id && id->is_string()) out.id = std::string(id->get_string());
  const auto number = [o](const char* key, std::uint64_t& into) {
    const auto* n = o->if_contains(key);
    boost::system::error_code e;
    const auto x = n ? n->to_number<std::uint64_t>(e) : 0;
    if (n && !e) into = x;
  };
  number("amount_minor", out.amount_minor);
  number("days", out.days);
  return out;
}

}  // namespace

Reply FakeBilling::web_billing_code(const RecordedRequest& r) {
  boost::system::error_code ec;
  const auto v = json::parse(r.body, ec);
  const auto* section = !ec && v.is_object() ? v.as_object().if_contains("section") : nullptr;
  if (!section || !section->is_string() || section->get_string() != "renew")
    return Reply::json(400, R"({"error":"invalid_request"})");
  std::lock_guard lk(m_);
  const FirstOption option = first_option(catalogs_["renew"]);
  CheckoutRecord c;
  c.id = random_uuid();
  c.flow_id = random_uuid();
  c.section = "renew";
  c.option_id = option.id;
  c.method = "freekassa_card";
  c.amount_minor = option.amount_minor;
  checkouts_.push_back(c);
  const std::string code = web_code();
  web_codes_[code] = c.id;
  return Reply::json(200, json::serialize(json::object{{"code", code}}));
}

Reply FakeBilling::web_billing_page(const RecordedRequest& r) {
  std::lock_guard lk(m_);
  if (r.method == "GET") {
    const FirstOption option = first_option(catalogs_["renew"]);
    return html(200, fmt::format(kWebBillingPage, option.days, option.amount_minor / 100, option.amount_minor % 100));
  }
  auto it = web_codes_.find(form_value(r.body, "code"));
  if (it == web_codes_.end())
    return html(404,
                "<!doctype html><meta charset=utf-8><title>Link used</title>"
                "<p>This link was used already or is unknown. Press “Manage subscription” in the app again.</p>");
  Reply to_payment = html(303, "<!doctype html><p>On to the payment page.</p>");
  to_payment.headers.emplace_back("Location", std::string(kPay) + it->second);
  web_codes_.erase(it);  // one use, as on the service
  return to_payment;
}

Reply FakeBilling::checkout_reply(const CheckoutRecord& c) const {
  json::object o{{"checkout_id", c.id},
                 {"status", c.status},
                 {"payment_status", c.payment_status},
                 {"amount_minor", c.amount_minor},
                 {"currency", "RUB"},
                 {"credited_to_balance", c.credited_to_balance}};
  if (c.method != "balance" && (c.status == "awaiting_payment" || c.status == "created"))
    o["pay_url"] = pay_base_.value_or(base_) + std::string(kPay) + c.id;
  else
    o["pay_url"] = nullptr;
  return Reply::json(200, json::serialize(o));
}

void FakeBilling::fulfil(CheckoutRecord& c) {
  c.status = "fulfilled";
  c.payment_status = "paid";
  if (on_fulfilled_) on_fulfilled_(c);
}

Reply FakeBilling::create(const RecordedRequest& r) {
  std::lock_guard lk(m_);
  ++creates_;
  if (create_reply_) return *create_reply_;
  json::value v;
  try {
    v = json::parse(r.body);
  } catch (...) {
    return Reply::json(400, R"({"error":"invalid_request"})");
  }
  const auto* o = v.if_object();
  if (!o || !o->contains("purchase_flow_id") || !o->contains("amount_minor") || !o->contains("option_id"))
    return Reply::json(400, R"({"error":"invalid_request"})");
  const std::string flow(o->at("purchase_flow_id").as_string());
  // The same flow id is the same purchase: a retry never makes a second checkout.
  for (auto& c : checkouts_)
    if (c.flow_id == flow) return checkout_reply(c);
  CheckoutRecord c;
  c.id = random_uuid();
  c.flow_id = flow;
  c.section = std::string(o->at("section").as_string());
  c.option_id = std::string(o->at("option_id").as_string());
  c.method = std::string(o->at("method").as_string());
  c.amount_minor = o->at("amount_minor").to_number<std::uint64_t>();
  if (c.method == "balance") {
    if (balance_ < c.amount_minor) {
      c.status = "insufficient_balance";
      c.payment_status = "failed";
    } else {
      balance_ -= c.amount_minor;
      fulfil(c);
    }
  }
  checkouts_.push_back(c);
  return checkout_reply(c);
}

Reply FakeBilling::lookup(CheckoutRecord& c) {
  ++c.polls;
  if (lookup_reply_) return *lookup_reply_;
  if (c.status == "awaiting_payment") {
    switch (script_) {
      case Script::paid_after_polls:
        if (c.polls >= polls_) fulfil(c);
        break;
      case Script::pay_on_page:
        break;
      case Script::failed:
        c.status = "failed";
        c.payment_status = "failed";
        break;
      case Script::expired:
        c.status = "expired";
        break;
      case Script::never_answers: {
        Reply r = checkout_reply(c);
        r.delay = never_delay_;
        return r;
      }
    }
  }
  return checkout_reply(c);
}

void FakeBilling::set_catalog(std::string section, std::string body) {
  std::lock_guard lk(m_);
  catalogs_[std::move(section)] = std::move(body);
}
void FakeBilling::set_script(Script script, int polls) {
  std::lock_guard lk(m_);
  script_ = script;
  polls_ = polls;
}
void FakeBilling::set_balance(std::uint64_t minor) {
  std::lock_guard lk(m_);
  balance_ = minor;
}
void FakeBilling::set_create_reply(std::optional<Reply> reply) {
  std::lock_guard lk(m_);
  create_reply_ = std::move(reply);
}
void FakeBilling::set_lookup_reply(std::optional<Reply> reply) {
  std::lock_guard lk(m_);
  lookup_reply_ = std::move(reply);
}
void FakeBilling::set_reset_reply(std::optional<Reply> reply) {
  std::lock_guard lk(m_);
  reset_reply_ = std::move(reply);
}
void FakeBilling::set_never_answer_delay(std::chrono::milliseconds delay) {
  std::lock_guard lk(m_);
  never_delay_ = delay;
}
void FakeBilling::set_pay_base(std::string base) {
  std::lock_guard lk(m_);
  pay_base_ = std::move(base);
}
void FakeBilling::on_fulfilled(std::function<void(const CheckoutRecord&)> fn) {
  std::lock_guard lk(m_);
  on_fulfilled_ = std::move(fn);
}
void FakeBilling::set_catalog_source(std::function<std::string(const std::string&, std::uint64_t)> fn) {
  std::lock_guard lk(m_);
  catalog_source_ = std::move(fn);
}
void FakeBilling::set_reset_handler(std::function<Reply(const std::string&)> fn) {
  std::lock_guard lk(m_);
  reset_handler_ = std::move(fn);
}
std::vector<FakeBilling::CheckoutRecord> FakeBilling::checkouts() const {
  std::lock_guard lk(m_);
  return checkouts_;
}
std::vector<std::string> FakeBilling::reset_request_ids() const {
  std::lock_guard lk(m_);
  return reset_ids_;
}
int FakeBilling::creates() const {
  std::lock_guard lk(m_);
  return creates_;
}
bool FakeBilling::pay_newest() {
  std::lock_guard lk(m_);
  for (auto it = checkouts_.rbegin(); it != checkouts_.rend(); ++it)
    if (it->status == "awaiting_payment" || it->status == "created") {
      fulfil(*it);
      return true;
    }
  return false;
}

bool FakeBilling::pay(const std::string& checkout_id) {
  std::lock_guard lk(m_);
  for (auto& c : checkouts_)
    if (c.id == checkout_id && (c.status == "awaiting_payment" || c.status == "created")) {
      fulfil(c);
      return true;
    }
  return false;
}

}  // namespace zarnik::test
