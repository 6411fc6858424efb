#include "service/coroutine_pragmas.hpp"
#include "features/account/account.hpp"

#include "service/account_link.hpp"
#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "features/session/session.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace zarnik::account {
namespace {

constexpr auto kWatch = std::chrono::milliseconds(200);

enum class Outcome { cancelled, expired, rejected, error, token };

const char* outcome_word(Outcome o) {
  switch (o) {
    case Outcome::cancelled: return "cancelled";
    case Outcome::expired: return "expired";
    case Outcome::rejected: return "rejected";
    case Outcome::error: return "error";
    case Outcome::token: return "confirmed";
  }
  return "error";
}

struct Link {
  StateHandle state;
  std::uint64_t id = 0;
  Instant deadline;

  bool current() const { return request_current(*state->lock(), id); }
};

// Waits `wait` in 200 ms steps, watching the request and the deadline; a raised wake-up ends
// the first start-interval wait early. Nothing on success, else the outcome that ended it.
boost::asio::awaitable<std::optional<Outcome>> wait_cycle(const Link& link, std::chrono::seconds wait, bool can_wake,
                                                          WakeSignal* wake, bool& woken) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex);
  const Instant end = Clock::now() + wait;
  for (;;) {
    if (!link.current()) co_return Outcome::cancelled;
    const Instant now = Clock::now();
    if (now >= link.deadline) co_return Outcome::expired;
    if (now >= end) co_return std::nullopt;
    if (can_wake && !woken && wake && wake->raised.exchange(false)) {
      woken = true;
      co_return std::nullopt;
    }
    timer.expires_after(std::min<Clock::duration>({kWatch, end - now, link.deadline - now}));
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
}

}  // namespace

boost::asio::awaitable<void> link_account_task(StateHandle state, std::string token, std::string provider,
                                               std::string success_text, std::uint64_t id) {
  if (!state->api) {
    deliver_request_result(state, id, tr("network_connection_prepare"), NoticeKind::Error);
    co_return;
  }
  const auto& client = *state->api;
  api::StillWanted wanted = [state, id] { return request_current(*state->lock(), id); };
  auto started = co_await api::start_link(client, token, provider, wanted);
  if (!started) {
    journal_log("app", "info", fmt::format("account_link provider={} outcome=start_failed", provider));
    deliver_request_result(state, id, std::move(started.error().message), NoticeKind::Error);
    co_return;
  }
  const api::LinkStart start = std::move(started.value());
  Link link{state, id, Clock::now() + start.expires_in};
  auto wake = std::make_shared<WakeSignal>();
  BrowserHandoff handoff{BrowserHandoff::Link{start.browser_address, wake}, false};
  if (!deliver_link_result(state, id, std::move(handoff), start.device_code)) {
    co_await api::cancel_link(client, token, start.device_code);
    co_return;
  }
  journal_log("app", "info", fmt::format("account_link provider={} outcome=waiting", provider));

  api::PollTimers timers{start.interval, std::chrono::seconds(0), start.interval};
  bool woken = false;
  Outcome outcome = Outcome::error;
  std::optional<api::ApiError> error;
  std::string returned;
  for (;;) {
    const bool can_wake = timers.wait == start.interval;
    if (auto ended = co_await wait_cycle(link, timers.wait, can_wake, wake.get(), woken)) {
      outcome = *ended;
      break;
    }
    const Instant deadline = link.deadline;
    api::StillWanted poll_wanted = [state, id, deadline] {
      return Clock::now() < deadline && request_current(*state->lock(), id);
    };
    auto polled = co_await api::poll_link(client, token, start.device_code, std::move(poll_wanted));
    if (!link.current()) {
      outcome = Outcome::cancelled;
      break;
    }
    if (Clock::now() >= link.deadline) {
      outcome = Outcome::expired;
      break;
    }
    if (polled) {
      outcome = Outcome::token;
      returned = std::move(polled.value());
      break;
    }
    if (polled.error().error_class == "invalid_response") {
      outcome = Outcome::error;
      error = polled.error();
      break;
    }
    if (polled.error().status == 401) {
      // The session itself ran out: the same road as every other expiry.
      journal_log("app", "info", fmt::format("account_link provider={} outcome=session_expired", provider));
      std::uint64_t generation = 0;
      {
        auto s = state->lock();
        if (!request_current(*s, id)) co_return;
        generation = s->session_generation;
      }
      const std::string message = polled.error().message;
      co_await handle_api_failure(state, message, generation, FailureMode::session_expired);
      {
        auto s = state->lock();
        if (s->session_generation != generation && !s->closing) set_notice(*s, message, NoticeKind::Error);
      }
      request_ui_refresh(state);
      co_return;
    }
    const auto step = api::next_poll_step(polled.error(), timers);
    if (step == api::PollStep::again) continue;
    outcome = step == api::PollStep::expired ? Outcome::expired
              : step == api::PollStep::rejected ? Outcome::rejected
                                                : Outcome::error;
    error = polled.error();
    break;
  }

  journal_log("app", "info",
              fmt::format("account_link provider={} outcome={}", provider,
                          outcome == Outcome::token && returned != token ? "wrong_session" : outcome_word(outcome)));
  switch (outcome) {
    case Outcome::cancelled:
      co_return;
    case Outcome::expired:
      deliver_request_result(state, id, tr("login_code_expired"), NoticeKind::Error);
      co_return;
    case Outcome::rejected:
      deliver_request_result(state, id, tr("account_link_rejected"), NoticeKind::Error);
      co_return;
    case Outcome::error:
      deliver_request_result(state, id, error ? error->message : tr("invalid_api_response"), NoticeKind::Error);
      co_return;
    case Outcome::token:
      break;
  }
  if (returned != token) {
    deliver_request_result(state, id, tr("account_link_wrong_session"), NoticeKind::Error);
    co_return;
  }
  co_await reset_cache_timestamp(state, std::move(success_text), id);
}

}  // namespace zarnik::account
