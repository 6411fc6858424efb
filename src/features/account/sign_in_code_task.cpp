/*
 * Redeems a sign-in code and turns the outcome into window calls, a notice or a fresh session
 * state. A failure goes to deliver_request_result, an account already signed in ends the request
 * with a plain notice, and a new sign-in goes on to reset_cache_timestamp. The request is tested
 * again after each stretch without the lock.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/account/account.hpp"

#include "service/sign_in_code.hpp"
#include "core/journal.hpp"
#include "localization/tr.hpp"

namespace zarnik::account {
namespace {

const char* outcome_word(api::RedeemOutcome::Kind k) {
  switch (k) {
    case api::RedeemOutcome::Kind::signed_in: return "signed_in";
    case api::RedeemOutcome::Kind::already_signed_in: return "already_signed_in";
    case api::RedeemOutcome::Kind::failed: break;
  }
  return "error";
}

}  // namespace

boost::asio::awaitable<void> redeem_code_task(StateHandle state, std::string token, std::string code, std::uint64_t id) {
  api::RedeemOutcome outcome;
  if (!state->api) {
    outcome.message = tr("network_connection_prepare");
  } else {
    api::StillWanted wanted = [state, id] { return request_current(*state->lock(), id); };
    outcome = co_await api::redeem_sign_in_code(*state->api, std::move(token), code, std::move(wanted));
  }
  // Never the code itself: only the outcome word.
  journal_log("app", "info", std::string("sign_in_code outcome=") + outcome_word(outcome.kind));

  if (outcome.kind == api::RedeemOutcome::Kind::failed) {
    bool current = false;
    {
      // Read under the lock and used after it, so the window callback runs with the lock free.
      auto s = state->lock();
      current = request_current(*s, id);
    }
    if (const auto& clear = state->wiring.window.clear_code_if_unchanged; current && outcome.clear_entry && clear)
      clear(code);
    deliver_request_result(state, id, std::move(outcome.message), outcome.notice_kind);
    co_return;
  }

  {
    auto s = state->lock();
    // A request given up during the redeeming stops here, with the window untouched and no notice.
    if (!request_current(*s, id)) co_return;
  }
  if (const auto& close = state->wiring.window.close_code_entry) close();
  if (outcome.kind == api::RedeemOutcome::Kind::already_signed_in) {
    {
      auto s = state->lock();
      // The lock was free while close_code_entry ran, so the answer above may be out of date.
      if (!request_current(*s, id)) co_return;
      end_request(*s);
      set_notice(*s, tr("bot_login_already_signed_in"), NoticeKind::Plain);
    }
    request_ui_refresh(state);
    co_return;
  }
  // The request is still pending here; reset_cache_timestamp checks the id itself and ends it.
  co_await reset_cache_timestamp(state, tr("bot_login_success"), id);
}

}  // namespace zarnik::account
