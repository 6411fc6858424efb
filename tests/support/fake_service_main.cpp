// The local service of the demo: a signed-in account with an active subscription and a few
// locations, on a loopback address, under an authority made at start. Its website billing page
// and payment page renew the subscription, its device list loses a removed device, and its
// support desk answers. With --no-subscription a new installation starts without one and signs
// in with the printed code or through the confirmation page the service serves.
// With --subscription-address the subscription link is served on a second loopback address (same
// port, its own authority, both in --ca-out). With --hostile FILE every answer goes through the
// hostile round (hostile_answers.hpp) once the service gets SIGUSR1; FILE holds the tally of
// what was sent so far.
#include "account_service.hpp"
#include "demo_account.hpp"
#include "fake_billing.hpp"
#include "demo_support.hpp"
#include "fake_service.hpp"
#include "hostile_answers.hpp"

#include <boost/asio/error.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <atomic>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

namespace {

using zarnik::test::Reply;
namespace json = boost::json;

json::value location(const std::string& remarks, const std::string& address) {
  return json::object{
      {"remarks", remarks},
      {"log", json::object{{"loglevel", "warning"}}},
      {"outbounds",
       json::array{json::object{
                       {"protocol", "vless"},
                       {"tag", "proxy"},
                       {"settings", json::object{{"vnext", json::array{json::object{
                                                               {"address", address},
                                                               {"port", 443},
                                                               {"users", json::array{json::object{
                                                                             {"id", "9d3c4a1e-7f52-4b8a-a0e6-3c1f2b5d7e90"},
                                                                             {"encryption", "none"}}}}}}}}},
                       {"streamSettings", json::object{{"network", "tcp"}, {"security", "tls"}}}},
                   json::object{{"protocol", "freedom"}, {"tag", "direct"}}}}};
}

// What to do when the demo's address cannot be served; other failures as they are.
std::string listen_failure(const std::string& address, int port, const boost::system::system_error& e) {
  if (e.code() == boost::asio::error::address_in_use)
    return fmt::format("{}:{} is already in use by another program. Stop that program (`ss -ltnp` names it) "
                       "or free the port, then start the demo again.",
                       address, port);
  if (e.code() == boost::asio::error::access_denied)
    return fmt::format("no permission to serve {}:{}. Start the demo through scripts/run, which gives it one.",
                       address, port);
  return fmt::format("cannot serve {}:{}: {}", address, port, e.code().message());
}

int usage() {
  std::cerr << "usage: zarnik-fake-service [--address A] [--port P (0: any)] --ca-out FILE [--ready FILE]"
               " [--no-subscription] [--subscription-address A] [--hostile FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  int port = 443;
  std::string ca_out, ready, subscription_address, hostile_tally;
  bool no_subscription = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-subscription") {
      no_subscription = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    if (a == "--address") address = argv[++i];
    else if (a == "--port") port = std::atoi(argv[++i]);
    else if (a == "--ca-out") ca_out = argv[++i];
    else if (a == "--ready") ready = argv[++i];
    else if (a == "--subscription-address") subscription_address = argv[++i];
    else if (a == "--hostile") hostile_tally = argv[++i];
    else return usage();
  }
  if (ca_out.empty() || port < 0 || port > 65535) return usage();

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the service starts its threads

