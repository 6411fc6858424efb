#pragma once
// The account-side operations of the service client.
#include "service/api_client.hpp"
#include "core/account_records.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace zarnik::api {

// Reads the account answer; the invalid-response error when its structure is wrong.
Result<Account> read_account(const boost::json::value& answer);

// GET /api/mobile/account.
boost::asio::awaitable<Result<Account>> fetch_account(const ApiClient& client, std::string session_token,
                                                      StillWanted still_wanted = {});

// The installation answer's "access_token": 32 ASCII letters and digits.
Result<std::string> read_installation_token(const boost::json::value& answer);
// POST /api/mobile/installation: the installation secret for a 32-character session token.
boost::asio::awaitable<Result<std::string>> register_installation(const ApiClient& client,
                                                                  std::string installation_secret);

// DELETE /api/mobile/devices/{id} with the canonical form of the parsed id; any 2xx answer,
// an empty one included, is success.
boost::asio::awaitable<Result<boost::json::value>> delete_device(const ApiClient& client, std::string session_token,
                                                                 std::string device_id);

// POST /api/mobile/sign-out with the installation secret when one is known.
boost::asio::awaitable<Result<boost::json::value>> post_sign_out(const ApiClient& client, std::string session_token,
                                                                 std::optional<std::string> installation_secret);

}  // namespace zarnik::api
