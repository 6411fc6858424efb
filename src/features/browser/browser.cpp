#include "features/browser/browser.hpp"

#include "service/api_client.hpp"
#include "config/build_config.hpp"
#include "localization/tr.hpp"
#include "platform/spawn.hpp"
#include "core/ascii_text.hpp"

#include <boost/url.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zarnik {
namespace {

constexpr std::size_t kMaxAddress = 8192;


std::string normal_port(std::string_view port) { return port == "443" ? std::string() : std::string(port); }

}  // namespace

std::optional<BrowserHost> https_host_of(std::string_view base) {
  if (base.size() > kMaxAddress) return std::nullopt;
  auto url = boost::urls::parse_uri(base);
  if (!url || ascii_lower(url->scheme()) != "https" || !url->has_authority() || url->has_userinfo()) return std::nullopt;
  std::string host = ascii_lower(url->encoded_host());
  if (host.empty() || host.find('%') != std::string::npos) return std::nullopt;
  return BrowserHost{host, normal_port(url->port())};
}

std::vector<BrowserHost> browser_hosts() {
  std::vector<BrowserHost> out;
  for (const std::string& base : {api::web_base_address(), api::api_base_address()})
    if (auto h = https_host_of(base)) out.push_back(*h);
  out.push_back({kTelegramShortLinkHost, ""});
  return out;
}

std::vector<BrowserHost> open_url_hosts() {
  std::vector<BrowserHost> out;
  if (auto h = https_host_of(api::web_base_address())) out.push_back(*h);
  out.push_back({kTelegramShortLinkHost, ""});
  return out;
}

std::string telegram_channel_address() {
  const char* v = std::getenv("ZARNIK_TELEGRAM_CHANNEL");
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(build::kTelegramChannelDefault);
}

bool browser_address_allowed(std::string_view address, const std::vector<BrowserHost>& hosts) {
  auto h = https_host_of(address);
  if (!h) return false;
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const BrowserHost& a) { return a.host == h->host && normal_port(a.port) == h->port; });
}

bool start_browser(const std::string& address, const std::string& opener) {
  pid_t pid = -1;
  if (native::spawn_program(pid, opener, {address}, {}) != 0) return false;
  // The opener may stay until the browser exits; reap it without holding anything up.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void on_open_url(const StateHandle& state, std::string_view address, const std::string& opener) {
  if (!browser_address_allowed(address, open_url_hosts())) return;
  if (!start_browser(std::string(address), opener)) post_notice(state, tr("browser_open_failed"));
}

void open_browser_handoff(const StateHandle& state, const std::string& opener) {
  std::string address;
  std::shared_ptr<WakeSignal> wake;
  bool link = false;
  bool payment = false;
  {
    auto s = state->lock();
    if (!s->request_pending || s->closing || !s->browser_handoff || s->browser_handoff->opened) return;
    s->browser_handoff->opened = true;
    if (auto* l = std::get_if<BrowserHandoff::Link>(&s->browser_handoff->value)) {
      address = l->address;
      wake = l->wake;
      link = true;
    } else if (auto* b = std::get_if<BrowserHandoff::BillingCode>(&s->browser_handoff->value)) {
      address = api::web_base_address() + "/account/mobile/billing#" + b->code;
    } else {
      address = std::get<BrowserHandoff::Address>(s->browser_handoff->value).address;
      payment = true;
    }
  }
  // A payment page may also be on one of the configured payment hosts.
  const bool allowed = browser_address_allowed(address, browser_hosts()) ||
                       (payment && billing::payment_address_allowed(address));
  const bool opened = allowed && start_browser(address, opener);
  {
    auto s = state->lock();
    if (!opened) {
      s->request_pending = false;
      s->browser_handoff.reset();
      s->browser_request_text = tr("browser_open_failed");
      set_notice(*s, tr("browser_open_failed"), NoticeKind::Error);
    } else if (link) {
      s->browser_request_text = tr("browser_sign_in_confirm");
    } else {
      s->request_pending = false;
      s->browser_handoff.reset();
    }
  }
  if (opened && wake) wake->raised = true;
  request_ui_refresh(state);
}

}  // namespace zarnik

namespace zarnik::billing {
namespace {
constexpr const char* kPaymentHostsDefault = "pay.zarnik.net";
}  // namespace

std::vector<std::string> payment_hosts() {
  const char* env = std::getenv("ZARNIK_PAYMENT_HOSTS");
  std::string_view list = env && *env ? env : kPaymentHostsDefault;
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string host(list.substr(0, comma));
    host.erase(std::remove(host.begin(), host.end(), ' '), host.end());
    if (!host.empty()) out.push_back(ascii_lower(host));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool payment_address_allowed(std::string_view address) {
  std::vector<BrowserHost> hosts;
  for (const std::string& h : payment_hosts()) {
    const auto colon = h.rfind(':');
    if (colon != std::string::npos && h.find(']') == std::string::npos)
      hosts.push_back({h.substr(0, colon), h.substr(colon + 1)});
    else
      hosts.push_back({h, ""});
  }
  return browser_address_allowed(address, hosts);
}

}  // namespace zarnik::billing
