#pragma once
// Linking a website or Telegram account to this installation's session: the start answer, the
// check of the verification address, the poll answer and its back-off, and the cancel.
#include "service/api_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/url/url_view.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace zarnik::api {

struct LinkStart {
  std::string device_code;
  std::string user_code;
  std::string browser_address;  // the checked verification address, fragment = user code
  std::chrono::seconds expires_in{0};
  std::chrono::seconds interval{0};
};

// The verification address made safe to open: same scheme, host and port as `api_base`, https
// only, path exactly "/account/mobile", no user information, a query of only
// provider=`provider`, fragment = `user_code`. The error key when it is not one.
Result<std::string> check_verification_address(const boost::json::value* value, std::string_view provider,
                                               std::string_view user_code, boost::urls::url_view api_base);

Result<LinkStart> read_link_start(const boost::json::value& answer, std::string_view provider,
                                  boost::urls::url_view api_base);

// The poll answer's "access_token", or the invalid-response error.
Result<std::string> read_link_token(const boost::json::value& answer);

// What the poll loop does after a failed poll, and the waits it keeps between polls.
struct PollTimers {
  std::chrono::seconds interval{0};
  std::chrono::seconds backoff{0};
  std::chrono::seconds wait{0};
};
enum class PollStep { again, expired, rejected, error };
PollStep next_poll_step(const ApiError& error, PollTimers& timers);

// POST /api/mobile/link/start {"provider": provider}.
boost::asio::awaitable<Result<LinkStart>> start_link(const ApiClient& client, std::string session_token,
                                                     std::string provider, StillWanted still_wanted = {});
// POST /api/mobile/link/poll {"device_code": code}: the access token once confirmed.
boost::asio::awaitable<Result<std::string>> poll_link(const ApiClient& client, std::string session_token,
                                                      std::string device_code, StillWanted still_wanted = {});
// POST /api/mobile/link/cancel {"device_code": code}; its outcome is never looked at.
boost::asio::awaitable<void> cancel_link(const ApiClient& client, std::string session_token, std::string device_code);

}  // namespace zarnik::api
