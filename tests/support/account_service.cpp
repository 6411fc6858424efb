/*
 * Answers the sign-in endpoints of a fake HTTP service from state held in memory. The constructor
 * registers handlers that read the bearer token or a JSON field from the recorded request, change
 * the state and build a reply. A bearer token counts as signed in once it is in signed_in_,
 * whether an installation, a redeemed code, a finished link or a direct call put it there.
 * Handlers and test calls share this state under m_, which is not recursive, so a function that
 * locks it must not be called with it held.
 */
#include "account_service.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <random>

namespace zarnik::test {
namespace json = boost::json;

std::string bearer_of(const RecordedRequest& r) {
  auto h = r.header("Authorization");
  // Searching backwards from position 0 can match at the start only, so this is a prefix test; the
  // prefix is 7 characters long.
  if (!h || h->rfind("Bearer ", 0) != 0) return {};
  return h->substr(7);
}

namespace {

std::string random_token() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string t;
  // sizeof counts the terminating zero, so one is taken off to keep it out of the tokens.
  for (int i = 0; i < 32; ++i) t.push_back(kChars[rd() % (sizeof kChars - 1)]);
  return t;
}

Reply error_reply(unsigned status, const std::string& code) {
  return Reply::json(status, json::serialize(json::object{{"error", code}}));
}

// A body that is not JSON, a missing key and a value that is not a string all give an empty
// string, so callers cannot tell these cases apart.
std::string body_string(const RecordedRequest& r, const char* key) {
  boost::system::error_code ec;
  auto v = json::parse(r.body, ec);
  if (ec || !v.is_object()) return {};
  const auto* s = v.as_object().if_contains(key);
  return s && s->is_string() ? std::string(s->get_string()) : std::string();
}

// The loopback page the verification address opens: the user code comes from the fragment.
const char* kConfirmPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Zarnik demo: confirm sign-in</title></head>
<body style="font-family:sans-serif;max-width:32em;margin:4em auto">
<h1>Confirm sign-in</h1>
<p>The Zarnik VPN client on this computer asks to sign in to the demo account.</p>
<form method="post" action="/account/mobile/confirm">
<input type="hidden" name="user_code" id="code">
<p>Code: <b id="shown"></b></p>
<button type="submit">Confirm</button>
</form>
<script>
var c = location.hash.substring(1);
document.getElementById('code').value = c;
document.getElementById('shown').textContent = c;
</script>
</body></html>
)";

}  // namespace

// The handlers capture this, so the object has to outlive every call the service makes to them.
AccountService::AccountService(FakeService& service, std::string subscription_link)
    : service_(service), link_(std::move(subscription_link)) {
  service_.handle("POST", "/api/mobile/installation", [this](const RecordedRequest&) {
    const std::string token = random_token();
    {
      // The lock ends with this block because delayed() takes m_ again.
      std::lock_guard lk(m_);
      if (sign_in_new_) signed_in_.insert(token);
    }
    return delayed(Reply::json(200, json::serialize(json::object{{"access_token", token}})));
  });
  service_.handle("GET", "/api/mobile/account", [this](const RecordedRequest& r) {
    const std::string token = bearer_of(r);
    bool in = false;
    {
      // A request without a token is answered as a new installation would be, by the sign_in_new_
      // setting.
      std::lock_guard lk(m_);
      in = token.empty() ? sign_in_new_ : signed_in_.count(token) != 0;
    }
    return delayed(Reply::json(200, account_json(in)));
  });
  service_.handle("POST", "/api/mobile/app-login/code/redeem", [this](const RecordedRequest& r) { return redeem(r); });
  service_.handle("POST", "/api/mobile/link/start", [this](const RecordedRequest& r) { return link_start(r); });
  service_.handle("POST", "/api/mobile/link/poll", [this](const RecordedRequest& r) { return link_poll(r); });
  service_.handle("POST", "/api/mobile/link/cancel", [this](const RecordedRequest& r) {
    std::lock_guard lk(m_);
    // An unknown device code erases nothing and still gets 204. A later poll of a cancelled link
    // finds no entry and gets "expired_token".
    links_.erase(body_string(r, "device_code"));
    return Reply::json(204, "");
  });
  service_.handle("POST", "/api/mobile/sign-out", [this](const RecordedRequest& r) {
    std::lock_guard lk(m_);
    signed_in_.erase(bearer_of(r));
    return Reply::json(204, "");
  });
  service_.handle("GET", "/account/mobile", [](const RecordedRequest&) {
    Reply page;
    page.body = kConfirmPage;
    page.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return page;
  });
  service_.handle("POST", "/account/mobile/confirm", [this](const RecordedRequest& r) {
    std::string code;
    auto at = r.body.find("user_code=");
    // "user_code=" has 10 characters and link_start makes codes of 8, so "user_code=ABCD2345"
    // gives "ABCD2345". Without the field the code stays empty, which matches no link.
    if (at != std::string::npos) code = r.body.substr(at + 10, 8);
    Reply page;
    page.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    page.body = confirm(code) ? "<!doctype html><p>Confirmed. Return to the app.</p>"
                              : "<!doctype html><p>This code is unknown or has expired.</p>";
    return page;
  });
}

