/*
 * Asks the service for a billing code and lets it through only in the exact expected form.
 */
#include "service/coroutine_pragmas.hpp"
#include "service/web_billing.hpp"

#include <boost/json.hpp>

#include <algorithm>

namespace zarnik::api {

Result<std::string> read_web_billing_code(const boost::json::value& answer) {
  const auto* o = answer.if_object();
  const auto* code = o ? o->if_contains("code") : nullptr;
  if (!code || !code->is_string()) return invalid_api_response_error();
  const auto& c = code->get_string();
  // Both length and alphabet are checked: 42 characters, or a single '=' among 43, make the answer
  // invalid.
  const bool ok = c.size() == 43 && std::all_of(c.begin(), c.end(), [](char ch) {
                    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           ch == '-' || ch == '_';
                  });
  if (!ok) return invalid_api_response_error();
  return std::string(c);
}

// The coroutine owns the token but holds client by reference, so client must live until it
// finishes.
boost::asio::awaitable<Result<std::string>> fetch_web_billing_code(const ApiClient& client, std::string session_token,
                                                                   StillWanted still_wanted) {
  auto target = join_api_path(client, "/api/mobile/billing");
  if (!target) co_return invalid_api_response_error();
  boost::json::object body;
  body["section"] = "renew";
  RequestOptions options{.body = boost::json::value(std::move(body)),
                         .session_token = std::move(session_token),
                         .still_wanted = std::move(still_wanted)};
  auto answer = co_await api_request(client, std::move(*target), Method::post, std::move(options));
  // A failed request keeps its own error; a bad path or a bad answer gives the invalid-response
  // error instead.
  if (!answer) co_return answer.error();
  co_return read_web_billing_code(answer.value());
}

}  // namespace zarnik::api
