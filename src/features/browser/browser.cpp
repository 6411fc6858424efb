/*
 * Opens addresses in an external browser program after checking their host against a fixed or
 * configured list. An address must parse as https and match a listed host and port exactly before
 * the opener is spawned. A detached thread then watches the opener for a bounded time, so a
 * failure may be reported after the call has already returned success. Hand-offs are taken from
 * the shared state under its lock, opened without it, and settled under it again.
 */
#include "features/browser/browser.hpp"

#include "service/api_client.hpp"
#include "config/build_config.hpp"
#include "localization/tr.hpp"
#include "platform/spawn.hpp"
#include "core/ascii_text.hpp"
#include "core/journal.hpp"
#include "unique_fd.hpp"

#include <boost/url.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarnik {
namespace {

// Longer input is refused before it is parsed.
constexpr std::size_t kMaxAddress = 8192;


// Makes an explicit 443 equal to no port at all; 8443 stays as it is.
std::string normal_port(std::string_view port) { return port == "443" ? std::string() : std::string(port); }

}  // namespace

// Returns the lower-case host and normalized port, or nothing if the address isn't plain https.
// User info is refused, as it can make an address look like another host, and so is a
// percent-encoded host, which would escape the plain text comparison.
std::optional<BrowserHost> https_host_of(std::string_view base) {
  if (base.size() > kMaxAddress) return std::nullopt;
  auto url = boost::urls::parse_uri(base);
  if (!url || ascii_lower(url->scheme()) != "https" || !url->has_authority() || url->has_userinfo()) return std::nullopt;
  std::string host = ascii_lower(url->encoded_host());
  if (host.empty() || host.find('%') != std::string::npos) return std::nullopt;
  return BrowserHost{host, normal_port(url->port())};
}

// Hosts allowed for hand-offs. A base address that isn't valid https adds no entry.
std::vector<BrowserHost> browser_hosts() {
  std::vector<BrowserHost> out;
  for (const std::string& base : {api::web_base_address(), api::api_base_address()})
    if (auto h = https_host_of(base)) out.push_back(*h);
  out.push_back({kTelegramShortLinkHost, ""});
  return out;
}

// Narrower than browser_hosts(): the API host is left out.
std::vector<BrowserHost> open_url_hosts() {
  std::vector<BrowserHost> out;
  if (auto h = https_host_of(api::web_base_address())) out.push_back(*h);
  out.push_back({kTelegramShortLinkHost, ""});
  return out;
}

// An empty variable counts as unset and falls back to the built-in default.
std::string telegram_channel_address() {
  const char* v = std::getenv("ZARNIK_TELEGRAM_CHANNEL");
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(build::kTelegramChannelDefault);
}

// The whole host must be equal, so a subdomain of a listed host doesn't match. Listed ports are
// normalized here because configured entries may spell out 443.
bool browser_address_allowed(std::string_view address, const std::vector<BrowserHost>& hosts) {
  auto h = https_host_of(address);
  if (!h) return false;
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const BrowserHost& a) { return a.host == h->host && normal_port(a.port) == h->port; });
}

namespace {

// How the opener ended within its wait.
struct OpenerEnd {
  bool ended = false;  // false: still running at the end of the wait
  int status = 0;      // waitpid status when ended
};

// Reaps the child, starting over when a signal interrupts the wait. On any other error status
// keeps the caller's value.
void wait_for_child(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits up to `bound` for the child to end. Without a process descriptor (an old kernel) it
// counts as still running.
OpenerEnd wait_bounded(pid_t pid, std::chrono::milliseconds bound) {
  OpenerEnd end;
  const UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) return end;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Recomputed in each round, so signals can't stretch the bound: with 3000 ms and an
    // interruption after 1000, the next poll waits about 2000. Once the deadline has passed, the
    // clamp makes it 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX)));
    if (r > 0) {
      end.ended = true;
      break;
    }
    // A timeout or a real poll error both leave the child counted as running.
    if (r == 0 || errno != EINTR) break;
  }
  // The descriptor only tells that the child has ended; this call fetches its status and reaps it.
  if (end.ended) wait_for_child(pid, end.status);
  return end;
}

// The opener's process id tells one hand-off's line from another's; the address is never written.
void journal_opener_end(pid_t pid, const OpenerEnd& end) {
  if (!end.ended) {
    journal_log("app", "info", fmt::format("browser_open outcome=ok opener=running pid={}", pid));
  } else if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) {
    journal_log("app", "info", fmt::format("browser_open outcome=ok pid={}", pid));
  } else if (WIFEXITED(end.status)) {
    journal_log("app", "warn",
                fmt::format("browser_open outcome=error exit_status={} pid={}", WEXITSTATUS(end.status), pid));
  } else {
    journal_log("app", "warn", fmt::format("browser_open outcome=error signal={} pid={}", WTERMSIG(end.status), pid));
  }
}

// An opener still running isn't a failure; a non-zero exit or death by a signal is.
bool opener_failed(const OpenerEnd& end) {
  return end.ended && !(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0);
}

}  // namespace