void AccountService::add_code(std::string code, Code what) {
  std::lock_guard lk(m_);
  // Adding a code again replaces its behaviour but leaves used_codes_ alone: a single-use code
  // that was already redeemed stays refused.
  codes_[std::move(code)] = std::move(what);
}

void AccountService::plan_link(LinkPlan plan) {
  std::lock_guard lk(m_);
  // Each link copies the plan when it starts, so this changes later links and not those already
  // waiting.
  plan_ = std::move(plan);
}

void AccountService::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lk(m_);
  delay_ = delay;
}

void AccountService::sign_in_token(const std::string& token) {
  std::lock_guard lk(m_);
  signed_in_.insert(token);
}

void AccountService::sign_in_new_installations(bool on) {
  std::lock_guard lk(m_);
  sign_in_new_ = on;
}

bool AccountService::signed_in(const std::string& token) const {
  std::lock_guard lk(m_);
  return signed_in_.count(token) != 0;
}

std::string AccountService::last_user_code() const {
  std::lock_guard lk(m_);
  return last_user_code_;
}

// Links are keyed by device code, hence the search. This only sets a mark: the token is signed in
// by the next link_poll, and a plan that expires or denies still wins over it.
bool AccountService::confirm(const std::string& user_code) {
  std::lock_guard lk(m_);
  for (auto& [device, link] : links_) {
    if (link.user_code == user_code) {
      link.confirmed = true;
      return true;
    }
  }
  return false;
}

bool AccountService::confirm_newest() {
  std::string code;
  {
    // The code is copied out and the lock released first, since confirm() locks m_ itself.
    std::lock_guard lk(m_);
    code = last_user_code_;
  }
  return !code.empty() && confirm(code);
}

Reply AccountService::delayed(Reply r) const {
  std::lock_guard lk(m_);
  r.delay = delay_;
  return r;
}

void AccountService::set_signed_in_account(std::function<std::string()> document) {
  std::lock_guard lk(m_);
  signed_in_document_ = std::move(document);
}

// The current device id equals the id of the single entry in the device list; change both
// together. The traffic figures are 1 GiB used of 10 GiB.
json::object signed_in_account(const std::string& link, const std::string& expires_at) {
  return json::object{
      {"email", "demo@example.com"},
      {"website_linked", true},
      {"telegram_linked", false},
      {"current_device_id", "5b0c7a52-2d0e-4f3b-9a51-8e7c6d4b3a21"},
      {"subscription", json::object{{"status", "active"},
                                    {"is_trial", false},
                                    {"expires_at", expires_at},
                                    {"subscription_url", link},
                                    {"traffic_wl_used_bytes", 1073741824},
                                    {"traffic_wl_limit_bytes", 10737418240}}},
      {"devices", json::object{{"used_count", 1},
                               {"device_limit", 5},
                               {"devices", json::array{json::object{{"id", "5b0c7a52-2d0e-4f3b-9a51-8e7c6d4b3a21"},
                                                                    {"device_name", "This computer"},
                                                                    {"platform", "linux"},
                                                                    {"bound_at", "2026-01-01T00:00:00Z"}}}}}}};
}

