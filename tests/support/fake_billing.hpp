#pragma once
// The service's native billing on the fake service: catalogs, checkouts that a script moves on
// (paid after N polls, failed, expired, never answering), the allowlist reset, and a payment
// page on loopback where a person can pay for a checkout in the demo.
#include "fake_service.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarnik::test {

class FakeBilling {
 public:
  // What a checkout does when it is looked up.
  enum class Script {
    paid_after_polls,  // fulfilled once it was looked up `polls` times (or paid on the page)
    pay_on_page,       // waits until the payment page is used
    failed,            // "failed" at the first look-up
    expired,           // "expired" at the first look-up
    never_answers,     // look-ups get no answer
  };

  struct CheckoutRecord {
    std::string id;  // hyphenated lower case
    std::string flow_id;
    std::string section;
    std::string option_id;
    std::string method;
    std::uint64_t amount_minor = 0;
    std::string status = "awaiting_payment";
    std::string payment_status = "pending";
    bool credited_to_balance = false;
    int polls = 0;
  };

  FakeBilling();

  // Installs the handlers on `service`. With `own_fallback` the billing paths that carry an id
  // are answered through the service's fallback; otherwise call `answer` from a fallback.
  void install(FakeService& service, bool own_fallback = true);
  // Answers a request under /api/mobile/billing/native/{id} or /pay/{id}; false when not one.
  bool answer(const RecordedRequest& request, Reply& reply);

  // ---- scripting (any thread) ----
  void set_catalog(std::string section, std::string json);  // section "renew" or "traffic"
  void set_script(Script script, int polls = 1);
  void set_balance(std::uint64_t minor);
  void set_create_reply(std::optional<Reply> reply);   // replaces the create answer
  void set_lookup_reply(std::optional<Reply> reply);   // replaces every look-up answer
  void set_reset_reply(std::optional<Reply> reply);    // replaces the use-reset answer
  void set_never_answer_delay(std::chrono::milliseconds delay);
  // Where the payment pages are said to be (default: the service itself).
  void set_pay_base(std::string base);
  // Called once per checkout when it becomes fulfilled (the demo extends the subscription).
  void on_fulfilled(std::function<void(const CheckoutRecord&)> fn);
  // Catalogs made at each answer from the caller's state (the demo's account), given the
  // section and the balance as it stands; they replace set_catalog's. Called under the billing
  // lock: the source must not call back into this object.
  void set_catalog_source(std::function<std::string(const std::string& section, std::uint64_t balance_minor)> fn);
  // The use-reset answer from the caller's state, given the request id (after set_reset_reply's
  // replacement, which still wins). Called under the billing lock like the catalog source.
  void set_reset_handler(std::function<Reply(const std::string& request_id)> fn);

  // ---- what happened ----
  std::vector<CheckoutRecord> checkouts() const;
  std::vector<std::string> reset_request_ids() const;
  int creates() const;

  // Marks a checkout paid as the payment page does.
  bool pay(const std::string& checkout_id);
  // Pays the newest checkout still awaiting payment (the demo's terminal, where the browser
  // cannot reach the payment page); false when none waits.
  bool pay_newest();

  // The website's billing page: POST /api/mobile/billing hands out a one-time code and opens a
  // renewal checkout for it; the page /account/mobile/billing reads the code from its fragment
  // and sends the browser on, once, to that checkout's payment page.
  void install_web_billing(FakeService& service);

  static std::string default_renew_catalog();
  static std::string default_traffic_catalog();

 private:
  Reply checkout_reply(const CheckoutRecord& c) const;
  Reply web_billing_code(const RecordedRequest& r);
  Reply web_billing_page(const RecordedRequest& r);
  Reply create(const RecordedRequest& r);
  Reply lookup(CheckoutRecord& c);
  void fulfil(CheckoutRecord& c);

  mutable std::mutex m_;
  std::string base_;
  std::optional<std::string> pay_base_;
  std::map<std::string, std::string> catalogs_;
  std::vector<CheckoutRecord> checkouts_;
  std::vector<std::string> reset_ids_;
  Script script_ = Script::paid_after_polls;
  int polls_ = 1;
  std::uint64_t balance_ = 10000;
  int creates_ = 0;
  std::optional<Reply> create_reply_, lookup_reply_, reset_reply_;
  std::chrono::milliseconds never_delay_{60000};
  std::function<void(const CheckoutRecord&)> on_fulfilled_;
  std::function<std::string(const std::string&, std::uint64_t)> catalog_source_;
  std::function<Reply(const std::string&)> reset_handler_;
  std::map<std::string, std::string> web_codes_;  // unused code -> its checkout id
};

}  // namespace zarnik::test
