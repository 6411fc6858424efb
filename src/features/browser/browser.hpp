#pragma once
// Handing addresses to the desktop's web browser: only HTTPS addresses on the client's own
// hosts, started without a shell, never journaled (they can carry one-time codes).
#include "core/app_state.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zarnik {

inline constexpr const char* kBrowserOpenerPath = "/usr/bin/xdg-open";
// Telegram's short-link host, where the service's channel and bot live.
inline constexpr const char* kTelegramShortLinkHost = "t.me";

// One host the browser may be sent to; an empty port means the default (443).
struct BrowserHost {
  std::string host;
  std::string port;
};

// The website's and the service's configured hosts, and Telegram's short-link host.
std::vector<BrowserHost> browser_hosts();
// What the window's open-url may open: the website's host and Telegram's short-link host.
std::vector<BrowserHost> open_url_hosts();

// The service's news channel on Telegram: ZARNIK_TELEGRAM_CHANNEL, else the built-in address.
std::string telegram_channel_address();
// The host (and port) of an https base address, or nothing when it is not one.
std::optional<BrowserHost> https_host_of(std::string_view base);

// An absolute https address without user information whose host and port are among `hosts`.
bool browser_address_allowed(std::string_view address, const std::vector<BrowserHost>& hosts);

// Starts `opener` with the address as its only argument; false when it could not be started.
// The opener is reaped in the background.
bool start_browser(const std::string& address, const std::string& opener = kBrowserOpenerPath);

// The window's open-url: an address on open_url_hosts is opened; any other is ignored without a message;
// an opener that cannot be started gives the notice "browser_open_failed".
void on_open_url(const StateHandle& state, std::string_view address,
                 const std::string& opener = kBrowserOpenerPath);

// The 100 ms tick's part: opens the current request's hand-off once. A link keeps its request
// pending and wakes the link task; a billing code or address ends the request after opening.
// Failure ends the request with "browser_open_failed".
void open_browser_handoff(const StateHandle& state, const std::string& opener = kBrowserOpenerPath);

}  // namespace zarnik

namespace zarnik::billing {

// The payment pages' hosts: ZARNIK_PAYMENT_HOSTS (comma-separated, host or host:port) or the
// built-in ones. Payment addresses open only on these.
std::vector<std::string> payment_hosts();
bool payment_address_allowed(std::string_view address);

}  // namespace zarnik::billing
