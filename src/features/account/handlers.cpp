#include "service/coroutine_pragmas.hpp"
#include "features/account/account.hpp"

#include "service/account_link.hpp"
#include "service/sign_in_code.hpp"
#include "core/journal.hpp"
#include "localization/tr.hpp"
#include "features/billing/billing.hpp"
#include "features/session/session.hpp"
#include "features/subscription/subscription.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zarnik::account {
namespace {

using Args = std::vector<CallbackArg>;

bool blank(const std::string& text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
    if (!u_isUWhiteSpace(u.char32At(i))) return false;
  return true;
}

// An account action may not start while these hold.
bool account_action_blocked(const AppState& s) {
  return !s.session || s.closing || s.request_pending || s.signing_out || account_request_blocking(s) ||
         s.connection.busy();
}

}  // namespace

void on_sign_in_code_entered(const StateHandle& state, std::string_view code) {
  if (!api::is_six_ascii_digits(code)) {
    {
      auto s = state->lock();
      set_notice(*s, tr("sign_in_code_invalid"), NoticeKind::Error);
    }
    request_ui_refresh(state);
    return;
  }
  auto begun = begin_request(state, std::string(), RequestKind::SignInCode);
  if (!begun) return;
  {
    auto s = state->lock();
    if (s->status_text && *s->status_text == tr("subscription_link_first")) put_status_text(*s, {});
  }
  boost::asio::co_spawn(state->executor, redeem_code_task(state, std::move(begun->token), std::string(code), begun->id),
                        boost::asio::detached);
}

void on_link_account_clicked(const StateHandle& state, std::string_view provider) {
  const bool telegram = provider == "telegram";
  if (!telegram && provider != "website") return;
  std::string success;
  {
    auto s = state->lock();
    const bool linked = s->account && (s->account->website_linked || s->account->telegram_linked);
    success = tr(linked ? "account_link_success" : "bot_login_success");
  }
  auto begun = begin_request(state, tr(telegram ? "account_link_telegram" : "account_link_website"));
  if (!begun) return;
  boost::asio::co_spawn(state->executor,
                        link_account_task(state, std::move(begun->token), std::string(provider), std::move(success),
                                          begun->id),
                        boost::asio::detached);
}

void on_browser_sign_in_clicked(const StateHandle& state) {
  std::optional<std::string> device_code;
  std::optional<std::string> token;
  {
    auto s = state->lock();
    if (!s->request_pending || s->request_kind == RequestKind::SignInCode) return;
    journal_log("app", "info", "login_cancelled");
    ++s->request_generation;
    device_code = std::move(s->link_device_code);
    end_request(*s);
    token = s->session;
  }
  request_ui_refresh(state);
  if (device_code && !device_code->empty() && token && state->api) {
    auto client = state->api;
    boost::asio::co_spawn(state->executor, api::cancel_link(*client, std::move(*token), std::move(*device_code)),
                          boost::asio::detached);
  }
}

void on_sign_out_confirmed(const StateHandle& state) {
  {
    auto s = state->lock();
    if (!s->session || s->closing || s->signing_out || s->request_pending || s->account_request_running) return;
  }
  journal_log("app", "info", "sign_out_requested");
  start_sign_out(state);
}

std::string composer_with_request(const std::string& composer, const std::string& request) {
  if (blank(composer)) return request;
  if (composer.find(request) != std::string::npos) return composer;
  return request + "\n\n" + composer;
}

void on_delete_account_requested(const StateHandle& state, const WindowPort& window) {
  {
    auto s = state->lock();
    if (account_action_blocked(*s)) return;
  }
  const std::string request = tr("account_deletion_request");
  const std::string composer = window.read_text ? window.read_text("supportComposerText") : std::string();
  if (window.write_text) window.write_text("supportComposerText", composer_with_request(composer, request));
  if (window.raise) window.raise("openSupportRequested");
}

void on_manage_subscription_clicked(const StateHandle& state, bool allowlist_reset) {
  if (allowlist_reset) {
    // The allowlist-limit reset: the subscription page's billing of the reset.
    subscription::on_allowlist_reset_requested(state);
    return;
  }
  bool stored_purchase = false;
  {
    auto s = state->lock();
    const auto& b = s->billing;
    if (!s->session || s->closing || s->account_request_running || s->signing_out || s->request_pending ||
        b.section != BillingSection::None || b.catalog_loading || b.action_running || b.reset_running)
      return;
    if (b.pending) {
      // A purchase is still open: the billing dialog checks it instead of the management page.
      BillingState fresh;
      fresh.pending = b.pending;
      fresh.section = b.pending->intent.section;
      s->billing = std::move(fresh);
      stored_purchase = true;
    }
  }
  if (stored_purchase) {
    request_ui_refresh(state);
    billing::start_billing_flow(state, BillingMode::CheckPayment);
    return;
  }
  auto begun = begin_request(state, tr("subscription_manage"));
  if (!begun) return;
  boost::asio::co_spawn(state->executor, web_billing_task(state, std::move(begun->token), begun->id),
                        boost::asio::detached);
}

void on_pending_request_cancelled(const StateHandle& state) {
  {
    auto s = state->lock();
    ++s->request_generation;
    end_request(*s);
    auto& d = s->device_code;
    ++d.request_counter;
    d.requesting = false;
    d.code.reset();
    d.deadline.reset();
    d.expired = false;
  }
  request_ui_refresh(state);
}

void install_handlers(CallbackHandlers& handlers) {
  auto none = [] { return std::optional<std::string>(); };
  handlers.sign_in_code_entered = [none](CallbackContext& c, const Args& a) {
    on_sign_in_code_entered(c.state, arg_text(a, 0).value_or(std::string()));
    return none();
  };
  handlers.link_account_clicked = [none](CallbackContext& c, const Args& a) {
    if (auto p = arg_text(a, 0)) on_link_account_clicked(c.state, *p);
    return none();
  };
  handlers.browser_sign_in_clicked = [none](CallbackContext& c, const Args&) {
    on_browser_sign_in_clicked(c.state);
    return none();
  };
  handlers.sign_out_confirmed = [none](CallbackContext& c, const Args&) {
    on_sign_out_confirmed(c.state);
    return none();
  };
  handlers.delete_account_requested = [none](CallbackContext& c, const Args&) {
    on_delete_account_requested(c.state, c.window);
    return none();
  };
  handlers.manage_subscription_clicked = [none](CallbackContext& c, const Args& a) {
    on_manage_subscription_clicked(c.state, arg_bool(a, 0).value_or(false));
    return none();
  };
  handlers.pending_request_cancelled = [none](CallbackContext& c, const Args&) {
    on_pending_request_cancelled(c.state);
    return none();
  };
  handlers.load_account_clicked = [none](CallbackContext& c, const Args&) {
    start_account_refresh(c.state, RefreshMode::Load);
    return none();
  };
}

}  // namespace zarnik::account
