#pragma once
// The service's sign-in side for tests and the demo: an installation that starts without a
// subscription, sign-in codes that redeem or are refused, account links confirmed after a
// number of polls or in the browser on a loopback page, links that expire, slow answers.
#include "fake_service.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zarnik::test {

class AccountService {
 public:
  // What a sign-in code does when redeemed.
  struct Code {
    unsigned status = 200;           // 200: signed in; otherwise an error answer
    std::string error;               // the error code of an error answer
    std::string outcome = "signed_in";
    bool single_use = true;          // a second redemption is refused like a used code
  };
  // How the next link behaves.
  struct LinkPlan {
    int confirm_after_polls = 1;     // polls answered "authorization_pending" before the token; -1: only in the browser
    bool expire = false;             // the polls end with "expired_token" instead
    bool deny = false;               // the polls end with "access_denied" instead
    bool wrong_token = false;        // the confirmed poll returns another session's token
    unsigned expires_in = 600;
    unsigned interval = 1;
    std::string verification_address;  // empty: the service's own /account/mobile page
  };

  // Installs /api/mobile/installation, /account, /app-login/code/redeem, /link/*, /sign-out and
  // the loopback confirmation page /account/mobile on `service`. `subscription_link` is what a
  // signed-in account carries.
  AccountService(FakeService& service, std::string subscription_link);

  void add_code(std::string code, Code what);
  void plan_link(LinkPlan plan);
  // Every answer of these endpoints waits this long first.
  void set_delay(std::chrono::milliseconds delay);
  // Installations that are signed in from the start (the demo's signed-in account).
  void sign_in_token(const std::string& token);
  // New installations start signed in to the account with its subscription (default: not).
  void sign_in_new_installations(bool on);
  bool signed_in(const std::string& token) const;
  // The user code of the newest link, for a test that confirms in the "browser".
  std::string last_user_code() const;
  // Confirms a link as the browser page does.
  bool confirm(const std::string& user_code);
  // Confirms the newest link still waiting (the demo's terminal, where no browser reaches it).
  bool confirm_newest();

  std::string account_json(bool signed_in) const;
  // The signed-in account's document comes from here instead (the demo's account, whose
  // expiry a paid renewal moves on).
  void set_signed_in_account(std::function<std::string()> document);

 private:
  struct Pending {
    std::string token;
    std::string user_code;
    std::string provider;
    LinkPlan plan;
    int polls = 0;
    bool confirmed = false;
  };
  Reply delayed(Reply r) const;
  Reply redeem(const RecordedRequest& r);
  Reply link_start(const RecordedRequest& r);
  Reply link_poll(const RecordedRequest& r);

  FakeService& service_;
  std::string link_;
  std::function<std::string()> signed_in_document_;
  mutable std::mutex m_;
  std::map<std::string, Code> codes_;
  std::set<std::string> used_codes_;
  std::set<std::string> signed_in_;
  std::map<std::string, std::string> linked_provider_;  // token -> last provider linked
  std::map<std::string, Pending> links_;               // device code -> link
  LinkPlan plan_;
  std::chrono::milliseconds delay_{0};
  std::string last_user_code_;
  bool sign_in_new_ = false;
  int counter_ = 0;
};

// The bearer token of a request, or empty.
std::string bearer_of(const RecordedRequest& r);

// The signed-in account of the tests and the demo: an active subscription at `link` until
// `expires_at`, this computer its one device.
boost::json::object signed_in_account(const std::string& link, const std::string& expires_at);

}  // namespace zarnik::test
