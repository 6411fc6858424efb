#include "demo_account.hpp"

#include "account_service.hpp"

#include <boost/json.hpp>

#include <cctype>

namespace zarnik::test {
namespace json = boost::json;
namespace {

constexpr std::uint64_t kGiB = 1073741824ULL;

std::string day_text(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT00:00:00Z", &tm);
  return buf;
}

// The id's hexadecimal digits in lower case: the same device hyphenated or not, braced, in
// either case.
std::string uuid_digits(std::string_view id) {
  std::string out;
  for (char c : id)
    if (std::isxdigit(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(c)));
  return out;
}

// The days an option of the renewal catalog buys; 0 when it has none.
std::uint64_t option_days(const std::string& option_id) {
  const json::value catalog = json::parse(FakeBilling::default_renew_catalog());
  for (const json::value& o : catalog.at("options").as_array())
    if (o.at("id").as_string() == option_id) return o.at("days").to_number<std::uint64_t>();
  return 0;
}

}  // namespace

DemoAccount::DemoAccount(const std::string& link, long days)
    : ends_at_(std::time(nullptr) / 86400 * 86400 + days * 86400), used_bytes_(1 * kGiB), limit_bytes_(10 * kGiB),
      resets_(1) {
  json::object doc = signed_in_account(link, day_text(ends_at_));
  // A phone bound besides this computer.
  json::object& devices = doc.at("devices").as_object();
  devices["used_count"] = 2;
  devices.at("devices").as_array().push_back(json::object{{"id", "1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b"},
                                                          {"device_model", "Pixel 8"},
                                                          {"platform", "android"},
                                                          {"bound_at", "2026-01-02T00:00:00Z"}});
  account_ = std::move(doc);
}

void DemoAccount::connect(FakeBilling& billing) {
  billing.set_catalog_source(
      [this](const std::string& section, std::uint64_t balance) { return catalog(section, balance); });
  billing.set_reset_handler([this](const std::string& id) { return use_reset(id); });
  billing.on_fulfilled([this](const FakeBilling::CheckoutRecord& c) { fulfilled(c); });
}

std::string DemoAccount::end_text() const { return day_text(ends_at_); }

std::string DemoAccount::account_json() const {
  std::lock_guard lk(m_);
  json::value doc = account_;
  json::object& sub = doc.as_object()["subscription"].as_object();
  sub["expires_at"] = end_text();
  sub["traffic_wl_used_bytes"] = used_bytes_;
  sub["traffic_wl_limit_bytes"] = limit_bytes_;
  return json::serialize(doc);
}

std::string DemoAccount::catalog(const std::string& section, std::uint64_t balance_minor) const {
  std::lock_guard lk(m_);
  json::value c = json::parse(section == "traffic" ? FakeBilling::default_traffic_catalog()
                                                   : FakeBilling::default_renew_catalog());
  json::object& o = c.as_object();
  o["balance_minor"] = balance_minor;
  if (section == "traffic")
    // The allowance starts again when the subscription renews.
    o["whitelist_reset"] = json::object{{"credits", resets_},
                                        {"can_use", resets_ >= 1 && used_bytes_ > 0},
                                        {"used_bytes", used_bytes_},
                                        {"limit_bytes", limit_bytes_},
                                        {"reset_at", end_text()}};
  return json::serialize(c);
}

Reply DemoAccount::use_reset(const std::string& request_id) {
  std::lock_guard lk(m_);
  auto done = applied_resets_.find(request_id);
  if (request_id.empty() || done == applied_resets_.end()) {
    if (used_bytes_ == 0) return Reply::json(409, R"({"error":"whitelist_reset_not_needed"})");
    if (resets_ == 0) return Reply::json(409, R"({"error":"whitelist_reset_unavailable"})");
    used_bytes_ = 0;
    --resets_;
    if (!request_id.empty()) done = applied_resets_.emplace(request_id, resets_).first;
  }
  const std::uint64_t left = done != applied_resets_.end() ? done->second : resets_;
  return Reply::json(200, json::serialize(json::object{{"applied", true}, {"reset_credits", left}}));
}

void DemoAccount::fulfilled(const FakeBilling::CheckoutRecord& c) {
  std::lock_guard lk(m_);
  if (c.section == "renew") ends_at_ += static_cast<std::time_t>(option_days(c.option_id)) * 86400;
  else if (c.section == "traffic") ++resets_;
}

Reply DemoAccount::remove_device(std::string_view id) {
  std::lock_guard lk(m_);
  auto& devices = account_.as_object()["devices"].as_object();
  auto& list = devices["devices"].as_array();
  const std::string wanted = uuid_digits(id);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (wanted.size() != 32 || uuid_digits(it->as_object().at("id").as_string()) != wanted) continue;
    list.erase(it);
    devices["used_count"] = list.size();
    return Reply::json(204, "");
  }
  return Reply::json(404, R"({"error":"device_not_found"})");
}

}  // namespace zarnik::test
