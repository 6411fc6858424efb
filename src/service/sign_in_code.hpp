#pragma once
// Redeeming a one-time six-digit sign-in code at the service.
#include "core/notice.hpp"
#include "service/api_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace zarnik::api {

// Exactly six bytes, each '0' to '9'; no other digit class counts.
bool is_six_ascii_digits(std::string_view text);

struct RedeemOutcome {
  enum class Kind { signed_in, already_signed_in, failed };
  Kind kind = Kind::failed;
  std::string message;    // translated, for a failure
  NoticeKind notice_kind = NoticeKind::Error;  // Attention for a rate limit
  bool clear_entry = false;  // the code was wrong or used: empty the entry if it still holds it
};

// The answer {"ok": true, "outcome": ...}.
RedeemOutcome read_redeem_answer(const boost::json::value& answer);
// A failed redemption: status 400/410 first, then the code table, then the status table.
RedeemOutcome map_redeem_error(const ApiError& error);

// POST /api/mobile/app-login/code/redeem with {"code": code}.
boost::asio::awaitable<RedeemOutcome> redeem_sign_in_code(const ApiClient& client, std::string session_token,
                                                          std::string code, StillWanted still_wanted = {});

}  // namespace zarnik::api
