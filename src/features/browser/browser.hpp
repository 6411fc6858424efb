#pragma once
// Handing addresses to the desktop's web browser: only HTTPS addresses on the client's own
// hosts, started without a shell, never journaled (they can carry one-time codes).
#include "core/app_state.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarnik {

inline constexpr const char* kBrowserOpenerPath = "/usr/bin/xdg-open";
// How long the opener's exit status is awaited. xdg-open may stay in the foreground while the
// browser runs, so an opener still running then counts as opened.
inline constexpr std::chrono::milliseconds kBrowserOpenerWait{5000};

// The opener to start and how long its outcome is awaited (tests name a stand-in).
struct BrowserProgram {
  BrowserProgram() = default;
  BrowserProgram(std::string program, std::chrono::milliseconds bound = kBrowserOpenerWait)
      : path(std::move(program)), wait(bound) {}
  BrowserProgram(const char* program) : path(program) {}
  std::string path = kBrowserOpenerPath;
  std::chrono::milliseconds wait = kBrowserOpenerWait;
};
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

// Starts the opener with the address as its only argument; false when it could not be started.
// A watcher thread (never the caller's) waits up to `opener.wait` for its exit: an exit other
// than 0 journals "browser_open outcome=error ..." and runs `failed`; still running then counts
// as opened. The watcher reaps the opener whenever it ends.
bool start_browser(const std::string& address, const BrowserProgram& opener = {},
                   std::function<void()> failed = {});

// The window's open-url: an address on open_url_hosts is opened; any other is ignored without a message;
// an opener that cannot be started or that fails gives the notice "browser_open_failed".
void on_open_url(const StateHandle& state, std::string_view address, const BrowserProgram& opener = {});

// The 100 ms tick's part: opens the current request's hand-off once. A link keeps its request
// pending and wakes the link task; a billing code or address ends the request after opening.
// An opener that cannot be started ends the request with "browser_open_failed"; one that fails
// later shows that notice and ends the link's request if it is still the current one.
void open_browser_handoff(const StateHandle& state, const BrowserProgram& opener = {});

}  // namespace zarnik

namespace zarnik::billing {

// The payment pages' hosts: ZARNIK_PAYMENT_HOSTS (comma-separated, host or host:port) or the
// built-in ones. Payment addresses open only on these.
std::vector<std::string> payment_hosts();
bool payment_address_allowed(std::string_view address);

}  // namespace zarnik::billing