std::string AccountService::account_json(bool in) const {
  if (!in) return R"({"subscription":{"status":"none"},"devices":{}})";
  {
    std::lock_guard lk(m_);
    // The function runs with m_ held, so it must not call back into this object's locking methods.
    if (signed_in_document_) return signed_in_document_();
  }
  return json::serialize(signed_in_account(link_, "2099-12-31T00:00:00Z"));
}

Reply AccountService::redeem(const RecordedRequest& r) {
  const std::string token = bearer_of(r);
  const std::string code = body_string(r, "code");
  Code what;
  bool known = false;
  {
    std::lock_guard lk(m_);
    auto it = codes_.find(code);
    if (it != codes_.end() && !(it->second.single_use && used_codes_.count(code))) {
      what = it->second;
      known = true;
      // The code is used up even when its planned answer is an error: the first redemption gets
      // that error, the second "invalid_code".
      if (what.single_use) used_codes_.insert(code);
    }
  }
  if (!known) return delayed(error_reply(400, "invalid_code"));
  if (what.status != 200) return delayed(error_reply(what.status, what.error));
  {
    std::lock_guard lk(m_);
    signed_in_.insert(token);
  }
  return delayed(Reply::json(200, json::serialize(json::object{{"ok", true}, {"outcome", what.outcome}})));
}

Reply AccountService::link_start(const RecordedRequest& r) {
  const std::string token = bearer_of(r);
  const std::string provider = body_string(r, "provider");
  if (provider != "telegram" && provider != "website") return delayed(error_reply(400, "invalid_request"));
  Pending p;
  std::string device_code;
  {
    std::lock_guard lk(m_);
    ++counter_;
    // The counter keeps device codes distinct within this object, whatever the random part gives.
    device_code = fmt::format("device-{}-{}", counter_, random_token());
    // The 32 characters leave out I, O, 0 and 1, which are easily misread.
    static const char kUpper[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    for (int i = 0; i < 8; ++i) p.user_code.push_back(kUpper[rd() % (sizeof kUpper - 1)]);
    p.token = token;
    p.provider = provider;
    p.plan = plan_;
    last_user_code_ = p.user_code;
    links_[device_code] = p;
  }
  const std::string address = p.plan.verification_address.empty()
                                  ? service_.base_url() + "/account/mobile?provider=" + provider
                                  : p.plan.verification_address;
  return delayed(Reply::json(200, json::serialize(json::object{{"device_code", device_code},
                                                               {"user_code", p.user_code},
                                                               {"verification_uri_complete", address},
                                                               {"expires_in", p.plan.expires_in},
                                                               {"interval", p.plan.interval}})));
}

Reply AccountService::link_poll(const RecordedRequest& r) {
  const std::string device_code = body_string(r, "device_code");
  // The lock is held to the end because p refers into links_. For that reason the delay is set by
  // hand here and not through delayed().
  std::lock_guard lk(m_);
  auto it = links_.find(device_code);
  if (it == links_.end()) {
    Reply e = error_reply(400, "expired_token");
    e.delay = delay_;
    return e;
  }
  Pending& p = it->second;
  // The poll is counted before the test below: with confirm_after_polls at 1, the first poll is
  // pending (1 > 1 fails) and the second gets the token. With 0 the first poll gets it.
  ++p.polls;
  Reply out;
  // Expiry and denial come before confirmation, and their links stay in the map, so further polls
  // get the same answer.
  if (p.plan.expire) {
    out = error_reply(400, "expired_token");
  } else if (p.plan.deny) {
    out = error_reply(400, "access_denied");
  } else if (p.confirmed || (p.plan.confirm_after_polls >= 0 && p.polls > p.plan.confirm_after_polls)) {
    signed_in_.insert(p.token);
    // The link's own token is signed in even when the plan makes the reply carry a different one.
    const std::string token = p.plan.wrong_token ? random_token() : p.token;
    out = Reply::json(200, json::serialize(json::object{{"access_token", token}}));
    // This ends the life of p, so nothing below may use it. Another poll with the same device code
    // gets "expired_token".
    links_.erase(it);
  } else {
    out = error_reply(400, "authorization_pending");
  }
  out.delay = delay_;
  return out;
}

}  // namespace zarnik::test
