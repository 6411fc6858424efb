/*
 * Sends a six-digit sign-in code to the service and turns the result into a RedeemOutcome that a
 * caller can show. redeem_sign_in_code checks the code locally, posts it with the session token,
 * then hands a reply to read_redeem_answer or an error to map_redeem_error. Failures carry
 * translated text, picked by the error's class first and its HTTP status second, apart from
 * statuses 400 and 410, which are settled before either table.
 */
#include "service/coroutine_pragmas.hpp"
#include "service/sign_in_code.hpp"

#include "service/texts.hpp"

#include <boost/json.hpp>

#include <array>
#include <utility>

namespace zarnik::api {
namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

RedeemOutcome failure(std::string_view key, NoticeKind kind = NoticeKind::Error) {
  RedeemOutcome out;
  out.message = text(key);
  out.notice_kind = kind;
  return out;
}

const char* key_for_code(const std::string& code) {
  static const std::array<std::pair<const char*, const char*>, 14> table{{
      {"code_used", "bot_login_expired"},
      {"invalid_code", "bot_login_expired"},
      {"code_expired", "bot_login_expired"},
      {"expired_token", "bot_login_expired"},
      {"invalid_grant", "bot_login_expired"},
      {"app_login_expired", "bot_login_expired"},
      {"slow_down", "bot_login_rate_limited"},
      {"rate_limited", "bot_login_rate_limited"},
      {"app_session_required", "bot_login_session_required"},
      {"website_already_linked", "bot_login_website_conflict"},
      {"account_merge_conflict", "bot_login_merge_conflict"},
      {"account_merge_requires_support", "bot_login_merge_conflict"},
      {"telegram_already_linked", "bot_login_telegram_conflict"},
      {"telegram_account_already_linked", "bot_login_telegram_conflict"},
  }};
  for (const auto& [c, key] : table)
    if (code == c) return key;
  return nullptr;
}

const char* key_for_status(std::uint16_t status) {
  switch (status) {
    case 401: return "bot_login_sign_in_required";
    case 403: return "bot_login_access_denied";
    case 404:
    case 405:
    case 501: return "bot_login_update_required";
    case 408:
    case 504: return "bot_login_network_unavailable";
    case 409: return "bot_login_conflict";
    case 429: return "bot_login_rate_limited";
    case 500:
    case 502:
    case 503: return "bot_login_service_unavailable";
    default: break;
  }
  // 501 and 504 have their own cases above, so the range starts at 505. A status such as 418 gives
  // null and leaves the choice to the caller.
  if (status >= 505 && status <= 599) return "bot_login_service_unavailable";
  return nullptr;
}

}  // namespace

bool is_six_ascii_digits(std::string_view t) {
  if (t.size() != 6) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

RedeemOutcome read_redeem_answer(const boost::json::value& answer) {
  const auto* o = answer.if_object();
  if (!o || o->empty()) return failure("sign_in_code_retry");
  const auto* ok = o->if_contains("ok");
  // Requires a real boolean true; the string "true" or the number 1 is refused.
  if (!ok || !ok->is_bool() || !ok->get_bool()) return failure("sign_in_code_retry");
  const auto* outcome = o->if_contains("outcome");
  RedeemOutcome out;
  // A missing outcome counts as signed in, but one that is present and null or unknown ends in the
  // retry failure.
  if (!outcome || (outcome->is_string() && outcome->get_string() == "signed_in")) {
    out.kind = RedeemOutcome::Kind::signed_in;
    return out;
  }
  if (outcome->is_string() && outcome->get_string() == "already_signed_in") {
    out.kind = RedeemOutcome::Kind::already_signed_in;
    return out;
  }
  return failure("sign_in_code_retry");
}

RedeemOutcome map_redeem_error(const ApiError& e) {
  // An absent status compares unequal to 429, so a failure without a status stays an Error.
  const NoticeKind kind = e.status == 429 ? NoticeKind::Attention : NoticeKind::Error;
  // Decided before the class is read, so a 400 with class rate_limited still reports an expired
  // code and asks for the entry to be cleared.
  if (e.status == 400 || e.status == 410) {
    auto out = failure("sign_in_code_expired", NoticeKind::Error);
    out.clear_entry = true;
    return out;
  }
  const std::string code = e.error_class ? lower_ascii(*e.error_class) : std::string();
  // The class is more specific than the status: a 409 with telegram_already_linked gets the
  // telegram text, not the general conflict one.
  if (const char* key = key_for_code(code)) return failure(key, kind);
  if (e.status)
    if (const char* key = key_for_status(*e.status)) return failure(key, kind);
  if (code == "transport_timeout" || code == "transport_network") return failure("bot_login_network_unavailable", kind);
  return failure("bot_login_retry", kind);
}

// client is held by reference across the wait and has to outlive it; the strings are taken by
// value for the same reason.
boost::asio::awaitable<RedeemOutcome> redeem_sign_in_code(const ApiClient& client, std::string session_token,
                                                          std::string code, StillWanted still_wanted) {
  // A malformed code costs no request, and clear_entry stays false so the typed text can be
  // corrected.
  if (!is_six_ascii_digits(code)) co_return failure("sign_in_code_invalid");
  auto target = join_api_path(client, "/api/mobile/app-login/code/redeem");
  if (!target) co_return map_redeem_error(invalid_api_response_error());
  boost::json::object body;
  body["code"] = code;
  RequestOptions options{.body = boost::json::value(std::move(body)),
                         .session_token = std::move(session_token),
                         .still_wanted = std::move(still_wanted)};
  auto answer = co_await api_request(client, std::move(*target), Method::post, std::move(options));
  if (!answer) co_return map_redeem_error(answer.error());
  co_return read_redeem_answer(answer.value());
}

}  // namespace zarnik::api
