/*
 * Sends chat messages and the VPN report as POST requests and merges the conversation that comes
 * back. The handlers check and mark the state in one locked step, then spawn a coroutine on the
 * executor; the coroutine releases the lock before waiting on the network and takes it again for
 * the result. The session generation noted at the start lets a task drop its result once the
 * session has changed or a close has begun. The noted revision decides whether the answer may
 * overrule the stored conversation. A client id kept with an unconfirmed message or report lets a
 * repeat go out under the same id.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/support/support.hpp"

#include "service/api_client.hpp"
#include "service/utf8.hpp"
#include "core/journal.hpp"
#include "features/logs/report_tasks.hpp"
#include "localization/tr.hpp"
#include "core/lifecycle.hpp"
#include "features/session/session.hpp"
#include "features/support/support_records.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

namespace zarnik::support {
namespace {

namespace asio = boost::asio;
using api::ApiError;
using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Without a loaded conversation the user counts as not blocked.
bool blocked(const SupportState& s) { return s.history && s.history->blocked; }

// One POST whose answer is a conversation snapshot.
asio::awaitable<api::Result<SupportHistory>> post_snapshot(const ApiClient& client, std::string_view path,
                                                           boost::json::object body, std::string token,
                                                           bool* answered) {
  auto target = api::join_api_path(client, path);
  if (!target) co_return api::invalid_api_response_error();
  api::RequestOptions options{.body = boost::json::value(std::move(body)), .session_token = std::move(token)};
  auto answer = co_await api::api_request(client, std::move(*target), api::Method::post, std::move(options));
  if (!answer) co_return answer.error();
  // Set before the body is read as a snapshot, so an answer with unusable content still counts as
  // answered. The report task relies on this to keep the report for a repeat.
  if (answered) *answered = true;
  co_return read_support_history(answer.value());
}

}  // namespace

void on_send_support_message(const StateHandle& state, std::string_view text, WindowPort window) {
  std::string trimmed = api::trim_unicode_space(text);
  // The limit applies to the trimmed text in UTF-16 units, so 1000 emoji outside the BMP just fit
  // into 2000. Empty text ends with the same notice.
  if (trimmed.empty() || utf16_length(trimmed) > kMaxMessageUnits) {
    post_notice(state, tr("support_message_too_long"));
    return;
  }
  std::string token;
  std::string client_id;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  {
    auto s = state->lock();
    auto& sp = s->support;
    // The checks and `sending = true` share one lock, so a second click cannot start a parallel
    // send. A running report also blocks a message, and the reverse holds in on_send_vpn_report.
    if (sp.sending || sp.loading || sp.report_sending || s->closing || blocked(sp) || !s->session) return;
    if (!state->executor || !state->api) return;
    // Repeating the same trimmed text after a failure reuses its id; an edited text is a new
    // message with a new id.
    client_id = sp.pending_message && sp.pending_message->text == trimmed ? sp.pending_message->client_id
                                                                          : new_uuid_text();
    sp.pending_message = PendingSupportMessage{trimmed, client_id};
    sp.sending = true;
    sp.send_error.clear();
    token = *s->session;
    generation = s->session_generation;
    // If the revision differs when the answer arrives, the answer is merged as non-authoritative.
    revision = sp.revision;
  }
  journal_log("app", "info", "support_send_started");
  request_ui_refresh(state);
  // The coroutine takes its arguments by value, so they outlive this handler, whose `text` is only
  // a view.
  asio::co_spawn(state->executor,
                 send_support_message(state, std::move(token), std::move(trimmed), std::move(client_id), generation,
                                      revision, std::move(window)),
                 asio::detached);
}

asio::awaitable<void> send_support_message(StateHandle state, std::string session_token, std::string text,
                                           std::string client_id, std::uint64_t session_generation,
                                           std::uint64_t revision, WindowPort window) {
  const auto start = Clock::now();
  api::Result<SupportHistory> result = api::plain_error("support_message_prepare_failed");
  // The checks are repeated because the task can also be started without the handler; a failure
  // here becomes an ordinary send error and nothing is posted.
  text = api::trim_unicode_space(text);
  if (text.empty() || utf16_length(text) > kMaxMessageUnits) {
    result = api::plain_error("support_message_too_long");
  } else if (!Uuid::parse_any(client_id)) {
    result = api::plain_error("support_message_prepare_failed");
  } else {
    boost::json::object body;
    body["clientId"] = client_id;
    // Copied rather than moved, since the text is compared with the composer after a confirmed
    // send.
    body["text"] = text;
    result = co_await post_snapshot(*state->api, "/api/mobile/support", std::move(body), std::move(session_token),
                                    nullptr);
  }

  {
    auto s = state->lock();
    // The flags may now belong to another session, so the task leaves without clearing `sending`.
    if (s->session_generation != session_generation || s->closing) co_return;
  }
  if (result) {
    journal_log("app", "info", fmt::format("support_send outcome=confirmed elapsed_ms={}", elapsed_ms(start)));
  } else {
    log_phase_failure("app", "support_send", result.error(), elapsed_ms(start));
    // An expired session is handed to the session code instead of being shown as a send error.
    // `sending` is cleared in its own block so that the lock is released before the co_await.
    if (result.error().status == 401) {
      {
        auto s = state->lock();
        s->support.sending = false;
      }
      co_await handle_api_failure(state, result.error().message, session_generation, FailureMode::session_expired);
      co_return;
    }
  }
  {
    auto s = state->lock();
    // Checked again because the lock was free in between.
    if (s->session_generation != session_generation || s->closing) co_return;
    auto& sp = s->support;
    sp.sending = false;
    if (result) {
      // Only a confirmed send forgets the pending message; after a failure it stays and supplies
      // the id for the next try.
      sp.pending_message.reset();
      sp.send_error.clear();
      apply_support_snapshot(sp, std::move(result.value()), sp.revision == revision);
    } else if (support_outcome_uncertain(result.error())) {
      sp.send_error = tr("support_send_unconfirmed");
    } else {
      sp.send_error = tr_args("support_send_unconfirmed_detail", {{"error", result.error().message}});
    }
  }
  if (result) {
    // The window is reached through the UI queue, not from this coroutine. The posted step may run
    // later, so it checks the session once more before touching the composer.
    state->ui.post([state, window, session_generation, text] {
      {
        auto s = state->lock();
        if (s->session_generation != session_generation || s->closing) return;
      }
      if (!window.read_text || !window.write_text) return;
      // A text the user changed meanwhile stays.
      if (api::trim_unicode_space(window.read_text(kComposerProperty)) == text) window.write_text(kComposerProperty, "");
    });
  }
  request_ui_refresh(state);
}

// Unlike a message, a report may start while the chat is loading, but not while `report_busy` is
// set.
void on_send_vpn_report(const StateHandle& state) {
  std::string token;
  std::uint64_t generation = 0;
  std::optional<PendingSupportReport> pending;
  {
    auto s = state->lock();
    auto& sp = s->support;
    if (s->report_busy || sp.report_sending || sp.sending || s->closing || blocked(sp) || !s->session) return;
    if (!state->executor || !state->api) return;
    sp.report_sending = true;
    sp.send_error.clear();
    token = *s->session;
    generation = s->session_generation;
    // Holds a report whose earlier upload may have arrived; it is empty when a new one has to be
    // built.
    pending = sp.pending_report;
  }
  request_ui_refresh(state);
  asio::co_spawn(state->executor, send_support_report(state, std::move(token), generation, std::move(pending)),
                 asio::detached);
}

asio::awaitable<void> send_support_report(StateHandle state, std::string session_token,
                                          std::uint64_t session_generation,
                                          std::optional<PendingSupportReport> pending) {
  std::shared_ptr<const std::string> report;
  Uuid client_id{};
  // Report and id are reused as a pair, so one id does not stand for two different contents.
  if (pending && pending->report) {
    report = pending->report;
    client_id = pending->client_id;
  } else {
    report = std::make_shared<const std::string>(co_await report_build_task(state));
    client_id = Uuid::random_v4();
  }
  std::uint64_t revision = 0;
  {
    auto s = state->lock();
    // Building the report suspends the task, and the session may have ended meanwhile; this check
    // comes before anything is uploaded.
    if (s->session_generation != session_generation || s->closing) co_return;
    // Read after the build rather than at the click, so changes made during the build do not cost
    // the answer its authority.
    revision = s->support.revision;
  }
  api::Result<SupportHistory> result = api::plain_error("support_report_empty");
  bool answered = false;
  if (report->empty()) {
    // The limit counts bytes of the report itself: exactly 1048576 passes, one more is refused.
    result = api::plain_error("support_report_empty");
  } else if (report->size() > kMaxReportBytes) {
    result = api::plain_error("support_report_too_large");
  } else {
    boost::json::object body;
    body["clientId"] = client_id.to_string();
    // The body gets a copy; the shared report stays intact for a possible repeat.
    body["report"] = *report;
    result = co_await post_snapshot(*state->api, "/api/mobile/support/report", std::move(body),
                                    std::move(session_token), &answered);
  }
  // Carries the 401 case out of the locked block, because the session handler is awaited and must
  // not run under this lock.
  bool expired = false;
  {
    auto s = state->lock();
    if (s->session_generation != session_generation || s->closing) co_return;
    auto& sp = s->support;
    sp.report_sending = false;
    // Cleared first and set again only for an uncertain failure, so after success, a definite
    // refusal or a 401 the next click builds a fresh report under a new id.
    sp.pending_report.reset();
    if (result) {
      apply_support_snapshot(sp, std::move(result.value()), sp.revision == revision);
    } else if (result.error().status == 401) {
      expired = true;
    } else {
      // Whatever fails after the service took the upload may have reached it: the same report
      // goes again with the same id, never rebuilt under a new one.
      if (answered || support_outcome_uncertain(result.error())) sp.pending_report = PendingSupportReport{report, client_id};
      sp.send_error = tr_args("support_report_failed", {{"error", result.error().message}});
    }
  }
  request_ui_refresh(state);
  if (expired)
    co_await handle_api_failure(state, result.error().message, session_generation, FailureMode::session_expired);
}

void install_handlers(CallbackHandlers& handlers) {
  using Args = std::vector<CallbackArg>;
  handlers.support_chat_shown = [](CallbackContext& c, const Args&) {
    // A window that does not supply the query counts as off screen.
    const bool on_screen = c.window.support_chat_on_screen && c.window.support_chat_on_screen();
    on_support_chat_shown(c.state, on_screen);
    return std::optional<std::string>();
  };
  handlers.send_support_message = [](CallbackContext& c, const Args& a) {
    // A call without a text argument is ignored.
    if (auto text = arg_text(a, 0)) on_send_support_message(c.state, *text, c.window);
    return std::optional<std::string>();
  };
  handlers.send_vpn_report = [](CallbackContext& c, const Args&) {
    on_send_vpn_report(c.state);
    return std::optional<std::string>();
  };
}

}  // namespace zarnik::support
