// The local service of the demo: a signed-in account with an active subscription and a few
// locations, on a loopback address, under an authority made at start.
#include "demo_support.hpp"
#include "fake_service.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>

namespace {

using zarnik::test::Reply;
namespace json = boost::json;

std::string random_token() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string t;
  for (int i = 0; i < 32; ++i) t.push_back(kChars[rd() % (sizeof kChars - 1)]);
  return t;
}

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

int usage() {
  std::cerr << "usage: zarnik-fake-service [--address A] [--port P (0: any)] --ca-out FILE [--ready FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  int port = 443;
  std::string ca_out, ready;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--address") address = argv[++i];
    else if (a == "--port") port = std::atoi(argv[++i]);
    else if (a == "--ca-out") ca_out = argv[++i];
    else if (a == "--ready") ready = argv[++i];
    else return usage();
  }
  if (ca_out.empty() || port < 0 || port > 65535) return usage();

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the service starts its threads

  try {
    zarnik::test::FakeService service(static_cast<std::uint16_t>(port), {}, address);
    const std::string base = service.base_url();
    const std::string link = base + "/sub/demo-subscription-0001";

    service.handle("POST", "/api/mobile/installation", [](const zarnik::test::RecordedRequest&) {
      return Reply::json(200, json::serialize(json::object{{"access_token", random_token()}}));
    });
    const std::string account = json::serialize(json::object{
        {"email", "demo@example.com"},
        {"website_linked", true},
        {"telegram_linked", false},
        {"current_device_id", "5b0c7a52-2d0e-4f3b-9a51-8e7c6d4b3a21"},
        {"subscription", json::object{{"status", "active"},
                                      {"is_trial", false},
                                      {"expires_at", "2099-12-31T00:00:00Z"},
                                      {"subscription_url", link},
                                      {"traffic_wl_used_bytes", 1073741824},
                                      {"traffic_wl_limit_bytes", 10737418240}}},
        {"devices", json::object{{"used_count", 2},
                                 {"device_limit", 5},
                                 {"devices", json::array{json::object{{"id", "5b0c7a52-2d0e-4f3b-9a51-8e7c6d4b3a21"},
                                                                      {"device_name", "This computer"},
                                                                      {"platform", "linux"},
                                                                      {"bound_at", "2026-01-01T00:00:00Z"}},
                                                         json::object{{"id", "1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b"},
                                                                      {"device_model", "Pixel 8"},
                                                                      {"platform", "android"},
                                                                      {"bound_at", "2026-01-02T00:00:00Z"}}}}}}});
    service.set("GET", "/api/mobile/account", Reply::json(200, account));
    const std::string profiles = json::serialize(json::array{
        location("\xE2\x9A\xA1 Auto", "auto.demo.invalid"),
        location("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Frankfurt", "de.demo.invalid"),
        location("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1 Amsterdam", "nl.demo.invalid"),
        location("\xF0\x9F\x87\xAB\xF0\x9F\x87\xAE Helsinki", "fi.demo.invalid"),
        location("\xF0\x9F\x87\xAB\xF0\x9F\x87\xAE LTE Moscow", "lte.demo.invalid")});
    service.set("GET", "/sub/demo-subscription-0001", Reply::json(200, profiles));
    service.set("POST", "/api/mobile/sign-out", Reply::json(204, ""));
    zarnik::test::DemoSupport support(service);
    service.fallback([](const zarnik::test::RecordedRequest& r) {
      if (r.method == "DELETE" && r.path.rfind("/api/mobile/devices/", 0) == 0) return Reply::json(204, "");
      return Reply::json(404, R"({"error":"not_found"})");
    });

    {
      std::ofstream out(ca_out);
      out << service.authority().ca_pem;
      if (!out) throw std::runtime_error("cannot write " + ca_out);
    }
    if (!ready.empty()) {
      std::ofstream out(ready);
      out << base << "\n" << link << "\n";
    }
    std::cout << "demo service on " << base << "\n" << std::flush;
    int sig = 0;
    sigwait(&set, &sig);
  } catch (const std::exception& e) {
    std::cerr << "zarnik-fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