// True means the opener was spawned, not that a page appeared. The callback runs on the watch
// thread, possibly before this function returns, so it must take the state lock itself.
bool start_browser(const std::string& address, const BrowserProgram& opener, std::function<void()> failed) {
  pid_t pid = -1;
  if (native::spawn_program(pid, opener.path, {address}, {}) != 0) {
    journal_log("app", "warn", "browser_open outcome=error error_class=spawn");
    return false;
  }
  // Never the caller's thread: the opener may take seconds, or stay until the browser exits.
  auto watch = [pid, bound = opener.wait, failed = std::move(failed)]() mutable {
    const OpenerEnd end = wait_bounded(pid, bound);
    journal_opener_end(pid, end);
    if (opener_failed(end) && failed) failed();
    failed = nullptr;  // holds the state no longer than the wait
    // The bounded wait left the child unreaped, so the thread stays until it exits; otherwise it
    // would remain as a zombie.
    if (!end.ended) {
      int status = 0;
      wait_for_child(pid, status);
    }
  };
  try {
    std::thread(std::move(watch)).detach();
  } catch (const std::system_error&) {
    // No thread for the watch: the opener runs unwatched and counts as opened.
    journal_log("app", "warn", "browser_open outcome=unwatched");
  }
  return true;
}

// A failed spawn posts the notice at once and a failing opener posts it later; a host that isn't
// allowed is ignored without one.
void on_open_url(const StateHandle& state, std::string_view address, const BrowserProgram& opener) {
  if (!browser_address_allowed(address, open_url_hosts())) return;
  std::string text = tr("browser_open_failed");
  if (!start_browser(std::string(address), opener, [state, text] { post_notice(state, text); }))
    post_notice(state, text);
}

namespace {

// The opener ended with a failure after the hand-off was carried out. A link still waiting for
// its confirmation ends its request; billing codes and addresses ended theirs when opening.
void opener_failed_later(const StateHandle& state, std::uint64_t request, bool link, const std::string& text) {
  {
    auto s = state->lock();
    if (s->closing) return;
    // Ends the request only if it is still the same opened link. If a newer request has taken its
    // place, just the notice is shown.
    if (link && s->request_pending && s->request_generation == request && s->browser_handoff &&
        s->browser_handoff->opened && std::holds_alternative<BrowserHandoff::Link>(s->browser_handoff->value)) {
      s->request_pending = false;
      s->browser_handoff.reset();
      s->browser_request_text = text;
    }
    set_notice(*s, text, NoticeKind::Error);
  }
  request_ui_refresh(state);
}

}  // namespace

// Carries out a waiting hand-off at most once and does nothing without one. A link keeps its
// request pending for the confirmation, while a billing code or payment address ends it as soon as
// the opener starts.
void open_browser_handoff(const StateHandle& state, const BrowserProgram& opener) {
  std::string address;
  std::shared_ptr<WakeSignal> wake;
  bool link = false;
  bool payment = false;
  std::uint64_t request = 0;
  {
    auto s = state->lock();
    if (!s->request_pending || s->closing || !s->browser_handoff || s->browser_handoff->opened) return;
    // Set before unlocking, so a second call meanwhile returns early instead of opening the page
    // twice.
    s->browser_handoff->opened = true;
    request = s->request_generation;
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
  // Called without the lock, because spawning takes time and the failure callback locks the state
  // from another thread.
  const bool opened = allowed && start_browser(address, opener, [state, request, link, text = tr("browser_open_failed")] {
    opener_failed_later(state, request, link, text);
  });
  {
    auto s = state->lock();
    if (!opened) {
      s->request_pending = false;
      s->browser_handoff.reset();
      s->browser_request_text = tr("browser_open_failed");
      set_notice(*s, tr("browser_open_failed"), NoticeKind::Error);
    } else if (link) {
      // Unless the opener has already failed and ended the request.
      if (s->request_pending && s->request_generation == request && s->browser_handoff)
        s->browser_request_text = tr("browser_sign_in_confirm");
    } else {
      s->request_pending = false;
      s->browser_handoff.reset();
    }
  }
  // Raised only after a successful start, once the state is updated and unlocked.
  if (opened && wake) wake->raised = true;
  request_ui_refresh(state);
}

}  // namespace zarnik

namespace zarnik::billing {
namespace {
constexpr const char* kPaymentHostsDefault = "pay.zarnik.net";
}  // namespace

// Splits the comma-separated list, dropping spaces and empty entries: "a, ,B" gives "a" and "b". A
// list of nothing but commas allows no payment host, as the default applies only to an unset or
// empty variable.
std::vector<std::string> payment_hosts() {
  const char* env = std::getenv("ZARNIK_PAYMENT_HOSTS");
  std::string_view list = env && *env ? env : kPaymentHostsDefault;
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string host(list.substr(0, comma));
    host.erase(std::remove(host.begin(), host.end(), ' '), host.end());
    if (!host.empty()) out.push_back(ascii_lower(host));
    // Needed for the last entry: npos + 1 wraps to 0, so nothing would be removed and the loop
    // wouldn't end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool payment_address_allowed(std::string_view address) {
  std::vector<BrowserHost> hosts;
  for (const std::string& h : payment_hosts()) {
    const auto colon = h.rfind(':');
    // "host:8443" is split at its last colon. An entry with a bracket is an IPv6 literal with
    // colons of its own, so it is kept whole, with the default port.
    if (colon != std::string::npos && h.find(']') == std::string::npos)
      hosts.push_back({h.substr(0, colon), h.substr(colon + 1)});
    else
      hosts.push_back({h, ""});
  }
  return browser_address_allowed(address, hosts);
}

}  // namespace zarnik::billing