  try {
    // Declared before the service, so they outlive its threads.
    zarnik::test::FakeBilling billing;
    std::optional<zarnik::test::DemoAccount> account;
    // Redirects away point to a loopback address that nothing here serves.
    zarnik::test::HostileAnswers hostile(address == "127.0.0.3" ? "127.0.0.4" : "127.0.0.3", hostile_tally);
    std::optional<zarnik::test::FakeService> main_service;
    try {
      main_service.emplace(static_cast<std::uint16_t>(port), std::vector<std::string>{}, address);
    } catch (const boost::system::system_error& e) {
      std::cerr << "zarnik-fake-service: " << listen_failure(address, port, e) << "\n";
      return 1;
    }
    zarnik::test::FakeService& service = *main_service;
    const std::string base = service.base_url();
    std::optional<zarnik::test::FakeService> subscription_service;
    if (!subscription_address.empty()) {
      try {
        subscription_service.emplace(service.port(), std::vector<std::string>{}, subscription_address);
      } catch (const boost::system::system_error& e) {
        std::cerr << "zarnik-fake-service: " << listen_failure(subscription_address, service.port(), e) << "\n";
        return 1;
      }
    }
    zarnik::test::FakeService& subscriptions = subscription_service ? *subscription_service : service;
    const std::string link = subscriptions.base_url() + "/sub/demo-subscription-0001";
    if (!hostile_tally.empty()) {
      hostile.install(service);
      if (subscription_service) hostile.install(*subscription_service);
    }

    zarnik::test::AccountService accounts(service, link);
    accounts.sign_in_new_installations(!no_subscription);
    // The code a person types on the account page; it can be used any number of times.
    const std::string demo_code = "246810";
    accounts.add_code(demo_code, {200, "", "signed_in", false});
    // Links wait for the confirmation page.
    zarnik::test::AccountService::LinkPlan plan;
    plan.confirm_after_polls = -1;
    plan.interval = 2;
    accounts.plan_link(plan);
    if (no_subscription) {
      // The demo's terminal confirms when the browser cannot reach this loopback service.
      service.handle("POST", "/demo/confirm-newest", [&accounts](const zarnik::test::RecordedRequest&) {
        return accounts.confirm_newest() ? Reply::json(200, R"({"ok":true})") : Reply::json(404, R"({"ok":false})");
      });
    }
    // The account as it stands: every answer reads it, every payment and reset changes it.
    account.emplace(link, 12);
    accounts.set_signed_in_account([&account] { return account->account_json(); });
    billing.install(service, false);
    billing.install_web_billing(service);
    // In the demo a checkout is paid only on the payment page, or from the terminal where the
    // browser cannot reach it.
    billing.set_script(zarnik::test::FakeBilling::Script::pay_on_page);
    service.handle("POST", "/demo/pay-newest", [&billing](const zarnik::test::RecordedRequest&) {
      return billing.pay_newest() ? Reply::json(200, R"({"ok":true})") : Reply::json(404, R"({"ok":false})");
    });
    account->connect(billing);
    const std::string profiles = json::serialize(json::array{
        location("\xE2\x9A\xA1 Auto", "auto.demo.invalid"),
        location("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Frankfurt", "de.demo.invalid"),
        location("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1 Amsterdam", "nl.demo.invalid"),
        location("\xF0\x9F\x87\xAB\xF0\x9F\x87\xAE Helsinki", "fi.demo.invalid"),
        location("\xF0\x9F\x87\xAB\xF0\x9F\x87\xAE LTE Moscow", "lte.demo.invalid")});
    subscriptions.set("GET", "/sub/demo-subscription-0001", Reply::json(200, profiles));
    // One-time device codes for the add-device panel, a new one on every request.
    service.handle("POST", "/api/mobile/app-login/device-code", [](const zarnik::test::RecordedRequest&) {
      static std::atomic<unsigned> issued{0};
      const unsigned n = 482913 + 7919 * issued.fetch_add(1);
      return Reply::json(200, json::serialize(json::object{{"code", fmt::format("{:06}", n % 1000000)},
                                                          {"expires_in", 600}}));
    });
    zarnik::test::DemoSupport support(service);
    service.fallback([&](const zarnik::test::RecordedRequest& r) {
      Reply reply;
      if (billing.answer(r, reply)) return reply;
      const std::string devices_path = "/api/mobile/devices/";
      if (r.method == "DELETE" && r.path.rfind(devices_path, 0) == 0)
        return account->remove_device(r.path.substr(devices_path.size()));
      return Reply::json(404, R"({"error":"not_found"})");
    });

    {
      std::ofstream out(ca_out);
      out << service.authority().ca_pem;
      if (subscription_service) out << subscription_service->authority().ca_pem;
      if (!out) throw std::runtime_error("cannot write " + ca_out);
    }
    if (!ready.empty()) {
      std::ofstream out(ready);
      out << base << "\n" << link << "\n";
    }
    std::cout << "demo service on " << base << "\n";
    if (no_subscription)
      std::cout << "No subscription yet: open the account page (the account row at the top of Settings, or "
                   "\"Already subscribed? Link your account\") and sign in with the code "
                << demo_code << ", or choose a sign-in button and confirm on the page that opens.\n";
    std::cout << std::flush;
    int sig = 0;
    while (sigwait(&set, &sig) == 0 && sig == SIGUSR1) hostile.start();
  } catch (const std::exception& e) {
    std::cerr << "zarnik-fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
