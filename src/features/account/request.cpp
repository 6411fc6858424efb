/*
 * Runs account requests one at a time through a single slot in AppState and brings their results
 * back to it. begin_request takes the slot and gives out a generation number, which a task hands
 * back with its result; a result whose number is no longer current is dropped. A plain result
 * frees the slot at once, while a link result leaves it taken.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/account/account.hpp"

#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "features/session/session.hpp"
#include "platform/helper_client/tunnel_client.hpp"

namespace zarnik::account {

// A refresh over an account already fetched does not block, so a new request may start while it
// runs; the first fetch does block.
bool account_request_blocking(const AppState& s) {
  return s.account_request_running && !(s.account_refresh_running && s.account_fetched);
}

// The pending flag alone is not enough: a task holding 4 may find request 5 pending, and only the
// number tells them apart.
bool request_current(const AppState& s, std::uint64_t id) {
  return s.request_pending && s.request_generation == id && !s.closing;
}

std::optional<BegunRequest> begin_request(const StateHandle& state, std::string label, RequestKind kind) {
  BegunRequest b;
  {
    auto s = state->lock();
    // Tested under the same lock that marks the slot below, so two callers cannot both pass. A
    // refusal changes nothing.
    if (s->request_pending || s->closing || s->signing_out || account_request_blocking(*s) || s->connection.busy() ||
        !s->session)
      return std::nullopt;
    b.id = ++s->request_generation;
    b.token = *s->session;
    s->request_pending = true;
    s->request_kind = kind;
    s->request_label = std::move(label);
    s->browser_handoff.reset();
    s->browser_request_text.reset();
    s->link_device_code.reset();
  }
  request_ui_refresh(state);
  return b;
}

// The generation stays as it is; the cleared flag is what makes the old id stale.
void end_request(AppState& s) {
  s.request_pending = false;
  s.request_kind = RequestKind::Browser;
  s.request_label.clear();
  s.browser_handoff.reset();
  s.browser_request_text.reset();
  s.link_device_code.reset();
}

void deliver_request_result(const StateHandle& state, std::uint64_t id, std::string text, NoticeKind kind) {
  {
    auto s = state->lock();
    if (!request_current(*s, id)) return;
    if (s->browser_handoff && std::holds_alternative<BrowserHandoff::Address>(s->browser_handoff->value)) {
      // A payment page that failed to open is reported in the billing dialog.
      s->request_pending = false;
      s->browser_handoff.reset();
      s->billing.error_text = std::move(text);
    } else {
      end_request(*s);
      set_notice_owned(*s, std::move(text), kind);
    }
  }
  request_ui_refresh(state);
}

// The request stays pending, so begin_request refuses until the handoff has been dealt with. False
// means nothing was stored.
bool deliver_link_result(const StateHandle& state, std::uint64_t id, BrowserHandoff handoff,
                         std::optional<std::string> device_code) {
  auto s = state->lock();
  if (!request_current(*s, id)) return false;
  s->browser_handoff = std::move(handoff);
  s->link_device_code = std::move(device_code);
  return true;
}

boost::asio::awaitable<void> reset_cache_timestamp(StateHandle state, std::string text, std::uint64_t id) {
  // A connect or disconnect under way ends before the session-bound state starts afresh. The
  // slot is let go at once: a session's end takes the storage lock before the slot.
  if (auto tunnel = state->tunnel) {
    auto slot = co_await tunnel->slot.lock();
    slot.release();
  }
  auto storage = co_await state->storage_lock.lock();
  {
    auto s = state->lock();
    // Both waits above can suspend for long, and the request may have ended or been replaced
    // meanwhile.
    if (!request_current(*s, id)) co_return;
    reset_session_state(*s);
    // The conversation shown so far may be another account's: the stream brings this one's.
    s->support.history.reset();
    end_request(*s);
    if (s->status_text && *s->status_text == tr("subscription_link_first")) put_status_text(*s, {});
    if (s->connection.status_text == tr("subscription_link_first")) s->connection.status_text.clear();
    s->profile_cache_time_ms.reset();
    ++s->signed_in_notice_serial;
    set_notice_owned(*s, std::move(text), NoticeKind::Success);
  }
  const auto save_error = update_stored_account(*state, [](Secrets& copy) {
    if (copy.profile_cache) copy.profile_cache->fetched_at_ms = 0;
  });
  // A failed write is only logged: the sign-in stands and the refresh still starts.
  if (save_error) journal_log("subscription", "error", "cache_timestamp_reset outcome=error error_class=storage");
  storage.release();
  request_ui_refresh(state);
  start_account_refresh(state, RefreshMode::Quiet);
}

}  // namespace zarnik::account
