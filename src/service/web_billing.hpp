#pragma once
// The one-time code that opens the service's billing page on the website.
#include "service/api_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace zarnik::api {

// The answer's "code": 43 characters of letters, digits, '-' and '_'.
Result<std::string> read_web_billing_code(const boost::json::value& answer);

// POST /api/mobile/billing {"section": "renew"}.
boost::asio::awaitable<Result<std::string>> fetch_web_billing_code(const ApiClient& client, std::string session_token,
                                                                   StillWanted still_wanted = {});

}  // namespace zarnik::api
